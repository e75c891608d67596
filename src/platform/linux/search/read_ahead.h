// Looking at a search's entries ahead of its steps, on a helper thread: each
// entry's metadata and its stored attributes; and at the entries of the next
// directories that a search delivers, before the walk enters them. Internal
// to the Linux host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"
#include "platform/services.h"

// A search's names as it read them: each a d_type byte, the name and its NUL.
struct NameList {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool files = false;        // the search may deliver entries that are not directories
  bool directories = false;  // the search may deliver directories
};

// Whether the helper reads ahead for the listed name at `listed` (its type
// byte): one that the search may deliver as a file or a directory, "." and
// ".." aside. A directory's record tells the helper which directory to look
// into next, but its step never takes it: whether the walk enters a
// directory depends on its attributes, which must be as they are then.
bool IsReadAhead(const NameList& names, const char* listed);

// What the helper found of an entry, and when it looked.
struct ReadAheadRecord {
  int metadataError = 0;  // 0, or the errno value of the failed fstatat
  struct stat metadata {};
  int attributesError = 0;  // as ReadStoredAttributes returned it; 0 for an entry that keeps none
  ULONG stored = 0;
  std::optional<std::uint64_t> mount;  // the mount it lies on, when the look told it
  bool otherFileSystem = false;        // mounted on the searched one: its attributes were not read
  LookTime taken;                      // when the helper looked
};

class ReadAhead;

struct StopReadingAhead {
  // Takes the search back from the helper: once it returns, the helper no
  // longer uses the search's descriptor or names.
  void operator()(ReadAhead* readAhead) const;
};

using ReadAheadHandle = std::unique_ptr<ReadAhead, StopReadingAhead>;

// Starts reading ahead for a search of the open `directory`, whose descriptor
// and names stay as they are until it stops; when the helper looked into this
// directory already, the search takes over the records it made there. Empty
// when the search has too few names for it to pay, or when the helper or its
// memory cannot be had: the search then reads every entry itself.
ReadAheadHandle StartReadingAhead(int directory, const NameList& names);

// The record of the next name for which IsReadAhead holds, when the helper has
// made it already; each call moves on by one such name.
std::optional<ReadAheadRecord> TakeReadAhead(ReadAhead& readAhead);
