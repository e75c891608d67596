// Where the current directory is: the identities the host layer checks and
// the lost position after a step back that did not arrive. Internal to the
// Linux host.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/services.h"

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const Identity&) const = default;
};

inline Identity IdentityOf(const struct stat& metadata) { return {metadata.st_dev, metadata.st_ino}; }

// Remembers the current directory as the start directory: its path leads there
// for the whole run, and it is never removed. The start-up calls it before the
// command's logic runs.
void RememberStartDirectory();

// What moving the current directory needs to know of the parts of the host
// that lie above the position, which the services' door gives it.
struct Neighbours {
  // The descriptor of an open search of the directory `identity`, or -1; it
  // stays the search's.
  int (*searchedDirectory)(const Identity& identity);
  // Whether the open directory lies in a trash, which no service enters.
  bool (*liesInTrash)(int directory);
};

// Moves the current directory to `dir`: the start directory's path, "..", or
// any other path. May throw std::bad_alloc.
APIRET ChangeCurrentDirectory(const char* dir, const Neighbours& neighbours);

// Spells the current directory into `buffer` of `bufferLength` bytes, without
// its drive; when it does not fit, `bufferLength` is given the room it needs.
// May throw std::bad_alloc.
APIRET QueryCurrentDirectory(char* buffer, ULONG& bufferLength);

// True from a failed step back until an absolute DosSetCurrentDir succeeds:
// no relative name may be resolved meanwhile.
bool PositionLost();

// Gives up the position, when the current directory is no longer known.
void LosePosition();

// The identity of the current directory, when it can be had.
std::optional<Identity> CurrentDirectoryIdentity();

// The directory that the directory `identity` was entered from, when it was
// entered other than by "..".
std::optional<Identity> EnteredFrom(const Identity& identity);

// A directory as it was entered: its metadata then, and the attributes that
// the step that delivered it just before found.
struct EnteredDirectory {
  struct stat metadata;
  ULONG delivered;
};

// The directory `identity`, entered other than by "..", as it was entered.
// Unknown when it was entered otherwise.
std::optional<EnteredDirectory> EnteredRecord(const Identity& identity);

// Whether the directory `identity` was entered on the way to the current
// directory, other than as the start directory: one being emptied, which its
// parent then removes.
bool IsBeingEmptied(const Identity& identity);

// Whether `identity` is that of the current directory.
bool IsCurrentDirectory(const Identity& identity);

// Whether the directory `identity` is the start directory or the current one,
// which are never removed.
bool IsInUse(const Identity& identity);

// The directory that the last step back left, while the current directory
// has not moved since: the very one that a bare name given to DosDeleteDir
// then must remove, since the walk and the driver remove the directory they
// have just left by the name it had when they entered it. `descriptor` is
// open on it, for reading where that was allowed, or -1.
struct LeftDirectory {
  Identity identity;
  int descriptor = -1;
};

// Takes the directory left over, if there is one; the caller closes its descriptor.
std::optional<LeftDirectory> TakeLeftDirectory();

// One descriptor open for reading on a directory that was just entered or
// searched is kept, so that the next search there needs no open of its own.
// Keeping one closes the one kept before.
void KeepDirectory(int descriptor, const Identity& identity, bool read);

// A descriptor open for reading on the current directory: the kept one when
// it is open there, else a new one; `read` tells whether a search has read it
// already, so that it must be rewound. -1 with errno on failure.
int OpenCurrentDirectory(bool& read);
