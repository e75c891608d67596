// The directory searches, and what they tell the other services. Internal to
// the Linux host.
#pragma once

#include "platform/linux/position/position.h"
#include "platform/search_room.h"
#include "platform/services.h"

// The descriptor of an open search of the directory `identity`, or -1. It
// stays the search's.
int SearchedDirectory(const Identity& identity);
