// The driver: switches and usage, the target kinds and drive prefixes, the
// starting position of each target, and the failures that skip or fail a target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "logic_test.h"

namespace {

using fake::FakeSystem;
using fake::Service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The expected prompt quotes the target exactly as it was typed, drive prefix included, and ends
// without a line break because the answer follows on the same line.
std::string Question(const std::string& target) {
  return "Delete directory \"" + target + "\" and all its subdirectories? [yn] ";
}

// Takes the path left once a drive prefix is dropped, so D:\OLD is expected here as \OLD, while
// Question gets D:\OLD.
std::string Progress(const std::string& targetPath) { return "Deleting " + targetPath + "...\r\n"; }

// C:\WORK is current; D: is present and at its root.
class RemoveTreesTest : public LogicTest {
 protected:
  // The small tree holds one case for each thing the tests tell apart: a file outside the start
  // directory, one beside the target, a nested directory, and A.TXT, whose archive attribute makes
  // the plain deletion take an extra step. StartIn comes last so that C:\WORK is the start
  // position of the run.
  RemoveTreesTest() {
    fake.fs().File("C:\\KEEP.TXT");
    fake.fs().File("C:\\WORK\\W.TXT");
    fake.fs().File("C:\\WORK\\OLD\\A.TXT", FILE_ARCHIVED);
    fake.fs().File("C:\\WORK\\OLD\\SUB\\S.TXT");
    fake.fs().AddDrive('D');
    fake.fs().File("D:\\OLD\\B.TXT");
    fake.fs().StartIn("C:\\WORK");
  }
};

// Fixes the full order of service calls for one confirmed target; the other tests mostly look at
// results and rely on this order, for example on SUB being finished before A.TXT is reached.
TEST_F(RemoveTreesTest, ConfirmedTargetIsEmptiedBottomUpAndRemoved) {
  fake.keyboard().Type("y\r");

  EXPECT_EQ(Run({"OLD"}), 0U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Question("OLD") + Progress("OLD"));
  // A log line holds the service, its argument, the full path that argument resolved to, and the
  // result. The two leading moves set the directories of C: and D: before the target is entered.
  // Inside OLD, SUB is dealt with before A.TXT, and a directory is removed by name only after the
  // step back to its parent. A.TXT has the archive attribute and gets a DosSetPathInfo first;
  // S.TXT has no attribute and is deleted directly.
  EXPECT_THAT(fake.Log({Service::DosSetCurrentDir, Service::DosDeleteDir, Service::DosDelete, Service::DosForceDelete,
                        Service::DosSetPathInfo}),
              ElementsAre("DosSetCurrentDir C:\\WORK C:\\WORK 0", "DosSetCurrentDir D:\\ D:\\ 0",
                          "DosSetCurrentDir OLD C:\\WORK\\OLD 0", "DosSetCurrentDir SUB C:\\WORK\\OLD\\SUB 0",
                          "DosDelete S.TXT C:\\WORK\\OLD\\SUB\\S.TXT 0", "DosSetCurrentDir .. C:\\WORK\\OLD 0",
                          "DosDeleteDir SUB C:\\WORK\\OLD\\SUB 0", "DosSetPathInfo A.TXT C:\\WORK\\OLD\\A.TXT 0",
                          "DosDelete A.TXT C:\\WORK\\OLD\\A.TXT 0", "DosSetCurrentDir .. C:\\WORK 0",
                          "DosDeleteDir OLD C:\\WORK\\OLD 0"));
  // Directories are listed with a trailing backslash and roots are not listed, which is the form
  // the removal lists of the later tests use.
  EXPECT_THAT(fake.fs().Listing(),
              ElementsAre("C:\\KEEP.TXT", "C:\\WORK\\", "C:\\WORK\\W.TXT", "D:\\OLD\\", "D:\\OLD\\B.TXT"));
  // Hard-error pop-ups are off before the file system is first searched.
  EXPECT_EQ(fake.Log({Service::DosError, Service::DosFindFirst}).front(), "DosError 0 0");
}

// One command line that must end the run before any target is handled, with the exact text
// expected on standard output.
struct AbnormalEndCase {
  const char* name;
  std::vector<std::string> words;
  std::string standardOutput;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const AbnormalEndCase& row, std::ostream* out) { *out << row.name; }

// Shared by the two rows that leave no target: no words at all, and words that are all valid
// switches.
const std::string kUsage = "VOSKEL2 v1.0\r\nRequired parameter missing\r\n";

class AbnormalEndTest : public RemoveTreesTest, public ::testing::WithParamInterface<AbnormalEndCase> {};

// With standard output in a file, the message is flushed before the abnormal-end text.
TEST_P(AbnormalEndTest, WritesMessageThenAbnormalEndAndTouchesNothing) {
  // A directory really named -OLD exists, so the DashNamedDirectoryFirst row shows that a leading
  // dash is read as a switch even when it would name something.
  fake.fs().Dir("C:\\WORK\\-OLD");
  fake.SetHandleType(STDOUT_HANDLE, HANDTYPE_FILE);
  StartUp();
  const std::vector<std::string> before = fake.fs().Listing();

  // Status 3 marks the abnormal end and differs from 1, which the other tests expect when a target
  // fails.
  EXPECT_EQ(Run(GetParam().words), 3U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), GetParam().standardOutput);
  EXPECT_EQ(fake.Output(STDERR_HANDLE), "\r\nAbnormal program termination\r\n");
  // Two writes in this order, handle 1 and then handle 2, both with result 0, show that the
  // message went out whole before the closing text.
  EXPECT_THAT(fake.Log({Service::DosWrite}), ElementsAre("DosWrite 1 0", "DosWrite 2 0"));
  // Switches are judged before anything else happens: no search, no directory change and no key
  // read.
  EXPECT_THAT(fake.Log({Service::DosFindFirst, Service::DosSetCurrentDir, Service::KbdCharIn}), IsEmpty());
  EXPECT_EQ(fake.fs().Listing(), before);
}

// Only the first letter after the slash or dash is reported, in the case it was typed: /Xyz gives
// X and /q gives q. In /F /Xyz /Q the valid /F passes, X ends the run and Q is never mentioned. A
// lone slash or dash has no letter, so the message ends after its blank.
INSTANTIATE_TEST_SUITE_P(
    Switches, AbnormalEndTest,
    ::testing::Values(AbnormalEndCase{"NoArgument", {}, kUsage}, AbnormalEndCase{"OnlySwitches", {"/F", "/Y"}, kUsage},
                      AbnormalEndCase{"UnknownSwitch", {"/Q", "OLD"}, "Invalid switch - Q\r\n"},
                      AbnormalEndCase{"SwitchShownAsTyped", {"/q", "OLD"}, "Invalid switch - q\r\n"},
                      AbnormalEndCase{
                          "FirstInvalidSwitchEndsTheRun", {"/F", "/Xyz", "/Q", "OLD"}, "Invalid switch - X\r\n"},
                      AbnormalEndCase{"LoneSlash", {"/"}, "Invalid switch - \r\n"},
                      AbnormalEndCase{"LoneDashBeforeTarget", {"-", "OLD"}, "Invalid switch - \r\n"},
                      AbnormalEndCase{"DashNamedDirectoryFirst", {"-OLD"}, "Invalid switch - O\r\n"}),
    [](const ::testing::TestParamInfo<AbnormalEndCase>& info) { return info.param.name; });

// One command line with its typed answers. The deletion field names the service that must do the
// work; the test derives from it the one that must stay unused.
struct SwitchCase {
  const char* name;
  std::vector<std::string> words;
  std::string keys;
  std::string standardOutput;
  Service deletion;
  std::vector<std::string> removed;
};
void PrintTo(const SwitchCase& row, std::ostream* out) { *out << row.name; }

class SwitchTest : public RemoveTreesTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, SelectsQuestionsAndDeletion) {
  // Gives the word /F something to name when it follows a target: the slash then acts as a root,
  // and the word resolves to C:\F.
  fake.fs().File("C:\\F\\F.TXT");
  fake.fs().File("C:\\WORK\\-X\\X.TXT");
  const std::vector<std::string> before = fake.fs().Listing();
  fake.keyboard().Type(GetParam().keys);

  EXPECT_EQ(Run(GetParam().words), 0U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), GetParam().standardOutput);
  EXPECT_EQ(fake.fs().Listing(), Without(before, GetParam().removed));
  // Plain and forced deletion exclude each other within a run, so one field is enough to check
  // both.
  const Service other = GetParam().deletion == Service::DosDelete ? Service::DosForceDelete : Service::DosDelete;
  EXPECT_THAT(fake.Log({other}), IsEmpty());
  EXPECT_THAT(fake.Log({GetParam().deletion}), ::testing::Not(IsEmpty()));
  // Catches a question that was not asked: its answer would still be waiting in the keyboard
  // buffer.
  EXPECT_EQ(fake.keyboard().KeysLeft(), 0U);
}

// Switches are taken with slash or dash, in either case, and repeated without harm; /Force counts
// by its first letter. The first word that is not a switch ends the switches: in OLD /F the second
// word is a target with its own question, and deletion stays plain. In the same way -X after OLD
// is a directory name.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTest,
    ::testing::Values(
        SwitchCase{
            "NoSwitch", {"OLD"}, "y\r", Question("OLD") + Progress("OLD"), Service::DosDelete, {"C:\\WORK\\OLD\\"}},
        SwitchCase{"ForceSpelledOut",
                   {"/Force", "OLD"},
                   "y\r",
                   Question("OLD") + Progress("OLD"),
                   Service::DosForceDelete,
                   {"C:\\WORK\\OLD\\"}},
        SwitchCase{"LowerCaseDashY", {"-y", "OLD"}, "", Progress("OLD"), Service::DosDelete, {"C:\\WORK\\OLD\\"}},
        SwitchCase{"RepeatedSwitches",
                   {"/y", "/f", "/Y", "-F", "OLD"},
                   "",
                   Progress("OLD"),
                   Service::DosForceDelete,
                   {"C:\\WORK\\OLD\\"}},
        SwitchCase{"SwitchAfterTargetIsTarget",
                   {"OLD", "/F"},
                   "y\ry\r",
                   Question("OLD") + Progress("OLD") + Question("/F") + Progress("/F"),
                   Service::DosDelete,
                   {"C:\\WORK\\OLD\\", "C:\\F\\"}},
        SwitchCase{"DashNamedTargetAfterAnother",
                   {"-y", "OLD", "-X"},
                   "",
                   Progress("OLD") + Progress("-X"),
                   Service::DosDelete,
                   {"C:\\WORK\\OLD\\", "C:\\WORK\\-X\\"}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

// The target field is the word as typed, targetPath is what the progress line shows of it, and
// removed is what must be gone from the listing afterwards.
struct TargetCase {
  const char* name;
  std::string target;
  std::string targetPath;
  std::vector<std::string> removed;
};
void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.name; }

class TargetKindTest : public RemoveTreesTest, public ::testing::WithParamInterface<TargetCase> {};

// After a missing first target, so that a target beginning with "/" is not read as a switch.
TEST_P(TargetKindTest, EmptiesAndRemovesWhatTheTargetNames) {
  const std::vector<std::string> before = fake.fs().Listing();

  // NONE does not exist and, with questions off, is skipped without output or effect on the
  // status. It ends the switches, so the rows with / and /Y-like words reach the target handling.
  EXPECT_EQ(Run({"/Y", "NONE", GetParam().target}), 0U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Progress(GetParam().targetPath));
  EXPECT_EQ(fake.fs().Listing(), Without(before, GetParam().removed));
  // Matters for the rows on D:, which must leave C: as the current drive again.
  EXPECT_EQ(fake.fs().CurrentDrive(), 'C');
}

// Expected losses when the root of C: is emptied. WORK goes too, although the run started there.
const std::vector<std::string> kAllOfC = {"C:\\KEEP.TXT", "C:\\WORK\\"};
// Expected losses when C:\WORK is emptied but kept: its contents go, and the directory itself
// stays in the listing.
const std::vector<std::string> kWorkContents = {"C:\\WORK\\W.TXT", "C:\\WORK\\OLD\\"};

// The rows separate targets that are removed from those that are only emptied. The current
// directory, its parent and a root are kept when written in a recognised form: ".", "\WORK" or
// "C:\WORK" empties WORK and keeps it. Other spellings of the same place are ordinary: "OLD\.."
// and "\work" both remove WORK itself. D:OLD has no leading backslash and resolves from the
// current directory of D:, here its root.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TargetKindTest,
    ::testing::Values(TargetCase{"Ordinary", "OLD", "OLD", {"C:\\WORK\\OLD\\"}},
                      TargetCase{"OrdinaryAbsolute", "\\WORK\\OLD", "\\WORK\\OLD", {"C:\\WORK\\OLD\\"}},
                      TargetCase{"OrdinaryOfSeveralNames", "OLD\\SUB", "OLD\\SUB", {"C:\\WORK\\OLD\\SUB\\"}},
                      TargetCase{"OrdinaryWithSlash", "OLD/SUB", "OLD/SUB", {"C:\\WORK\\OLD\\SUB\\"}},
                      TargetCase{"OrdinaryThroughDotDot", "OLD\\..", "OLD\\..", {"C:\\WORK\\"}},
                      TargetCase{"OrdinaryInOtherCase", "\\work", "\\work", {"C:\\WORK\\"}},
                      TargetCase{"CurrentAsDot", ".", ".", kWorkContents},
                      TargetCase{"CurrentAsFullPath", "\\WORK", "\\WORK", kWorkContents},
                      TargetCase{"CurrentWithDrivePrefix", "C:\\WORK", "\\WORK", kWorkContents},
                      TargetCase{"Parent", "..", "..", kAllOfC}, TargetCase{"RootAsBackslash", "\\", "\\", kAllOfC},
                      TargetCase{"RootAsSlash", "/", "/", kAllOfC},
                      TargetCase{"RootWithDrivePrefix", "C:\\", "\\", kAllOfC},
                      TargetCase{"RootWithLowerCasePrefix", "c:/", "/", kAllOfC},
                      TargetCase{"OtherDrive", "D:\\OLD", "\\OLD", {"D:\\OLD\\"}},
                      TargetCase{"OtherDriveLowerCase", "d:\\old", "\\old", {"D:\\OLD\\"}},
                      TargetCase{"OtherDriveRelative", "D:OLD", "OLD", {"D:\\OLD\\"}},
                      TargetCase{"OtherDriveRoot", "D:\\", "\\", {"D:\\OLD\\"}}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

// What the walk passes over stays in a kept target without making it fail.
TEST_F(RemoveTreesTest, KeptTargetHoldingOnlyWhatIsPassedOverSucceeds) {
  // Passed over because of its leading dot; it has no special attribute.
  fake.fs().File("C:\\WORK\\.GIT\\CONFIG");
  fake.fs().Dir("C:\\WORK\\HID", FILE_HIDDEN);
  // An ordinary file that would be deleted if the walk entered HID, so its survival shows that
  // hidden directories are not entered.
  fake.fs().File("C:\\WORK\\HID\\H.TXT");
  // The extra archive attribute shows that the system attribute is tested as one bit and not by
  // comparing the whole value.
  fake.fs().Dir("C:\\WORK\\SYS", FILE_SYSTEM | FILE_ARCHIVED);

  EXPECT_EQ(Run({"/Y", "."}), 0U);

  EXPECT_THAT(fake.fs().Listing(),
              ElementsAre("C:\\KEEP.TXT", "C:\\WORK\\", "C:\\WORK\\.GIT\\", "C:\\WORK\\.GIT\\CONFIG", "C:\\WORK\\HID\\",
                          "C:\\WORK\\HID\\H.TXT", "C:\\WORK\\SYS\\", "D:\\OLD\\", "D:\\OLD\\B.TXT"));
}

class KeptTargetTest : public RemoveTreesTest, public ::testing::WithParamInterface<const char*> {};

// Entries that another process makes while a kept target is emptied stay, as they would in a
// target that is removed, whose removal then fails.
TEST_P(KeptTargetTest, EntryMadeWhileTheWalkRunsFailsTheTarget) {
  // The trailing backslash in the parameter chooses between a directory and a file, and is also
  // the form in which the listing shows a directory.
  const std::string made = GetParam();
  // The hook runs just before the matching call, so the entry appears while WORK is being emptied
  // and not before the walk starts.
  fake.BeforeEachCall([this, made](Service service, const std::string& argument) {
    if (service == Service::DosDelete && argument == "W.TXT") {
      made.ends_with("\\") ? fake.fs().Dir("C:\\WORK\\" + made) : fake.fs().File("C:\\WORK\\" + made);
    }
  });

  EXPECT_EQ(Run({"/Y", "."}), 1U);

  EXPECT_THAT(fake.fs().Listing(), ::testing::Contains("C:\\WORK\\" + made));
  // The rest of the target is still emptied; the new entry only changes the status to 1.
  EXPECT_FALSE(fake.fs().Exists("C:\\WORK\\OLD"));
}

// Test names may hold only letters, digits and underscores, so the parameter, with its backslash
// or dot, cannot serve as the name.
INSTANTIATE_TEST_SUITE_P(Made, KeptTargetTest, ::testing::Values("MADE\\", "MADE.TXT"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).ends_with("\\") ? "Directory" : "File";
                         });

// When the start drive cannot be made current again, a later target is not resolved on the drive
// that happens to be current: "\" would empty D:'s root.
TEST_F(RemoveTreesTest, TargetFailsWhenTheStartDriveCannotBeMadeCurrentAgain) {
  // Stands in the root of D: to show the harm if "\" were resolved there.
  fake.fs().File("D:\\KEEP.TXT");
  // Drive numbers start at 1 for A:, so "4" is D:. Arming the failure only when D: is selected
  // lets the run begin normally on C: and blocks just the way back.
  fake.BeforeEachCall([this](Service service, const std::string& argument) {
    if (service == Service::DosSetDefaultDisk && argument == "4") {
      fake.Fail(Service::DosSetDefaultDisk, "C:", ERROR_NOT_READY);
    }
  });
  const std::vector<std::string> before = fake.fs().Listing();

  EXPECT_EQ(Run({"/Y", "D:\\OLD", "\\"}), 1U);

  // The second target gets no progress line: it fails before its path is used, and only D:\OLD is
  // gone.
  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Progress("\\OLD"));
  EXPECT_EQ(fake.fs().Listing(), Without(before, {"D:\\OLD\\"}));
}

TEST_F(RemoveTreesTest, QuestionNamesTargetAsTypedAndProgressLineItsPath) {
  fake.keyboard().Type("y\r");

  // The prefix is the point of this target: with a plain OLD both lines would show the same text.
  EXPECT_EQ(Run({"D:\\OLD"}), 0U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Question("D:\\OLD") + Progress("\\OLD"));
  EXPECT_FALSE(fake.fs().Exists("D:\\OLD"));
}

// Typed-ahead input stays for whoever reads the terminal next.
TEST_F(RemoveTreesTest, WithoutQuestionsTheKeyboardAndScreenAreNeverUsed) {
  EXPECT_EQ(Run({"/Y", "OLD"}), 0U);

  EXPECT_FALSE(fake.fs().Exists("C:\\WORK\\OLD"));
  // Covers the keyboard services and the screen services, reads of mode and cursor position
  // included, not just the reading of keys.
  EXPECT_THAT(fake.Log({Service::KbdGetStatus, Service::KbdSetStatus, Service::KbdCharIn, Service::VioGetMode,
                        Service::VioGetCurPos, Service::VioSetCurPos, Service::VioWrtCharStrAtt, Service::VioScrollUp,
                        Service::VioReadCellStr}),
              IsEmpty());
}

TEST_F(RemoveTreesTest, TypedAheadKeysAnswerTheNextPrompt) {
  // Both answers are typed before the run. The first prompt may take only "y" and Enter; if it
  // discarded the rest, the second prompt would find no "n".
  fake.keyboard().Type("y\rn\r");

  // A declined target is not a failure, so the status stays 0.
  EXPECT_EQ(Run({"OLD", "D:\\OLD"}), 0U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Question("OLD") + Progress("OLD") + Question("D:\\OLD"));
  EXPECT_FALSE(fake.fs().Exists("C:\\WORK\\OLD"));
  EXPECT_TRUE(fake.fs().Exists("D:\\OLD\\B.TXT"));
}

// Plain model. When the step back out of an emptied ordinary target fails, the target's own name
// resolves inside the target: the removal must not take the hidden OLD\OLD, which stays by rule,
// nor count as the target's removal.
TEST_F(RemoveTreesTest, FailedStepBackOutOfTargetMustNotRemoveSameNamedChild) {
  // The hidden child is empty, so a removal of OLD tried from inside OLD would succeed and look
  // like the removal of the target.
  fake.fs().Dir("C:\\WORK\\OLD\\OLD", FILE_HIDDEN);
  // The check of the current directory picks the step from OLD to WORK. The earlier step from SUB
  // to OLD uses the same argument and must succeed.
  fake.BeforeEachCall([this](Service service, const std::string& argument) {
    if (service == Service::DosSetCurrentDir && argument == ".." &&
        fake.fs().CurrentDirectory('C') == "C:\\WORK\\OLD") {
      fake.Fail(Service::DosSetCurrentDir, "..", ERROR_PATH_NOT_FOUND, 1);
    }
  });

  EXPECT_EQ(Run({"/Y", "OLD"}), 1U);

  EXPECT_TRUE(fake.fs().Exists("C:\\WORK\\OLD\\OLD"));
}

// A list of targets for one run, and what must be gone when each is resolved from the start
// position.
struct StartPositionCase {
  const char* name;
  std::vector<std::string> targets;
  std::vector<std::string> removed;
};
void PrintTo(const StartPositionCase& row, std::ostream* out) { *out << row.name; }

class StartPositionTest : public RemoveTreesTest, public ::testing::WithParamInterface<StartPositionCase> {};

// Each later target would be missed if it were resolved from where the one before it ended.
TEST_P(StartPositionTest, EveryTargetIsResolvedFromTheStartPosition) {
  // Each drive has its own current directory. The first StartIn leaves D: at D:\BASE; the second
  // makes C: current again without changing that.
  fake.fs().File("D:\\BASE\\A\\B\\AB.TXT");
  fake.fs().StartIn("D:\\BASE");
  fake.fs().StartIn("C:\\WORK");
  const std::vector<std::string> before = fake.fs().Listing();
  std::vector<std::string> words = {"/Y"};
  words.insert(words.end(), GetParam().targets.begin(), GetParam().targets.end());

  // A missed target would also give 0, because missing targets are skipped, so it is the listing
  // below that proves each one was found.
  EXPECT_EQ(Run(words), 0U);

  EXPECT_EQ(fake.fs().Listing(), Without(before, GetParam().removed));
  EXPECT_EQ(fake.fs().CurrentDrive(), 'C');
}

// After \WORK\OLD\SUB is removed the walk has stood in C:\WORK\OLD, where a second target OLD
// would find nothing. Likewise D:A\B ends in D:\BASE\A, and D:A must again mean D:\BASE\A. That
// row lists only A, since B lies below it.
INSTANTIATE_TEST_SUITE_P(
    Targets, StartPositionTest,
    ::testing::Values(StartPositionCase{"StartDirectory", {"\\WORK\\OLD\\SUB", "OLD"}, {"C:\\WORK\\OLD\\"}},
                      StartPositionCase{"StartDrive", {"D:\\OLD", "OLD"}, {"D:\\OLD\\", "C:\\WORK\\OLD\\"}},
                      StartPositionCase{"StartDirectoryOfOtherDrive", {"D:A\\B", "D:A"}, {"D:\\BASE\\A\\"}}),
    [](const ::testing::TestParamInfo<StartPositionCase>& info) { return info.param.name; });

// The arrange function prepares the fake for one row. A status of 0 means the target was skipped
// or declined, 1 that it failed.
struct FailureCase {
  const char* name;
  std::vector<std::string> words;
  std::string keys;
  std::function<void(FakeSystem&)> arrange;
  ULONG status;
  std::string standardOutput;
  std::vector<std::string> removed;
};
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class DriverFailureTest : public RemoveTreesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DriverFailureTest, SkipsOrFailsTheTargetAndGoesOn) {
  // A target that later words can name, to show whether the run goes on after a failure.
  fake.fs().File("C:\\NEW\\N.TXT");
  // Must run before the listing is taken, since some rows add entries that have to be part of it.
  GetParam().arrange(fake);
  const std::vector<std::string> before = fake.fs().Listing();
  fake.keyboard().Type(GetParam().keys);

  EXPECT_EQ(Run(GetParam().words), GetParam().status);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), GetParam().standardOutput);
  EXPECT_EQ(fake.fs().Listing(), Without(before, GetParam().removed));
  EXPECT_EQ(fake.fs().CurrentDrive(), 'C');
}

// Rows without preparation need a real function, because calling an empty std::function throws.
void Nothing(FakeSystem& /*fake*/) {}

// D:'s current directory was removed before the run: D: has no start directory to resolve from.
void StartDirectoryOfDGone(FakeSystem& fake) {
  fake.fs().File("D:\\B\\F.TXT");
  fake.fs().Dir("D:\\GONE");
  fake.fs().StartIn("D:\\GONE");
  fake.fs().StartIn("C:\\WORK");
  fake.fs().Remove("D:\\GONE");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DriverFailureTest,
    ::testing::Values(
        FailureCase{"Declined", {"OLD"}, "n\r", Nothing, 0, Question("OLD"), {}},
        FailureCase{"Missing", {"NONE"}, "y\r", Nothing, 0, Question("NONE"), {}},
        FailureCase{"NamesAFile", {"W.TXT"}, "y\r", Nothing, 0, Question("W.TXT"), {}},
        FailureCase{"HiddenDirectory",
                    {"HID"},
                    "y\r",
                    [](FakeSystem& fake) {
                      fake.fs().Dir("C:\\WORK\\HID", FILE_HIDDEN);
                      fake.fs().File("C:\\WORK\\HID\\H.TXT");
                    },
                    0,
                    Question("HID"),
                    {}},
        FailureCase{"AbsentDrive", {"/Y", "E:\\OLD"}, "", Nothing, 0, "", {}},
        FailureCase{"DriveNotReady",
                    {"/Y", "D:\\OLD"},
                    "",
                    [](FakeSystem& fake) { fake.fs().SetReady('D', false); },
                    0,
                    "",
                    {}},
        FailureCase{"DriveCannotBeSelected",
                    {"/Y", "D:\\OLD"},
                    "",
                    [](FakeSystem& fake) { fake.Fail(Service::DosSetDefaultDisk, "D:", ERROR_INVALID_DRIVE); },
                    0,
                    "",
                    {}},
        FailureCase{
            "CannotBeEntered",
            {"/Y", "OLD"},
            "",
            [](FakeSystem& fake) { fake.Fail(Service::DosSetCurrentDir, "C:\\WORK\\OLD", ERROR_ACCESS_DENIED); },
            1,
            Progress("OLD"),
            {}},
        FailureCase{"WildcardReachesServicesUnexpanded", {"/Y", "O*"}, "", Nothing, 1, Progress("O*"), {}},
        // Were the failed move passed over, the walk would empty C:\WORK, where the driver stands.
        FailureCase{"RootCannotBeEntered",
                    {"/Y", "\\"},
                    "",
                    [](FakeSystem& fake) { fake.Fail(Service::DosSetCurrentDir, "\\", ERROR_NOT_READY); },
                    1,
                    Progress("\\"),
                    {}},
        FailureCase{"ParentCannotBeEntered",
                    {"/Y", ".."},
                    "",
                    [](FakeSystem& fake) { fake.Fail(Service::DosSetCurrentDir, "..", ERROR_PATH_NOT_FOUND); },
                    1,
                    Progress(".."),
                    {}},
        FailureCase{"EmptyingFails",
                    {"/Y", "OLD"},
                    "",
                    [](FakeSystem& fake) {
                      fake.Fail(Service::DosDelete, "C:\\WORK\\OLD\\SUB\\S.TXT", ERROR_SHARING_VIOLATION);
                    },
                    1,
                    Progress("OLD"),
                    {"C:\\WORK\\OLD\\A.TXT"}},
        FailureCase{"RemovalFails",
                    {"/Y", "OLD"},
                    "",
                    [](FakeSystem& fake) { fake.Fail(Service::DosDeleteDir, "C:\\WORK\\OLD", ERROR_ACCESS_DENIED); },
                    1,
                    Progress("OLD"),
                    {"C:\\WORK\\OLD\\A.TXT", "C:\\WORK\\OLD\\SUB\\"}},
        FailureCase{"TargetAfterFailedOneIsHandled",
                    {"/Y", "OLD", "D:\\OLD", "\\NEW"},
                    "",
                    [](FakeSystem& fake) { fake.Fail(Service::DosDelete, "D:\\OLD\\B.TXT", ERROR_ACCESS_DENIED); },
                    1,
                    Progress("OLD") + Progress("\\OLD") + Progress("\\NEW"),
                    {"C:\\WORK\\OLD\\", "C:\\NEW\\"}},
        // The target before it left D:'s current directory at the root, where no target named B or ".".
        FailureCase{"RelativeTargetOnDriveWhoseStartDirectoryIsGone",
                    {"/Y", "D:\\OLD", "D:B"},
                    "",
                    StartDirectoryOfDGone,
                    1,
                    Progress("\\OLD"),
                    {"D:\\OLD\\"}},
        FailureCase{"CurrentTargetOnDriveWhoseStartDirectoryIsGone",
                    {"/Y", "D:\\OLD", "D:."},
                    "",
                    StartDirectoryOfDGone,
                    1,
                    Progress("\\OLD"),
                    {"D:\\OLD\\"}},
        FailureCase{"AbsoluteTargetOnDriveWhoseStartDirectoryIsGone",
                    {"/Y", "D:\\B"},
                    "",
                    StartDirectoryOfDGone,
                    0,
                    Progress("\\B"),
                    {"D:\\B\\"}},
        FailureCase{"RelativeTargetOnDriveNotReady",
                    {"/Y", "D:OLD"},
                    "",
                    [](FakeSystem& fake) { fake.fs().SetReady('D', false); },
                    1,
                    "",
                    {}},
        FailureCase{
            "StartDirectoryGone", {"/Y", "\\work", "\\NEW"}, "", Nothing, 1, Progress("\\work"), {"C:\\WORK\\"}},
        // Without a start directory to come back to, no target may be resolved.
        FailureCase{"StartDirectoryCannotBeNamed",
                    {"/Y", "OLD"},
                    "",
                    [](FakeSystem& fake) { fake.Fail(Service::DosQueryCurrentDir, "", ERROR_FILENAME_EXCED_RANGE); },
                    1,
                    "",
                    {}},
        // The root has no name to be removed by: it is emptied and the removal counts as failed.
        FailureCase{"OrdinaryTargetThatIsRoot", {"/Y", "\\."}, "", Nothing, 1, Progress("\\."), {"C:\\"}},
        FailureCase{"OwnNameCannotBeFetched",
                    {"/Y", "OLD"},
                    "",
                    [](FakeSystem& fake) {
                      fake.BeforeEachCall([&fake](Service service, const std::string& argument) {
                        if (service == Service::DosSetCurrentDir && argument == "OLD") {
                          fake.Fail(Service::DosQueryCurrentDir, "", ERROR_NOT_ENOUGH_MEMORY);
                        }
                      });
                    },
                    1,
                    Progress("OLD"),
                    {"C:\\WORK\\OLD\\A.TXT", "C:\\WORK\\OLD\\SUB\\"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct LongCurrentDirectoryCase {
  const char* name;
  std::size_t textLength;  // of the current directory below the root
  bool byFullPath;
  // Tells whether the directory itself goes, as an ordinary target, or only the file in it.
  bool removed;
};
void PrintTo(const LongCurrentDirectoryCase& row, std::ostream* out) { *out << row.name; }

// Builds on LogicTest directly, so the tree holds only the long path and C: is the only drive the
// test sets up.
class LongCurrentDirectoryTest : public LogicTest, public ::testing::WithParamInterface<LongCurrentDirectoryCase> {};

// The classification fetches at most 252 characters; a current directory longer than that is
// Current only as ".", and by its full path it is an ordinary target.
TEST_P(LongCurrentDirectoryTest, FullPathNamesCurrentDirectoryOnlyWhenItFits) {
  // The length leaves out the leading backslash: 126 letters, one backslash and textLength - 127
  // more. For 252 that is 126 + 1 + 125. A textLength below 128 would leave the second name empty
  // or make the unsigned subtraction wrap.
  const std::string path = "\\" + std::string(126, 'L') + "\\" + std::string(GetParam().textLength - 127, 'M');
  fake.fs().File("C:" + path + "\\F.TXT");
  fake.fs().StartIn("C:" + path);
  const std::vector<std::string> before = fake.fs().Listing();

  EXPECT_EQ(Run({"/Y", GetParam().byFullPath ? path : "."}), 0U);

  // When the directory is removed, only the lower name goes and its parent of 126 letters stays.
  // When it is kept, only F.TXT is gone.
  EXPECT_EQ(fake.fs().Listing(), Without(before, {"C:" + path + (GetParam().removed ? "\\" : "\\F.TXT")}));
}

INSTANTIATE_TEST_SUITE_P(Classification, LongCurrentDirectoryTest,
                         ::testing::Values(LongCurrentDirectoryCase{"FullPathThatFitsIsCurrent", 252, true, false},
                                           LongCurrentDirectoryCase{"FullPathTooLongIsOrdinary", 253, true, true},
                                           LongCurrentDirectoryCase{"DotIsCurrentWhenTooLong", 253, false, false}),
                         [](const ::testing::TestParamInfo<LongCurrentDirectoryCase>& info) {
                           return info.param.name;
                         });

// The strict flag sets how the fake treats a step back, and arrange decides how that step comes to
// fail.
struct StepBackCase {
  const char* name;
  bool strict;
  std::function<void(FakeSystem&)> arrange;
};
void PrintTo(const StepBackCase& row, std::ostream* out) { *out << row.name; }

class StepBackTest : public RemoveTreesTest, public ::testing::WithParamInterface<StepBackCase> {};

// After a step back that fails, nothing more is deleted until the next target restores the
// start position: not by the levels above, whose names would resolve one level deeper than they
// think, nor by the driver, from whose ".." the target's own name would name SUB's OLD.
TEST_P(StepBackTest, LostPositionTouchesNothingAndNextTargetStartsCleanly) {
  // A sibling of SUB at the level above the lost position; it must survive, as must A.TXT.
  fake.fs().File("C:\\WORK\\OLD\\SUB2\\S2.TXT");
  fake.fs().Dir("C:\\WORK\\OLD\\SUB\\OLD", FILE_HIDDEN);
  fake.fs().File("C:\\WORK\\OLD\\SUB\\OLD\\H.TXT");
  // The moved directory lands beside this file, so a walk that carried on from the new parent
  // would delete it.
  fake.fs().File("C:\\OUTSIDE\\X.TXT");
  fake.fs().File("C:\\NEW\\N.TXT");
  fake.fs().SetStrictStepBack(GetParam().strict);
  GetParam().arrange(fake);

  EXPECT_EQ(Run({"/Y", "OLD", "\\NEW"}), 1U);

  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Progress("OLD") + Progress("\\NEW"));
  EXPECT_TRUE(fake.fs().Exists("C:\\OUTSIDE\\X.TXT"));
  // In a normal walk A.TXT is deleted after the return from SUB, so its survival shows that the
  // level above stopped.
  EXPECT_TRUE(fake.fs().Exists("C:\\WORK\\OLD\\A.TXT"));
  EXPECT_TRUE(fake.fs().Exists("C:\\WORK\\OLD\\SUB2\\S2.TXT"));
  EXPECT_FALSE(fake.fs().Exists("C:\\NEW"));
  bool lost = false;
  for (const fake::Call& call : fake.Calls()) {
    const bool removal = call.service == Service::DosDelete || call.service == Service::DosForceDelete ||
                         call.service == Service::DosDeleteDir || call.service == Service::DosSetPathInfo;
    if (lost && removal) {
      // Checks the resolved path, not the argument: a bare name such as A.TXT looks right even
      // when it resolves in the wrong directory.
      EXPECT_TRUE(call.fullPath.starts_with("C:\\NEW")) << call.Line();
    }
    // Updated after the check, so the failing step itself is not judged but everything after it
    // is, and once set it stays set.
    lost = lost || (call.argument == ".." && call.result != NO_ERROR);
  }
  // Without this the loop would pass unnoticed in a run where no step back failed.
  EXPECT_TRUE(lost);
}

// With this tree the first step back is the one from SUB to OLD, so the position is lost while OLD
// still has entries to delete.
void FailFirstStepBack(FakeSystem& fake) { fake.Fail(Service::DosSetCurrentDir, "..", ERROR_PATH_NOT_FOUND, 1); }

INSTANTIATE_TEST_SUITE_P(
    StepBack, StepBackTest,
    ::testing::Values(StepBackCase{"FailsPlainly", false, FailFirstStepBack},
                      StepBackCase{"FailsStrictly", true, FailFirstStepBack},
                      // The walk is inside SUB when it is moved out of the tree.
                      StepBackCase{"DirectoryMovedAway", true,
                                   [](FakeSystem& fake) {
                                     fake.BeforeEachCall([&fake](Service service, const std::string& argument) {
                                       // The move happens just before the step back, when SUB's
                                       // own file is already deleted. The parent is then
                                       // C:\OUTSIDE, and the test requires the step to fail and
                                       // not to land there.
                                       if (service == Service::DosSetCurrentDir && argument == ".." &&
                                           fake.fs().CurrentDirectory('C') == "C:\\WORK\\OLD\\SUB") {
                                         fake.fs().Move("C:\\WORK\\OLD\\SUB", "C:\\OUTSIDE\\SUB");
                                       }
                                     });
                                   }}),
    [](const ::testing::TestParamInfo<StepBackCase>& info) { return info.param.name; });

}  // namespace
