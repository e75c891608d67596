// Calls on a bare name in an open directory that never follow a link at that
// name. Internal to the Linux host. Each returns what its glibc namesake does
// and sets errno the same way.
#pragma once

#include <sys/types.h>

#include <cstddef>

ssize_t GetXattrAt(int directory, const char* name, const char* attribute, void* value, std::size_t size);
// GetXattrAt without the fallback, so it never moves the current directory and
// may run on any thread: ENOSYS when the kernel lacks getxattrat.
ssize_t GetXattrAtOnly(int directory, const char* name, const char* attribute, void* value, std::size_t size);
int SetXattrAt(int directory, const char* name, const char* attribute, const void* value, std::size_t size);
int RemoveXattrAt(int directory, const char* name, const char* attribute);
int ChangeModeAt(int directory, const char* name, mode_t mode);
