// OS/2 attributes of host entries, and the path information query.
//
// Assumes Linux (statx) and glibc, and one thread but for ReadStoredAttributes,
// which any thread may call. FILE_DIRECTORY comes from the entry's type and
// FILE_READONLY from its owner write bit or from the store of its file system
// (attribute_store.h), which keeps FILE_HIDDEN, FILE_SYSTEM and FILE_ARCHIVED;
// a value that cannot be read keeps a directory out of every search.
// Links are never followed and have no attributes.
#include "platform/linux/entries/attributes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/entries/change_log.h"
#include "platform/linux/position/at_calls.h"
#include "platform/linux/position/names.h"
#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"

namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

// Looks at the entry `location` names, with the mount it lies on.
APIRET LookAtLocated(const Location& location, struct statx& status) {
  if (statx(location.directory(), location.name(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &status) !=
      0) {
    return ErrorFromErrno(errno);
  }
  if (location.namesDirectory() && !S_ISDIR(status.stx_mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  return NO_ERROR;
}

}  // namespace

// Calendar arithmetic rather than gmtime_r, which takes the time zone lock on every call.
DosTimestamp PackTimestamp(const timespec& time) {
  using namespace std::chrono;
  constexpr sys_seconds kFirst = sys_days{year{kFirstDosYear} / January / 1};
  constexpr sys_seconds kPastLast = sys_days{year{kLastDosYear + 1} / January / 1};
  const seconds sinceEpoch{time.tv_sec};
  if (sinceEpoch < kFirst.time_since_epoch()) {
    return {.date = (1 << 5) | 1, .time = 0};  // 1 January 1980, the earliest the packing holds
  }
  if (sinceEpoch >= kPastLast.time_since_epoch()) {
    return {.date = (127 << 9) | (12 << 5) | 31, .time = (23 << 11) | (59 << 5) | 29};
  }
  const sys_seconds instant{sinceEpoch};
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss clock{instant - day};
  return {.date = static_cast<FDATE>((static_cast<int>(date.year()) - kFirstDosYear) << 9 |
                                     static_cast<unsigned>(date.month()) << 5 | static_cast<unsigned>(date.day())),
          .time = static_cast<FTIME>(clock.hours().count() << 11 | clock.minutes().count() << 5 |
                                     clock.seconds().count() / 2)};
}

EntryStatus EntryStatusOf(const struct stat& metadata, ULONG attributes) {
  // The host keeps no creation time that every file system gives: the write time stands in.
  const DosTimestamp written = PackTimestamp(metadata.st_mtim);
  return {.creation = written,
          .lastAccess = PackTimestamp(metadata.st_atim),
          .lastWrite = written,
          .size = metadata.st_size,
          .allocation = metadata.st_blocks * std::int64_t{512},
          .attributes = attributes};
}

bool MayStoreAttributes(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

ULONG AttributesOf(const struct stat& metadata, ULONG stored) {
  if (S_ISLNK(metadata.st_mode)) {
    return 0;
  }
  ULONG attributes = MayStoreAttributes(metadata.st_mode) ? stored & (kStoredAttributes | FILE_READONLY) : 0;
  if (S_ISDIR(metadata.st_mode)) {
    attributes |= FILE_DIRECTORY;
  }
  if ((metadata.st_mode & S_IWUSR) == 0) {
    attributes |= FILE_READONLY;
  }
  return attributes;
}

int ReadStoredAttributes(const AttributeStore& store, int directory, const char* name, ULONG& stored) {
  return store.read(directory, name, true, stored);
}

int AttributesOfRead(const struct stat& metadata, int readResult, ULONG stored, ULONG& attributes) {
  attributes = 0;
  if (S_ISDIR(metadata.st_mode)) {
    // A directory's attributes decide whether it is entered: a failed read leaves them unknown.
    if (readResult != 0 && readResult != ENOENT) {
      readResult = kUnreadableDosAttrib;
    }
  } else if (readResult == kUnreadableDosAttrib || readResult == EACCES || readResult == EPERM) {
    readResult = 0;  // a file's only decide how it is deleted: one not ours to read counts as keeping none
  }
  if (readResult != 0) {
    return readResult;
  }
  attributes = AttributesOf(metadata, stored);
  return 0;
}

int ReadAttributes(int directory, const char* name, const struct stat& metadata, ULONG& attributes) {
  ULONG stored = 0;
  int readResult = 0;
  if (MayStoreAttributes(metadata.st_mode)) {
    readResult = StoreOf(directory, name, metadata.st_dev).read(directory, name, false, stored);
  }
  return AttributesOfRead(metadata, readResult, stored, attributes);
}

EntryLook LookOf(const struct statx& status, ULONG attributes) {
  EntryLook look = LookOf(StatusOf(status), attributes);
  if ((status.stx_mask & STATX_MNT_ID) != 0) {
    look.mount = status.stx_mnt_id;
  }
  return look;
}

namespace {

// Whether the look at a file of the current directory that a search step
// took may answer a query now, as the step's own look would: it is no older
// than a step accepts. A directory is always looked at afresh: the walk's
// choice to enter it depends on its attributes as they are then.
bool AnswersQuery(const Location& location, const EntryLook* stepped) {
  return stepped != nullptr && stepped->stepped && !location.namesDirectory() && !S_ISDIR(stepped->mode) &&
         IsRecent(stepped->stepped->taken, stepped->identity);
}

}  // namespace

// A file of the current directory is queried right after the search step
// that looked at it, and answered from that look while it is recent. Later,
// when one look shows it unchanged since (the same inode and mode, and no
// change time after, which every attribute change renews), the step's
// attributes hold.
APIRET QueryPathInfo(const char* path, FILESTATUS3& info) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  const bool inCurrentDirectory = location.directory() == AT_FDCWD;
  const EntryLook* stepped = inCurrentDirectory ? RecentLook(location.name()) : nullptr;
  if (AnswersQuery(location, stepped)) {
    FillStatus(stepped->stepped->metadata, stepped->attributes, info);
    return NO_ERROR;
  }
  struct statx status {};
  if (const APIRET code = LookAtLocated(location, status); code != NO_ERROR) {
    return code;
  }
  const struct stat metadata = StatusOf(status);
  ULONG attributes = 0;
  if (stepped != nullptr && stepped->identity == IdentityOf(metadata) && stepped->mode == metadata.st_mode &&
      stepped->changed.tv_sec == metadata.st_ctim.tv_sec && stepped->changed.tv_nsec == metadata.st_ctim.tv_nsec) {
    attributes = stepped->attributes;
  } else if (const int error = ReadAttributes(location.directory(), location.name(), metadata, attributes);
             error != 0) {
    return ErrorFromErrno(error);
  }
  if (const std::optional<Identity> current = CurrentDirectoryIdentity(); current && inCurrentDirectory) {
    RememberEntry(*current, location.name(), LookOf(status, attributes));
  }
  FillStatus(metadata, attributes, info);
  return NO_ERROR;
}
