// Where a mounted file system keeps the DOS attributes of its entries, and
// how they are read and changed there. Internal to the Linux host.
#pragma once

#include <sys/stat.h>

#include "platform/linux/position/at_calls.h"
#include "platform/services.h"

// Hidden, system and archived: what every store keeps.
constexpr ULONG kStoredAttributes = FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// What a read returns for a stored value that cannot be read: a form the file
// system's own readers do not define, or a malformed value. No errno value, so
// that no failed read is taken for one.
constexpr int kUnreadableDosAttrib = -1;

// One way of keeping DOS attributes. Its calls never follow a link, and keep
// to regular files and directories, the only entries that may carry them.
struct AttributeStore {
  const char* kind;
  // FILE_READONLY is the store's own too; elsewhere the mode's owner write bit tells it.
  bool keepsReadOnly;
  // The attributes of `name` in the open `directory`: kStoredAttributes, and
  // FILE_READONLY where the store keeps it. Returns 0 (with none for an entry
  // that keeps none), kUnreadableDosAttrib, or the errno value of a failed
  // read. With `anyThread` it never moves the current directory, so that any
  // thread may call it: ENOSYS when it would have to.
  int (*read)(int directory, const char* name, bool anyThread, ULONG& attributes);
  // Gives the opened entry `attributes` (the bits that read gives), through a
  // descriptor of the entry itself, never its name. Returns 0, or -1 with errno.
  int (*change)(const OpenedEntry& entry, ULONG attributes);
};

// Samba and Wine's extended attribute user.DOSATTRIB: every file system
// where DOS attributes are foreign.
extern const AttributeStore kDosAttribStore;
// NTFS, through ntfs-3g or the kernel's ntfs3: the file system's own attribute
// word, which both show as this extended attribute, in big-endian order.
extern const AttributeStore kNtfsStore;
constexpr const char* kNtfsAttributeName = "system.ntfs_attrib_be";
// A share mounted by the kernel's SMB client: the server's attributes.
extern const AttributeStore kSmbClientStore;
// FAT and exFAT: the directory entry's attribute byte.
extern const AttributeStore kFatStore;

// The store of the file system that holds `name` in the open `directory`
// (AT_FDCWD or a descriptor), an entry of `device`. It is chosen once per
// mount, by the mount's id; the next entry of the same device costs no call.
// The main thread's only.
const AttributeStore& StoreOf(int directory, const char* name, dev_t device);
