// The contract of the fake services that the logic's tests rely on: how names
// resolve, what a search delivers, and what a removal refuses.
#include "platform/fake/fake_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace {

using fake::FakeSystem;
using fake::Service;
using ::testing::ElementsAre;

// Any code other than NO_ERROR ends the loop, so a search that fails outright gives an empty list,
// just like one that matches nothing. The names come in the order the search delivers them, and
// the tests compare that order too.
std::vector<std::string> Search(const char* pattern, ULONG attribute) {
  std::vector<std::string> names;
  // HDIR_CREATE asks DosFindFirst for a new handle, which it writes back here for the DosFindNext
  // calls.
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry;
  // One entry per call, because the buffer has room for a single FILEFINDBUF3.
  ULONG count = 1;
  for (APIRET code = DosFindFirst(pattern, &handle, attribute, &entry, sizeof entry, &count, FIL_STANDARD);
       code == NO_ERROR; code = DosFindNext(handle, &entry, sizeof entry, &count)) {
    names.emplace_back(entry.achName);
  }
  // The handle still holds HDIR_CREATE when no search was opened, and then there is nothing to
  // close.
  if (handle != HDIR_CREATE) {
    DosFindClose(handle);
  }
  return names;
}

class FakeSystemTest : public ::testing::Test {
 protected:
  FakeSystem fake;
};

TEST_F(FakeSystemTest, NamesResolveFromTheirDrivesCurrentDirectoryIgnoringCase) {
  fake.fs().File("C:\\WORK\\OLD\\A.TXT");
  fake.fs().AddDrive('D');
  fake.fs().File("D:\\DATA\\B.TXT");
  // StartIn sets the drive's current directory and also makes that drive current. C: must
  // therefore come last: names without a drive then start from C:\WORK, while D:B.TXT still finds
  // D:\DATA.
  fake.fs().StartIn("D:\\DATA");
  fake.fs().StartIn("C:\\WORK");
  FILESTATUS3 status;
  for (const char* path : {"old\\a.txt", "OLD/A.TXT", ".\\OLD\\..\\OLD\\A.TXT", "\\WORK\\OLD\\A.TXT", "c:OLD\\A.TXT",
                           "D:B.TXT", "d:/data/b.txt"}) {
    EXPECT_EQ(DosQueryPathInfo(path, FIL_STANDARD, &status, sizeof status), NO_ERROR) << path;
  }
  // A log line holds the service, the name exactly as passed, the full path it resolved to in the
  // stored spelling, and the return code.
  EXPECT_THAT(
      fake.Log({Service::DosQueryPathInfo}),
      ElementsAre("DosQueryPathInfo old\\a.txt C:\\WORK\\OLD\\A.TXT 0",
                  "DosQueryPathInfo OLD/A.TXT C:\\WORK\\OLD\\A.TXT 0",
                  "DosQueryPathInfo .\\OLD\\..\\OLD\\A.TXT C:\\WORK\\OLD\\A.TXT 0",
                  "DosQueryPathInfo \\WORK\\OLD\\A.TXT C:\\WORK\\OLD\\A.TXT 0",
                  "DosQueryPathInfo c:OLD\\A.TXT C:\\WORK\\OLD\\A.TXT 0", "DosQueryPathInfo D:B.TXT D:\\DATA\\B.TXT 0",
                  "DosQueryPathInfo d:/data/b.txt D:\\DATA\\B.TXT 0"));

  char text[253];
  ULONG length = sizeof text;
  EXPECT_EQ(DosSetCurrentDir("old"), NO_ERROR);
  // Drive 3 is C:. The answer has neither drive nor leading backslash, and it shows the stored OLD
  // although the call above said old.
  EXPECT_EQ(DosQueryCurrentDir(3, text, &length), NO_ERROR);
  EXPECT_STREQ(text, "WORK\\OLD");
  // WORK\OLD has 8 characters and needs 9 bytes with its terminating null. A buffer of 8 is one
  // short, and the call reports the needed size through length.
  length = 8;
  EXPECT_EQ(DosQueryCurrentDir(3, text, &length), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 9U);
}

TEST_F(FakeSystemTest, SearchAttributeAdmitsByMayHaveAndMustHaveBits) {
  fake.fs().File("C:\\T\\PLAIN");
  fake.fs().File("C:\\T\\RO", FILE_READONLY);
  fake.fs().File("C:\\T\\ARC", FILE_ARCHIVED);
  fake.fs().File("C:\\T\\HID", FILE_HIDDEN);
  fake.fs().File("C:\\T\\SYS", FILE_SYSTEM);
  fake.fs().Dir("C:\\T\\DIR");
  fake.fs().Dir("C:\\T\\HDIR", FILE_HIDDEN);
  fake.fs().Dir("C:\\T\\SDIR", FILE_SYSTEM);

  // The high byte lists bits an entry must have, the low byte bits it may have. 0x1010 demands a
  // directory (0x10) and admits no hidden (0x02) or system (0x04) one, so HDIR and SDIR drop out.
  EXPECT_THAT(Search("C:\\T\\*.*", 0x1010), ElementsAre(".", "..", "DIR"));
  // 0x0027 is read-only, hidden, system and archived together. Without 0x10 no directory is
  // admitted, not even "." and "..".
  EXPECT_THAT(Search("C:\\T\\*.*", 0x0027), ElementsAre("PLAIN", "RO", "ARC", "HID", "SYS"));
  EXPECT_THAT(Search("C:\\T\\*.*", 0x0010), ElementsAre(".", "..", "PLAIN", "RO", "ARC", "DIR"));
  // Read-only and archived entries come even when their bits are not given; only hidden, system
  // and directory need admitting.
  EXPECT_THAT(Search("C:\\T\\*", 0x0000), ElementsAre("PLAIN", "RO", "ARC"));
  EXPECT_THAT(Search("C:\\T\\?DIR", 0x0016), ElementsAre("HDIR", "SDIR"));
  // The root has no "." and ".." entries, unlike C:\T above.
  EXPECT_THAT(Search("C:\\*.*", 0x1010), ElementsAre("T"));
  EXPECT_EQ(fake.fs().OpenSearches(), 0);
}

TEST_F(FakeSystemTest, SearchKeepsItsDirectoryAndNeitherSkipsNorRepeatsAfterRemovals) {
  for (const char* name : {"C:\\T\\F1", "C:\\T\\F2", "C:\\T\\F3", "C:\\T\\F4"}) {
    fake.fs().File(name);
  }
  fake.fs().StartIn("C:\\T");
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry;
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("*.*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  EXPECT_STREQ(entry.achName, "F1");

  // F1 is the entry just delivered. A search that kept its place as a plain index into the
  // directory would now step over F2.
  EXPECT_EQ(DosDelete("F1"), NO_ERROR);
  // F3 goes before the search reaches it, so it must not be delivered any more.
  fake.fs().Remove("C:\\T\\F3");
  // The pattern was relative, yet the open search must stay in C:\T when the current directory
  // changes.
  EXPECT_EQ(DosSetCurrentDir("\\"), NO_ERROR);

  std::vector<std::string> rest;
  while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    rest.emplace_back(entry.achName);
  }
  EXPECT_THAT(rest, ElementsAre("F2", "F4"));
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
}

TEST_F(FakeSystemTest, NoSearchHandleLeavesTheHandleUnset) {
  fake.fs().Dir("C:\\T");
  fake.fs().SetSearchLimit(0);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry;
  ULONG count = 1;
  EXPECT_EQ(DosFindFirst("C:\\*.*", &handle, 0x1010, &entry, sizeof entry, &count, FIL_STANDARD),
            ERROR_NO_MORE_SEARCH_HANDLES);
  // Callers such as Search decide by this value whether there is a handle to close.
  EXPECT_EQ(handle, HDIR_CREATE);
}

TEST_F(FakeSystemTest, RemovalsRefuseWhatTheSystemRefuses) {
  fake.fs().File("C:\\FULL\\F.TXT");
  fake.fs().File("C:\\RO.TXT", FILE_READONLY);
  fake.fs().Dir("C:\\EMPTY");
  fake.fs().AddDrive('D');
  fake.fs().Dir("D:\\HERE");
  // D:\HERE becomes the current directory of a drive that is not the current one, and its removal
  // must still be refused below.
  fake.fs().StartIn("D:\\HERE");
  fake.fs().StartIn("C:\\");

  EXPECT_NE(DosDeleteDir("FULL"), NO_ERROR);
  EXPECT_NE(DosDeleteDir("\\"), NO_ERROR);
  EXPECT_NE(DosDeleteDir("D:\\HERE"), NO_ERROR);
  EXPECT_NE(DosDeleteDir("RO.TXT"), NO_ERROR);
  EXPECT_NE(DosDelete("RO.TXT"), NO_ERROR);
  // Forcing a deletion does not override the read-only attribute.
  EXPECT_NE(DosForceDelete("RO.TXT"), NO_ERROR);
  EXPECT_NE(DosDelete("EMPTY"), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("EMPTY"), NO_ERROR);
  // The order matters: FULL was refused above while it held F.TXT and can go only after this.
  EXPECT_EQ(DosForceDelete("FULL\\F.TXT"), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("FULL"), NO_ERROR);
  EXPECT_THAT(fake.fs().Listing(), ElementsAre("C:\\RO.TXT", "D:\\HERE\\"));
}

// As on the system the fake stands for: no name holds one of these, so the
// wildcards are wildcards in a search's last name and nothing anywhere else.
TEST_F(FakeSystemTest, NoNameHoldsAColonAWildcardOrACharacterTheSystemRefuses) {
  fake.fs().File("C:\\T\\FILE");
  fake.fs().Dir("C:\\T\\DIR");
  fake.fs().StartIn("C:\\T");
  for (const char c : std::string_view(":*?\"<>|")) {
    SCOPED_TRACE(std::string(1, c));
    const std::string name = std::string("NAME") + c;
    // A bad name in a test's own setup throws, whereas the services below return an error code.
    EXPECT_THROW(fake.fs().File("C:\\T\\" + name), std::invalid_argument);
    EXPECT_THROW(fake.fs().Dir("C:\\T\\" + name + "\\SUB"), std::invalid_argument);

    FILESTATUS3 status{};
    EXPECT_EQ(DosSetCurrentDir(name.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosDeleteDir(name.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosDelete(name.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosForceDelete(name.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosQueryPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status), ERROR_INVALID_NAME);
    EXPECT_EQ(DosSetPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status, 0), ERROR_INVALID_NAME);
    // The wildcards name nothing before the last name, not even the directory they match.
    const std::string throughDirectory = std::string("DI") + c + "\\*";
    // The second search below reuses this handle. It counts as a new request only because the
    // refused first one leaves HDIR_CREATE in place.
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 entry;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst(throughDirectory.c_str(), &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD),
              ERROR_INVALID_NAME);
    const std::string last = std::string("FIL") + c;
    const APIRET found = DosFindFirst(last.c_str(), &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD);
    if (c == '*' || c == '?') {
      EXPECT_EQ(found, NO_ERROR);
      EXPECT_STREQ(entry.achName, "FILE");
      EXPECT_EQ(DosFindClose(handle), NO_ERROR);
    } else {
      EXPECT_EQ(found, ERROR_INVALID_NAME);
    }
  }
  // None of the refused calls added or removed anything.
  EXPECT_THAT(fake.fs().Listing(), ElementsAre("C:\\T\\", "C:\\T\\FILE", "C:\\T\\DIR\\"));
}

class FakeStepBackTest : public FakeSystemTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FakeStepBackTest, FailedStepBackLosesThePositionOnlyWhenStrict) {
  const bool strict = GetParam();
  fake.fs().SetStrictStepBack(strict);
  fake.fs().File("C:\\T\\SUB\\IN.TXT");
  fake.fs().File("C:\\T\\SUB\\NEXT.TXT");
  fake.fs().StartIn("C:\\T\\SUB");
  // The final 1 limits the failure to one call, so the ".." at the end of the test meets the
  // model's own behaviour.
  fake.Fail(Service::DosSetCurrentDir, "..", ERROR_PATH_NOT_FOUND, 1);

  EXPECT_NE(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(fake.fs().CurrentDirectory('C'), "C:\\T\\SUB");
  // In the strict model the failed step leaves relative names without a base, although
  // CurrentDirectory still reports C:\T\SUB. Otherwise IN.TXT is deleted here, which is why the
  // later check needs a second file.
  EXPECT_EQ(DosDelete("IN.TXT") != NO_ERROR, strict);
  // An absolute path restores the position in both models.
  EXPECT_EQ(DosSetCurrentDir("C:\\T\\SUB"), NO_ERROR);
  EXPECT_EQ(DosDelete("NEXT.TXT"), NO_ERROR);

  // Strictly, ".." must lead back to where the directory was entered from.
  fake.fs().Dir("C:\\ELSEWHERE");
  // The directory moves while it is current, so its parent is no longer the C:\T it was entered
  // from.
  fake.fs().Move("C:\\T\\SUB", "C:\\ELSEWHERE\\SUB");
  EXPECT_EQ(DosSetCurrentDir("..") != NO_ERROR, strict);
}

INSTANTIATE_TEST_SUITE_P(Models, FakeStepBackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Strict" : "Plain"; });

}  // namespace
