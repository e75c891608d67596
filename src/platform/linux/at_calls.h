// Calls on a bare name in an open directory that never follow a link at that
// name, and on an entry opened without following one. Internal to the Linux
// host. Each returns what its glibc namesake does and sets errno the same way.
#pragma once

#include <sys/types.h>

#include <cstddef>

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
// Without /proc the kernel cannot change an extended attribute through such a
// descriptor: these then change it by the name, right after a look that the
// name still leads to the inode opened, and fail with ESTALE when it does not.
int SetXattrOf(const OpenedEntry& entry, const char* attribute, const void* value, std::size_t size);
int RemoveXattrOf(const OpenedEntry& entry, const char* attribute);
