// What each host's search room provides: the directory searches, behind the
// search services (search_services.cpp).
#pragma once

#include "platform/services.h"

// Opens a search of `fileSpec` for entries that `attribute` admits and takes
// its first step into `entry`; `handle` is given the search unless it found
// nothing. A failed first step still gives the handle: the search goes on past it.
APIRET OpenSearch(const char* fileSpec, ULONG attribute, FILEFINDBUF3& entry, HDIR& handle);

bool SearchIsOpen(HDIR dir);

// The next step of the open search `dir`.
APIRET StepSearch(HDIR dir, FILEFINDBUF3& entry);

// Ends the search `dir`; false when none is open under it.
bool CloseSearch(HDIR dir);
