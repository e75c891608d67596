// The process's handles: writes and types. Internal to the Windows host.
#pragma once

#include "platform/services.h"

// Writes all `length` bytes of `buffer` to `file`, as DosWrite does.
APIRET WriteToHandle(HFILE file, const void* buffer, ULONG length, ULONG* written);

// The type of `file`, as DosQueryHType gives it.
APIRET TypeOfHandle(HFILE file, ULONG* type, ULONG* attributes);
