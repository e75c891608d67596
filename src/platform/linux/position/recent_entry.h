// The entry of the current directory that the host layer looked at last: the
// one a search step just delivered, the one whose path information was just
// queried, or the one whose attributes were just set. The walk queries, sets
// and deletes each file right after the step that delivered it, and enters
// each directory right after its step, so these need no second full look at
// it. Internal to the Linux host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/linux/position/position.h"
#include "platform/services.h"

// When a look was taken: the coarse real-time clock just before it, and how
// many attribute changes the services had made by then (entries/change_log.h).
struct LookTime {
  timespec at{};
  std::uint32_t changes = 0;
};

// A search step's look at an entry, in full, and when it was taken: the
// helper's read-ahead look or the step's own.
struct SteppedLook {
  struct stat metadata {};
  LookTime taken;
};

// What a look at an entry found.
struct EntryLook {
  Identity identity;
  mode_t mode = 0;
  nlink_t links = 0;
  uid_t owner = 0;
  timespec changed{};                  // the change time, which every change of mode or attribute renews
  std::optional<std::uint64_t> mount;  // the mount it lies on, when the look told it
  ULONG attributes = 0;
  std::optional<SteppedLook> stepped;  // when a search step took the look
};

// The lstat-style metadata in what statx gave.
struct stat StatusOf(const struct statx& status);

// Looks at `name` in `directory` without following a link, as fstatat does,
// once more after EIO, and tells the mount it lies on where the kernel does.
// Any thread may call it. Returns 0, or the errno value of the failed look.
int LookAtEntry(int directory, const char* name, struct stat& metadata, std::optional<std::uint64_t>& mount);

// The look `metadata` with the attributes it gave.
EntryLook LookOf(const struct stat& metadata, ULONG attributes);

// Remembers the look at `hostName` in the directory `directory`.
void RememberEntry(const Identity& directory, const char* hostName, const EntryLook& look);

// The look remembered at `hostName` in the current directory, or null.
const EntryLook* RecentLook(const char* hostName);

// Forgets the entry, once the current directory moves.
void ForgetRecentEntry();
