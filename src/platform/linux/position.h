// Where the current directory is: the identities the host layer checks and
// the lost position after a step back that did not arrive. Internal to the
// Linux host.
#pragma once

#include <sys/stat.h>

#include <optional>

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const Identity&) const = default;
};

inline Identity IdentityOf(const struct stat& metadata) { return {metadata.st_dev, metadata.st_ino}; }

// True from a failed step back until an absolute DosSetCurrentDir succeeds:
// no relative name may be resolved meanwhile.
bool PositionLost();

// Gives up the position, when the current directory is no longer known.
void LosePosition();

// The identity of the current directory, when it can be had.
std::optional<Identity> CurrentDirectoryIdentity();

// Whether `identity` is that of the current directory.
bool IsCurrentDirectory(const Identity& identity);
