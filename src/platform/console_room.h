// What each host's console room provides: the keyboard and the screen of the
// process's own console or terminal, behind the keyboard and screen services
// (console_services.cpp). Every call but CheckConsoleHandle needs it to have
// passed.
#pragma once

#include "platform/services.h"

// Whether `handle` is the process's own keyboard or screen, and the console is there.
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
// Scrolls the rectangle up by `lines`, freeing lines filled with `cell`, a character and its attribute.
APIRET ScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, const BYTE* cell);
// Reads `wanted` cells from the position into `cells`, two bytes each: the
// character in the console's code page and its attribute. `length` counts the bytes read.
APIRET ReadCells(char* cells, USHORT wanted, USHORT row, USHORT column, USHORT& length);
