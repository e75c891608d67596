// Reading a directory's names.
//
// Assumes Linux (getdents64, the d_type that most file systems give) and one thread.
#include "platform/linux/search/listing.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "platform/linux/position/names.h"

namespace {

constexpr std::size_t kReadBufferSize = std::size_t{32} * 1024;

alignas(dirent64) char readBuffer[kReadBufferSize];

}  // namespace

void ReadListing(int directory, std::string_view pattern, Listing& listing) {
  clock_gettime(CLOCK_REALTIME_COARSE, &listing.readStart);
  for (;;) {
    const ssize_t length = getdents64(directory, readBuffer, sizeof readBuffer);
    if (length <= 0) {
      listing.readError = length < 0 ? ErrorFromErrno(errno) : NO_ERROR;
      break;
    }
    for (ssize_t offset = 0; offset < length && listing.readError == NO_ERROR;) {
      const auto* record = reinterpret_cast<const dirent64*>(readBuffer + offset);
      offset += record->d_reclen;
      const std::string_view name(record->d_name);
      if (name == "..") {
        listing.parentInode = record->d_ino;
      }
      if (!MatchesPattern(pattern, name)) {
        continue;
      }
      const std::size_t listed = listing.names.size();
      try {
        listing.names.push_back(static_cast<char>(record->d_type));
        listing.names.insert(listing.names.end(), name.begin(), name.end());
        listing.names.push_back('\0');
      } catch (const std::bad_alloc&) {
        listing.names.resize(listed);  // the names listed so far are delivered; then every step fails
        listing.readError = ERROR_NOT_ENOUGH_MEMORY;
      }
    }
    if (listing.readError != NO_ERROR) {
      break;
    }
  }
}

bool UnchangedSince(const timespec& changed, const timespec& clock) {
  if (changed.tv_nsec == 0) {
    return clock.tv_sec >= changed.tv_sec + 2;
  }
  return clock.tv_sec > changed.tv_sec || (clock.tv_sec == changed.tv_sec && clock.tv_nsec > changed.tv_nsec);
}
