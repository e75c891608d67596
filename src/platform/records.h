// The records that the services fill in, from what a host found of an entry,
// and the search attribute word that picks the entries a search delivers.
// Shared by the hosts and the fake, each of which finds its entries its own way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/services.h"

struct DosTimestamp {
  FDATE date = 0;
  FTIME time = 0;
};

// What a host found of an entry, in the records' terms but for the sizes.
struct EntryStatus {
  DosTimestamp creation;
  DosTimestamp lastAccess;
  DosTimestamp lastWrite;
  std::int64_t size = 0;        // bytes, as the host counts them
  std::int64_t allocation = 0;  // bytes
  ULONG attributes = 0;
};

// Fills the fields that FILESTATUS3 and FILEFINDBUF3 share; a size beyond
// the records' 32 bits shows as the largest they hold.
template <typename Record>
void FillStatus(const EntryStatus& status, Record& record) {
  constexpr std::int64_t kLargest = UINT32_MAX;
  record.fdateCreation = status.creation.date;
  record.ftimeCreation = status.creation.time;
  record.fdateLastAccess = status.lastAccess.date;
  record.ftimeLastAccess = status.lastAccess.time;
  record.fdateLastWrite = status.lastWrite.date;
  record.ftimeLastWrite = status.lastWrite.time;
  record.cbFile = static_cast<ULONG>(std::clamp<std::int64_t>(status.size, 0, kLargest));
  record.cbFileAlloc = static_cast<ULONG>(std::clamp<std::int64_t>(status.allocation, 0, kLargest));
  record.attrFile = status.attributes;
}

// Fills the record of a found entry from its path information `status`, with
// `attributes` and `name`, which fits the record.
inline void FillFound(const FILESTATUS3& status, ULONG attributes, std::string_view name, FILEFINDBUF3& entry) {
  entry.oNextEntryOffset = 0;
  entry.fdateCreation = status.fdateCreation;
  entry.ftimeCreation = status.ftimeCreation;
  entry.fdateLastAccess = status.fdateLastAccess;
  entry.ftimeLastAccess = status.ftimeLastAccess;
  entry.fdateLastWrite = status.fdateLastWrite;
  entry.ftimeLastWrite = status.ftimeLastWrite;
  entry.cbFile = status.cbFile;
  entry.cbFileAlloc = status.cbFileAlloc;
  entry.attrFile = attributes;
  entry.cchName = static_cast<UCHAR>(name.size());
  std::memcpy(entry.achName, name.data(), name.size());
  entry.achName[name.size()] = '\0';
}

// The search attribute word's may-have bits: hidden, system and directory
// entries are delivered only with their bit here.
inline ULONG MayHave(ULONG searchAttributes) { return searchAttributes & 0xFF; }
// Its must-have bits: an entry is delivered only with all of them.
inline ULONG MustHave(ULONG searchAttributes) { return searchAttributes >> 8 & 0xFF; }

// Whether a search with `searchAttributes` delivers an entry with `attributes`.
inline bool Admits(ULONG searchAttributes, ULONG attributes) {
  constexpr ULONG kExcludingAttributes = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
  return (attributes & kExcludingAttributes & ~MayHave(searchAttributes)) == 0 &&
         (attributes & MustHave(searchAttributes)) == MustHave(searchAttributes);
}

// Gives the caller's buffer of `bufferLength` bytes the text `text` and its
// NUL, as DosQueryCurrentDir does; where it does not fit, `bufferLength` is
// told the length needed and nothing is written.
inline APIRET CopyOutText(std::string_view text, char* buffer, ULONG& bufferLength) {
  const auto needed = static_cast<ULONG>(text.size() + 1);
  if (bufferLength < needed) {
    bufferLength = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return NO_ERROR;
}
