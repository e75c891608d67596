// The log of attribute changes.
//
// Assumes that only the main thread writes it; the count is read by any thread.
#include "platform/linux/entries/change_log.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>

namespace {

// How many attribute changes the services have made, and the entries of the
// latest: written by the main thread only, the log read by it only.
constexpr std::uint32_t kChangeLogSize = 64;
std::atomic<std::uint32_t> attributeChanges{0};
std::array<Identity, kChangeLogSize> changedEntries;
// How old a look may be to stand for a look now.
constexpr long long kRecentNanoseconds = 10'000'000;

}  // namespace

void NoteAttributeChange(const Identity& identity) {
  const std::uint32_t changes = attributeChanges.load(std::memory_order_relaxed);
  changedEntries[changes % kChangeLogSize] = identity;
  attributeChanges.store(changes + 1, std::memory_order_release);
}

std::uint32_t AttributeChangesMade() { return attributeChanges.load(std::memory_order_acquire); }

bool ChangedSince(std::uint32_t changes, const Identity& identity) {
  const std::uint32_t made = attributeChanges.load(std::memory_order_relaxed);
  if (made - changes > kChangeLogSize) {
    return true;  // the log no longer reaches back to then
  }
  for (std::uint32_t change = changes; change != made; ++change) {
    if (changedEntries[change % kChangeLogSize] == identity) {
      return true;
    }
  }
  return false;
}

LookTime LookTimeNow() {
  LookTime taken{.at = {}, .changes = AttributeChangesMade()};
  clock_gettime(CLOCK_REALTIME_COARSE, &taken.at);
  return taken;
}

bool IsRecent(const LookTime& taken, const Identity& identity) {
  if (ChangedSince(taken.changes, identity)) {
    return false;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const long long age =
      (static_cast<long long>(now.tv_sec) - taken.at.tv_sec) * 1'000'000'000LL + (now.tv_nsec - taken.at.tv_nsec);
  return age >= 0 && age <= kRecentNanoseconds;
}
