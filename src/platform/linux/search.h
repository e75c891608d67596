// What the searches tell the other services. Internal to the Linux host.
#pragma once

#include <sys/types.h>

#include "platform/linux/position.h"

// The mode of `hostName` in the current directory when it is the entry that
// the last search step delivered there, so that deleting the entry just
// delivered needs no second look at it. Returns false otherwise.
bool LastDeliveredMode(const char* hostName, mode_t& mode);

// Forgets the entry the last step delivered, once its mode may have changed.
void ForgetLastDelivered();

// The descriptor of an open search of the directory `identity`, or -1. It
// stays the search's.
int SearchedDirectory(const Identity& identity);
