// The current drive and directory: the only drive, the spelling of the
// current directory, the step back that must arrive where it entered from, the
// start directory that its path leads to and that is never removed, and the
// mounts that relative paths never lead onto.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host_test.h"
#include "platform/linux/position/position.h"
#include "scratch_jail.h"

namespace {

using CurrentDirectoryTest = HostTest;

TEST_F(CurrentDirectoryTest, CIsTheOnlyDrive) {
  ULONG drive = 0;
  ULONG map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&drive, &map), NO_ERROR);
  EXPECT_EQ(drive, 3U);
  EXPECT_EQ(map, 1U << 2);
  EXPECT_EQ(DosSetDefaultDisk(3), NO_ERROR);
  for (const ULONG other : {0U, 1U, 2U, 4U, 26U}) {
    EXPECT_EQ(DosSetDefaultDisk(other), ERROR_INVALID_DRIVE) << other;
  }
  char text[64];
  ULONG length = sizeof text;
  EXPECT_EQ(DosQueryCurrentDir(3, text, &length), NO_ERROR);
  for (const ULONG other : {1U, 2U, 4U}) {
    EXPECT_EQ(DosQueryCurrentDir(other, text, &length), ERROR_INVALID_DRIVE) << other;
  }
}

TEST_F(CurrentDirectoryTest, PathsNameTheirDirectoryWithEitherSeparatorAndAnyDrivePrefixOfC) {
  MakeDirectory("sub");
  for (const char* path : {"sub", "C:sub", "c:sub", "./sub", "sub/", "sub\\", "C:\\case\\sub", "c:/case//sub",
                           "\\case\\sub", "/case/sub/", "sub/../sub"}) {
    EXPECT_EQ(Found(path, 0x1010), std::vector<std::string>{"sub"}) << path;
  }
  for (const char* path : {".", "..", "\\", "/", "C:\\", "c:/"}) {
    EXPECT_EQ(Search(path, 0x1010).front().code, NO_ERROR) << path;
  }
  for (const char* path : {"D:sub", "a:\\case\\sub", "z:/"}) {
    EXPECT_EQ(Search(path, 0x1010).front().code, ERROR_INVALID_DRIVE) << path;
    EXPECT_EQ(DosSetCurrentDir(path), ERROR_INVALID_DRIVE) << path;
  }
  for (const char* path : {"", "C:", "missing", "missing/sub"}) {
    EXPECT_NE(Search(path, 0x1010).front().code, NO_ERROR) << path;
    EXPECT_NE(DosSetCurrentDir(path), NO_ERROR) << path;
  }
}

TEST_F(CurrentDirectoryTest, TheCurrentDirectoryIsSpelledBelowTheRootWithBackslashes) {
  MakeDirectory("a");
  MakeDirectory("a/b");
  ASSERT_EQ(DosSetCurrentDir("a/b"), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "case\\a\\b");
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "case\\a");
  ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "");
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);  // the root is its own parent
  EXPECT_EQ(CurrentDirectoryText(), "");
  ASSERT_EQ(DosSetCurrentDir("case\\a\\b"), NO_ERROR);

  char text[16];
  ULONG length = 9;  // "case\a\b" needs 9 with its NUL
  ASSERT_EQ(DosQueryCurrentDir(0, text, &length), NO_ERROR);
  EXPECT_STREQ(text, "case\\a\\b");
  length = 8;
  EXPECT_EQ(DosQueryCurrentDir(0, text, &length), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 9U);
}

// Enters case/a/b by one path or another, then moves b away from a.
struct Entry {
  const char* label;
  std::vector<const char*> paths;
};

const Entry kEntries[] = {
    {"name by name", {"a", "b"}},
    {"one relative path", {"a\\b"}},
    {"an absolute path", {"C:\\case\\a\\b"}},
};

TEST_F(CurrentDirectoryTest, AStepBackThatDoesNotArriveWhereItEnteredFromFailsAndLosesThePosition) {
  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(entry.label);
    MakeDirectory("a");
    MakeDirectory("a/b");
    MakeFile("a/f");
    MakeDirectory("a/d");
    for (const char* path : entry.paths) {
      ASSERT_EQ(DosSetCurrentDir(path), NO_ERROR) << path;
    }
    MakeFile("f");
    MakeDirectory("d");
    ASSERT_EQ(std::rename("/case/a/b", "/case/moved"), 0);

    EXPECT_NE(DosSetCurrentDir(".."), NO_ERROR);
    EXPECT_EQ(CurrentDirectoryText(), "case\\moved");
    // Every relative name now fails, wherever it would have led.
    FILESTATUS3 status{};
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG count = 1;
    EXPECT_NE(DosSetCurrentDir(".."), NO_ERROR);
    EXPECT_NE(DosSetCurrentDir("d"), NO_ERROR);
    EXPECT_NE(DosDeleteDir("d"), NO_ERROR);
    EXPECT_NE(DosDelete("f"), NO_ERROR);
    EXPECT_NE(DosForceDelete("C:f"), NO_ERROR);
    EXPECT_NE(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_NE(DosSetPathInfo("f", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    EXPECT_NE(DosFindFirst("*.*", &handle, 0x0027, &found, sizeof found, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_EQ(handle, HDIR_CREATE);
    EXPECT_EQ(CurrentDirectoryText(), "case\\moved");
    for (const char* path : {"/case/moved/f", "/case/moved/d", "/case/a/f", "/case/a/d"}) {
      EXPECT_TRUE(Exists(path)) << path;
    }

    // An absolute path gives the position back.
    ASSERT_EQ(DosSetCurrentDir("C:\\case\\a"), NO_ERROR);
    EXPECT_EQ(DosDelete("f"), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
    RemoveTreeAt(AT_FDCWD, "a");
    RemoveTreeAt(AT_FDCWD, "moved");
  }
}

TEST_F(CurrentDirectoryTest, AStepBackArrivesWhenTheParentIsStillTheSameDirectory) {
  MakeDirectory("a");
  MakeDirectory("a/b");
  MakeDirectory("a/b/c");
  ASSERT_EQ(DosSetCurrentDir("a"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("b/c"), NO_ERROR);
  ASSERT_EQ(std::rename("/case/a/b", "/case/a/renamed"), 0);  // c's parent is still b
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "case\\a\\renamed");
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "case");
  EXPECT_EQ(DosDeleteDir("a/renamed/c"), NO_ERROR);
}

// After a step back, a bare name must lead to the directory left: the walk and the driver remove
// the directory they have just left by the name it had, which another may have taken meanwhile.
TEST_F(CurrentDirectoryTest, AfterAStepBackOnlyTheDirectoryLeftIsRemovedByABareName) {
  MakeDirectory("sub");
  MakeDirectory("other");
  ASSERT_EQ(DosSetCurrentDir("sub"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  ASSERT_EQ(std::rename("/case/sub", "/case/sub2"), 0);
  MakeDirectory("sub");
  EXPECT_EQ(DosDeleteDir("sub"), ERROR_PATH_NOT_FOUND);

  ASSERT_EQ(DosSetCurrentDir("sub2"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("other"), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(Exists("sub"));
  EXPECT_TRUE(Exists("other"));
  EXPECT_TRUE(Exists("sub2"));

  ASSERT_EQ(DosSetCurrentDir("sub2"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("sub2"), NO_ERROR);
  EXPECT_FALSE(Exists("sub2"));
}

// Each in a child, since the start directory is remembered once per process.
struct StartCase {
  const char* label;
  std::function<void()> replace;  // what becomes of the start directory's parent meanwhile
};
void PrintTo(const StartCase& row, std::ostream* out) { *out << row.label; }

class StartDirectoryTest : public HostTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartDirectoryTest, ItsPathLeadsBackToItWhateverBecameOfTheParent) {
  ExpectInChild([] {
    MakeDirectory("a");
    MakeDirectory("a/start");
    MakeFile("a/start/mine");
    ASSERT_EQ(DosSetCurrentDir("a/start"), NO_ERROR);
    RememberStartDirectory();
    ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
    ASSERT_EQ(std::rename("/case/a", "/case/moved"), 0);
    GetParam().replace();

    for (const char* path : {"C:\\case\\a\\start", "c:/case//a/start/", "\\case\\a\\start"}) {
      ASSERT_EQ(DosSetCurrentDir(path), NO_ERROR) << path;
      EXPECT_EQ(CurrentDirectoryText(), "case\\moved\\start") << path;
      EXPECT_EQ(Found("*", 0x0027), std::vector<std::string>{"mine"}) << path;
      ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
      EXPECT_EQ(CurrentDirectoryText(), "case\\moved");
      ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
    }
    // Any other spelling is an ordinary path, resolved as it is now.
    EXPECT_EQ(DosSetCurrentDir("C:\\case\\a\\start\\."), Exists("/case/a/start") ? NO_ERROR : ERROR_PATH_NOT_FOUND);
  });
}

// A decoy where the start directory's path now leads.
void MakeDecoy(const char* parent) {
  ASSERT_EQ(mkdir(parent, 0755), 0);
  ASSERT_EQ(mkdir((std::string(parent) + "/start").c_str(), 0755), 0);
  const int decoy = open((std::string(parent) + "/start/decoy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(decoy, 0);
  close(decoy);
}

INSTANTIATE_TEST_SUITE_P(Parents, StartDirectoryTest,
                         ::testing::Values(StartCase{"Renamed", [] {}},
                                           StartCase{"ReplacedByADirectory", [] { MakeDecoy("/case/a"); }},
                                           StartCase{"ReplacedByALink",
                                                     [] {
                                                       MakeDecoy("/case/elsewhere");
                                                       ASSERT_EQ(symlink("/case/elsewhere", "/case/a"), 0);
                                                     }}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.label; });

// As on a system where a directory in use cannot be removed.
TEST_F(CurrentDirectoryTest, NeitherTheStartNorTheCurrentDirectoryIsRemovedByAnyName) {
  ExpectInChild([] {
    MakeDirectory("start");
    MakeDirectory("start/sub");
    MakeDirectory("other");
    MakeDirectory("other/here");
    ASSERT_EQ(DosSetCurrentDir("start"), NO_ERROR);
    RememberStartDirectory();
    for (const char* name : {"C:\\case\\start", "..\\start", "/case/start/", "sub/.."}) {
      EXPECT_EQ(DosDeleteDir(name), ERROR_CURRENT_DIRECTORY) << name;
    }
    ASSERT_EQ(DosSetCurrentDir("C:\\case\\other\\here"), NO_ERROR);
    for (const char* name : {"C:\\case\\start", "../here", "C:\\case\\other\\here"}) {
      EXPECT_EQ(DosDeleteDir(name), ERROR_CURRENT_DIRECTORY) << name;
    }
    EXPECT_TRUE(Exists("/case/start/sub"));
    EXPECT_TRUE(Exists("/case/other/here"));
    EXPECT_EQ(DosDeleteDir("/case/start/sub"), NO_ERROR);
  });
}

}  // namespace
