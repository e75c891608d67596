// A directory's names as a search reads them. Internal to the searches.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string_view>
#include <vector>

#include "platform/services.h"

// A directory's names as a search read them.
struct Listing {
  std::vector<char> names;      // each a d_type byte, the name, its NUL
  ino_t parentInode = 0;        // the inode that ".." named
  APIRET readError = NO_ERROR;  // reading failed: every step after the names fails
  timespec readStart{};         // the coarse real-time clock when the read began
  bool everyKind = false;       // holds the names of every kind, so that another search may take it over
};

// Reads the whole open `directory` into `listing`: the names that match
// `pattern`, and the inode that ".." names.
void ReadListing(int directory, std::string_view pattern, Listing& listing);

// Whether a directory whose change time is now `changed` has not changed
// since the coarse real-time clock read `clock`: a local file system stamps a
// change with that clock's time or a later one (not so after the clock was set
// back). One that keeps whole seconds stamps a change in the same second, or
// the same two, as the last one with the same time.
bool UnchangedSince(const timespec& changed, const timespec& clock);
