/*
 * Gives each host test an empty case directory and removes it afterwards. SetUp makes the
 * directory current through the services, while the helpers that create and inspect entries call
 * the Windows API on absolute paths from HostPath, so a test may change its current directory
 * freely. Clean-up leaves the directory first, then deletes the tree depth first.
 */
#include "host_test.h"

#include <algorithm>

#include "platform/win32/position/unicode.h"

namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide;
  EXPECT_TRUE(ToWide(text, wide)) << text;
  return wide;
}

}  // namespace

void HostTest::SetUp() {
  CreateDirectoryW(Wide(kScratch).c_str(), nullptr);
  ASSERT_NE(CreateDirectoryW(Wide(kCase).c_str(), nullptr), 0) << GetLastError();
  // Set before the later assertions, because GoogleTest runs TearDown even when SetUp stops at one
  // of them.
  madeCase_ = true;
  ASSERT_EQ(DosSetDefaultDisk(3), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(kCase), NO_ERROR);
}

// Only what SetUp made: nothing when it could not make the case directory.
void HostTest::TearDown() {
  if (!madeCase_) {
    return;
  }
  ASSERT_EQ(DosSetCurrentDir("C:\\"), NO_ERROR);
  RemoveTree(Wide(kCase));
}

std::wstring HostTest::HostPath(const std::string& path) {
  std::wstring wide = L"\\\\?\\" + Wide(kCase) + L"\\" + Wide(path);
  std::replace(wide.begin() + 4, wide.end(), L'/', L'\\');
  return wide;
}

// Read-only comes last: Wine keeps hidden and system in an extended attribute,
// which a user may write only while the file is writable.
void HostTest::MakeFile(const std::string& path, DWORD attributes) {
  const HANDLE file = CreateFileW(HostPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " " << GetLastError();
  CloseHandle(file);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ASSERT_NE(SetFileAttributesW(HostPath(path).c_str(), attributes), 0) << path;
  }
}

void HostTest::MakeDirectory(const std::string& path, DWORD attributes) {
  ASSERT_NE(CreateDirectoryW(HostPath(path).c_str(), nullptr), 0) << path << " " << GetLastError();
  if (attributes != 0) {
    ASSERT_NE(SetFileAttributesW(HostPath(path).c_str(), attributes), 0) << path;
  }
}

DWORD HostTest::Attributes(const std::string& path) { return GetFileAttributesW(HostPath(path).c_str()); }

std::string HostTest::CurrentDirectoryText(ULONG drive) {
  char text[4096];
  ULONG length = sizeof text;
  EXPECT_EQ(DosQueryCurrentDir(drive, text, &length), NO_ERROR);
  return text;
}

// Wine's ntdll.dll exports this function and Windows' own does not.
bool RunsUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void RemoveTree(const std::wstring& path) {
  // The recursion passes paths that already carry the prefix, which must not be added twice.
  const std::wstring full = path.starts_with(L"\\\\?\\") ? path : L"\\\\?\\" + path;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((full + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      const std::wstring child = full + L"\\" + name;
      // Windows refuses to delete a read-only entry.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A directory link, such as a junction, is removed itself and never entered, so its target
      // keeps its contents.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(child);
      } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
  }
  SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(full.c_str());
}
