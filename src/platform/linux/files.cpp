// Deleting files and directories on the Linux host.
//
// Assumes Linux and that the services run on one thread. The last name of a
// path is removed as it is: unlinkat removes a link as the link, never what it
// points to, and refuses a directory. Whether the entry looked at last is
// read-only is known without a second look: that look is the step's, or the
// search's helper's a few milliseconds before it, so a file that another
// process makes read-only in between is deleted, as the walk would delete it
// after clearing its attributes. A directory in use as the start or current
// directory is not removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/names.h"
#include "platform/linux/position.h"
#include "platform/linux/recent_entry.h"
#include "platform/services.h"

namespace {

// Both deletions: the host has no undelete store, so a deleted file is gone for good.
APIRET DeleteFile(const char* path) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  if (location.namesDirectory()) {
    return ERROR_ACCESS_DENIED;
  }
  mode_t mode = 0;
  if (location.directory() != AT_FDCWD || !RecentMode(location.name(), mode)) {
    struct stat metadata {};
    if (fstatat(location.directory(), location.name(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrorFromErrno(errno);
    }
    mode = metadata.st_mode;
  }
  const bool readOnly = !S_ISLNK(mode) && (mode & S_IWUSR) == 0;
  if (S_ISDIR(mode) || readOnly) {
    return ERROR_ACCESS_DENIED;
  }
  if (unlinkat(location.directory(), location.name(), 0) != 0) {
    return ErrorFromErrno(errno);
  }
  return NO_ERROR;
}

}  // namespace

APIRET DosDelete(const char* file) { return DeleteFile(file); }

APIRET DosForceDelete(const char* file) { return DeleteFile(file); }

APIRET DosDeleteDir(const char* dir) {
  Location location;
  if (const APIRET code = Locate(dir, location); code != NO_ERROR) {
    return code;
  }
  struct stat metadata {};
  if (fstatat(location.directory(), location.name(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno);
  }
  if (S_ISDIR(metadata.st_mode) && IsInUse(IdentityOf(metadata))) {
    return ERROR_CURRENT_DIRECTORY;
  }
  if (unlinkat(location.directory(), location.name(), AT_REMOVEDIR) != 0) {
    return ErrorFromErrno(errno);
  }
  return NO_ERROR;
}
