// The entry looked at last. Assumes one thread.
#include "platform/linux/recent_entry.h"

#include <cstring>

#include "platform/linux/names.h"

namespace {

// A single slot: each remembered look replaces the one before, and the directory and name together
// are its key.
struct Recent {
  bool known = false;
  Identity directory;
  EntryLook look;
  char name[kHostNameSize] = {};
};

Recent recent;

}  // namespace

EntryLook LookOf(const struct stat& metadata, ULONG attributes) {
  // A struct stat carries no mount, so that stays empty.
  return {.identity = IdentityOf(metadata),
          .mode = metadata.st_mode,
          .links = metadata.st_nlink,
          .owner = metadata.st_uid,
          .changed = metadata.st_ctim,
          .mount = std::nullopt,
          .attributes = attributes};
}

void RememberEntry(const Identity& directory, const char* hostName, const EntryLook& look) {
  const std::size_t length = strnlen(hostName, kHostNameSize);
  // A name with no NUL within kHostNameSize bytes empties the slot, so the copy below always fits
  // with its NUL.
  recent.known = length < kHostNameSize;
  if (recent.known) {
    recent.directory = directory;
    recent.look = look;
    std::memcpy(recent.name, hostName, length + 1);
  }
}

const EntryLook* RecentLook(const char* hostName) {
  const bool found = recent.known && std::strcmp(hostName, recent.name) == 0 && IsCurrentDirectory(recent.directory);
  // Points into the slot, so the next RememberEntry changes what the caller sees.
  return found ? &recent.look : nullptr;
}

void ForgetRecentEntry() { recent.known = false; }
