// The undelete store of the Windows host: the Recycle Bin, into which
// DosDelete moves files while the environment turns it on. Internal to the
// Windows host.
#pragma once

#include <string_view>

#include "platform/win32/position/nt_files.h"

// Whether the store is on: the environment holds a non-empty DELDIR.
bool RecycleBinIsOn();

// Whether the open entry `entry` lies below its volume's \$Recycle.Bin, in
// any user's bin: while the store is on, nothing there is stored or removed.
bool LiesInRecycleBin(HANDLE entry);

// Moves the open file `file`, the entry `name` of `directory` whose identity
// is `expected`, into the Recycle Bin of its own volume, with its index record.
// When it fails, the file stays where it was and the bin lists nothing of it.
APIRET MoveToRecycleBin(HANDLE directory, std::wstring_view name, HANDLE file, const Identity& expected);
