// The entry looked at last. Assumes one thread.
#include "platform/linux/position/recent_entry.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/position/names.h"

namespace {

// Keeps a single slot holding the last look at an entry, keyed by the directory's identity and the
// host name. RememberEntry overwrites it, and RecentLook hands it out only while both still match.
// LookAtEntry fetches metadata through statx, and LookOf shapes metadata into a look.
struct Recent {
  bool known = false;
  Identity directory;
  EntryLook look;
  char name[kHostNameSize] = {};
};

Recent recent;

}  // namespace

// Fields not copied here, such as st_gid, st_rdev and st_blksize, stay zero.
struct stat StatusOf(const struct statx& status) {
  struct stat metadata {};
  // statx splits the device number; joined again, it compares equal to the st_dev that fstat
  // gives.
  metadata.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
  metadata.st_ino = status.stx_ino;
  metadata.st_mode = status.stx_mode;
  metadata.st_nlink = status.stx_nlink;
  metadata.st_uid = status.stx_uid;
  metadata.st_size = static_cast<off_t>(status.stx_size);
  metadata.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
  metadata.st_atim = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
  metadata.st_mtim = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
  metadata.st_ctim = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
  return metadata;
}

int LookAtEntry(int directory, const char* name, struct stat& metadata, std::optional<std::uint64_t>& mount) {
  struct statx status {};
  int result = statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &status);
  if (result != 0 && errno == EIO) {
    // FUSE answers EIO for an entry whose type changed since the kernel cached
    // it, and drops the stale inode: the next look finds the entry.
    result = statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &status);
  }
  if (result != 0) {
    return errno;
  }
  metadata = StatusOf(status);
  // The mask tells whether the kernel filled in the mount; without that bit the zero in stx_mnt_id
  // must not pass for one.
  mount = (status.stx_mask & STATX_MNT_ID) != 0 ? std::optional<std::uint64_t>(status.stx_mnt_id) : std::nullopt;
  return 0;
}

EntryLook LookOf(const struct stat& metadata, ULONG attributes) {
  return {.identity = IdentityOf(metadata),
          .mode = metadata.st_mode,
          .links = metadata.st_nlink,
          .owner = metadata.st_uid,
          .changed = metadata.st_ctim,
          .mount = std::nullopt,
          .attributes = attributes,
          .stepped = std::nullopt};
}

void RememberEntry(const Identity& directory, const char* hostName, const EntryLook& look) {
  // A name with no terminator within kHostNameSize bytes is not kept, and the entry held before is
  // dropped with it. The longest that fits has kHostNameSize - 1 bytes.
  const std::size_t length = strnlen(hostName, kHostNameSize);
  recent.known = length < kHostNameSize;
  if (recent.known) {
    recent.directory = directory;
    recent.look = look;
    std::memcpy(recent.name, hostName, length + 1);
  }
}

const EntryLook* RecentLook(const char* hostName) {
  const bool found = recent.known && std::strcmp(hostName, recent.name) == 0 && IsCurrentDirectory(recent.directory);
  // The pointer leads into the slot itself, so the next RememberEntry changes what it shows.
  return found ? &recent.look : nullptr;
}

void ForgetRecentEntry() { recent.known = false; }
