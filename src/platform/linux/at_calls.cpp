// Calls on a bare name in an open directory that never follow a link there.
//
// Assumes Linux and glibc, and that only GetXattrAtOnly is called on any
// thread but the main one. Where the kernel has them, getxattrat,
// setxattrat, removexattrat (Linux 6.13) and fchmodat2 (Linux 6.6) do the work
// in one call. Without them the extended attribute calls use the bare name
// from within the directory, moving there and back when it is not the current
// one, and the mode goes through glibc's fchmodat, which then needs /proc.
#include "platform/linux/at_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/position.h"

namespace {

// The numbers are the same on every architecture; older headers lack them.
constexpr long kFchmodat2 = 452;
constexpr long kSetxattrat = 463;
constexpr long kGetxattrat = 464;
constexpr long kRemovexattrat = 466;

// struct xattr_args of <linux/xattr.h>.
struct XattrArguments {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

bool xattrAtMissing = false;
bool fchmodat2Missing = false;

// Runs `call` on `name` as a bare name of `directory`.
template <typename Call>
auto FromWithin(int directory, const char* name, Call call) -> decltype(call(name)) {
  if (directory == AT_FDCWD) {
    return call(name);
  }
  struct stat metadata {};
  if (fstat(directory, &metadata) != 0) {
    return -1;
  }
  if (IsCurrentDirectory(IdentityOf(metadata))) {
    return call(name);
  }
  const int current = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) {
    return -1;
  }
  if (fchdir(directory) != 0) {
    const int error = errno;
    close(current);
    errno = error;
    return -1;
  }
  const auto result = call(name);
  const int error = errno;
  if (fchdir(current) != 0) {
    LosePosition();
  }
  close(current);
  errno = error;
  return result;
}

// Whether a *at extended attribute call came back because the kernel lacks it.
bool XattrAtMissing(long result) {
  if (result < 0 && errno == ENOSYS) {
    xattrAtMissing = true;
  }
  return xattrAtMissing;
}

}  // namespace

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

int SetXattrAt(int directory, const char* name, const char* attribute, const void* value, std::size_t size) {
  if (!xattrAtMissing) {
    XattrArguments arguments{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
    const long result =
        syscall(kSetxattrat, directory, name, AT_SYMLINK_NOFOLLOW, attribute, &arguments, sizeof arguments);
    if (!XattrAtMissing(result)) {
      return static_cast<int>(result);
    }
  }
  return FromWithin(directory, name, [&](const char* bare) { return lsetxattr(bare, attribute, value, size, 0); });
}

int RemoveXattrAt(int directory, const char* name, const char* attribute) {
  if (!xattrAtMissing) {
    const long result = syscall(kRemovexattrat, directory, name, AT_SYMLINK_NOFOLLOW, attribute);
    if (!XattrAtMissing(result)) {
      return static_cast<int>(result);
    }
  }
  return FromWithin(directory, name, [&](const char* bare) { return lremovexattr(bare, attribute); });
}

int ChangeModeAt(int directory, const char* name, mode_t mode) {
  if (!fchmodat2Missing) {
    const long result = syscall(kFchmodat2, directory, name, mode, AT_SYMLINK_NOFOLLOW);
    if (result == 0 || errno != ENOSYS) {
      return static_cast<int>(result);
    }
    fchmodat2Missing = true;
  }
  return fchmodat(directory, name, mode, AT_SYMLINK_NOFOLLOW);
}
