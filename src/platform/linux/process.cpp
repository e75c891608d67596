// Process services on the Linux host: handle writes and types, hard-error
// control and the exit.
//
// Assumes Linux and one thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/attribute_changes.h"
#include "platform/services.h"

// Host calls report their failures as return codes already; there is no prompt to switch off.
APIRET DosError(ULONG /*error*/) {
  ApplyPendingChange();
  return NO_ERROR;
}

APIRET DosWrite(HFILE file, const void* buffer, ULONG length, ULONG* written) {
  ApplyPendingChange();
  const char* bytes = static_cast<const char*>(buffer);
  ULONG total = 0;
  while (total < length) {
    const ssize_t result = write(static_cast<int>(file), bytes + total, length - total);
    if (result > 0) {
      total += static_cast<ULONG>(result);
    } else if (result < 0 && errno == EINTR) {
      continue;
    } else {
      *written = total;
      return result < 0 && errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_WRITE_FAULT;
    }
  }
  *written = total;
  return NO_ERROR;
}

APIRET DosQueryHType(HFILE file, ULONG* type, ULONG* attributes) {
  ApplyPendingChange();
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

// The process has one thread, so ending it ends the process whatever the action.
void DosExit(ULONG /*action*/, ULONG result) {
  ApplyPendingChange();
  _exit(static_cast<int>(result));
}
