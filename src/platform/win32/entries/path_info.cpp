// File attributes and the path information services on the Windows host.
//
// Assumes Windows and one thread. The attributes are the file system's own:
// FILE_ATTRIBUTE_READONLY, HIDDEN, SYSTEM and ARCHIVE are the record's four
// bits, set through the file's handle with its times left as they are. The
// names are never followed: a link has attributes of its own. A file's other
// names may lie anywhere, and share its attributes: a file with other names
// never has them changed.
//
// The walk deletes a file right after clearing its attributes, and only a
// read-only attribute stops a deletion. So a change of a file in a drive's
// current directory is left pending: the deletion that follows takes it over
// and applies it only when the file stays, or, for a read-only file, just
// before; any other service applies it first.
#include <string>

#include "platform/win32/entries/attribute_changes.h"
#include "platform/win32/entries/records.h"

namespace {

constexpr ULONG kFourAttributes = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
// Windows attributes that a change of the four leaves as they were.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);

// Opens `name` in `directory` for changing its attributes. Wine opens a file
// for FILE_WRITE_ATTRIBUTES by opening it for writing on the Unix side, which
// a user may not do to a read-only file; it changes attributes through any
// handle of the file, as its own SetFileAttributesW does. So the same name is
// opened again, from the same directory, for reading its attributes: Windows
// refuses the change through that handle.
APIRET OpenToChange(HANDLE directory, const std::wstring& name, WindowsULONG options, Handle& file) {
  NTSTATUS status =
      OpenRelative(directory, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, options, Reparse::kOpenItself, file);
  if (status == kStatusAccessDenied) {
    status = OpenRelative(directory, name, FILE_READ_ATTRIBUTES, options, Reparse::kOpenItself, file);
  }
  return Succeeded(status) ? NO_ERROR : ErrorFromStatus(status);
}

// Gives the open file the Windows attributes `attributes`, keeping its times.
bool Apply(HANDLE file, FILE_BASIC_INFO basic, DWORD attributes) {
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;  // 0 would leave them as they are
  // Times of 0 are left as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Gives the open file the four attributes of `attributes`, unless it has other names.
APIRET ChangeAttributes(HANDLE file, ULONG attributes) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0) {
    return ErrorFromWin32(GetLastError());
  }
  if (standard.Directory == 0 && standard.NumberOfLinks > 1) {
    return ERROR_SHARING_VIOLATION;
  }
  const DWORD wanted = (basic.FileAttributes & kKeptAttributes) | (attributes & kFourAttributes);
  // Wine keeps hidden and system in an extended attribute, which a user may
  // write only while the file is writable, and makes a file read-only before
  // it writes them: a file that becomes read-only gets its other attributes first.
  const bool becomesReadOnly =
      (wanted & FILE_ATTRIBUTE_READONLY) != 0 && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  if ((becomesReadOnly && !Apply(file, basic, wanted & ~DWORD{FILE_ATTRIBUTE_READONLY})) ||
      !Apply(file, basic, wanted)) {
    return ErrorFromWin32(GetLastError());
  }
  return NO_ERROR;
}

}  // namespace

ULONG AttributesOf(DWORD windowsAttributes) {
  ULONG attributes = windowsAttributes & (kFourAttributes | FILE_DIRECTORY);
  if ((windowsAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    attributes &= ~FILE_DIRECTORY;
  }
  return attributes;
}

DosTimestamp PackTimestamp(const LARGE_INTEGER& time) {
  const FILETIME fileTime{time.LowPart, static_cast<DWORD>(time.HighPart)};
  SYSTEMTIME universal;
  SYSTEMTIME local;
  if (FileTimeToSystemTime(&fileTime, &universal) == 0 ||
      SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local) == 0 || local.wYear < kFirstDosYear) {
    return {.date = (1 << 5) | 1, .time = 0};  // 1 January 1980, the earliest the packing holds
  }
  if (local.wYear > kLastDosYear) {
    return {.date = (127 << 9) | (12 << 5) | 31, .time = (23 << 11) | (59 << 5) | 29};
  }
  return {.date = static_cast<FDATE>((local.wYear - kFirstDosYear) << 9 | local.wMonth << 5 | local.wDay),
          .time = static_cast<FTIME>(local.wHour << 11 | local.wMinute << 5 | local.wSecond / 2)};
}

APIRET ApplyChange(const AttributeChange& change) {
  Handle file;
  if (const APIRET code = OpenToChange(change.directory, change.name, 0, file); code != NO_ERROR) {
    return code;
  }
  Identity identity;
  DWORD attributes = 0;
  if (!QueryIdentity(file.get(), identity, attributes)) {
    return ErrorFromWin32(GetLastError());
  }
  return identity == change.file ? ChangeAttributes(file.get(), change.attributes) : ERROR_FILE_NOT_FOUND;
}

void ApplyPendingChange() { LazyAttributeChange::ApplyPending(); }

// A path that was not resolved has no last name, nor maybe a directory.
MootChange::MootChange(const Location& location)
    : Moot([&location](const AttributeChange& change) {
        return !location.name.empty() && change.name == location.name && change.directory == location.directory();
      }) {}

bool MootChange::ClearsReadOnly() const {
  const AttributeChange* taken = Taken();
  return taken != nullptr && (taken->attributes & FILE_READONLY) == 0;
}

APIRET QueryPathInfo(const char* path, FILESTATUS3& record) {
  Location location;
  Handle file;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  const NTSTATUS opened =
      OpenEntry(location, FILE_READ_ATTRIBUTES, location.namesDirectory ? FILE_DIRECTORY_FILE : 0, file);
  if (!Succeeded(opened)) {
    return ErrorFromStatus(opened);
  }
  FILE_NETWORK_OPEN_INFORMATION information;
  IO_STATUS_BLOCK result;
  const NTSTATUS status =
      NtQueryInformationFile(file.get(), &result, &information, sizeof information, FileNetworkOpenInformation);
  if (!Succeeded(status)) {
    return ErrorFromStatus(status);
  }
  FillStatus(
      FileStatus{information.CreationTime, information.LastAccessTime, information.LastWriteTime,
                 information.EndOfFile.QuadPart, information.AllocationSize.QuadPart, information.FileAttributes},
      record);
  return NO_ERROR;
}

APIRET SetPathInfo(const char* path, ULONG attributes) {
  Location location;
  Handle file;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  const WindowsULONG options = location.namesDirectory ? FILE_DIRECTORY_FILE : 0;
  if (const APIRET code = OpenToChange(location.directory(), location.name, options, file); code != NO_ERROR) {
    return code;
  }
  Identity identity;
  DWORD windowsAttributes = 0;
  FILE_STANDARD_INFO standard;
  if (!QueryIdentity(file.get(), identity, windowsAttributes) ||
      GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) == 0) {
    return ErrorFromWin32(GetLastError());
  }
  // Only the read-only attribute of a file with other names would stop its deletion, and it stays.
  const bool clearsReadOnly = (windowsAttributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_READONLY) == 0;
  if (standard.Directory == 0 && standard.NumberOfLinks > 1 && clearsReadOnly) {
    return ERROR_SHARING_VIOLATION;
  }
  // The directory of a drive's position stays open until the next service, which applies the change first.
  if (standard.Directory != 0 || location.name.empty() || !location.added.empty()) {
    return ChangeAttributes(file.get(), attributes);
  }
  LazyAttributeChange::Leave(AttributeChange{location.directory(), location.name, identity, attributes});
  return NO_ERROR;
}
