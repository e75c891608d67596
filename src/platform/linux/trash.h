// The undelete store of the Linux host: the desktop's trash, into which
// DosDelete moves files while the environment turns it on. Internal to the
// Linux host.
#pragma once

#include "platform/linux/position.h"
#include "platform/services.h"

// Whether the store is on: the environment holds a non-empty DELDIR.
bool TrashIsOn();

// Moves the entry `name` of `directory` (AT_FDCWD or an open directory) into
// the trash of its own file system, after its info file, if the entry moved is
// the inode `expected`. When it fails, the entry stays where it was and the
// trash holds nothing of it.
APIRET MoveToTrash(int directory, const char* name, const Identity& expected);
