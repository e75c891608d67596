// The keyboard and screen services, the same door on every host: each checks
// its arguments as its contract says, then the host's console room does the
// work. They change no file, so no pending change waits for them.
#include "platform/console_room.h"
#include "platform/service_checks.h"
#include "platform/services.h"

// The argument check comes first, so its error wins whatever the handle is, and info is
// dereferenced only after it has passed. The handle check has to come before the console room's
// call, which relies on it.
APIRET KbdGetStatus(KBDINFO* info, USHORT keyboard) {
  if (const APIRET code = CheckKbdGetStatus(info); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(keyboard); code != NO_ERROR) {
    return code;
  }
  return GetKeyboardMode(*info);
}

APIRET KbdSetStatus(KBDINFO* info, USHORT keyboard) {
  if (const APIRET code = CheckKbdSetStatus(info); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(keyboard); code != NO_ERROR) {
    return code;
  }
  // Only the mask travels on; no other field of info reaches the console room.
  return SetKeyboardMode(info->fsMask);
}

APIRET KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT keyboard) {
  if (const APIRET code = CheckKbdCharIn(key, wait); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(keyboard); code != NO_ERROR) {
    return code;
  }
  // wait is judged by the check alone and not handed on: the room's read waits for a key.
  return ReadKey(*key);
}

APIRET VioGetMode(VIOMODEINFO* mode, USHORT screen) {
  if (const APIRET code = CheckVioGetMode(mode); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(screen); code != NO_ERROR) {
    return code;
  }
  return GetScreenMode(*mode);
}

APIRET VioGetCurPos(USHORT* row, USHORT* column, USHORT screen) {
  if (const APIRET code = CheckVioGetCurPos(row, column); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(screen); code != NO_ERROR) {
    return code;
  }
  return GetCursorPosition(*row, *column);
}

// With no pointer to check, only the handle is tested here; row and column go to the console room
// as given.
APIRET VioSetCurPos(USHORT row, USHORT column, USHORT screen) {
  if (const APIRET code = CheckConsoleHandle(screen); code != NO_ERROR) {
    return code;
  }
  return SetCursorPosition(row, column);
}

APIRET VioWrtCharStrAtt(const char* text, USHORT count, USHORT row, USHORT column, const BYTE* attribute,
                        USHORT screen) {
  if (const APIRET code = CheckVioWrtCharStrAtt(text, count, attribute); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(screen); code != NO_ERROR) {
    return code;
  }
  // One attribute byte serves the whole string.
  return WriteCells(text, count, row, column, *attribute);
}

APIRET VioScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, const BYTE* cell,
                   USHORT screen) {
  if (const APIRET code = CheckVioScrollUp(cell); code != NO_ERROR) {
    return code;
  }
  if (const APIRET code = CheckConsoleHandle(screen); code != NO_ERROR) {
    return code;
  }
  return ScrollUp(top, left, bottom, right, lines, cell);
}

// Each cell gives two bytes: its character in the console's code page and its attribute.
APIRET VioReadCellStr(char* cells, USHORT* length, USHORT row, USHORT column, USHORT screen) {
  // Null cells are accepted with a length of 0, since nothing would be stored.
  if (length == nullptr || (cells == nullptr && *length > 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  // The caller counts bytes and the room counts cells, so an odd byte is dropped: a length of 5
  // asks for 2 cells. This must be read before the next line clears the length, which makes a
  // failed handle check report 0 bytes.
  const USHORT wanted = *length / 2;
  *length = 0;
  if (const APIRET code = CheckConsoleHandle(screen); code != NO_ERROR) {
    return code;
  }
  return ReadCells(cells, wanted, row, column, *length);
}
