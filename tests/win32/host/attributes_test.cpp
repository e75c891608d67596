// Attributes and deletion: the file system's own attributes read, set and
// cleared with the times kept, the local-time DOS packing, and the deletions
// that Windows refuses.
#include <string>

#include "host_test.h"

namespace {

using AttributesTest = HostTest;

// The attributes these tests compare. Used as a mask, it drops bits such as directory or normal
// that the file system adds by itself.
constexpr DWORD kFour =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Takes a path for the services, relative to the case directory that SetUp made current. A failed
// query is recorded but does not end the test: the caller then gets a status of zeros.
FILESTATUS3 Query(const char* name) {
  FILESTATUS3 status{};
  EXPECT_EQ(DosQueryPathInfo(name, FIL_STANDARD, &status, sizeof status), NO_ERROR) << name;
  return status;
}

struct Times {
  FILETIME creation;
  FILETIME access;
  FILETIME write;
};

Times TimesOf(const std::wstring& path) {
  Times times{};
  // The backup flag lets CreateFileW open a directory as well as a file, and 7 shares reading,
  // writing and deletion, so other open handles do not get in the way.
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  GetFileTime(file, &times.creation, &times.access, &times.write);
  CloseHandle(file);
  return times;
}

// FILETIME is a plain pair of 32-bit halves without a comparison of its own; both halves have to
// agree, which makes the test exact to 100 nanoseconds.
bool operator==(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

TEST_F(AttributesTest, EachAttributeIsReadSetAndClearedWithTheTimesKept) {
  // Wine shows every file as archived, whatever it stores; Windows does not.
  const DWORD shown = RunsUnderWine() ? kFour & ~DWORD{FILE_ATTRIBUTE_ARCHIVE} : kFour;
  for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                                 DWORD{FILE_ATTRIBUTE_SYSTEM}, DWORD{FILE_ATTRIBUTE_ARCHIVE}, kFour}) {
    SCOPED_TRACE(attributes);
    MakeFile("file", attributes);
    MakeDirectory("dir", attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    EXPECT_EQ(Query("dir").attrFile, Attributes("dir") & (kFour | FILE_ATTRIBUTE_DIRECTORY));
    FILESTATUS3 status = Query("file");
    EXPECT_EQ(status.attrFile, Attributes("file") & kFour);
    EXPECT_EQ(status.attrFile & attributes, attributes);
    const Times before = TimesOf(HostPath("file"));

    // A change is left pending, and the next service applies it first.
    status.attrFile = 0;
    ASSERT_EQ(DosSetPathInfo("file", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    EXPECT_EQ(Query("file").attrFile & shown, 0U);
    EXPECT_EQ(Attributes("file") & shown, 0U);
    const Times after = TimesOf(HostPath("file"));
    EXPECT_TRUE(after.creation == before.creation && after.write == before.write);

    status.attrFile = attributes | FILE_DIRECTORY;  // the directory bit is the file system's to say
    ASSERT_EQ(DosSetPathInfo("file", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    EXPECT_EQ(Query("file").attrFile & (shown | FILE_DIRECTORY), attributes & shown);
    SetFileAttributesW(HostPath("file").c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(DeleteFileW(HostPath("file").c_str()), 0);
    ASSERT_NE(RemoveDirectoryW(HostPath("dir").c_str()), 0);
  }
}

TEST_F(AttributesTest, DatesAndTimesAreTheLocalTimeDosPacking) {
  MakeFile("file");
  // The day of the week is 0 because the conversion ignores it.
  const SYSTEMTIME local{2024, 7, 0, 14, 15, 42, 38, 0};  // 14 July 2024 15:42:38, local time
  SYSTEMTIME universal;
  FILETIME time;
  // Going from local time to universal time, as SetFileTime takes it, keeps the expected numbers
  // the same in whatever time zone the test runs.
  ASSERT_NE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal), 0);
  ASSERT_NE(SystemTimeToFileTime(&universal, &time), 0);
  const HANDLE file =
      CreateFileW(HostPath("file").c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  // The null leaves the creation time alone.
  ASSERT_NE(SetFileTime(file, nullptr, &time, &time), 0);
  CloseHandle(file);
  const FILESTATUS3 status = Query("file");
  // The date packs years since 1980, month and day: 44, 7 and 14 give 22528 + 224 + 14 = 22766.
  // The time packs hours, minutes and half seconds: 15, 42 and 19 give 30720 + 1344 + 19 = 32083.
  // An even second is used because an odd one would lose its last unit.
  EXPECT_EQ(status.fdateLastWrite, (2024 - 1980) << 9 | 7 << 5 | 14);
  EXPECT_EQ(status.ftimeLastWrite, 15 << 11 | 42 << 5 | 38 / 2);
  EXPECT_EQ(status.fdateLastAccess, status.fdateLastWrite);
}

TEST_F(AttributesTest, AReadOnlyFileAndADirectoryAreNotDeletedAsFiles) {
  MakeFile("readonly", FILE_ATTRIBUTE_READONLY);
  MakeDirectory("dir");
  MakeFile("dir/inside");
  // Both deletion services have to refuse alike: the forced one does not override read-only
  // either.
  for (const auto deletion : {DosDelete, DosForceDelete}) {
    EXPECT_EQ(deletion("readonly"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(deletion("dir"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(deletion("readonly\\"), ERROR_ACCESS_DENIED);
  }
  EXPECT_TRUE(Exists("readonly"));
  EXPECT_NE(DosDeleteDir("dir"), NO_ERROR);  // not empty
  EXPECT_NE(DosDeleteDir("readonly"), NO_ERROR);
  EXPECT_EQ(DosDelete("dir\\inside"), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("dir"), NO_ERROR);
  // The same file goes once its attribute is cleared, so read-only was all that stood in the way.
  FILESTATUS3 status = Query("readonly");
  status.attrFile = 0;
  ASSERT_EQ(DosSetPathInfo("readonly", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(DosForceDelete("readonly"), NO_ERROR);
  EXPECT_FALSE(Exists("readonly"));
}

// Its other names may lie outside the tree, and share its attributes: none of them ever changes.
TEST_F(AttributesTest, AFileWithSeveralNamesKeepsEveryAttribute) {
  constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const char* name : {"readonly", "hidden", "unchanged"}) {
    MakeFile(name, std::string(name) == "readonly" ? kFour : kHiddenSystem);
    ASSERT_NE(CreateHardLinkW(HostPath(std::string(name) + "-too").c_str(), HostPath(name).c_str(), nullptr), 0);
  }
  // Its read-only attribute would stop the deletion, and stays.
  FILESTATUS3 status = Query("readonly");
  status.attrFile = 0;
  EXPECT_EQ(DosSetPathInfo("readonly", FIL_STANDARD, &status, sizeof status, 0), ERROR_SHARING_VIOLATION);
  EXPECT_NE(DosDelete("readonly"), NO_ERROR);
  EXPECT_EQ(Attributes("readonly-too") & kFour, kFour);
  // Hidden and system never stop a deletion: the file goes by this name and keeps them by the other.
  status = Query("hidden");
  status.attrFile = 0;
  EXPECT_EQ(DosSetPathInfo("hidden", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(DosDelete("hidden"), NO_ERROR);
  EXPECT_FALSE(Exists("hidden"));
  EXPECT_EQ(Attributes("hidden-too") & kHiddenSystem, kHiddenSystem);
  // Without a deletion the change is refused when the next service applies it.
  status = Query("unchanged");
  status.attrFile = 0;
  EXPECT_EQ(DosSetPathInfo("unchanged", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(Query("unchanged").attrFile & kHiddenSystem, kHiddenSystem);
}

// A change is applied by the deletion that fails, as if it had been made at once.
TEST_F(AttributesTest, AFileThatStaysLosesTheAttributesClearedBeforeItsDeletion) {
  MakeFile("busy", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const HANDLE held =
      CreateFileW(HostPath("busy").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FILESTATUS3 status = Query("busy");
  status.attrFile = 0;
  EXPECT_EQ(DosSetPathInfo("busy", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(DosDelete("busy"), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  EXPECT_EQ(Attributes("busy") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0U);
  // A deletion of anything else applies it first, whatever path it is given.
  MakeFile("other", FILE_ATTRIBUTE_HIDDEN);
  status.attrFile = 0;
  EXPECT_EQ(DosSetPathInfo("other", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(DosDelete("\xFF"), ERROR_INVALID_NAME);
  EXPECT_EQ(Attributes("other") & FILE_ATTRIBUTE_HIDDEN, 0U);
}

}  // namespace
