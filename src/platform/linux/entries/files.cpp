// Deleting files and directories on the Linux host.
//
// Assumes Linux and that the services run on one thread. The last name of a
// path is removed as it is: unlinkat removes a link as the link, never what it
// points to, and refuses a directory. Whether the entry looked at last is
// read-only is known without a second look: that look is the step's, or the
// search's helper's a few milliseconds before it, so a file that another
// process makes read-only in between is deleted, as the walk would delete it
// after clearing its attributes. A directory in use as the start or current
// directory is not removed. After a step back, a bare name given to
// DosDeleteDir must lead to the directory just left, and that very directory
// must be gone afterwards: another process may have moved it and made another
// under its name. While DELDIR is set, DosDelete moves a file into the trash
// (trash.h) instead, and the attribute change left pending for it is applied
// only if the file stays.
#include "platform/linux/entries/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/linux/entries/attribute_changes.h"
#include "platform/linux/entries/attributes.h"
#include "platform/linux/position/at_calls.h"
#include "platform/linux/position/names.h"
#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"
#include "platform/linux/store/trash.h"
#include "platform/services.h"

APIRET DeleteFile(const Location& location, MootChange& moot, bool recoverable) {
  if (location.namesDirectory()) {
    return ERROR_ACCESS_DENIED;
  }
  const EntryLook* recent = location.directory() == AT_FDCWD ? RecentLook(location.name()) : nullptr;
  mode_t mode = recent != nullptr ? recent->mode : 0;
  Identity identity = recent != nullptr ? recent->identity : Identity{};
  ULONG attributes = recent != nullptr ? recent->attributes : 0;
  if (recent == nullptr) {
    struct stat metadata {};
    if (FstatatNoFollow(location.directory(), location.name(), metadata) != 0) {
      return ErrorFromErrno(errno);
    }
    mode = metadata.st_mode;
    identity = IdentityOf(metadata);
    if (const int error =
            S_ISDIR(mode) ? 0 : ReadAttributes(location.directory(), location.name(), metadata, attributes);
        error != 0) {
      return ErrorFromErrno(error);
    }
  }
  // The attributes the step found, or that the attribute change left pending will give.
  if (S_ISDIR(mode) || (attributes & FILE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  if (recoverable) {
    // Stored, the file keeps its attributes: the change is dropped unless the store fails.
    if (const APIRET code = MoveToTrash(location.directory(), location.name(), identity); code != NO_ERROR) {
      return code;
    }
  } else if (unlinkat(location.directory(), location.name(), 0) != 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      moot.Refused();
    }
    return ErrorFromErrno(error);
  }
  moot.Drop();  // the file is gone
  return NO_ERROR;
}

namespace {

APIRET RemoveDirectory(int directory, const char* name) {
  return unlinkat(directory, name, AT_REMOVEDIR) == 0 ? NO_ERROR : ErrorFromErrno(errno);
}

// Whether the directory open as `descriptor` has been removed. The system
// refuses to read a removed directory, on every file system; one open only
// to be searched tells it by its link count.
bool Removed(int descriptor) {
  alignas(dirent64) char buffer[1024];
  if (getdents64(descriptor, buffer, sizeof buffer) >= 0) {
    return false;
  }
  if (errno == ENOENT) {
    return true;
  }
  struct stat metadata {};
  return errno == EBADF && fstat(descriptor, &metadata) == 0 && metadata.st_nlink == 0;
}

// The directory the last step back left, taken for one removal.
struct HeldLeftDirectory {
  explicit HeldLeftDirectory(std::optional<LeftDirectory> taken) : directory(taken) {}
  HeldLeftDirectory(const HeldLeftDirectory&) = delete;
  HeldLeftDirectory& operator=(const HeldLeftDirectory&) = delete;
  ~HeldLeftDirectory() {
    if (directory && directory->descriptor >= 0) {
      close(directory->descriptor);
    }
  }

  std::optional<LeftDirectory> directory;
};

}  // namespace

APIRET DeleteDirectory(const char* dir) {
  Location location;
  if (const APIRET code = Locate(dir, location); code != NO_ERROR) {
    return code;
  }
  const HeldLeftDirectory left(location.directory() == AT_FDCWD ? TakeLeftDirectory() : std::nullopt);
  struct stat metadata {};
  if (FstatatNoFollow(location.directory(), location.name(), metadata) != 0) {
    return ErrorFromErrno(errno);
  }
  if (S_ISDIR(metadata.st_mode) && IsInUse(IdentityOf(metadata))) {
    return ERROR_CURRENT_DIRECTORY;
  }
  if (!left.directory) {
    return RemoveDirectory(location.directory(), location.name());
  }
  // The name may lead elsewhere than to the directory just left: it was moved, and another made in its place.
  if (IdentityOf(metadata) != left.directory->identity) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (left.directory->descriptor < 0) {
    return ERROR_TOO_MANY_OPEN_FILES;  // whether the removal took that very directory could not be told
  }
  if (const APIRET code = RemoveDirectory(AT_FDCWD, location.name()); code != NO_ERROR) {
    return code;
  }
  // The name may have been given to another directory between the look and the removal.
  return Removed(left.directory->descriptor) ? NO_ERROR : ERROR_PATH_NOT_FOUND;
}
