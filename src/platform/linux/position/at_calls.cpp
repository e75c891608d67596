// Calls on a bare name in an open directory that never follow a link there,
// and on an entry opened without following one.
//
// Assumes Linux and glibc, and that only GetXattrAtOnly and FstatatNoFollow
// are called on any thread but the main one. Where the kernel has it,
// getxattrat (Linux 6.13) reads by name in one call; without it the bare name
// is used from within the directory, moving there and back when it is not
// the current one. An opened entry's mode changes through its descriptor with
// fchmodat2 (Linux 6.6), or else through /proc/self/fd; its extended
// attributes, which no call changes through an O_PATH descriptor, change
// through /proc/self/fd, or, when /proc is not mounted, through the file
// itself opened for reading, or not at all.
#include "platform/linux/position/at_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/linux/position/position.h"

namespace {

// The numbers are the same on every architecture; older headers lack them.
constexpr long kFchmodat2 = 452;
constexpr long kGetxattrat = 464;

// struct xattr_args of <linux/xattr.h>.
struct XattrArguments {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

bool xattrAtMissing = false;
bool fchmodat2Missing = false;

// Whether a *at extended attribute call came back because the kernel lacks it.
bool XattrAtMissing(long result) {
  if (result < 0 && errno == ENOSYS) {
    xattrAtMissing = true;
  }
  return xattrAtMissing;
}

}  // namespace

int FstatatNoFollow(int directory, const char* name, struct stat& metadata) {
  return LookingOnceMoreAfterEio([&] { return fstatat(directory, name, &metadata, AT_SYMLINK_NOFOLLOW); });
}

ssize_t GetXattrAtOnly(int directory, const char* name, const char* attribute, void* value, std::size_t size) {
  XattrArguments arguments{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
  return syscall(kGetxattrat, directory, name, AT_SYMLINK_NOFOLLOW, attribute, &arguments, sizeof arguments);
}

ssize_t GetXattrAt(int directory, const char* name, const char* attribute, void* value, std::size_t size) {
  if (!xattrAtMissing) {
    const ssize_t result = GetXattrAtOnly(directory, name, attribute, value, size);
    if (!XattrAtMissing(result)) {
      return result;
    }
  }
  return FromWithin(directory, name, [&](const char* bare) { return lgetxattr(bare, attribute, value, size); });
}

namespace {

bool procMissing = false;

// Runs `call` on the path through which /proc leads to the opened file itself;
// false without /proc.
template <typename Call>
bool ThroughProc(const OpenedEntry& entry, Call call, int& result) {
  if (procMissing) {
    return false;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", entry.descriptor);
  result = call(path);
  if (result == 0 || errno != ENOENT) {
    return true;
  }
  const int error = errno;
  if (access("/proc/self/fd", X_OK) == 0) {
    errno = error;
    return true;
  }
  procMissing = true;
  return false;
}

// Changes an extended attribute of the opened entry: through /proc, or else
// through a descriptor of the file itself, never by its name, which may lead
// elsewhere by the time the change is made.
template <typename ThroughPath, typename ThroughDescriptor>
int ChangeXattrOf(const OpenedEntry& entry, ThroughPath throughPath, ThroughDescriptor throughDescriptor) {
  int result = -1;
  if (ThroughProc(entry, throughPath, result)) {
    return result;
  }
  const int itself = OpenItself(entry);
  if (itself < 0) {
    return -1;
  }
  result = throughDescriptor(itself);
  const int error = errno;
  close(itself);
  errno = error;
  return result;
}

}  // namespace

int ChangeModeOf(const OpenedEntry& entry, mode_t mode) {
  if (!fchmodat2Missing) {
    const long result = syscall(kFchmodat2, entry.descriptor, "", mode, AT_EMPTY_PATH);
    if (result == 0 || errno != ENOSYS) {
      return static_cast<int>(result);
    }
    fchmodat2Missing = true;
  }
  int result = -1;
  if (!ThroughProc(
          entry, [mode](const char* path) { return chmod(path, mode); }, result)) {
    errno = ENOTSUP;  // nothing else changes a mode without following a link
  }
  return result;
}

int OpenItself(const OpenedEntry& entry) {
  const int itself = openat(entry.directory, entry.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (itself < 0) {
    return -1;
  }
  struct stat opened {};
  struct stat reopened {};
  if (fstat(entry.descriptor, &opened) == 0 && fstat(itself, &reopened) == 0 && opened.st_dev == reopened.st_dev &&
      opened.st_ino == reopened.st_ino) {
    return itself;
  }
  close(itself);
  errno = ESTALE;
  return -1;
}

int SetXattrOf(const OpenedEntry& entry, const char* attribute, const void* value, std::size_t size) {
  return ChangeXattrOf(
      entry, [&](const char* path) { return setxattr(path, attribute, value, size, 0); },
      [&](int itself) { return fsetxattr(itself, attribute, value, size, 0); });
}

int RemoveXattrOf(const OpenedEntry& entry, const char* attribute) {
  return ChangeXattrOf(
      entry, [&](const char* path) { return removexattr(path, attribute); },
      [&](int itself) { return fremovexattr(itself, attribute); });
}
