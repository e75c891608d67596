// The undelete store on the Linux host: the desktop's trash as the
// freedesktop.org Trash specification lays it out, so that file managers,
// gio and trash-cli list and restore what the command stored. The home trash
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) takes the files of
// its own file system; any other file goes to the trash at the top of its
// file system: $topdir/.Trash/$uid where .Trash is a real directory with the
// sticky bit, else $topdir/.Trash-$uid.
//
// Assumes Linux (renameat2 with RENAME_NOREPLACE, which a file system without
// it refuses; statx's mount id from Linux 5.8, else devices alone tell file
// systems apart), glibc and one thread. A file is only ever renamed within
// its file system, never copied. A file system here is one mount of one
// device, so a btrfs subvolume, which no rename leaves, has its own trash at
// its top; the top directory is found by climbing ".." through descriptors
// from the file's directory while mount and device stay the same. The data
// home's path is resolved once, following links like any path (it is the
// user's own); every directory of a trash is opened without following a link
// and used only if it is the user's and lies on the file's file system. Each
// file system's trash is found once and kept open for the run, so no path is
// resolved again.
//
// No trash is made or used at a top directory that the walk entered on its way
// (but the start directory and a mount's root, which are never removed): a
// btrfs subvolume inside a tree being removed. Its trash would keep the tree
// and no reader would look there, so its files are not stored and stay.
//
// While the store is on, no directory of a trash that a store could use is
// entered (the start directory included) and no file in one is stored, so a
// trash inside a tree stays whole, and so do the directories above it. A
// climb through ".." tells whether a directory lies in a trash; the
// directories found outside every trash are kept as a chain from the root, so
// that the climb from a directory entered from one of them takes one step.
//
// A file's info file is made first: written whole, unnamed where the file
// system allows, else under a name of its own, then given its .trashinfo name
// without replacing one, which reserves that name; the file's rename replaces
// nothing either. A killed run may leave a file under such a name of its own,
// which no reader lists. SIGXFSZ is ignored, so a
// write past RLIMIT_FSIZE fails instead of ending the run. A stored file keeps
// its mode and extended attributes, so a restore gives it back as it was.
// Path is absolute in the home trash and relative to the top directory in the
// others, taken from the kernel's path of the file's directory at the time of
// the store.
#include "platform/linux/store/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/position/at_calls.h"
#include "platform/linux/position/names.h"
#include "platform/linux/store/trash_places.h"
#include "platform/out_of_memory.h"

namespace {

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The trash directories known: the home trash, those at the top directories
// that climbs passed, and every one opened; never entered while the store is on.
std::vector<Identity> trashDirectories;

void NoteTrashDirectory(const Identity& identity) {
  if (std::find(trashDirectories.begin(), trashDirectories.end(), identity) == trashDirectories.end()) {
    ReserveRoomFor(trashDirectories, trashDirectories.size() + 1);
    trashDirectories.push_back(identity);
  }
}

// Notes the entry `name` of `directory` as a trash directory, if it is a directory.
void NoteTrashDirectoryAt(int directory, const char* name) {
  if (const std::optional<Look> look = LookAt(directory, name); look && S_ISDIR(look->mode)) {
    NoteTrashDirectory(look->identity);
  }
}

// The directory `name` of `parent`, made if it is missing, when it is a
// directory of this user on `fileSystem` and not reached through a link.
APIRET OpenOwnDirectory(int parent, const char* name, const FileSystem& fileSystem, Descriptor& opened) {
  Descriptor directory(openat(parent, name, kDirectoryFlags | O_NOFOLLOW));
  if (!directory.open() && errno == ENOENT) {
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
      return ErrorFromErrno(errno);
    }
    directory = Descriptor(openat(parent, name, kDirectoryFlags | O_NOFOLLOW));
  }
  if (!directory.open()) {
    return ErrorFromErrno(errno);
  }
  const std::optional<Look> look = LookAt(directory.get(), "");
  if (!look) {
    return ErrorFromErrno(errno);
  }
  if (look->owner != geteuid()) {
    return ERROR_ACCESS_DENIED;
  }
  if (look->fileSystem != fileSystem) {
    return ERROR_NOT_SAME_DEVICE;
  }
  opened = std::move(directory);
  return NO_ERROR;
}

// The trash directory `name` of `parent` with its files and info directories.
APIRET OpenTrashIn(int parent, const char* name, const FileSystem& fileSystem, Trash& trash) {
  Descriptor top;
  APIRET code = OpenOwnDirectory(parent, name, fileSystem, top);
  if (code == NO_ERROR) {
    NoteTrashDirectoryAt(top.get(), "");
    code = OpenOwnDirectory(top.get(), "files", fileSystem, trash.files);
  }
  if (code == NO_ERROR) {
    code = OpenOwnDirectory(top.get(), "info", fileSystem, trash.info);
  }
  return code;
}

// The highest directory above `directory`, itself included, on `fileSystem`;
// `removable` is its identity where it is no mount's root, so that a removal
// may take it, as it takes a btrfs subvolume.
APIRET OpenTopDirectory(int directory, const FileSystem& fileSystem, Descriptor& top,
                        std::optional<Identity>& removable) {
  Descriptor current(openat(directory, ".", kDirectoryFlags));
  std::optional<Look> look = current.open() ? LookAt(current.get(), "") : std::nullopt;
  while (look) {
    Descriptor parent(openat(current.get(), "..", kDirectoryFlags));
    const std::optional<Look> above = parent.open() ? LookAt(parent.get(), "") : std::nullopt;
    if (!above) {
      break;
    }
    // The root of this process, or another file system.
    if (above->identity == look->identity || above->fileSystem != fileSystem) {
      if (above->identity != look->identity && fileSystem.mount != 0 && above->fileSystem.mount == fileSystem.mount) {
        removable = look->identity;
      }
      top = std::move(current);
      return NO_ERROR;
    }
    current = std::move(parent);
    look = above;
  }
  return ErrorFromErrno(errno);
}

}  // namespace

APIRET PathOf(int directory, std::string& path) {
  char text[PATH_MAX];
  if (FromWithin(directory, "", [&text](const char*) { return getcwd(text, sizeof text) != nullptr ? 0 : -1; }) != 0) {
    return ErrorFromErrno(errno);
  }
  if (text[0] != '/') {
    return ERROR_PATH_NOT_FOUND;
  }
  path = text;
  return NO_ERROR;
}

// A look at the entry `name` of `directory`, never through a link, or at `directory` itself for "".
std::optional<Look> LookAt(int directory, const char* name) {
  struct statx status {};
  const int flags = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (statx(directory, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &status) != 0) {
    return std::nullopt;
  }
  const dev_t device = makedev(status.stx_dev_major, status.stx_dev_minor);
  const std::uint64_t mount = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
  return Look{{device, status.stx_ino}, {device, mount}, status.stx_mode, status.stx_uid};
}

namespace {

// The trash at the top directory `top`: the administrator's .Trash, shared by
// every user and so only with the sticky bit, which keeps each user's
// directory in it their own; else the user's own .Trash-$uid.
APIRET OpenTopTrash(int top, const FileSystem& fileSystem, Trash& trash) {
  const std::string user = std::to_string(geteuid());
  const Descriptor shared(openat(top, ".Trash", kDirectoryFlags | O_NOFOLLOW));
  const std::optional<Look> look = shared.open() ? LookAt(shared.get(), "") : std::nullopt;
  if (look && (look->mode & S_ISVTX) != 0 && look->fileSystem == fileSystem &&
      OpenTrashIn(shared.get(), user.c_str(), fileSystem, trash) == NO_ERROR) {
    return NO_ERROR;
  }
  return OpenTrashIn(top, (".Trash-" + user).c_str(), fileSystem, trash);
}

// Where the home trash is, or is to be made: the deepest directory of the
// data home's path that exists, and the names below it that do not yet.
struct HomePlace {
  Descriptor deepest;
  std::vector<std::string> missing;
  FileSystem fileSystem;  // the home trash's, or the one it would be made on
};

// The names of the data home's path: $XDG_DATA_HOME, else $HOME/.local/share;
// none without an absolute one.
std::vector<std::string> DataHomeNames() {
  std::string path;
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
    path = dataHome;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    path = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  std::vector<std::string> names;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    if (end > 0) {
      names.emplace_back(rest.substr(0, end));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return names;
}

std::optional<HomePlace> FindHomePlace() {
  const std::vector<std::string> names = DataHomeNames();
  if (names.empty()) {
    return std::nullopt;
  }
  HomePlace place;
  place.deepest = Descriptor(open("/", kDirectoryFlags));
  for (std::size_t index = 0; index < names.size() && place.deepest.open(); ++index) {
    Descriptor next(openat(place.deepest.get(), names[index].c_str(), kDirectoryFlags));
    if (!next.open() && errno == ENOENT) {
      place.missing.assign(names.begin() + static_cast<std::ptrdiff_t>(index), names.end());
      break;
    }
    place.deepest = std::move(next);
  }
  if (!place.deepest.open()) {
    return std::nullopt;
  }
  const std::optional<Look> look = LookAt(place.deepest.get(), place.missing.empty() ? "Trash" : "");
  const std::optional<Look> where = look ? look : LookAt(place.deepest.get(), "");
  if (!where) {
    return std::nullopt;
  }
  place.fileSystem = where->fileSystem;
  return place;
}

// The home trash, with the directories of the data home that are missing made first.
APIRET OpenHomeTrash(const HomePlace& place, Trash& trash) {
  Descriptor parent(dup(place.deepest.get()));
  if (!parent.open()) {
    return ErrorFromErrno(errno);
  }
  for (const std::string& name : place.missing) {
    Descriptor made;
    if (const APIRET code = OpenOwnDirectory(parent.get(), name.c_str(), place.fileSystem, made); code != NO_ERROR) {
      return code;
    }
    parent = std::move(made);
  }
  return OpenTrashIn(parent.get(), "Trash", place.fileSystem, trash);
}

// A file system's trash, or why it has none.
struct FoundTrash {
  FileSystem fileSystem;
  APIRET code = NO_ERROR;
  bool home = false;
  Descriptor top;                        // the top directory, for any trash but the home trash
  std::optional<Identity> removableTop;  // the top, where a tree's removal may take it
  bool opened = false;
  Trash trash;
};

std::vector<FoundTrash> found;
std::optional<std::optional<HomePlace>> homePlace;

// Where the home trash is, looked for once; one that is there already is a trash directory.
const std::optional<HomePlace>& Home() {
  if (!homePlace) {
    homePlace = FindHomePlace();
    if (*homePlace && (*homePlace)->missing.empty()) {
      NoteTrashDirectoryAt((*homePlace)->deepest.get(), "Trash");
    }
  }
  return *homePlace;
}

// Which trash takes the files of `directory`, which lies on `fileSystem`: found once for each file system.
FoundTrash& PlaceFor(int directory, const FileSystem& fileSystem) {
  for (FoundTrash& known : found) {
    if (known.fileSystem == fileSystem) {
      return known;
    }
  }
  ReserveRoomFor(found, found.size() + 1);
  FoundTrash place;
  place.fileSystem = fileSystem;
  const std::optional<HomePlace>& home = Home();
  place.home = home && home->fileSystem == fileSystem;
  if (!place.home) {
    place.code = OpenTopDirectory(directory, fileSystem, place.top, place.removableTop);
  }
  found.push_back(std::move(place));
  return found.back();
}

// The trash for the files of `directory`, opened, or made, at its first
// store; never inside a tree being emptied, which it would keep, at the top
// of a btrfs subvolume where no reader looks.
APIRET TrashFor(int directory, const FileSystem& fileSystem, const Trash*& trash) {
  FoundTrash& place = PlaceFor(directory, fileSystem);
  if (place.code == NO_ERROR && place.removableTop && IsBeingEmptied(*place.removableTop)) {
    return ERROR_ACCESS_DENIED;
  }
  if (place.code == NO_ERROR && !place.opened) {
    place.opened = true;
    if (place.home) {
      place.code = OpenHomeTrash(**homePlace, place.trash);
    } else {
      place.code = OpenTopTrash(place.top.get(), fileSystem, place.trash);
      if (place.code == NO_ERROR) {
        place.trash.top.emplace();
        place.code = PathOf(place.top.get(), *place.trash.top);
      }
    }
  }
  trash = &place.trash;
  return place.code;
}

// The top directories whose trashes are known.
std::vector<Identity> topsLookedAt;

// Notes the trash directories at the top directory `top` that there are:
// both kinds, whichever a store would take.
void NoteTopTrashes(int top, const Identity& identity) {
  if (std::find(topsLookedAt.begin(), topsLookedAt.end(), identity) != topsLookedAt.end()) {
    return;
  }
  ReserveRoomFor(topsLookedAt, topsLookedAt.size() + 1);
  topsLookedAt.push_back(identity);
  const std::string user = std::to_string(geteuid());
  NoteTrashDirectoryAt(top, (".Trash-" + user).c_str());
  if (const Descriptor shared(openat(top, ".Trash", kDirectoryFlags | O_NOFOLLOW)); shared.open()) {
    NoteTrashDirectoryAt(shared.get(), user.c_str());
  }
}

// Directories found outside every trash: a chain from the root down, each
// the parent of the next. Whatever lies above a directory outside the trashes
// is outside too, so a climb ends where it meets the chain.
std::vector<Identity> outside;

// Climbs from `directory`, which `look` is a look at, to the root, or to the
// chain, noting the trashes of each top directory passed; true when a
// directory on the way is a trash.
bool ClimbsThroughTrash(int directory, std::optional<Look> look) {
  std::vector<Identity> climbed;  // innermost first
  std::size_t met = 0;            // how much of the chain lies above
  Descriptor current;             // the directory climbed to, once above `directory`
  int at = directory;
  while (look) {
    const auto known = std::find(outside.rbegin(), outside.rend(), look->identity);
    if (known != outside.rend()) {
      met = static_cast<std::size_t>(outside.rend() - known);
      break;
    }
    climbed.push_back(look->identity);
    Descriptor parent(openat(at, "..", kDirectoryFlags));
    const std::optional<Look> above = parent.open() ? LookAt(parent.get(), "") : std::nullopt;
    if (!above) {
      return true;  // what lies above cannot be told
    }
    // The root of this process, or another file system above.
    const bool root = above->identity == look->identity;
    if (root || above->fileSystem != look->fileSystem) {
      NoteTopTrashes(at, look->identity);
    }
    if (root) {
      break;
    }
    current = std::move(parent);
    at = current.get();
    look = above;
  }
  if (!look) {
    return true;
  }
  Home();
  for (const Identity& identity : climbed) {
    if (std::find(trashDirectories.begin(), trashDirectories.end(), identity) != trashDirectories.end()) {
      return true;
    }
  }
  outside.resize(met);
  ReserveRoomFor(outside, met + climbed.size());
  outside.insert(outside.end(), climbed.rbegin(), climbed.rend());
  return false;
}

}  // namespace

bool TrashIsOn() {
  const char* value = std::getenv("DELDIR");
  return value != nullptr && value[0] != '\0';
}

bool LiesInTrash(int directory) {
  return TrashIsOn() && AnsweringOutOfMemory([directory] {
                          return ClimbsThroughTrash(directory, LookAt(directory, "")) ? ERROR_ACCESS_DENIED : NO_ERROR;
                        }) != NO_ERROR;
}

APIRET MoveToTrash(int directory, const char* name, const Identity& expected) {
  // Past RLIMIT_FSIZE a write would end the process with SIGXFSZ; ignored, the write fails with EFBIG instead.
  static const bool fileSizeSignalIgnored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  static_cast<void>(fileSizeSignalIgnored);
  return AnsweringOutOfMemory([&] {
    const std::optional<Look> holding = LookAt(directory, "");
    if (!holding) {
      return ErrorFromErrno(errno);
    }
    if (ClimbsThroughTrash(directory, holding)) {
      return ERROR_ACCESS_DENIED;  // a trash stays whole
    }
    const Trash* trash = nullptr;
    if (const APIRET code = TrashFor(directory, holding->fileSystem, trash); code != NO_ERROR) {
      return code;
    }
    std::string text;
    if (const APIRET code = InfoText(directory, name, *trash, text); code != NO_ERROR) {
      return code;
    }
    return StoreInTrash(directory, name, expected, *trash, text);
  });
}
