// The mode of the entry looked at last. Assumes one thread.
#include "platform/linux/recent_entry.h"

#include <cstring>

#include "platform/linux/names.h"

namespace {

struct Recent {
  bool known = false;
  Identity directory;
  mode_t mode = 0;
  char name[kHostNameSize] = {};
};

Recent recent;

}  // namespace

void RememberMode(const Identity& directory, const char* hostName, mode_t mode) {
  const std::size_t length = strnlen(hostName, kHostNameSize);
  recent.known = length < kHostNameSize;
  if (recent.known) {
    recent.directory = directory;
    recent.mode = mode;
    std::memcpy(recent.name, hostName, length + 1);
  }
}

bool RecentMode(const char* hostName, mode_t& mode) {
  if (!recent.known || std::strcmp(hostName, recent.name) != 0 || !IsCurrentDirectory(recent.directory)) {
    return false;
  }
  mode = recent.mode;
  return true;
}

void ForgetRecentEntry() { recent.known = false; }
