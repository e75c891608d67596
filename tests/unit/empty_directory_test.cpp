// The walk that empties the current directory: order, attributes, the
// subdirectories that stay, its failures and the two models of a failed step back.
#include "tree/empty_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/run_state.h"
#include "logic_test.h"

namespace {

using fake::FakeSystem;
using fake::Service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Enough failures in a row to end any pass that gives up on a repeating failure.
constexpr int kRepeatedly = 100;

// Shared by the walk's tests: the tree is built in the fake file system, EmptyIn runs the walk on
// it, and the fake's call log and listing are checked afterwards.
class EmptyDirectoryTest : public LogicTest {
 protected:
  // Runs the walk in the given directory and checks that it left no search open and closed none twice.
  int EmptyIn(const std::string& directory) {
    fake.fs().StartIn(directory);
    const int result = EmptyCurrentDirectory();
    EXPECT_EQ(fake.fs().OpenSearches(), 0);
    // Closing a handle a second time would show up in the log as a DosFindClose with an error.
    for (const fake::Call& call : fake.Calls()) {
      EXPECT_FALSE(call.service == Service::DosFindClose && call.result != NO_ERROR) << call.Line();
    }
    return result;
  }

  // The removal calls in the order made, one line each: service, argument as passed, full path,
  // result. For example, "DosDeleteDir A1 C:\T\A\A1 0" is a removal that succeeded.
  std::vector<std::string> Removals() const {
    return fake.Log({Service::DosDelete, Service::DosForceDelete, Service::DosDeleteDir});
  }
};

class DeletionServiceTest : public EmptyDirectoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeletionServiceTest, RemovesTreeBottomUpWithOneSearchPerLevel) {
  // The walk takes no parameter for this; it reads the global, which therefore has to be set
  // before EmptyIn.
  forceDelete = GetParam();
  const std::string del = forceDelete ? "DosForceDelete " : "DosDelete ";
  fake.fs().File("C:\\T\\A\\A1\\F1.TXT");
  fake.fs().File("C:\\T\\A\\FA.TXT");
  fake.fs().File("C:\\T\\B\\FB.TXT");
  fake.fs().File("C:\\T\\FT.TXT");
  fake.fs().File("C:\\T\\.PROFILE");

  EXPECT_EQ(EmptyIn("C:\\T"), 1);

  // At each level the subdirectories go before the files, so F1.TXT and A1 come first and T's own
  // files last. The file .PROFILE is deleted, although directories named with a dot stay.
  EXPECT_THAT(Removals(), ElementsAre(del + "F1.TXT C:\\T\\A\\A1\\F1.TXT 0", "DosDeleteDir A1 C:\\T\\A\\A1 0",
                                      del + "FA.TXT C:\\T\\A\\FA.TXT 0", "DosDeleteDir A C:\\T\\A 0",
                                      del + "FB.TXT C:\\T\\B\\FB.TXT 0", "DosDeleteDir B C:\\T\\B 0",
                                      del + "FT.TXT C:\\T\\FT.TXT 0", del + ".PROFILE C:\\T\\.PROFILE 0"));
  EXPECT_THAT(fake.fs().Listing(), ElementsAre("C:\\T\\"));
  EXPECT_EQ(fake.fs().CurrentDirectory('C'), "C:\\T");
  // T, A and A1 are open at once, one search each. If a level still held its directory search
  // during its file pass, A1 would make the peak 4.
  EXPECT_EQ(fake.fs().PeakOpenSearches(), 3);
}

INSTANTIATE_TEST_SUITE_P(ForceDelete, DeletionServiceTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? "ForceDelete" : "Delete";
                         });

// In a root the directory search does not find even "." or "..": it ends with 18,
// ERROR_NO_MORE_FILES. It yields no handle, so the log has one close for two searches.
TEST_F(EmptyDirectoryTest, RootWithoutSubdirectoriesEndsItsDirectoryPassAtOnce) {
  fake.fs().File("C:\\F.TXT");

  EXPECT_EQ(EmptyIn("C:\\"), 1);

  EXPECT_THAT(fake.fs().Listing(), IsEmpty());
  EXPECT_THAT(fake.Log({Service::DosFindFirst, Service::DosFindClose}),
              ElementsAre("DosFindFirst *.* C:\\*.* 18", "DosFindFirst *.* C:\\*.* 0", "DosFindClose 1 C:\\ 0"));
}

// The parameter is the attribute word that both files start with.
class AttributeTest : public EmptyDirectoryTest, public ::testing::WithParamInterface<ULONG> {};

// Packs the six date and time fields into a tuple, so that one comparison covers them all.
auto Dates(const FILESTATUS3& status) {
  return std::make_tuple(status.fdateCreation, status.ftimeCreation, status.fdateLastAccess, status.ftimeLastAccess,
                         status.fdateLastWrite, status.ftimeLastWrite);
}

// KEPT.DAT cannot be deleted, so it shows what the attribute step left behind.
TEST_P(AttributeTest, ClearsAttributesKeepingDatesThenDeletes) {
  const ULONG attributes = GetParam();
  fake.fs().File("C:\\T\\KEPT.DAT", attributes);
  fake.fs().File("C:\\T\\GONE.DAT", attributes);
  fake.Fail(Service::DosDelete, "KEPT.DAT", ERROR_SHARING_VIOLATION);
  const FILESTATUS3 before = fake.fs().Status("C:\\T\\KEPT.DAT");

  // The result is 0 only because KEPT.DAT stays; GONE.DAT, with the same attributes, must be
  // deleted.
  EXPECT_EQ(EmptyIn("C:\\T"), 0);

  EXPECT_THAT(fake.fs().Listing(), ElementsAre("C:\\T\\", "C:\\T\\KEPT.DAT"));
  EXPECT_EQ(fake.fs().Attributes("C:\\T\\KEPT.DAT"), 0U);
  EXPECT_EQ(Dates(fake.fs().Status("C:\\T\\KEPT.DAT")), Dates(before));
  const std::vector<std::string> attributeSteps = fake.Log({Service::DosQueryPathInfo, Service::DosSetPathInfo});
  // One query and one set for each of the two files make 4; a file that has no attributes is
  // deleted without either call.
  EXPECT_EQ(attributeSteps.size(), attributes != 0 ? 4U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Attributes, AttributeTest,
                         ::testing::Values(0, FILE_READONLY, FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED,
                                           FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED));

// A directory that the walk must not enter: its own name and its attributes. The test places it at
// two depths.
struct StayingCase {
  const char* name;
  std::string directory;
  ULONG attributes;
};
// Makes a failed test print the row's name in place of a dump of its bytes.
void PrintTo(const StayingCase& row, std::ostream* out) { *out << row.name; }

class StayingDirectoryTest : public EmptyDirectoryTest, public ::testing::WithParamInterface<StayingCase> {};

// Such a directory is passed over: the level holding it succeeds, the level above cannot remove that one.
TEST_P(StayingDirectoryTest, StaysWithItsContentsAndItsParent) {
  const std::string staying = GetParam().directory;
  fake.fs().Dir("C:\\T\\" + staying, GetParam().attributes);
  fake.fs().File("C:\\T\\" + staying + "\\IN.TXT");
  fake.fs().File("C:\\T\\F.TXT");
  // In U the staying directory lies one level down. A cannot then be removed, so the walk of U
  // returns 0, but it still goes on to remove B.
  fake.fs().Dir("C:\\U\\A\\" + staying, GetParam().attributes);
  fake.fs().File("C:\\U\\A\\" + staying + "\\IN.TXT");
  fake.fs().File("C:\\U\\B\\F.TXT");

  EXPECT_EQ(EmptyIn("C:\\T"), 1);
  EXPECT_EQ(EmptyIn("C:\\U"), 0);

  // T's own file and the whole of U\B are gone; what is left is the staying directories, their
  // files and the directories leading to them.
  EXPECT_THAT(fake.fs().Listing(),
              ElementsAre("C:\\T\\", "C:\\T\\" + staying + "\\", "C:\\T\\" + staying + "\\IN.TXT", "C:\\U\\",
                          "C:\\U\\A\\", "C:\\U\\A\\" + staying + "\\", "C:\\U\\A\\" + staying + "\\IN.TXT"));
}

// A leading dot is enough without any attribute, and hidden or system is enough without a dot.
INSTANTIATE_TEST_SUITE_P(Subdirectories, StayingDirectoryTest,
                         ::testing::Values(StayingCase{"DotNamed", ".X", 0}, StayingCase{"Hidden", "H", FILE_HIDDEN},
                                           StayingCase{"System", "S", FILE_SYSTEM},
                                           StayingCase{"DotNamedHidden", ".H", FILE_HIDDEN}),
                         [](const ::testing::TestParamInfo<StayingCase>& info) { return info.param.name; });

// One fault in the common tree: how to set it up, what the walk must then return and what must be
// left.
struct WalkFailureCase {
  const char* name;
  std::function<void(FakeSystem&)> arrange;
  int result;
  std::vector<std::string> listing;
};
void PrintTo(const WalkFailureCase& row, std::ostream* out) { *out << row.name; }

class WalkFailureTest : public EmptyDirectoryTest, public ::testing::WithParamInterface<WalkFailureCase> {};

// Every step back succeeds, so the walk ends where it began.
TEST_P(WalkFailureTest, RecordsFailureAndGoesOnWhereItCan) {
  fake.fs().File("C:\\T\\A\\X\\FX.TXT");
  fake.fs().File("C:\\T\\A\\FA.TXT");
  fake.fs().File("C:\\T\\B\\FB.TXT");
  // The only file with an attribute, so the only one for which the walk reads and writes
  // attributes.
  fake.fs().File("C:\\T\\FT1.TXT", FILE_ARCHIVED);
  fake.fs().File("C:\\T\\FT2.TXT");
  // Runs after the tree is built, so a row may add to it, move parts of it or make calls fail.
  GetParam().arrange(fake);

  EXPECT_EQ(EmptyIn("C:\\T"), GetParam().result);

  EXPECT_EQ(fake.fs().Listing(), GetParam().listing);
  EXPECT_EQ(fake.fs().CurrentDirectory('C'), "C:\\T");
}

// What is left when A is never entered: B and both of T's files must be gone all the same.
const std::vector<std::string> kOnlyA = {"C:\\T\\", "C:\\T\\A\\", "C:\\T\\A\\X\\", "C:\\T\\A\\X\\FX.TXT",
                                         "C:\\T\\A\\FA.TXT"};

// Fail picks its calls by the argument as passed, such as A, or by the full path, such as C:\T\A;
// the last number, where given, is how many times they fail. A failing DosFindNext does not touch
// the entry that DosFindFirst delivered, which is why FT1.TXT is deleted even when every later
// step fails, while FT2.TXT stays.
INSTANTIATE_TEST_SUITE_P(
    Failures, WalkFailureTest,
    ::testing::Values(
        WalkFailureCase{"SubdirectoryCannotBeEntered",
                        [](FakeSystem& fake) { fake.Fail(Service::DosSetCurrentDir, "A", ERROR_ACCESS_DENIED); }, 0,
                        kOnlyA},
        WalkFailureCase{"SubdirectoryMovedAwayAfterSearchListedIt",
                        [](FakeSystem& fake) {
                          // The target's parent has to exist before the move, and it lies outside
                          // T so that the walk cannot reach it.
                          fake.fs().Dir("C:\\AWAY");
                          fake.BeforeEachCall([&fake](Service service, const std::string& argument) {
                            // Acts at the moment the walk is about to enter A: the search has
                            // already delivered the name, but the directory is no longer there.
                            if (service == Service::DosSetCurrentDir && argument == "A") {
                              fake.fs().Move("C:\\T\\A", "C:\\AWAY\\A");
                            }
                          });
                        },
                        0,
                        {"C:\\T\\", "C:\\AWAY\\", "C:\\AWAY\\A\\", "C:\\AWAY\\A\\X\\", "C:\\AWAY\\A\\X\\FX.TXT",
                         "C:\\AWAY\\A\\FA.TXT"}},
        WalkFailureCase{"SubdirectoryRemovalFails",
                        [](FakeSystem& fake) { fake.Fail(Service::DosDeleteDir, "C:\\T\\A", ERROR_ACCESS_DENIED); },
                        0,
                        {"C:\\T\\", "C:\\T\\A\\"}},
        // X's emptying fails, yet X ends up empty: the step back and the removal are still made.
        WalkFailureCase{
            "RemovalAttemptedAfterFailedEmptying",
            [](FakeSystem& fake) { fake.Fail(Service::DosFindFirst, "C:\\T\\A\\X\\*.*", ERROR_READ_FAULT, 1); },
            0,
            {"C:\\T\\"}},
        WalkFailureCase{"FileCannotBeDeleted",
                        [](FakeSystem& fake) { fake.Fail(Service::DosDelete, "FT2.TXT", ERROR_SHARING_VIOLATION); },
                        0,
                        {"C:\\T\\", "C:\\T\\FT2.TXT"}},
        // The file after the one that failed has no attributes and is deleted without an attribute step.
        WalkFailureCase{"AttributesCannotBeRead",
                        [](FakeSystem& fake) {
                          fake.Fail(Service::DosQueryPathInfo, "FT1.TXT", ERROR_ACCESS_DENIED);
                          // FT2.TXT would stay too if the walk asked for its attributes; its
                          // absence from the listing shows that it did not.
                          fake.Fail(Service::DosQueryPathInfo, "FT2.TXT", ERROR_ACCESS_DENIED);
                        },
                        0,
                        {"C:\\T\\", "C:\\T\\FT1.TXT"}},
        WalkFailureCase{"AttributesCannotBeWritten",
                        [](FakeSystem& fake) { fake.Fail(Service::DosSetPathInfo, "FT1.TXT", ERROR_ACCESS_DENIED); },
                        0,
                        {"C:\\T\\", "C:\\T\\FT1.TXT"}},
        WalkFailureCase{"SingleSearchStepFails",
                        [](FakeSystem& fake) { fake.Fail(Service::DosFindNext, "C:\\T", ERROR_READ_FAULT, 1); },
                        0,
                        {"C:\\T\\"}},
        // The directory pass ends on the second failure in a row; the file pass then goes through.
        WalkFailureCase{"SearchStepFailsTwiceInARow",
                        [](FakeSystem& fake) { fake.Fail(Service::DosFindNext, "C:\\T", ERROR_READ_FAULT, 2); },
                        0,
                        {"C:\\T\\", "C:\\T\\A\\", "C:\\T\\A\\X\\", "C:\\T\\A\\X\\FX.TXT", "C:\\T\\A\\FA.TXT",
                         "C:\\T\\B\\", "C:\\T\\B\\FB.TXT"}},
        WalkFailureCase{"SearchStepFailsApart",
                        [](FakeSystem& fake) {
                          // The counter lives in the lambda, hence mutable, and grows only for
                          // search steps made in T itself, not in the levels below.
                          fake.BeforeEachCall([&fake, steps = 0](Service service, const std::string&) mutable {
                            if (service == Service::DosFindNext && fake.fs().CurrentDirectory('C') == "C:\\T" &&
                                ++steps % 2 == 1) {
                              // Makes the very step about to be made fail, once. Steps 1, 3, 5 and
                              // so on fail and those between succeed, so there are never two
                              // failures in a row and both passes reach their end.
                              fake.Fail(Service::DosFindNext, "C:\\T", ERROR_READ_FAULT, 1);
                            }
                          });
                        },
                        0,
                        {"C:\\T\\"}},
        WalkFailureCase{
            "SearchFailureRepeats",
            [](FakeSystem& fake) { fake.Fail(Service::DosFindNext, "C:\\T", ERROR_READ_FAULT, kRepeatedly); },
            0,
            {"C:\\T\\", "C:\\T\\A\\", "C:\\T\\A\\X\\", "C:\\T\\A\\X\\FX.TXT", "C:\\T\\A\\FA.TXT", "C:\\T\\B\\",
             "C:\\T\\B\\FB.TXT", "C:\\T\\FT2.TXT"}},
        // Two searches open at once: X, the third level, gets none and keeps its file.
        WalkFailureCase{"NoSearchHandleLeft",
                        [](FakeSystem& fake) { fake.fs().SetSearchLimit(2); },
                        0,
                        {"C:\\T\\", "C:\\T\\A\\", "C:\\T\\A\\X\\", "C:\\T\\A\\X\\FX.TXT"}}),
    [](const ::testing::TestParamInfo<WalkFailureCase>& info) { return info.param.name; });

// A's level has finished when its step back fails: the level in T closes its search and returns
// at once, leaving A, the rest of T's subdirectories and all of T's files.
TEST_F(EmptyDirectoryTest, FailedStepBackEndsTheLevelAtOnce) {
  fake.fs().File("C:\\T\\A\\FA.TXT");
  fake.fs().File("C:\\T\\B\\FB.TXT");
  fake.fs().File("C:\\T\\FT.TXT");
  // Named by its target, so it hits the ".." that leads from A back to T. The log shows that call
  // with result 3, ERROR_PATH_NOT_FOUND.
  fake.Fail(Service::DosSetCurrentDir, "C:\\T", ERROR_PATH_NOT_FOUND);

  EXPECT_EQ(EmptyIn("C:\\T"), 0);

  EXPECT_THAT(fake.fs().Listing(),
              ElementsAre("C:\\T\\", "C:\\T\\A\\", "C:\\T\\B\\", "C:\\T\\B\\FB.TXT", "C:\\T\\FT.TXT"));
  // The failed step leaves the current directory in A. Its file is deleted, but A itself stays, as
  // its removal would have to come from T.
  EXPECT_EQ(fake.fs().CurrentDirectory('C'), "C:\\T\\A");
  const std::vector<fake::Call>& calls = fake.Calls();
  // The next check looks at the last call but one, so the log must hold at least two.
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls[calls.size() - 2].Line(), "DosSetCurrentDir .. C:\\T 3");
  // Handle 1 is T's directory search, the first one opened; closing it is the last thing the walk
  // does.
  EXPECT_EQ(calls.back().Line(), "DosFindClose 1 C:\\T 0");
}

class StepBackModelTest : public EmptyDirectoryTest, public ::testing::WithParamInterface<bool> {};

// The step back from C fails. Whether the position is then lost (strictly) or the current
// directory stays in C (plainly), the levels above would resolve their names one level deeper
// than they think: A's file pass would delete B's file. They touch nothing more.
TEST_P(StepBackModelTest, LevelsAboveAFailedStepBackTouchNothingMore) {
  fake.fs().SetStrictStepBack(GetParam());
  // C is empty, so its level has nothing to remove and the first step back of the whole walk is
  // the one from C to B.
  fake.fs().Dir("C:\\T\\A\\B\\C");
  fake.fs().File("C:\\T\\A\\B\\FB.TXT");
  fake.fs().File("C:\\T\\A\\FA.TXT");
  fake.fs().File("C:\\T\\FT.TXT");
  const std::vector<std::string> before = fake.fs().Listing();
  // Fails just once: a later ".." could succeed, so a level above that tried to step back again
  // would show in the log.
  fake.Fail(Service::DosSetCurrentDir, "..", ERROR_PATH_NOT_FOUND, 1);

  EXPECT_EQ(EmptyIn("C:\\T"), 0);

  // Subdirectories come before files at every level, so no file has been deleted when the step
  // fails, and the listing must be unchanged.
  EXPECT_EQ(fake.fs().Listing(), before);
  EXPECT_EQ(fake.fs().CurrentDirectory('C'), "C:\\T\\A\\B\\C");
  const std::vector<fake::Call>& calls = fake.Calls();
  auto call = std::find_if(calls.begin(), calls.end(),
                           [](const fake::Call& c) { return c.argument == ".." && c.result != NO_ERROR; });
  // Stops the test here if no step back failed, as the following lines use the iterator.
  ASSERT_NE(call, calls.end());
  EXPECT_EQ(call->Line(), "DosSetCurrentDir .. C:\\T\\A\\B 3");
  // Moves past the failed call first. The levels above may still close their searches, and any
  // other service after that point is an error.
  while (++call != calls.end()) {
    EXPECT_EQ(call->service, Service::DosFindClose) << call->Line();
  }
}

INSTANTIATE_TEST_SUITE_P(Models, StepBackModelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Strict" : "Plain"; });

}  // namespace
