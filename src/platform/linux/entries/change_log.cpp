// The log of attribute changes.
//
// Assumes that only the main thread writes it; the count is read by any thread.
#include "platform/linux/entries/change_log.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace {

// How many attribute changes the services have made, and the entries of the
// latest: written by the main thread only, the log read by it only.
constexpr std::uint32_t kChangeLogSize = 64;
std::atomic<std::uint32_t> attributeChanges{0};
std::array<Identity, kChangeLogSize> changedEntries;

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
