// Deleting files and directories. Internal to the Linux host.
#pragma once

#include "platform/linux/entries/attribute_changes.h"
#include "platform/linux/position/names.h"
#include "platform/services.h"

// Deletes the file `location` for good, or moves it into the trash when it
// is to stay `recoverable`. `moot` holds the attribute change pending for
// that file, which the deletion makes moot.
APIRET DeleteFile(const Location& location, MootChange& moot, bool recoverable);

// Removes the directory `dir`.
APIRET DeleteDirectory(const char* dir);
