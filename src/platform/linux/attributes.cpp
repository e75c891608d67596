// OS/2 attributes of host entries, and the path information query.
//
// Assumes Linux (statx) and glibc, and one thread but for ReadStoredAttributes,
// which any thread may call. FILE_DIRECTORY comes from the entry's type and
// FILE_READONLY from its owner write bit; FILE_HIDDEN, FILE_SYSTEM and
// FILE_ARCHIVED live in the extended attribute user.DOSATTRIB, in the "0x%x"
// text that Wine and Samba write, or in any version of Samba's binary form;
// a value that cannot be read keeps a directory out of every search.
// Links are never followed and have no attributes.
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
#include "platform/linux/attribute_changes.h"
#include "platform/linux/names.h"
#include "platform/linux/position.h"
#include "platform/linux/recent_entry.h"

namespace {

// Samba reads no value longer than this either.
constexpr std::size_t kDosAttribSize = 256;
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
  ULONG nameOffset;    // where its UTF-8 name begins, which ends at a NUL or the value's end; 0 for none
};

// Samba's xattr_DosInfo1 to xattr_DosInfo5; the 64-bit sizes and times are aligned to 4 only.
constexpr NdrRecordLayout kNdrRecordLayouts[] = {
    {1, 0, 40, false, 0},   // attrib, ea_size, size, alloc_size, create_time, change_time
    {2, 4, 53, false, 52},  // flags, attrib, ea_size, size, alloc_size, three times, a name of one byte at least
    {3, 4, 44, true, 0},    // valid_flags, attrib, ea_size, size, alloc_size, create_time, change_time
    {4, 4, 24, true, 0},    // valid_flags, attrib, itime, create_time
    {5, 4, 16, true, 0},    // valid_flags, attrib, create_time
};

// The length of the UTF-8 sequence that `lead` begins, with the bounds of its
// second byte, as RFC 3629 defines them: no overlong form, no surrogate,
// nothing above U+10FFFF. 0 for a byte that begins none.
struct SequenceStart {
  std::size_t size = 0;
  unsigned char least = 0x80;
  unsigned char most = 0xBF;
};

SequenceStart StartOf(unsigned char lead) {
  if (lead < 0x80) {
    return {1};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// Whether `bytes` are UTF-8, which is what Samba converts.
bool IsUtf8(const unsigned char* bytes, std::size_t length) {
  for (std::size_t at = 0; at < length;) {
    const SequenceStart start = StartOf(bytes[at]);
    if (start.size == 0 || at + start.size > length) {
      return false;
    }
    if (start.size > 1 && (bytes[at + 1] < start.least || bytes[at + 1] > start.most)) {
      return false;
    }
    for (std::size_t next = at + 2; next < at + start.size; ++next) {
      if ((bytes[next] & 0xC0) != 0x80) {
        return false;
      }
    }
    at += start.size;
  }
  return true;
}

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
    if (layout.nameOffset != 0) {
      const unsigned char* name = value + record + layout.nameOffset;
      const std::size_t rest = length - record - layout.nameOffset;
      if (!IsUtf8(name, strnlen(reinterpret_cast<const char*>(name), rest))) {
        return std::nullopt;  // Samba fails to convert the name, and with it the whole record
      }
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

// Looks at the entry `path` names, with the mount it lies on.
APIRET LocateEntry(const char* path, Location& location, struct statx& status) {
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  if (statx(location.directory(), location.name(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &status) !=
      0) {
    return ErrorFromErrno(errno);
  }
  if (location.namesDirectory() && !S_ISDIR(status.stx_mode)) {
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
  // None stored, or none possible here.
  if (errno == ENODATA || errno == ENOTSUP) {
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
    unsigned char value[kDosAttribSize];
    readResult = StoredAttributesOf(GetXattrAt(directory, name, kDosAttribName, value, sizeof value), value, stored);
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

struct stat StatusOf(const struct statx& status) {
  struct stat metadata {};
  metadata.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
  metadata.st_ino = status.stx_ino;
  metadata.st_mode = status.stx_mode;
  metadata.st_nlink = status.stx_nlink;
  metadata.st_uid = status.stx_uid;
  metadata.st_size = static_cast<off_t>(status.stx_size);
  metadata.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
  metadata.st_atim = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
  metadata.st_mtim = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
  metadata.st_ctim = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
  return metadata;
}

// A file of the current directory is queried right after the search step
// that looked at it: when one look shows it unchanged since (the same inode
// and mode, and no change time after, which every attribute change renews),
// the step's attributes hold.
APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  if (infoLength < sizeof(FILESTATUS3)) {
    return ERROR_BUFFER_OVERFLOW;
  }
  ApplyPendingChange();
  Location location;
  struct statx status {};
  if (const APIRET code = LocateEntry(path, location, status); code != NO_ERROR) {
    return code;
  }
  const struct stat metadata = StatusOf(status);
  const bool inCurrentDirectory = location.directory() == AT_FDCWD;
  const EntryLook* stepped = inCurrentDirectory ? RecentLook(location.name()) : nullptr;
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
  FillStatus(metadata, attributes, *static_cast<FILESTATUS3*>(info));
  return NO_ERROR;
}
