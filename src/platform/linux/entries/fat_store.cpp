// FAT (vfat, msdos) and exFAT: the attribute byte of the directory entry.
//
// Assumes the drivers' FAT_IOCTL_GET_ATTRIBUTES and FAT_IOCTL_SET_ATTRIBUTES,
// which take an open descriptor: the entry is opened for reading without
// following a link and without blocking, so reading the attributes needs read
// permission. Read-only is the byte's, which the driver also shows in the mode.
// A driver without the calls (ENOTTY) keeps none.
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/entries/attribute_store.h"

namespace {

constexpr ULONG kKept = FILE_READONLY | kStoredAttributes;

// FAT_IOCTL_GET_ATTRIBUTES on `descriptor`; 0, or the errno value, none for ENOTTY.
int GetAttributeByte(int descriptor, std::uint32_t& byte) {
  byte = 0;
  if (ioctl(descriptor, FAT_IOCTL_GET_ATTRIBUTES, &byte) == 0) {
    return 0;
  }
  return errno == ENOTTY ? ENOTSUP : errno;
}

int Read(int directory, const char* name, bool /*anyThread*/, ULONG& attributes) {
  attributes = 0;
  const int descriptor = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return errno;
  }
  std::uint32_t byte = 0;
  const int error = GetAttributeByte(descriptor, byte);
  close(descriptor);
  if (error != 0) {
    return error == ENOTSUP ? 0 : error;
  }
  attributes = byte & kKept;
  return 0;
}

int Change(const OpenedEntry& entry, ULONG attributes) {
  const int itself = OpenItself(entry);
  if (itself < 0) {
    return -1;
  }
  std::uint32_t byte = 0;
  int result = -1;
  if (const int error = GetAttributeByte(itself, byte); error != 0) {
    errno = error;
  } else {
    const std::uint32_t wanted = (byte & ~kKept) | (attributes & kKept);
    result = wanted == byte ? 0 : ioctl(itself, FAT_IOCTL_SET_ATTRIBUTES, &wanted);
  }
  const int error = errno;
  close(itself);
  errno = error;
  return result;
}

}  // namespace

const AttributeStore kFatStore{"FAT", true, Read, Change};
