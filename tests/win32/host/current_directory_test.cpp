// Drives and their current directories: every drive Windows reports, one
// current directory each, paths in either spelling, the step back that must
// arrive where it entered from, and the directories that are never removed.
#include <bit>
#include <string>
#include <string_view>
#include <vector>

#include "host_test.h"
#include "platform/win32/position/unicode.h"

namespace {

using CurrentDirectoryTest = HostTest;

// Drives count from 1 for A:, and drive n has bit n - 1 in the drive map.
constexpr ULONG kC = 3;
constexpr ULONG kZ = 26;

// Cuts off the drive's three characters, such as "Z:\", so that the rest can be compared with
// CurrentDirectoryText, which has no leading separator either. It relies on the process directory
// being spelled with a drive letter; a directory at the root gives an empty string.
std::string ProcessDirectoryBelowRoot() {
  wchar_t text[4096];
  const DWORD length = GetCurrentDirectoryW(4096, text);
  std::string spelled;
  ToWtf8(std::wstring_view(text, length), spelled);
  return spelled.substr(3);
}

TEST_F(CurrentDirectoryTest, EveryDriveWindowsReportsIsPresentWithACurrentDirectoryOfItsOwn) {
  ULONG drive = 0;
  ULONG map = 0;
  ASSERT_EQ(DosQueryCurrentDisk(&drive, &map), NO_ERROR);
  EXPECT_EQ(drive, kC);
  EXPECT_EQ(map, GetLogicalDrives());
  EXPECT_NE(map & (1U << (kC - 1)), 0U);
  EXPECT_NE(map & (1U << (kZ - 1)), 0U);

  // Drive Z: is where the process started, and keeps that directory while C: moves.
  MakeDirectory("sub");
  // The prefix alone picks the drive whose directory moves. Below, changing the default disk
  // changes only which drive an unnamed one means.
  ASSERT_EQ(DosSetCurrentDir("C:sub"), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(kC), "voskel2-host\\case\\sub");
  EXPECT_EQ(CurrentDirectoryText(kZ), ProcessDirectoryBelowRoot());
  ASSERT_EQ(DosSetDefaultDisk(kZ), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), ProcessDirectoryBelowRoot());
  ASSERT_EQ(DosSetDefaultDisk(kC), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case\\sub");

  // The lowest clear bit of the map is the first drive that is absent. With A:, B: and C: present,
  // bits 0 to 2 are set, the count is 3, and the missing drive is 4, or D:.
  const ULONG missing = static_cast<ULONG>(std::countr_zero(~map)) + 1;
  const std::string prefix(1, static_cast<char>('A' + missing - 1));
  char text[64];
  ULONG length = sizeof text;
  EXPECT_EQ(DosSetDefaultDisk(missing), ERROR_INVALID_DRIVE);
  // Here 0 is no drive at all, although DosQueryCurrentDir takes it for the default one.
  EXPECT_EQ(DosSetDefaultDisk(0), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosSetDefaultDisk(27), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosQueryCurrentDir(missing, text, &length), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosSetCurrentDir((prefix + ":\\").c_str()), ERROR_INVALID_DRIVE);
  EXPECT_EQ(Search((prefix + ":*.*").c_str(), 0x1010).front().code, ERROR_INVALID_DRIVE);
}

TEST_F(CurrentDirectoryTest, PathsNameTheirEntryWithEitherSeparatorAnyLetterCaseAndDrivePrefixesOfC) {
  MakeDirectory("sub");
  // Whatever the spelling, the entry comes back under the name it is kept by. The last path enters
  // sub, stays, steps back to the case directory and names sub again.
  for (const char* path : {"sub", "SUB", "C:sub", "c:sub", "./sub", "sub/", "sub\\", "C:\\voskel2-host\\case\\sub",
                           "c:/voskel2-host//case/sub", "\\voskel2-host\\case\\sub", "sub/../sub", "sub\\.\\..\\Sub"}) {
    EXPECT_EQ(Found(path, 0x1010), std::vector<std::string>{"sub"}) << path;
  }
  for (const char* path : {".", ".."}) {
    EXPECT_EQ(Found(path, 0x1010), std::vector<std::string>{path}) << path;
  }
  MakeFile("file");
  // Each of these fails both as a search and as a directory to enter: empty paths, missing names,
  // a file used as a directory, a stream name, and a byte that is not valid WTF-8.
  for (const char* path : {"", "C:", "missing", "missing/sub", "file/", "file\\sub", "sub:stream", "\xFF"}) {
    EXPECT_NE(Search(path, 0x1010).front().code, NO_ERROR) << path;
    EXPECT_NE(DosSetCurrentDir(path), NO_ERROR) << path;
  }
}

TEST_F(CurrentDirectoryTest, TheCurrentDirectoryIsSpelledBelowTheRootAsTheFileSystemKeepsIt) {
  MakeDirectory("Mixed");
  MakeDirectory("Mixed/Inner");
  // Entered in one letter case and reported in the other, so the text comes from the file system
  // and not from the caller's path.
  ASSERT_EQ(DosSetCurrentDir("mIXED\\inner"), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case\\Mixed\\Inner");
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case\\Mixed");
  ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "");
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);  // the root is its own parent
  EXPECT_EQ(CurrentDirectoryText(), "");

  ASSERT_EQ(DosSetCurrentDir("voskel2-host\\case"), NO_ERROR);
  char text[32];
  ULONG length = 18;  // "voskel2-host\case" needs 18 with its NUL
  ASSERT_EQ(DosQueryCurrentDir(0, text, &length), NO_ERROR);
  EXPECT_STREQ(text, "voskel2-host\\case");
  // One byte short: the call fails and stores the size it needs in `length`.
  length = 17;
  EXPECT_EQ(DosQueryCurrentDir(0, text, &length), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 18U);
}

// After entering case\a\b, the directory b is moved away, or replaced by another of its name.
struct Move {
  const char* label;
  // True puts a new, empty directory where the old one stood, so the old path exists again but
  // leads elsewhere.
  bool replaced;
};

TEST_F(CurrentDirectoryTest, AStepBackOutOfAMovedDirectoryFailsAndNothingRelativeIsResolvedUntilAnAbsolutePath) {
  for (const Move move : {Move{"moved away", false}, Move{"replaced", true}}) {
    SCOPED_TRACE(move.label);
    MakeDirectory("a");
    MakeDirectory("a/b");
    MakeFile("a/b/inside");
    ASSERT_EQ(DosSetCurrentDir("a\\b"), NO_ERROR);
    // The move has to succeed although the directory is current.
    ASSERT_NE(MoveFileW(HostPath("a/b").c_str(), HostPath("moved").c_str()), 0) << GetLastError();
    if (move.replaced) {
      MakeDirectory("a/b");
    }
    // The parent of the moved directory is now the case directory and not a, where the step would
    // have to arrive. In the replaced round the path looks intact, so a check of names alone would
    // miss the change.
    EXPECT_EQ(DosSetCurrentDir(".."), ERROR_PATH_NOT_FOUND);
    EXPECT_NE(Search("*.*", 0x27).front().code, NO_ERROR);
    // The current directory is now unknown, so a relative deletion must not reach any file; the
    // check of moved/inside confirms that it did not.
    EXPECT_NE(DosDelete("inside"), NO_ERROR);
    EXPECT_NE(DosSetCurrentDir(".."), NO_ERROR);
    char text[64];
    ULONG length = sizeof text;
    EXPECT_NE(DosQueryCurrentDir(0, text, &length), NO_ERROR);
    EXPECT_TRUE(Exists("moved/inside"));

    ASSERT_EQ(DosSetCurrentDir(kCase), NO_ERROR);
    EXPECT_EQ(Found("*.*", 0x1010), (std::vector<std::string>{".", "..", "a", "moved"}));
    // Both rounds build the same names, so nothing may be left for the second.
    RemoveTree(HostPath("a"));
    RemoveTree(HostPath("moved"));
  }
}

TEST_F(CurrentDirectoryTest, TheStartAndCurrentDirectoriesAreNeverRemovedWhateverPathNamesThem) {
  MakeDirectory("current");
  ASSERT_EQ(DosSetCurrentDir("current"), NO_ERROR);
  // The same two directories in several spellings, relative, absolute and in other letter case, so
  // comparing path text would not be enough to protect them.
  for (const char* path :
       {".", "C:\\voskel2-host\\case\\current", "..\\current", "C:.", kStart, "c:/voskel2-host/START"}) {
    EXPECT_EQ(DosDeleteDir(path), ERROR_CURRENT_DIRECTORY) << path;
  }
  // The current directory of another drive, too.
  const std::string processDirectory = "Z:\\" + ProcessDirectoryBelowRoot();
  EXPECT_EQ(DosDeleteDir(processDirectory.c_str()), ERROR_CURRENT_DIRECTORY);
  // Once it is left, the same directory can be removed.
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("current"), NO_ERROR);
  EXPECT_NE(GetFileAttributesW(L"C:\\voskel2-host\\start"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CurrentDirectoryTest, TheWayBackToTheStartDirectoryArrivesThereOrFails) {
  const std::wstring start = L"C:\\voskel2-host\\start";
  const std::wstring kept = L"C:\\voskel2-host\\start-kept";
  // The start directory moves aside and a stranger takes its name. Going to the start path must
  // then fail and leave the current directory as it was.
  ASSERT_NE(MoveFileW(start.c_str(), kept.c_str()), 0) << GetLastError();
  ASSERT_NE(CreateDirectoryW(start.c_str(), nullptr), 0);
  EXPECT_EQ(DosSetCurrentDir(kStart), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case");
  EXPECT_EQ(DosSetCurrentDir("C:\\voskel2-host\\start-kept"), NO_ERROR);  // no way back: an ordinary path
  // Leaves the kept directory, so that the refusal below can come only from its being the start
  // directory.
  ASSERT_EQ(DosSetCurrentDir(kCase), NO_ERROR);
  // Protection follows the directory and not its name: the stranger can be removed, while the
  // original is refused under its new name.
  EXPECT_EQ(DosDeleteDir(kStart), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("C:\\voskel2-host\\start-kept"), ERROR_CURRENT_DIRECTORY);
  // Puts the original back for the rest of this test and for later ones; the stranger had to go
  // first to free the name.
  ASSERT_NE(MoveFileW(kept.c_str(), start.c_str()), 0) << GetLastError();

  ASSERT_EQ(DosSetCurrentDir(kStart), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\start");
}

constexpr const wchar_t* kMovedStartArea = L"C:\\voskel2-host\\moved-start";

// A process whose current directory has been taken away from its path, by a
// directory above it renamed and another made in its place, seeds its drive
// from that path only where it leads to its current directory handle. The
// child process starts in S and moves it away (MovedStartChild).
TEST(StartDirectoryTest, APathThatNoLongerLeadsToTheProcesssCurrentDirectoryLosesItsDrive) {
  const std::wstring area = kMovedStartArea;
  // One that an earlier run left stays, and fails the test: only what this run made is removed.
  ASSERT_NE(CreateDirectoryW(area.c_str(), nullptr), 0) << GetLastError();
  for (const std::wstring& directory : {area + L"\\p", area + L"\\p\\S"}) {
    ASSERT_NE(CreateDirectoryW(directory.c_str(), nullptr), 0) << GetLastError();
  }
  wchar_t program[4096];
  ASSERT_NE(GetModuleFileNameW(nullptr, program, 4096), 0U);
  std::wstring line = L"\"" + std::wstring(program) + L"\" ";
  line.append(kMovedStartChild.begin(), kMovedStartChild.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  ASSERT_NE(CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, (area + L"\\p\\S").c_str(),
                           &startup, &child),
            0);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(status, 0U) << "2: the directory above S could not be renamed";
  RemoveTree(area);
}

}  // namespace

int MovedStartChild() {
  const std::wstring area = kMovedStartArea;
  // The set-up needs a directory above an open one to be renamed, as Wine allows.
  if (MoveFileW((area + L"\\p").c_str(), (area + L"\\moved").c_str()) == 0 ||
      CreateDirectoryW((area + L"\\p").c_str(), nullptr) == 0 ||
      CreateDirectoryW((area + L"\\p\\S").c_str(), nullptr) == 0) {
    return 2;
  }
  char text[4096];
  ULONG length = sizeof text;
  return DosQueryCurrentDir(3, text, &length) == ERROR_PATH_NOT_FOUND ? 0 : 1;
}
