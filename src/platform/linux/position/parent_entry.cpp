// The check of a directory's parent from the directory's own ".." entry,
// which spares the step back a lookup of "..".
//
// Assumes Linux (fstatfs, getdents64) and one thread.
#include "platform/linux/position/parent_entry.h"

#include <dirent.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace {

// The f_type values of <linux/magic.h> of the file systems whose listing of
// ".." is the directory's parent at the time of the read (kept on disk and
// rewritten by every move, or taken from the directory cache); the e2e tests
// move directories under a walk on each of them. Others, overlayfs and FUSE
// among them, may list a copy that a move leaves stale.
constexpr long kExt4Magic = 0xEF53;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;

// The last device met, which is one file system, and whether it lists its parents so.
struct ParentListing {
  dev_t device;
  bool trusted;
};
std::optional<ParentListing> lastListing;

bool ListsItsParent(int directory, dev_t device) {
  if (!lastListing || lastListing->device != device) {
    struct statfs status {};
    if (fstatfs(directory, &status) != 0) {
      return false;
    }
    const long kind = static_cast<long>(status.f_type);
    lastListing = {device, kind == kExt4Magic || kind == kTmpfsMagic || kind == kXfsMagic || kind == kBtrfsMagic};
  }
  return lastListing->trusted;
}

}  // namespace

bool ParentEntryNames(const LeftDirectory& directory, const Identity& parent) {
  if (directory.descriptor < 0 || directory.identity.device != parent.device ||
      !ListsItsParent(directory.descriptor, directory.identity.device) ||
      lseek(directory.descriptor, 0, SEEK_SET) != 0) {
    return false;
  }
  alignas(dirent64) char buffer[1024];
  const ssize_t length = getdents64(directory.descriptor, buffer, sizeof buffer);
  for (ssize_t offset = 0; offset < length;) {
    const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
    if (std::strcmp(entry->d_name, "..") == 0) {
      return entry->d_ino == parent.inode;
    }
    offset += entry->d_reclen;
  }
  return false;
}
