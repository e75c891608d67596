// File attributes and the path information services on the Windows host.
//
// Assumes Windows and one thread. The attributes are the file system's own:
// FILE_ATTRIBUTE_READONLY, HIDDEN, SYSTEM and ARCHIVE are the record's four
// bits, set through the file's handle with its times left as they are. The
// names are never followed: a link has attributes of its own.
#include "platform/out_of_memory.h"
#include "platform/win32/position.h"
#include "platform/win32/records.h"

namespace {

constexpr ULONG kFourAttributes = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
// Windows attributes that a change of the four leaves as they were.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);

APIRET OpenNamed(const char* path, ACCESS_MASK access, Handle& file) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  const WindowsULONG options = location.namesDirectory ? FILE_DIRECTORY_FILE : 0;
  NTSTATUS status = OpenEntry(location, access, options, file);
  // Wine opens a file for FILE_WRITE_ATTRIBUTES by opening it for writing on
  // the Unix side, which a user may not do to a read-only file; it changes
  // attributes through any handle of the file, as its own SetFileAttributesW
  // does. So the same name is opened again, from the same directory, for
  // reading its attributes: Windows refuses the change through that handle.
  if ((access & FILE_WRITE_ATTRIBUTES) != 0 && status == kStatusAccessDenied) {
    status = OpenEntry(location, access & ~FILE_WRITE_ATTRIBUTES, options, file);
  }
  return Succeeded(status) ? NO_ERROR : ErrorFromStatus(status);
}

APIRET QueryPathInfo(const char* path, FILESTATUS3& record) {
  Handle file;
  if (const APIRET code = OpenNamed(path, FILE_READ_ATTRIBUTES, file); code != NO_ERROR) {
    return code;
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

APIRET SetPathInfo(const char* path, ULONG attributes) {
  Handle file;
  if (const APIRET code = OpenNamed(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, file); code != NO_ERROR) {
    return code;
  }
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) == 0 ||
      GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) == 0) {
    return ErrorFromWin32(GetLastError());
  }
  // A file's other names may lie anywhere, and share its attributes: none of
  // them is made writable from here. Such a file keeps its read-only
  // attribute, its other attributes change, and the change is reported refused.
  const bool keepsReadOnly = standard.Directory == 0 && standard.NumberOfLinks > 1 &&
                             (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_READONLY) == 0;
  const DWORD wanted = (basic.FileAttributes & kKeptAttributes) | (attributes & kFourAttributes) |
                       (keepsReadOnly ? FILE_ATTRIBUTE_READONLY : 0);
  // Wine keeps hidden and system in an extended attribute, which a user may
  // write only while the file is writable, and makes a file read-only before
  // it writes them: a file that becomes read-only gets its other attributes first.
  const bool becomesReadOnly =
      (wanted & FILE_ATTRIBUTE_READONLY) != 0 && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  if ((becomesReadOnly && !Apply(file.get(), basic, wanted & ~DWORD{FILE_ATTRIBUTE_READONLY})) ||
      !Apply(file.get(), basic, wanted)) {
    return ErrorFromWin32(GetLastError());
  }
  return keepsReadOnly ? ERROR_SHARING_VIOLATION : NO_ERROR;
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

APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  if (infoLength < sizeof(FILESTATUS3)) {
    return ERROR_BUFFER_OVERFLOW;
  }
  return AnsweringOutOfMemory([&] { return QueryPathInfo(path, *static_cast<FILESTATUS3*>(info)); });
}

APIRET DosSetPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength, ULONG /*options*/) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  if (infoLength < sizeof(FILESTATUS3)) {
    return ERROR_INVALID_PARAMETER;
  }
  const ULONG attributes = static_cast<const FILESTATUS3*>(info)->attrFile;
  return AnsweringOutOfMemory([&] { return SetPathInfo(path, attributes); });
}
