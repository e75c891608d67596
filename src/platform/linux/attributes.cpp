// OS/2 attributes of host entries, and the path information services.
//
// Assumes Linux (statx) and glibc, and one thread but for ReadStoredAttributes,
// which any thread may call. FILE_DIRECTORY comes from the entry's type and
// FILE_READONLY from its owner write bit; FILE_HIDDEN, FILE_SYSTEM and
// FILE_ARCHIVED live in the extended attribute user.DOSATTRIB, in the "0x%x"
// text that Wine and Samba write, or in any version of Samba's binary form;
// a value that cannot be read keeps a directory out of every search.
// Links are never followed and have no attributes. Attributes are changed only
// where the entry could be deleted too, and only on the volume of its
// directory: an entry mounted over it, or with other names, is shared with
// places outside the tree. Each change is counted, so that no search step
// takes a look at an entry made before it.
#include "platform/linux/attributes.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/at_calls.h"
#include "platform/linux/names.h"
#include "platform/linux/position.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/recent_entry.h"

namespace {

constexpr const char* kDosAttribName = "user.DOSATTRIB";
// Samba reads no value longer than this either.
constexpr std::size_t kDosAttribSize = 256;
constexpr ULONG kStoredAttributes = FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

// "0x" and one to eight hex digits, as Wine and Samba write the text form.
std::optional<ULONG> ParseHexText(std::string_view text) {
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  ULONG value = 0;
  for (const char c : text.substr(2)) {
    ULONG digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<ULONG>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<ULONG>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<ULONG>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

ULONG ReadLittleEndian(const unsigned char* bytes, std::size_t size) {
  ULONG value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = value << 8 | bytes[i - 1];
  }
  return value;
}

constexpr std::size_t AlignedUp(std::size_t offset, std::size_t alignment) {
  return (offset + alignment - 1) & ~(alignment - 1);
}

// Where a version of Samba's record keeps its attribute word, and how long
// the record is at least.
struct NdrRecordLayout {
  ULONG version;
  ULONG attributeOffset;
  ULONG leastSize;
  bool hasValidFlags;  // its first word marks the fields that are set
};

// Samba's xattr_DosInfo1 to xattr_DosInfo5; the 64-bit sizes and times are aligned to 4 only.
constexpr NdrRecordLayout kNdrRecordLayouts[] = {
    {1, 0, 40, false},  // attrib, ea_size, size, alloc_size, create_time, change_time
    {2, 4, 53, false},  // flags, attrib, ea_size, size, alloc_size, three times, a name of one byte at least
    {3, 4, 44, true},   // valid_flags, attrib, ea_size, size, alloc_size, create_time, change_time
    {4, 4, 24, true},   // valid_flags, attrib, itime, create_time
    {5, 4, 16, true},   // valid_flags, attrib, create_time
};

// Samba's XATTR_DOSINFO_ATTRIB: the record's attribute word is set.
constexpr ULONG kAttributeWordSet = 0x1;

// Samba's binary form, whose hex text ends at `offset`: a 16-bit version
// aligned to 2, the same version again as the union's level, then the
// version's record aligned to 4. The record's attribute word counts, not the
// text before it, as in Samba's own reading; bytes after the record are left
// unread, as there.
std::optional<ULONG> ParseNdrForm(const unsigned char* value, std::size_t length, std::size_t offset) {
  offset = AlignedUp(offset, 2);
  if (offset + 4 > length) {
    return std::nullopt;
  }
  const ULONG version = ReadLittleEndian(value + offset, 2);
  if (ReadLittleEndian(value + offset + 2, 2) != version) {
    return std::nullopt;
  }
  const std::size_t record = AlignedUp(offset + 4, 4);
  // Level 0xFFFF stands for the text form in Samba's reading and is never stored.
  for (const NdrRecordLayout& layout : kNdrRecordLayouts) {
    if (layout.version != version) {
      continue;
    }
    if (record + layout.leastSize > length ||
        (layout.hasValidFlags && (ReadLittleEndian(value + record, 4) & kAttributeWordSet) == 0)) {
      return std::nullopt;
    }
    return ReadLittleEndian(value + record + layout.attributeOffset, 4);
  }
  return std::nullopt;
}

// The attribute word of a user.DOSATTRIB value; none for a value that cannot
// be read. The hex text alone, with or without its NUL, is the text form; any
// byte after its NUL makes the binary form.
std::optional<ULONG> ParseDosAttrib(const unsigned char* value, std::size_t length) {
  const auto* text = reinterpret_cast<const char*>(value);
  const std::size_t textLength = strnlen(text, length);
  if (textLength + 1 >= length) {
    return ParseHexText(std::string_view(text, textLength));
  }
  return ParseNdrForm(value, length, textLength + 1);
}

// The permissions of `mode` with the write permission given or taken away as FILE_READONLY asks.
mode_t PermissionsFor(mode_t mode, bool readOnly) {
  const mode_t permissions = mode & 07777;
  return readOnly ? permissions & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH} : permissions | S_IWUSR;
}

APIRET ApplyPermissions(const Location& location, mode_t mode, mode_t permissions) {
  if (permissions != (mode & 07777) && ChangeModeAt(location.directory(), location.name(), permissions) != 0) {
    return ErrorFromErrno(errno);
  }
  return NO_ERROR;
}

APIRET ApplyStoredAttributes(const Location& location, mode_t mode, ULONG attributes) {
  if (!S_ISREG(mode) && !S_ISDIR(mode)) {
    return attributes == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;  // nothing else may carry user attributes
  }
  if (attributes == 0) {
    if (RemoveXattrAt(location.directory(), location.name(), kDosAttribName) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
      return ErrorFromErrno(errno);
    }
    return NO_ERROR;
  }
  char text[16];
  const int length = std::snprintf(text, sizeof text, "0x%x", attributes);
  if (SetXattrAt(location.directory(), location.name(), kDosAttribName, text, static_cast<std::size_t>(length)) != 0) {
    return ErrorFromErrno(errno);
  }
  return NO_ERROR;
}

// What an attribute change needs to know of the directory that holds the entry.
struct HoldingDirectory {
  bool refusesDeletion = false;  // immutable, append-only, or not writable and searchable here
  std::optional<std::uint64_t> mount;
};

HoldingDirectory LookAtHoldingDirectory(int directory) {
  HoldingDirectory holding;
  struct statx status {};
  if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0) {
    constexpr std::uint64_t kUnchangeable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    holding.refusesDeletion = (status.stx_attributes & status.stx_attributes_mask & kUnchangeable) != 0;
    if ((status.stx_mask & STATX_MNT_ID) != 0) {
      holding.mount = status.stx_mnt_id;
    }
  }
  holding.refusesDeletion = holding.refusesDeletion || faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0;
  return holding;
}

// The walk changes the files of one directory after another: the current one is looked at once.
HoldingDirectory HoldingDirectoryOf(const Location& location) {
  struct Looked {
    Identity directory;
    HoldingDirectory holding;
  };
  static std::optional<Looked> current;
  if (location.directory() != AT_FDCWD) {
    return LookAtHoldingDirectory(location.directory());
  }
  const std::optional<Identity> identity = CurrentDirectoryIdentity();
  if (!identity || !current || current->directory != *identity) {
    current.reset();
    const HoldingDirectory holding = LookAtHoldingDirectory(AT_FDCWD);
    if (!identity) {
      return holding;
    }
    current = Looked{*identity, holding};
  }
  return current->holding;
}

APIRET LocateEntry(const char* path, Location& location, struct stat& metadata) {
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  if (fstatat(location.directory(), location.name(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno);
  }
  if (location.namesDirectory() && !S_ISDIR(metadata.st_mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  return NO_ERROR;
}

// The attributes held in a user.DOSATTRIB read that returned `length`.
int StoredAttributesOf(ssize_t length, const unsigned char* value, ULONG& stored) {
  stored = 0;
  if (length >= 0) {
    const std::optional<ULONG> attributes = ParseDosAttrib(value, static_cast<std::size_t>(length));
    if (!attributes) {
      return kUnreadableDosAttrib;
    }
    stored = *attributes & kStoredAttributes;
    return 0;
  }
  if (errno == ERANGE) {
    return kUnreadableDosAttrib;  // longer than any value Samba reads
  }
  // None stored, none possible here, or not ours to read.
  if (errno == ENODATA || errno == ENOTSUP || errno == EACCES || errno == EPERM) {
    return 0;
  }
  return errno;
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

bool MayStoreAttributes(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

ULONG AttributesOf(const struct stat& metadata, ULONG stored) {
  if (S_ISLNK(metadata.st_mode)) {
    return 0;
  }
  ULONG attributes = MayStoreAttributes(metadata.st_mode) ? stored & kStoredAttributes : 0;
  if (S_ISDIR(metadata.st_mode)) {
    attributes |= FILE_DIRECTORY;
  }
  if ((metadata.st_mode & S_IWUSR) == 0) {
    attributes |= FILE_READONLY;
  }
  return attributes;
}

int ReadStoredAttributes(int directory, const char* name, ULONG& stored) {
  unsigned char value[kDosAttribSize];
  return StoredAttributesOf(GetXattrAtOnly(directory, name, kDosAttribName, value, sizeof value), value, stored);
}

int AttributesOfRead(const struct stat& metadata, int readResult, ULONG stored, ULONG& attributes) {
  attributes = 0;
  if (readResult == kUnreadableDosAttrib && !S_ISDIR(metadata.st_mode)) {
    readResult = 0;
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
    unsigned char value[kDosAttribSize];
    readResult = StoredAttributesOf(GetXattrAt(directory, name, kDosAttribName, value, sizeof value), value, stored);
  }
  return AttributesOfRead(metadata, readResult, stored, attributes);
}

APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  if (infoLength < sizeof(FILESTATUS3)) {
    return ERROR_BUFFER_OVERFLOW;
  }
  Location location;
  struct stat metadata {};
  if (const APIRET code = LocateEntry(path, location, metadata); code != NO_ERROR) {
    return code;
  }
  ULONG attributes = 0;
  if (const int error = ReadAttributes(location.directory(), location.name(), metadata, attributes); error != 0) {
    return ErrorFromErrno(error);
  }
  FillStatus(metadata, attributes, *static_cast<FILESTATUS3*>(info));
  return NO_ERROR;
}

// Applies the record's attributes only: the dates and times of FILESTATUS3 are
// coarser than the host's, so writing them back would change them.
APIRET DosSetPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength, ULONG /*options*/) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  if (infoLength < sizeof(FILESTATUS3)) {
    return ERROR_INVALID_PARAMETER;
  }
  const ULONG attributes = static_cast<const FILESTATUS3*>(info)->attrFile;
  ForgetRecentEntry();
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  struct statx status {};
  if (statx(location.directory(), location.name(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_MNT_ID, &status) != 0) {
    return ErrorFromErrno(errno);
  }
  const mode_t mode = status.stx_mode;
  if (location.namesDirectory() && !S_ISDIR(mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (S_ISLNK(mode)) {
    return NO_ERROR;  // a link has no attributes of its own
  }
  // A file's other names may lie anywhere; its attributes are theirs too.
  if (!S_ISDIR(mode) && status.stx_nlink > 1) {
    return ERROR_SHARING_VIOLATION;
  }
  // Where the entry could not be deleted it keeps its attributes, as media that refuse the one refuse the other.
  const HoldingDirectory holding = HoldingDirectoryOf(location);
  const bool mountedOver =
      (status.stx_mask & STATX_MNT_ID) != 0 && holding.mount && status.stx_mnt_id != *holding.mount;
  if (holding.refusesDeletion || mountedOver) {
    return ERROR_ACCESS_DENIED;
  }
  // Changing the extended attribute needs write permission: it is given back first and taken away last.
  const bool readOnly = (attributes & FILE_READONLY) != 0;
  const mode_t permissions = PermissionsFor(mode, readOnly);
  APIRET code = readOnly ? NO_ERROR : ApplyPermissions(location, mode, permissions);
  if (code == NO_ERROR) {
    code = ApplyStoredAttributes(location, mode, attributes & kStoredAttributes);
  }
  if (code == NO_ERROR && readOnly) {
    code = ApplyPermissions(location, mode, permissions);
  }
  NoteAttributeChange();
  // The walk deletes the file next, and needs to know only whether it is still read-only.
  if (code == NO_ERROR && location.directory() == AT_FDCWD) {
    if (const std::optional<Identity> current = CurrentDirectoryIdentity()) {
      const Identity entry{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
      RememberEntry(*current, location.name(), entry, (mode & ~mode_t{07777}) | permissions, attributes);
    }
  }
  return code;
}
