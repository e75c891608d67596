// What the directory searches of the Windows host tell the other services.
// Internal to the Windows host.
#pragma once

#include <string_view>

#include "platform/services.h"
#include "platform/win32/position/nt_files.h"

// Opens a search of `fileSpec` for entries that `attribute` admits and takes
// its first step into `entry`; `handle` is given the search unless it found
// nothing. A failed first step still gives the handle: the search goes on past it.
APIRET OpenSearch(const char* fileSpec, ULONG attribute, FILEFINDBUF3& entry, HDIR& handle);

bool SearchIsOpen(HDIR dir);

// The next step of the open search `dir`.
APIRET StepSearch(HDIR dir, FILEFINDBUF3& entry);

// Ends the search `dir`; false when none is open under it.
bool CloseSearch(HDIR dir);

// Whether a search would still deliver the entry `name` of the directory
// `directory`, which has the Windows attributes `attributes` now. Only the
// entry that the last step of a search delivered is judged, by what that
// search admits; any other is taken as it is.
bool WouldStillDeliver(const Identity& directory, std::wstring_view name, DWORD attributes);
