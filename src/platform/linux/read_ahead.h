// Reading the user.DOSATTRIB of a search's entries ahead of its steps, on a
// helper thread. Internal to the Linux host.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <optional>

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
// ".." aside.
bool IsReadAhead(const NameList& names, const char* listed);

// What the helper found in an entry's user.DOSATTRIB, and when it looked.
struct ReadAheadRecord {
  int error = 0;  // as ReadStoredAttributes returned it
  ULONG stored = 0;
  timespec lookedAt{};  // the coarse real-time clock just before the read
};

class ReadAhead;

struct StopReadingAhead {
  // Takes the search back from the helper: once it returns, the helper no
  // longer uses the search's descriptor or names.
  void operator()(ReadAhead* readAhead) const;
};

using ReadAheadHandle = std::unique_ptr<ReadAhead, StopReadingAhead>;

// Starts reading ahead for a search of the open `directory`, whose descriptor
// and names stay as they are until it stops. Empty when the search has too few
// names for it to pay, or when the helper or its memory cannot be had: the
// search then reads every entry itself.
ReadAheadHandle StartReadingAhead(int directory, const NameList& names);

// The record of the next name for which IsReadAhead holds, when the helper has
// made it already; each call moves on by one such name.
std::optional<ReadAheadRecord> TakeReadAhead(ReadAhead& readAhead);

// Whether an entry whose change time is now `changed` has not changed since
// the coarse real-time clock read `clock`: a change stamps the entry with
// that clock's time or a later one. Not so for a clock set back.
bool UnchangedSince(const timespec& changed, const timespec& clock);

// Whether `record` still tells what user.DOSATTRIB of the entry holds, given
// the entry's metadata as it is now: any change since the read would have
// stamped a later change time on it.
bool StillHolds(const ReadAheadRecord& record, const struct stat& metadata);
