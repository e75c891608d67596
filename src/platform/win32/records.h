// The service records of a Windows file: attributes, dates and sizes.
// Internal to the Windows host.
#pragma once

#include <algorithm>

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

struct DosTimestamp {
  FDATE date = 0;
  FTIME time = 0;
};

// The DOS packing of a file time, in local time.
DosTimestamp PackTimestamp(const LARGE_INTEGER& time);

// Fills the fields that FILESTATUS3 and FILEFINDBUF3 share.
template <typename Record>
void FillStatus(const FileStatus& status, Record& record) {
  constexpr LONGLONG kLargest = 0xFFFFFFFF;
  const DosTimestamp created = PackTimestamp(status.creation);
  const DosTimestamp accessed = PackTimestamp(status.lastAccess);
  const DosTimestamp written = PackTimestamp(status.lastWrite);
  record.fdateCreation = created.date;
  record.ftimeCreation = created.time;
  record.fdateLastAccess = accessed.date;
  record.ftimeLastAccess = accessed.time;
  record.fdateLastWrite = written.date;
  record.ftimeLastWrite = written.time;
  record.cbFile = static_cast<ULONG>(std::clamp<LONGLONG>(status.size, 0, kLargest));
  record.cbFileAlloc = static_cast<ULONG>(std::clamp<LONGLONG>(status.allocation, 0, kLargest));
  record.attrFile = AttributesOf(status.attributes);
}
