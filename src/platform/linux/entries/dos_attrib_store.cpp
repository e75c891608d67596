// Samba and Wine's store: the extended attribute user.DOSATTRIB.
//
// Assumes Linux and glibc. Hidden, system and archived are kept in the "0x%x"
// text that Wine and Samba write, or in any version of Samba's binary form; a
// value is written in the text form, and taken away when none is set.
// Read-only is the mode's.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/position/at_calls.h"

namespace {

constexpr const char* kDosAttribName = "user.DOSATTRIB";
// Samba reads no value longer than this either.
constexpr std::size_t kDosAttribSize = 256;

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

int Read(int directory, const char* name, bool anyThread, ULONG& attributes) {
  unsigned char value[kDosAttribSize];
  const ssize_t length = anyThread ? GetXattrAtOnly(directory, name, kDosAttribName, value, sizeof value)
                                   : GetXattrAt(directory, name, kDosAttribName, value, sizeof value);
  return StoredAttributesOf(length, value, attributes);
}

int Change(const OpenedEntry& entry, ULONG attributes) {
  attributes &= kStoredAttributes;
  if (attributes == 0) {
    return RemoveXattrOf(entry, kDosAttribName) == 0 || errno == ENODATA || errno == ENOTSUP ? 0 : -1;
  }
  char text[16];
  const int length = std::snprintf(text, sizeof text, "0x%x", attributes);
  return SetXattrOf(entry, kDosAttribName, text, static_cast<std::size_t>(length));
}

}  // namespace

const AttributeStore kDosAttribStore{"user.DOSATTRIB", false, Read, Change};
