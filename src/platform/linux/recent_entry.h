// The entry of the current directory that the host layer looked at last: the
// one a search step just delivered, or the one whose attributes were just set.
// The walk deletes each file right after the step that delivered it, or right
// after clearing its attributes, so the deletion needs no second look at it;
// and it enters each directory right after the step that delivered it, so the
// enter knows its attributes. Internal to the Linux host.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/linux/position.h"
#include "platform/services.h"

// Remembers `hostName` in the directory `directory`: the entry `entry`, with
// `mode` and `attributes`.
void RememberEntry(const Identity& directory, const char* hostName, const Identity& entry, mode_t mode,
                   ULONG attributes);

// The mode remembered of `hostName` in the current directory; false when
// `hostName` is not the entry remembered there.
bool RecentMode(const char* hostName, mode_t& mode);

// The attributes remembered of `hostName` in the current directory, when it
// is still the entry `entry`.
std::optional<ULONG> RecentAttributes(const char* hostName, const Identity& entry);

// Forgets the entry, once its mode may change or the current directory moves.
void ForgetRecentEntry();
