// The undelete store of the Linux host: the desktop's trash, into which
// DosDelete moves files while the environment turns it on. Internal to the
// Linux host.
#pragma once

#include "platform/linux/position/position.h"
#include "platform/services.h"

// Whether the store is on: the environment holds a non-empty DELDIR.
bool TrashIsOn();

// Whether the directory open as `directory` is a trash that a store could
// use, or lies in one at any depth, while the store is on (with /F too): no
// service enters such a directory, so nothing there is stored, deleted or
// removed. True also when it cannot be told.
bool LiesInTrash(int directory);

// Moves the entry `name` of `directory` (AT_FDCWD or an open directory) into
// the trash of its own file system, after its info file, if the entry moved is
// the inode `expected`. When it fails, the entry stays where it was and the
// trash holds nothing of it.
APIRET MoveToTrash(int directory, const char* name, const Identity& expected);
