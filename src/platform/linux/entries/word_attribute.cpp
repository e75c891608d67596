// The 32-bit attribute word in an extended attribute.
//
// Assumes Linux and glibc. The word is read by name without following a link
// and changed through a descriptor of the entry itself, read first so that the
// bits the command does not know of stay as they are.
#include "platform/linux/entries/word_attribute.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/entries/attribute_store.h"

namespace {

constexpr ULONG kKept = FILE_READONLY | kStoredAttributes;

ULONG Decode(const AttributeWord& word, const unsigned char* bytes) {
  if (word.bigEndian) {
    return static_cast<ULONG>(bytes[0]) << 24 | static_cast<ULONG>(bytes[1]) << 16 | static_cast<ULONG>(bytes[2]) << 8 |
           bytes[3];
  }
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void Encode(const AttributeWord& word, ULONG value, unsigned char* bytes) {
  if (word.bigEndian) {
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
    return;
  }
  const std::uint32_t native = value;
  std::memcpy(bytes, &native, sizeof native);
}

}  // namespace

int ReadAttributeWord(const AttributeWord& word, int directory, const char* name, bool anyThread, ULONG& attributes) {
  attributes = 0;
  unsigned char bytes[sizeof(std::uint32_t)];
  const ssize_t length = anyThread ? GetXattrAtOnly(directory, name, word.attribute, bytes, sizeof bytes)
                                   : GetXattrAt(directory, name, word.attribute, bytes, sizeof bytes);
  if (length < 0) {
    return errno == ENODATA || errno == ENOTSUP ? 0 : (errno == ERANGE ? kUnreadableDosAttrib : errno);
  }
  if (static_cast<std::size_t>(length) != sizeof bytes) {
    return kUnreadableDosAttrib;
  }
  attributes = Decode(word, bytes) & kKept;
  return 0;
}

int ChangeAttributeWord(const AttributeWord& word, const OpenedEntry& entry, ULONG attributes) {
  const int itself = OpenItself(entry);
  if (itself < 0) {
    return -1;
  }
  unsigned char bytes[sizeof(std::uint32_t)];
  int result = -1;
  const ssize_t length = fgetxattr(itself, word.attribute, bytes, sizeof bytes);
  if (length == static_cast<ssize_t>(sizeof bytes)) {
    const ULONG current = Decode(word, bytes);
    const ULONG wanted = (current & ~kKept) | (attributes & kKept);
    Encode(word, wanted, bytes);
    result = wanted == current ? 0 : fsetxattr(itself, word.attribute, bytes, sizeof bytes, 0);
  } else if (length >= 0) {
    errno = EIO;  // not a word
  }
  const int error = errno;
  close(itself);
  errno = error;
  return result;
}
