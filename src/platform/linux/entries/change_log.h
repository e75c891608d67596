// The attribute changes that the services have made, as the searches' helper
// thread reads them to tell whether a record it made before a change still
// holds. Written by the main thread only.
#pragma once

#include <cstdint>

#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"

// Notes an attribute change of the entry `identity` made through the
// services. A file with other names is never changed, so the entry has no
// records under other names.
void NoteAttributeChange(const Identity& identity);

// How many attribute changes the services have made so far; any thread may ask.
std::uint32_t AttributeChangesMade();

// Whether the entry `identity` may have changed since `changes` changes had
// been made: it was changed since, or the log no longer reaches back that far.
// The main thread's only.
bool ChangedSince(std::uint32_t changes, const Identity& identity);

// The time of a look about to be taken; any thread may ask.
LookTime LookTimeNow();

// Whether a look at the entry `identity` taken at `taken` may stand for a look
// now: taken at most a few milliseconds before, and after every attribute
// change of that entry through the services. The main thread's only.
bool IsRecent(const LookTime& taken, const Identity& identity);
