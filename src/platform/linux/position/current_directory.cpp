// The current drive and directory on the Linux host.
//
// Assumes Linux (statx; its mount id from Linux 5.8, else only devices are
// compared), glibc and one thread, and that the process's
// current directory moves only through DosSetCurrentDir and that the start-up
// remembers the start directory before the command's logic runs.
//
// Every directory entered other than by ".." is remembered with the identity
// (device and inode) of the directory it was entered from, and a step back out
// of it must arrive there again: a directory moved while the walk was inside it
// makes the step back fail and loses the position, so that no relative name is
// resolved in the wrong place. A step back out of a directory that a longer
// path passed through has nothing to arrive at and just climbs. A name of the
// current directory that the host looked at last is entered only while it
// still names the directory looked at: one swapped in since is not entered.
//
// As on a system where a directory in use cannot be renamed or removed, the
// start directory's path leads to the start directory for the whole run, and
// neither it nor the current directory is ever removed. Another mounted file
// system is another volume, which a tree never spans: a relative path never
// leads onto another mount than the current directory's. While the undelete
// store is on, no directory in a trash is entered.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/position/names.h"
#include "platform/linux/position/parent_entry.h"
#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"
#include "platform/out_of_memory.h"
#include "platform/records.h"
#include "platform/services.h"

namespace {

using MountId = std::uint64_t;

struct Entry {
  Identity entered;
  Identity parent;                     // where it was entered from
  std::optional<MountId> parentMount;  // known when it was entered by its name from the parent
  // When the step that delivered it had just read its attributes.
  std::optional<EnteredDirectory> record;
};

// A directory's identity and the mount it lies on, when the kernel tells it.
struct Placement {
  Identity identity;
  std::optional<MountId> mount;
};

struct StartDirectory {
  int descriptor = -1;  // O_PATH; -1 when it was not remembered
  Identity identity;
  std::optional<std::string> path;  // as DosQueryCurrentDir spells it, when it can be spelled
};

// The directories entered other than by "..", innermost last.
std::vector<Entry> entries;
bool positionLost = false;
std::optional<Identity> currentIdentity;
std::optional<MountId> currentMount;
StartDirectory start;

struct KeptDirectory {
  int descriptor = -1;
  Identity identity;
  bool read = false;  // a search has read it, so it must be rewound
};

KeptDirectory kept;

// The directory the last step back left, until the current directory moves again.
std::optional<LeftDirectory> left;

// Gives the kept descriptor back before another is opened, so that keeping
// one never costs the process a descriptor it needs.
void ReleaseKeptDirectory() {
  if (kept.descriptor >= 0) {
    close(std::exchange(kept.descriptor, -1));
  }
}

void ForgetLeftDirectory() {
  if (left && left->descriptor >= 0) {
    close(left->descriptor);
  }
  left.reset();
}

// A descriptor on the current directory `identity`, about to be left: the
// kept one when it is open there, else a new one, readable where that is
// allowed; -1 when none can be had.
int HoldCurrentDirectory(const Identity& identity) {
  if (kept.descriptor >= 0 && kept.identity == identity) {
    return std::exchange(kept.descriptor, -1);
  }
  ReleaseKeptDirectory();
  const int descriptor = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return descriptor >= 0 || errno != EACCES ? descriptor : open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

APIRET Lose(APIRET code) {
  LosePosition();
  return code;
}

// Fills `status` with the directory's basic metadata too.
std::optional<Placement> PlacementOf(int directory, struct statx& status) {
  if (statx(directory, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &status) != 0) {
    return std::nullopt;
  }
  Placement placement{{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino}, std::nullopt};
  if ((status.stx_mask & STATX_MNT_ID) != 0) {
    placement.mount = status.stx_mnt_id;
  }
  return placement;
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

// Whether the directory `placement` lies on the current directory's mount.
bool OnCurrentMount(const Placement& placement) {
  if (placement.mount && !currentMount) {
    struct statx status {};
    if (const std::optional<Placement> here = PlacementOf(AT_FDCWD, status)) {
      currentMount = here->mount;
    }
  }
  if (placement.mount && currentMount) {
    return *placement.mount == *currentMount;
  }
  const std::optional<Identity> here = CurrentIdentity();
  return here && here->device == placement.identity.device;
}

// A directory just entered with `status`, as the look that delivered it told its attributes.
std::optional<EnteredDirectory> RecordOf(const EntryLook* delivered, const struct statx& status) {
  if (delivered == nullptr) {
    return std::nullopt;
  }
  return EnteredDirectory{StatusOf(status), delivered->attributes};
}

// Moves to the parent `expected`: through the descriptor of a search open
// there, or by name, checking where it arrived.
APIRET MoveToParent(const Identity& expected, const Neighbours& neighbours) {
  if (const int held = neighbours.searchedDirectory(expected); held >= 0) {
    return fchdir(held) == 0 ? NO_ERROR : ErrorFromErrno(errno);
  }
  if (chdir("..") != 0) {
    return ErrorFromErrno(errno);
  }
  struct stat arrival {};
  return stat(".", &arrival) == 0 && IdentityOf(arrival) == expected ? NO_ERROR : ERROR_PATH_NOT_FOUND;
}

// Climbs to the parent. The parent is checked before the move: from the
// directory's own ".." entry where that can be trusted, else by looking ".."
// up. The move goes through the descriptor of a search open there, if there
// is one; otherwise it climbs by name and checks the arrival, so that neither
// a moved directory nor a swap in between goes unnoticed. The move needs no
// descriptor of its own, so it works at the open-file limit too. The
// directory left is held, for DosDeleteDir, by the descriptor its last search
// kept, or a new one.
APIRET StepBack(const Neighbours& neighbours) {
  ForgetLeftDirectory();
  if (positionLost) {
    return ERROR_PATH_NOT_FOUND;
  }
  const std::optional<Identity> leaving = CurrentIdentity();
  if (!leaving) {
    return Lose(ErrorFromErrno(errno));
  }
  const bool leavingEntry = !entries.empty() && leaving == entries.back().entered;
  const LeftDirectory leavingHeld{*leaving, HoldCurrentDirectory(*leaving)};
  std::optional<Identity> expected;
  if (leavingEntry && ParentEntryNames(leavingHeld, entries.back().parent)) {
    expected = entries.back().parent;
  } else if (struct stat parent{}; fstatat(AT_FDCWD, "..", &parent, AT_SYMLINK_NOFOLLOW) == 0) {
    expected = IdentityOf(parent);
  }
  APIRET code = expected ? NO_ERROR : ErrorFromErrno(errno);
  if (code == NO_ERROR && leavingEntry && expected != entries.back().parent) {
    code = ERROR_PATH_NOT_FOUND;
  }
  if (code == NO_ERROR) {
    code = MoveToParent(*expected, neighbours);
  }
  if (code != NO_ERROR) {
    if (leavingHeld.descriptor >= 0) {
      close(leavingHeld.descriptor);
    }
    return Lose(code);
  }
  currentMount = leavingEntry ? entries.back().parentMount : std::nullopt;
  if (leavingEntry) {
    entries.pop_back();
  }
  ForgetRecentEntry();
  currentIdentity = expected;
  left = leavingHeld;
  return NO_ERROR;
}

// Moves into the directory `name` of `directory` (AT_FDCWD or an open
// directory); `absolute` when the path it came from began at the root.
APIRET Enter(int directory, const char* name, bool absolute, const Neighbours& neighbours) {
  ReserveRoomFor(entries, entries.size() + 1);  // before anything moves, so that remembering the entry cannot fail
  ForgetLeftDirectory();
  ReleaseKeptDirectory();
  // Opened for reading where that is allowed, so that the first search inside takes this descriptor over.
  constexpr int kFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int entered = openat(directory, name, O_RDONLY | kFlags);
  const bool readable = entered >= 0;
  if (!readable && errno == EACCES) {
    entered = openat(directory, name, O_PATH | kFlags);
  }
  if (entered < 0) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
  }
  // A name in the current directory was entered from it; any other path from wherever ".." leads now.
  const bool byNameFromCurrent = !absolute && directory == AT_FDCWD && std::strcmp(name, ".") != 0;
  // The last look at the name, a search step's as a rule: the directory that the caller chose to enter.
  const EntryLook* delivered = byNameFromCurrent ? RecentLook(name) : nullptr;
  std::optional<Identity> parent;
  struct stat metadata {};
  if (byNameFromCurrent) {
    parent = CurrentIdentity();
  } else if (fstatat(entered, "..", &metadata, AT_SYMLINK_NOFOLLOW) == 0) {
    parent = IdentityOf(metadata);
  }
  struct statx status {};
  const std::optional<Placement> self = PlacementOf(entered, status);
  APIRET code = NO_ERROR;
  // Not found either where the name was given to another directory since the look.
  if (!parent || !self || (delivered != nullptr && delivered->identity != self->identity)) {
    code = ERROR_PATH_NOT_FOUND;
  } else if ((!absolute && !OnCurrentMount(*self)) || neighbours.liesInTrash(entered)) {
    code = ERROR_ACCESS_DENIED;  // another volume, or a trash, which stays whole
  } else if (fchdir(entered) != 0) {
    code = ErrorFromErrno(errno);
  }
  if (code == NO_ERROR && readable) {
    KeepDirectory(entered, self->identity, false);
  } else {
    close(entered);
  }
  if (code != NO_ERROR) {
    return code;
  }
  if (absolute) {
    entries.clear();
    positionLost = false;
  }
  entries.push_back(
      {self->identity, *parent, byNameFromCurrent ? currentMount : std::nullopt, RecordOf(delivered, status)});
  ForgetRecentEntry();
  currentIdentity = self->identity;
  currentMount = self->mount;
  return NO_ERROR;
}

// The current directory below the root, as DosQueryCurrentDir gives it.
APIRET SpellCurrentDirectory(std::string& text) {
  char hostPath[PATH_MAX];
  if (getcwd(hostPath, sizeof hostPath) == nullptr) {
    return ErrorFromErrno(errno);
  }
  text.clear();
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
  return NO_ERROR;
}

// Whether `dir` is the start directory's full path: C:, then its names after
// a separator, with either separator.
bool NamesStartDirectory(std::string_view dir) {
  if (start.descriptor < 0 || !start.path) {
    return false;
  }
  if (dir.size() >= 2 && dir[1] == ':') {
    if (dir[0] != 'C' && dir[0] != 'c') {
      return false;
    }
    dir.remove_prefix(2);
  }
  constexpr std::string_view kSeparators = "\\/";
  if (dir.empty() || kSeparators.find(dir.front()) == std::string_view::npos) {
    return false;
  }
  std::string_view path = *start.path;
  for (;;) {
    const std::size_t nameStart = dir.find_first_not_of(kSeparators);
    if (nameStart == std::string_view::npos) {
      return path.empty();
    }
    dir.remove_prefix(nameStart);
    const std::string_view name = dir.substr(0, std::min(dir.find_first_of(kSeparators), dir.size()));
    dir.remove_prefix(name.size());
    if (!path.starts_with(name) || (path.size() > name.size() && path[name.size()] != '\\')) {
      return false;
    }
    path.remove_prefix(std::min(name.size() + 1, path.size()));
  }
}

}  // namespace

bool PositionLost() { return positionLost; }

void LosePosition() {
  ForgetLeftDirectory();
  positionLost = true;
  currentIdentity.reset();
  currentMount.reset();
}

std::optional<Identity> CurrentDirectoryIdentity() { return CurrentIdentity(); }

std::optional<Identity> EnteredFrom(const Identity& identity) {
  const auto entry = std::find_if(entries.rbegin(), entries.rend(),
                                  [&identity](const Entry& candidate) { return candidate.entered == identity; });
  return entry == entries.rend() ? std::nullopt : std::optional<Identity>(entry->parent);
}

bool IsBeingEmptied(const Identity& identity) {
  return (start.descriptor < 0 || identity != start.identity) && EnteredFrom(identity);
}

bool IsCurrentDirectory(const Identity& identity) { return CurrentIdentity() == identity; }

std::optional<EnteredDirectory> EnteredRecord(const Identity& identity) {
  const auto entry = std::find_if(entries.rbegin(), entries.rend(),
                                  [&identity](const Entry& candidate) { return candidate.entered == identity; });
  return entry == entries.rend() ? std::nullopt : entry->record;
}

std::optional<LeftDirectory> TakeLeftDirectory() { return std::exchange(left, std::nullopt); }

void KeepDirectory(int descriptor, const Identity& identity, bool read) {
  ReleaseKeptDirectory();
  kept = {descriptor, identity, read};
}

int OpenCurrentDirectory(bool& read) {
  read = false;
  if (kept.descriptor >= 0 && CurrentIdentity() == kept.identity) {
    read = kept.read;
    return std::exchange(kept.descriptor, -1);
  }
  ReleaseKeptDirectory();
  return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsInUse(const Identity& identity) {
  return (start.descriptor >= 0 && identity == start.identity) || CurrentIdentity() == identity;
}

void RememberStartDirectory() {
  start.descriptor = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat metadata {};
  if (start.descriptor < 0 || fstat(start.descriptor, &metadata) != 0) {
    return;
  }
  start.identity = IdentityOf(metadata);
  try {
    std::string path;
    if (SpellCurrentDirectory(path) == NO_ERROR) {
      start.path = std::move(path);
    }
  } catch (const std::bad_alloc&) {
    // Unnamed, the start directory is not returned to: the driver skips every target.
  }
}

APIRET ChangeCurrentDirectory(const char* dir, const Neighbours& neighbours) {
  if (NamesStartDirectory(dir)) {
    return Enter(start.descriptor, ".", true, neighbours);
  }
  Location location;
  if (const APIRET code = Locate(dir, location); code != NO_ERROR) {
    return code;
  }
  if (location.directory() == AT_FDCWD && std::strcmp(location.name(), "..") == 0) {
    return StepBack(neighbours);
  }
  return Enter(location.directory(), location.name(), location.absolute(), neighbours);
}

APIRET QueryCurrentDirectory(char* buffer, ULONG& bufferLength) {
  std::string text;
  if (const APIRET code = SpellCurrentDirectory(text); code != NO_ERROR) {
    return code;
  }
  return CopyOutText(text, buffer, bufferLength);
}
