// The current drive and directory on the Linux host.
//
// Assumes Linux, glibc and one thread, and that the process's current
// directory moves only through DosSetCurrentDir. Every directory entered other
// than by ".." is remembered with the identity (device and inode) of the
// directory it was entered from, and a step back out of it must arrive there
// again: a directory moved while the walk was inside it makes the step back
// fail and loses the position, so that no relative name is resolved in the
// wrong place. A step back out of a directory that a longer path passed
// through has nothing to arrive at and just climbs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/names.h"
#include "platform/linux/position.h"
#include "platform/linux/search.h"
#include "platform/services.h"

namespace {

struct Entry {
  Identity entered;
  Identity parent;  // where it was entered from
};

// The directories entered other than by "..", innermost last.
std::vector<Entry> entries;
bool positionLost = false;
std::optional<Identity> currentIdentity;

struct KeptDirectory {
  int descriptor = -1;
  Identity identity;
  bool read = false;  // a search has read it, so it must be rewound
};

KeptDirectory kept;

// Gives the kept descriptor back before another is opened, so that keeping
// one never costs the process a descriptor it needs.
void ReleaseKeptDirectory() {
  if (kept.descriptor >= 0) {
    close(std::exchange(kept.descriptor, -1));
  }
}

APIRET Lose(APIRET code) {
  LosePosition();
  return code;
}

std::optional<Identity> CurrentIdentity() {
  if (!currentIdentity) {
    struct stat metadata {};
    if (stat(".", &metadata) == 0) {
      currentIdentity = IdentityOf(metadata);
    }
  }
  return currentIdentity;
}

// Climbs to the parent. The parent is checked before the move. The move goes
// through the descriptor of a search open there, if there is one; otherwise it
// climbs by name and checks the arrival, so that neither a moved directory nor
// a swap in between goes unnoticed. No descriptor of its own is needed, so
// this works at the open-file limit too.
APIRET StepBack() {
  if (positionLost) {
    return ERROR_PATH_NOT_FOUND;
  }
  struct stat parent {};
  if (fstatat(AT_FDCWD, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) {
    return Lose(ErrorFromErrno(errno));
  }
  const bool leavingEntry = !entries.empty() && CurrentIdentity() == entries.back().entered;
  const Identity expected = leavingEntry ? entries.back().parent : IdentityOf(parent);
  if (IdentityOf(parent) != expected) {
    return Lose(ERROR_PATH_NOT_FOUND);
  }
  if (const int held = SearchedDirectory(expected); held >= 0) {
    if (fchdir(held) != 0) {
      return Lose(ErrorFromErrno(errno));
    }
  } else if (chdir("..") != 0) {
    return Lose(ErrorFromErrno(errno));
  } else if (struct stat arrival{}; stat(".", &arrival) != 0 || IdentityOf(arrival) != expected) {
    return Lose(ERROR_PATH_NOT_FOUND);
  }
  if (leavingEntry) {
    entries.pop_back();
  }
  currentIdentity = expected;
  return NO_ERROR;
}

APIRET Enter(const Location& location) {
  ReleaseKeptDirectory();
  // Opened for reading where that is allowed, so that the first search inside takes this descriptor over.
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int entered = openat(location.directory(), location.name(), O_RDONLY | kFlags);
  const bool readable = entered >= 0;
  if (!readable && errno == EACCES) {
    entered = openat(location.directory(), location.name(), O_PATH | kFlags);
  }
  if (entered < 0) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
  }
  // A name in the current directory was entered from it; any other path from wherever ".." leads now.
  std::optional<Identity> parent;
  struct stat metadata {};
  if (!location.absolute() && location.directory() == AT_FDCWD && std::strcmp(location.name(), ".") != 0) {
    parent = CurrentIdentity();
  } else if (fstatat(entered, "..", &metadata, AT_SYMLINK_NOFOLLOW) == 0) {
    parent = IdentityOf(metadata);
  }
  struct stat self {};
  const bool moved = parent && fstat(entered, &self) == 0 && fchdir(entered) == 0;
  const int error = errno;
  if (moved && readable) {
    KeepDirectory(entered, IdentityOf(self), false);
  } else {
    close(entered);
  }
  if (!moved) {
    return parent ? ErrorFromErrno(error) : ERROR_PATH_NOT_FOUND;
  }
  if (location.absolute()) {
    entries.clear();
    positionLost = false;
  }
  entries.push_back({IdentityOf(self), *parent});
  currentIdentity = IdentityOf(self);
  return NO_ERROR;
}

}  // namespace

bool PositionLost() { return positionLost; }

void LosePosition() {
  positionLost = true;
  currentIdentity.reset();
}

std::optional<Identity> CurrentDirectoryIdentity() { return CurrentIdentity(); }

std::optional<Identity> EnteredFrom(const Identity& identity) {
  const auto entry = std::find_if(entries.rbegin(), entries.rend(),
                                  [&identity](const Entry& candidate) { return candidate.entered == identity; });
  return entry == entries.rend() ? std::nullopt : std::optional<Identity>(entry->parent);
}

bool IsCurrentDirectory(const Identity& identity) { return CurrentIdentity() == identity; }

void KeepDirectory(int descriptor, const Identity& identity, bool read) {
  ReleaseKeptDirectory();
  kept = {descriptor, identity, read};
}

int OpenCurrentDirectory() {
  if (kept.descriptor >= 0 && CurrentIdentity() == kept.identity) {
    const int descriptor = std::exchange(kept.descriptor, -1);
    if (!kept.read || lseek(descriptor, 0, SEEK_SET) == 0) {
      return descriptor;
    }
    close(descriptor);
  }
  ReleaseKeptDirectory();
  return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

APIRET DosSetCurrentDir(const char* dir) {
  Location location;
  if (const APIRET code = Locate(dir, location); code != NO_ERROR) {
    return code;
  }
  if (location.directory() == AT_FDCWD && std::strcmp(location.name(), "..") == 0) {
    return StepBack();
  }
  return Enter(location);
}

APIRET DosQueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* bufferLength) {
  if (driveNumber != 0 && driveNumber != kHostDrive) {
    return ERROR_INVALID_DRIVE;
  }
  char hostPath[PATH_MAX];
  if (getcwd(hostPath, sizeof hostPath) == nullptr) {
    return ErrorFromErrno(errno);
  }
  std::string text;
  std::string_view rest(hostPath);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (name.empty()) {
      continue;
    }
    char spelled[3 * NAME_MAX + 1];  // every byte may become a three-byte stand-in
    if (!SpellDeliveredName(name, spelled, sizeof spelled)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    if (!text.empty()) {
      text += '\\';
    }
    text += spelled;
  }
  const auto needed = static_cast<ULONG>(text.size() + 1);
  if (*bufferLength < needed) {
    *bufferLength = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(buffer, text.c_str(), needed);
  return NO_ERROR;
}

APIRET DosQueryCurrentDisk(ULONG* driveNumber, ULONG* logicalDriveMap) {
  *driveNumber = kHostDrive;
  *logicalDriveMap = 1U << (kHostDrive - 1);
  return NO_ERROR;
}

APIRET DosSetDefaultDisk(ULONG driveNumber) { return driveNumber == kHostDrive ? NO_ERROR : ERROR_INVALID_DRIVE; }
