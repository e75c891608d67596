// Deleting files and directories. Internal to the Windows host.
#pragma once

#include "platform/win32/entries/attribute_changes.h"
#include "platform/win32/position/position.h"

// Deletes the file `location` for good, or moves it into the Recycle Bin when
// it is to stay `recoverable`. `moot` holds the attribute change pending for
// that file, which the deletion makes moot.
APIRET DeleteNamedFile(Location& location, MootChange& moot, bool recoverable);

// Removes the directory `path`.
APIRET DeleteDirectory(const char* path);
