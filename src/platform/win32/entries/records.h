// The service records of a Windows file: attributes, dates and sizes.
// Internal to the Windows host.
#pragma once

#include "platform/records.h"
#include "platform/win32/windows_api.h"

// What the records tell of a file, as Windows gives it.
struct FileStatus {
  LARGE_INTEGER creation;
  LARGE_INTEGER lastAccess;
  LARGE_INTEGER lastWrite;
  LONGLONG size;
  LONGLONG allocation;
  DWORD attributes;  // Windows' own
};

// The attribute word of a Windows file. The four attributes and the directory
// bit have the same values on both systems; a reparse point is never a
// directory, so that nothing enters it.
ULONG AttributesOf(DWORD windowsAttributes);

// The DOS packing of a file time, in local time.
DosTimestamp PackTimestamp(const LARGE_INTEGER& time);

// Fills the fields that FILESTATUS3 and FILEFINDBUF3 share.
template <typename Record>
void FillStatus(const FileStatus& status, Record& record) {
  FillStatus(
      EntryStatus{PackTimestamp(status.creation), PackTimestamp(status.lastAccess), PackTimestamp(status.lastWrite),
                  status.size, status.allocation, AttributesOf(status.attributes)},
      record);
}

// The path information of `path`.
APIRET QueryPathInfo(const char* path, FILESTATUS3& record);
