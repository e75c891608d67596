// What the directory searches of the Windows host tell the other services.
// Internal to the Windows host.
#pragma once

#include <string_view>

#include "platform/search_room.h"
#include "platform/services.h"
#include "platform/win32/position/nt_files.h"

// Whether a search would still deliver the entry `name` of the directory
// `directory`, which has the Windows attributes `attributes` now. Only the
// entry that the last step of a search delivered is judged, by what that
// search admits; any other is taken as it is.
bool WouldStillDeliver(const Identity& directory, std::wstring_view name, DWORD attributes);
