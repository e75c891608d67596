// The process's handles on the Linux host: writes and types.
//
// Assumes Linux and one thread.
#include "platform/linux/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Writes a whole buffer to a handle, and sorts handles into device, pipe or file by their mode,
// with failures turned into service codes.
APIRET WriteToHandle(HFILE file, const void* buffer, ULONG length, ULONG* written) {
  const char* bytes = static_cast<const char*>(buffer);
  ULONG total = 0;
  while (total < length) {
    // After a short write the rest follows: with 4 of 10 bytes taken, the next call starts at
    // offset 4 for 6 bytes.
    const ssize_t result = write(static_cast<int>(file), bytes + total, length - total);
    if (result > 0) {
      total += static_cast<ULONG>(result);
    } else if (result < 0 && errno == EINTR) {
      continue;
    } else {
      *written = total;
      // A result of 0 ends here too, so the loop cannot spin; errno counts only after a negative
      // result.
      return result < 0 && errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_WRITE_FAULT;
    }
  }
  *written = total;
  return NO_ERROR;
}

APIRET TypeOfHandle(HFILE file, ULONG* type, ULONG* attributes) {
  struct stat metadata {};
  if (fstat(static_cast<int>(file), &metadata) != 0) {
    return ERROR_INVALID_HANDLE;
  }
  if (S_ISCHR(metadata.st_mode)) {
    *type = HANDTYPE_DEVICE;
  } else if (S_ISFIFO(metadata.st_mode) || S_ISSOCK(metadata.st_mode)) {
    *type = HANDTYPE_PIPE;
  } else {
    *type = HANDTYPE_FILE;
  }
  *attributes = 0;
  return NO_ERROR;
}
