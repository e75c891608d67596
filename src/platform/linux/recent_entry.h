// The mode of the entry of the current directory that the host layer looked
// at last: the one a search step just delivered, or the one whose attributes
// were just set. The walk deletes each file right after the step that
// delivered it, or right after clearing its attributes, so the deletion needs
// no second look at it. Internal to the Linux host.
#pragma once

#include <sys/stat.h>

#include "platform/linux/position.h"

// Remembers the mode of `hostName` in the directory `directory`.
void RememberMode(const Identity& directory, const char* hostName, mode_t mode);

// The mode remembered of `hostName` in the current directory; false when
// `hostName` is not the entry remembered there.
bool RecentMode(const char* hostName, mode_t& mode);

// Forgets the entry, once its mode may change.
void ForgetRecentEntry();
