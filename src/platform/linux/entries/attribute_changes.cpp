// Changing the attributes of host entries: the path information service,
// and the change that a deletion makes moot.
//
// Assumes Linux (statx; fchmodat2 or /proc for a mode change, see at_calls)
// and one thread. Attributes are changed only where the entry could be
// deleted too, and only on the volume of its directory: an entry mounted over
// it, or with other names, is shared with places outside the tree. A change
// lands on the inode that was looked at, or on none: the entry is opened
// again without following a link, and changed through that descriptor once
// its identity is seen to be the one looked at. Hidden, system and archived
// change in the store of the file system (attribute_store.h), and read-only
// there too where the store keeps it, in the mode elsewhere.
//
// The walk deletes a file right after clearing its attributes, and a file
// that is deleted has no attributes left to show. So a change of a file in
// the current directory is only checked when it is asked for, and left
// pending: the deletion that follows takes it over and applies it only when
// the file stays; any other service applies it first. The checks predict
// what the change would meet, so that every result is the same as if it had
// been made at once.
#include "platform/linux/entries/attribute_changes.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/entries/attributes.h"
#include "platform/linux/entries/change_log.h"
#include "platform/linux/position/at_calls.h"
#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"
#include "platform/services.h"

namespace {

// The permissions of `mode` with the write permission given or taken away as FILE_READONLY asks.
mode_t PermissionsFor(mode_t mode, bool readOnly) {
  const mode_t permissions = mode & 07777;
  return readOnly ? permissions & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH} : permissions | S_IWUSR;
}

APIRET ApplyPermissions(const OpenedEntry& entry, mode_t mode, mode_t permissions) {
  if (permissions != (mode & 07777) && ChangeModeOf(entry, permissions) != 0) {
    return ErrorFromErrno(errno);
  }
  return NO_ERROR;
}

APIRET ApplyStoredAttributes(const AttributeStore& store, const OpenedEntry& entry, mode_t mode, ULONG attributes) {
  if (!S_ISREG(mode) && !S_ISDIR(mode)) {
    return attributes == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;  // nothing else may carry them
  }
  return store.change(entry, attributes) == 0 ? NO_ERROR : ErrorFromErrno(errno);
}

// An entry opened without following a link at its name, closed when it goes.
class EntryDescriptor {
 public:
  EntryDescriptor(int directory, const char* name)
      : entry_{openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC), directory, name} {}
  EntryDescriptor(const EntryDescriptor&) = delete;
  EntryDescriptor& operator=(const EntryDescriptor&) = delete;
  ~EntryDescriptor() {
    if (entry_.descriptor >= 0) {
      close(entry_.descriptor);
    }
  }

  [[nodiscard]] const OpenedEntry& entry() const { return entry_; }

 private:
  OpenedEntry entry_;
};

// What an attribute change needs to know of the directory that holds the entry.
struct HoldingDirectory {
  bool refusesDeletion = false;  // immutable, append-only, or not writable and searchable here
  std::optional<std::uint64_t> mount;
};

HoldingDirectory LookAtHoldingDirectory(int directory) {
  HoldingDirectory holding;
  struct statx status {};
  if (statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0) {
    constexpr std::uint64_t kUnchangeable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    holding.refusesDeletion = (status.stx_attributes & status.stx_attributes_mask & kUnchangeable) != 0;
    if ((status.stx_mask & STATX_MNT_ID) != 0) {
      holding.mount = status.stx_mnt_id;
    }
  }
  holding.refusesDeletion = holding.refusesDeletion || faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0;
  return holding;
}

// The walk changes the files of one directory after another: the current one
// is looked at once, and again when a deletion there is refused.
struct LookedAtCurrent {
  Identity directory;
  HoldingDirectory holding;
};

std::optional<LookedAtCurrent> lookedAtCurrent;

HoldingDirectory HoldingDirectoryOf(const Location& location) {
  if (location.directory() != AT_FDCWD) {
    return LookAtHoldingDirectory(location.directory());
  }
  const std::optional<Identity> identity = CurrentDirectoryIdentity();
  if (!identity || !lookedAtCurrent || lookedAtCurrent->directory != *identity) {
    lookedAtCurrent.reset();
    const HoldingDirectory holding = LookAtHoldingDirectory(AT_FDCWD);
    if (!identity) {
      return holding;
    }
    lookedAtCurrent = LookedAtCurrent{*identity, holding};
  }
  return lookedAtCurrent->holding;
}

// Applies `attributes` to the entry `name` of `directory`, kept in `store`,
// if it is still the inode `expected` that was looked at and checked.
APIRET ApplyAttributes(const AttributeStore& store, int directory, const char* name, const Identity& expected,
                       ULONG attributes) {
  const EntryDescriptor opened(directory, name);
  const OpenedEntry& entry = opened.entry();
  struct statx status {};
  if (entry.descriptor < 0 ||
      statx(entry.descriptor, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK, &status) != 0) {
    return ErrorFromErrno(errno);
  }
  const mode_t mode = status.stx_mode;
  const Identity identity{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
  if (identity != expected) {
    return ERROR_FILE_NOT_FOUND;  // the name leads elsewhere now
  }
  if (!S_ISDIR(mode) && status.stx_nlink > 1) {
    return ERROR_SHARING_VIOLATION;  // given another name meanwhile
  }
  APIRET code = NO_ERROR;
  if (store.keepsReadOnly) {
    code = ApplyStoredAttributes(store, entry, mode, attributes & (FILE_READONLY | kStoredAttributes));
  } else {
    // Changing the extended attribute needs write permission: it is given back first and taken away last.
    const bool readOnly = (attributes & FILE_READONLY) != 0;
    const mode_t permissions = PermissionsFor(mode, readOnly);
    code = readOnly ? NO_ERROR : ApplyPermissions(entry, mode, permissions);
    if (code == NO_ERROR) {
      code = ApplyStoredAttributes(store, entry, mode, attributes & kStoredAttributes);
    }
    if (code == NO_ERROR && readOnly) {
      code = ApplyPermissions(entry, mode, permissions);
    }
  }
  NoteAttributeChange(identity);
  return code;
}

bool MayOverrideOwnership() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & (1U << CAP_FOWNER)) != 0;
}

// Whether the system would let this process make the change: a mode only
// its owner may change; an extended attribute whoever may write the file.
bool MayChange(const Location& location, const EntryLook& look, bool modeChanges) {
  static const uid_t user = geteuid();  // the process never changes its user
  if (look.owner == user || MayOverrideOwnership()) {
    return true;
  }
  return !modeChanges && faccessat(location.directory(), location.name(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// The look that DosQueryPathInfo has just taken at `location`, or a new one.
std::optional<EntryLook> LookAt(const Location& location) {
  if (location.directory() == AT_FDCWD) {
    if (const EntryLook* recent = RecentLook(location.name()); recent != nullptr && recent->mount) {
      return *recent;
    }
  }
  struct statx status {};
  if (statx(location.directory(), location.name(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_NLINK | STATX_MNT_ID, &status) != 0) {
    return std::nullopt;
  }
  return LookOf(status, 0);
}

}  // namespace

APIRET ApplyChange(const AttributeChange& change) {
  if (!IsCurrentDirectory(change.directory)) {
    return NO_ERROR;  // its directory is left: the change is dropped
  }
  return ApplyAttributes(*change.store, AT_FDCWD, change.name, change.entry, change.attributes);
}

void ApplyPendingChange() { LazyAttributeChange::ApplyPending(); }

MootChange::MootChange(const Location& location)
    : Moot([&location](const AttributeChange& change) {
        return location.directory() == AT_FDCWD && std::strcmp(change.name, location.name()) == 0 &&
               IsCurrentDirectory(change.directory);
      }) {}

void MootChange::Refused() {
  lookedAtCurrent.reset();
  if (Taken() != nullptr && LookAtHoldingDirectory(AT_FDCWD).refusesDeletion) {
    Drop();
    ForgetRecentEntry();  // it told of the change, which is not made
  }
}

APIRET SetPathInfo(const char* path, ULONG attributes) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  const std::optional<EntryLook> look = LookAt(location);
  if (!look) {
    return ErrorFromErrno(errno);
  }
  const mode_t mode = look->mode;
  if (location.namesDirectory() && !S_ISDIR(mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (S_ISLNK(mode)) {
    return NO_ERROR;  // a link has no attributes of its own
  }
  // A file's other names may lie anywhere; its attributes are theirs too.
  if (!S_ISDIR(mode) && look->links > 1) {
    return ERROR_SHARING_VIOLATION;
  }
  // Where the entry could not be deleted it keeps its attributes, as media that refuse the one refuse the other.
  const HoldingDirectory holding = HoldingDirectoryOf(location);
  const bool mountedOver = look->mount && holding.mount && *look->mount != *holding.mount;
  const AttributeStore& store = StoreOf(location.directory(), location.name(), look->identity.device);
  const mode_t permissions =
      store.keepsReadOnly ? mode & 07777 : PermissionsFor(mode, (attributes & FILE_READONLY) != 0);
  if (holding.refusesDeletion || mountedOver || !MayChange(location, *look, permissions != (mode & 07777))) {
    return ERROR_ACCESS_DENIED;
  }
  const std::optional<Identity> current = CurrentDirectoryIdentity();
  if (location.directory() != AT_FDCWD || S_ISDIR(mode) || !current) {
    ForgetRecentEntry();
    return ApplyAttributes(store, location.directory(), location.name(), look->identity, attributes);
  }
  AttributeChange change{*current, {}, look->identity, &store, attributes};
  std::memcpy(change.name, location.name(), strnlen(location.name(), kHostNameSize - 1) + 1);
  LazyAttributeChange::Leave(change);
  // The deletion that follows needs to know only that the file will not be read-only.
  EntryLook changed = *look;
  changed.mode = (mode & ~mode_t{07777}) | permissions;
  changed.attributes = attributes;
  RememberEntry(*current, location.name(), changed);
  return NO_ERROR;
}
