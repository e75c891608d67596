// The entry looked at last. Assumes one thread.
#include "platform/linux/recent_entry.h"

#include <cstring>

#include "platform/linux/names.h"

namespace {

struct Recent {
  bool known = false;
  Identity directory;
  Identity entry;
  mode_t mode = 0;
  ULONG attributes = 0;
  char name[kHostNameSize] = {};
};

Recent recent;

bool IsRecent(const char* hostName) {
  return recent.known && std::strcmp(hostName, recent.name) == 0 && IsCurrentDirectory(recent.directory);
}

}  // namespace

void RememberEntry(const Identity& directory, const char* hostName, const Identity& entry, mode_t mode,
                   ULONG attributes) {
  const std::size_t length = strnlen(hostName, kHostNameSize);
  recent.known = length < kHostNameSize;
  if (recent.known) {
    recent.directory = directory;
    recent.entry = entry;
    recent.mode = mode;
    recent.attributes = attributes;
    std::memcpy(recent.name, hostName, length + 1);
  }
}

bool RecentMode(const char* hostName, mode_t& mode) {
  if (!IsRecent(hostName)) {
    return false;
  }
  mode = recent.mode;
  return true;
}

std::optional<ULONG> RecentAttributes(const char* hostName, const Identity& entry) {
  if (!IsRecent(hostName) || recent.entry != entry) {
    return std::nullopt;
  }
  return recent.attributes;
}

void ForgetRecentEntry() { recent.known = false; }
