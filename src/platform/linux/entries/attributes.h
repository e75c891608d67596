// The OS/2 attributes and records of a host entry. Internal to the Linux host.
#pragma once

#include <sys/stat.h>

#include <ctime>

#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/position/recent_entry.h"
#include "platform/records.h"
#include "platform/services.h"

// The DOS packing of a host time, in UTC: the host keeps no local time for it.
DosTimestamp PackTimestamp(const timespec& time);

// The attributes of `name` in `directory` (AT_FDCWD or an open directory),
// whose lstat-style metadata is given. Returns 0, or the errno value of a
// failed read; ENOENT when the entry went away, kUnreadableDosAttrib for a
// directory whose stored attributes cannot be read.
int ReadAttributes(int directory, const char* name, const struct stat& metadata, ULONG& attributes);

// The path information of `path`.
APIRET QueryPathInfo(const char* path, FILESTATUS3& info);

// Whether an entry of this type may keep attributes.
bool MayStoreAttributes(mode_t mode);

// What `store` holds for `name` in the open `directory`, read in a way that
// never moves the current directory, so on any thread. Returns 0,
// kUnreadableDosAttrib, or the errno value of a failed read: ENOSYS when the
// kernel cannot read it so.
int ReadStoredAttributes(const AttributeStore& store, int directory, const char* name, ULONG& stored);

// The attributes of an entry with `metadata` whose store holds `stored`;
// read-only also where its mode lacks the owner write bit.
ULONG AttributesOf(const struct stat& metadata, ULONG stored);

// The look that statx gave, with the attributes found.
EntryLook LookOf(const struct statx& status, ULONG attributes);

// The attributes of an entry with `metadata` whose store's read
// returned `readResult` and `stored`, as ReadAttributes gives them. A file
// whose value cannot be read, or is not this process's to read, counts as
// keeping none; for a directory every failed read but one that found it gone
// gives kUnreadableDosAttrib, since the attributes that would keep it cannot
// be known.
int AttributesOfRead(const struct stat& metadata, int readResult, ULONG stored, ULONG& attributes);

// What `metadata` tells of an entry with `attributes`, for its records.
EntryStatus EntryStatusOf(const struct stat& metadata, ULONG attributes);

// Fills the fields that FILESTATUS3 and FILEFINDBUF3 share.
template <typename Record>
void FillStatus(const struct stat& metadata, ULONG attributes, Record& record) {
  FillStatus(EntryStatusOf(metadata, attributes), record);
}
