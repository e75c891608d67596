// Calls on a bare name in an open directory that never follow a link at that
// name, and on an entry opened without following one. Internal to the Linux
// host. Each returns what its glibc namesake does and sets errno the same way.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/linux/position/position.h"

// Runs `call` on `name` as a bare name of `directory`, from within it: the
// current directory moves there and back when it is another, and the position
// is lost if it cannot move back. Fails with -1 and errno when it cannot move.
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

// Makes the look `look` (0, or -1 with errno set) once more after EIO: FUSE
// answers EIO for an entry whose type changed since the kernel cached it
// (ntfs-3g shows an empty or one-byte file as a FIFO or socket while it is
// marked system) and drops the stale inode, so the next look finds the entry.
template <typename Look>
int LookingOnceMoreAfterEio(Look look) {
  const int result = look();
  return result != 0 && errno == EIO ? look() : result;
}

// fstatat on `name` without following a link, once more after EIO.
int FstatatNoFollow(int directory, const char* name, struct stat& metadata);

ssize_t GetXattrAt(int directory, const char* name, const char* attribute, void* value, std::size_t size);
// GetXattrAt without the fallback, so it never moves the current directory and
// may run on any thread: ENOSYS when the kernel lacks getxattrat.
ssize_t GetXattrAtOnly(int directory, const char* name, const char* attribute, void* value, std::size_t size);

// An entry opened with O_PATH as `descriptor`, never through a link at its
// name `name` in `directory`. The changes below land on that very inode,
// whatever the name has come to lead to since.
struct OpenedEntry {
  int descriptor;
  int directory;
  const char* name;
};

int ChangeModeOf(const OpenedEntry& entry, mode_t mode);
// Opens the entry itself for reading, without following a link and without
// blocking, for the calls that an O_PATH descriptor cannot take: fails with
// ESTALE when the name has come to lead to another inode.
int OpenItself(const OpenedEntry& entry);
// Without /proc the kernel cannot change an extended attribute through such a
// descriptor: these then change it through OpenItself's descriptor, so a file
// that cannot be opened for reading keeps its extended attributes.
int SetXattrOf(const OpenedEntry& entry, const char* attribute, const void* value, std::size_t size);
int RemoveXattrOf(const OpenedEntry& entry, const char* attribute);
