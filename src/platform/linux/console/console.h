// The keyboard and the screen, on the controlling terminal. Internal to the
// Linux host. Every call but CheckConsoleHandle needs it to have passed.
#pragma once

#include "platform/services.h"

// Whether `handle` is the process's own keyboard or screen, and the terminal is there.
APIRET CheckConsoleHandle(USHORT handle);

APIRET GetKeyboardMode(KBDINFO& info);
// Sets the echo and input bits of `mask`; the mask read before brings back the whole mode.
APIRET SetKeyboardMode(USHORT mask);
// Waits for the next key.
APIRET ReadKey(KBDKEYINFO& key);

APIRET GetScreenMode(VIOMODEINFO& mode);
APIRET GetCursorPosition(USHORT& row, USHORT& column);
APIRET SetCursorPosition(USHORT row, USHORT column);
// Writes `count` characters of `text` at the position, in `attribute`; the cursor stays.
APIRET WriteCells(const char* text, USHORT count, USHORT row, USHORT column, BYTE attribute);
// Scrolls the whole window up by `lines`, freeing blank lines in the attribute of `cell`.
APIRET ScrollWindowUp(USHORT lines, const BYTE* cell);
