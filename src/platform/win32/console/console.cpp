// Keyboard and screen services on the Windows console.
//
// Assumes Windows and one thread besides the console's control handler. The
// keyboard is CONIN$ and the screen is CONOUT$, the active screen buffer,
// opened on first use and never through the standard handles; rows and
// columns are the buffer's. The buffer's cell attribute has the same layout
// as the services' attribute byte. While the keyboard's mode is changed, a
// control handler puts it back before Ctrl+C, Ctrl+Break or closing the
// console ends the process.
#include <algorithm>

#include "platform/console_room.h"
#include "platform/win32/windows_api.h"

namespace {

constexpr UCHAR kCursorKey = 0xE0;          // chChar of an extended key of the cursor block
constexpr UCHAR kFunctionKey = 0x00;        // chChar of another extended key
constexpr UCHAR kUnmappedCharacter = 0xFF;  // a character the console's code page cannot give in one byte
constexpr UCHAR kColourTextMode = 0x01;
constexpr UCHAR kSixteenColours = 4;

HANDLE keyboard = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;
bool openAttempted = false;
bool modeChanged = false;
DWORD unchangedMode = 0;
KEY_EVENT_RECORD repeatedKey;  // the key of a held-down event, while repeats remain
WORD repeatsLeft = 0;

HANDLE OpenDevice(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Runs on a thread of its own when the console signals the process, and ends
// it as the system would, with the status of an interruption.
BOOL WINAPI RestoreModeBeforeEnd(DWORD /*event*/) {
  SetConsoleMode(keyboard, unchangedMode);
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

USHORT MaskOf(DWORD mode) {
  const USHORT echo = (mode & ENABLE_ECHO_INPUT) != 0 ? KEYBOARD_ECHO_ON : KEYBOARD_ECHO_OFF;
  const USHORT input = (mode & ENABLE_LINE_INPUT) != 0 ? KEYBOARD_ASCII_MODE : KEYBOARD_BINARY_MODE;
  return echo | input;
}

DWORD WithKeyboardMask(DWORD mode, USHORT mask) {
  if ((mask & KEYBOARD_ECHO_OFF) != 0) {
    mode &= ~DWORD{ENABLE_ECHO_INPUT};
  } else if ((mask & KEYBOARD_ECHO_ON) != 0) {
    mode |= ENABLE_ECHO_INPUT;
  }
  // Ctrl+C stays with the system (ENABLE_PROCESSED_INPUT is left alone), so it still interrupts.
  if ((mask & KEYBOARD_BINARY_MODE) != 0) {
    mode &= ~DWORD{ENABLE_LINE_INPUT};
  } else if ((mask & KEYBOARD_ASCII_MODE) != 0) {
    mode |= ENABLE_LINE_INPUT;
  }
  return mode;
}

bool SetMode(DWORD mode) {
  if (!modeChanged) {
    if (mode == unchangedMode) {
      return true;
    }
    // Before the change, so that no signal finds the keyboard changed without it.
    SetConsoleCtrlHandler(RestoreModeBeforeEnd, TRUE);
    modeChanged = true;
  }
  const bool set = SetConsoleMode(keyboard, mode) != 0;
  if (mode == unchangedMode) {
    SetConsoleCtrlHandler(RestoreModeBeforeEnd, FALSE);
    modeChanged = false;
  }
  return set;
}

bool IsModifierKey(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

UCHAR CharacterCode(wchar_t character) {
  if (character < 0x80) {
    return static_cast<UCHAR>(character);
  }
  char byte = 0;
  BOOL defaulted = FALSE;
  const int length =
      WideCharToMultiByte(GetConsoleCP(), WC_NO_BEST_FIT_CHARS, &character, 1, &byte, 1, nullptr, &defaulted);
  const auto code = static_cast<UCHAR>(byte);
  // 0x00 and 0xE0 would read as the first half of an extended key.
  return length == 1 && defaulted == 0 && code != kFunctionKey && code != kCursorKey ? code : kUnmappedCharacter;
}

KBDKEYINFO Translate(const KEY_EVENT_RECORD& key) {
  KBDKEYINFO info{};
  info.chScan = static_cast<UCHAR>(key.wVirtualScanCode);
  if (key.uChar.UnicodeChar == 0) {
    info.chChar = (key.dwControlKeyState & ENHANCED_KEY) != 0 ? kCursorKey : kFunctionKey;
  } else {
    info.chChar = CharacterCode(key.uChar.UnicodeChar);
  }
  return info;
}

// Waits for the next key pressed, passing over releases, lone modifier keys and other events.
bool ReadKeyEvent(KEY_EVENT_RECORD& key) {
  if (repeatsLeft > 0) {
    --repeatsLeft;
    key = repeatedKey;
    return true;
  }
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (ReadConsoleInputW(keyboard, &record, 1, &read) == 0) {
      return false;
    }
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
        !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
      key = record.Event.KeyEvent;
      repeatedKey = key;
      repeatsLeft = key.wRepeatCount > 1 ? static_cast<WORD>(key.wRepeatCount - 1) : 0;
      return true;
    }
  }
}

bool ScreenInfo(CONSOLE_SCREEN_BUFFER_INFO& info) { return GetConsoleScreenBufferInfo(screen, &info) != 0; }

COORD At(USHORT row, USHORT column) { return {static_cast<SHORT>(column), static_cast<SHORT>(row)}; }

wchar_t ScreenCharacter(char byte) {
  wchar_t character = L'?';
  MultiByteToWideChar(GetConsoleOutputCP(), 0, &byte, 1, &character, 1);
  return character;
}

char CellByte(wchar_t character) {
  char byte = '?';
  BOOL defaulted = FALSE;
  if (WideCharToMultiByte(GetConsoleOutputCP(), WC_NO_BEST_FIT_CHARS, &character, 1, &byte, 1, nullptr, &defaulted) !=
          1 ||
      defaulted != 0) {
    byte = '?';
  }
  return byte;
}

// The keyboard's mode now; while this process has not changed it, that is the mode to come back to.
bool ReadKeyboardMode(DWORD& mode) {
  if (GetConsoleMode(keyboard, &mode) == 0) {
    return false;
  }
  if (!modeChanged) {
    unchangedMode = mode;
  }
  return true;
}

}  // namespace

APIRET CheckConsoleHandle(USHORT handle) {
  if (handle != 0) {
    return ERROR_INVALID_HANDLE;
  }
  if (!openAttempted) {
    openAttempted = true;
    keyboard = OpenDevice(L"CONIN$");
    screen = OpenDevice(L"CONOUT$");
  }
  return keyboard != INVALID_HANDLE_VALUE && screen != INVALID_HANDLE_VALUE ? NO_ERROR : ERROR_NOT_READY;
}

APIRET GetKeyboardMode(KBDINFO& info) {
  DWORD mode = 0;
  if (!ReadKeyboardMode(mode)) {
    return ERROR_READ_FAULT;
  }
  info = KBDINFO{};
  info.cb = sizeof(KBDINFO);
  info.fsMask = MaskOf(mode);
  return NO_ERROR;
}

APIRET SetKeyboardMode(USHORT mask) {
  DWORD current = 0;
  if (!ReadKeyboardMode(current)) {
    return ERROR_READ_FAULT;
  }
  // The mask that was read before brings back the whole mode, not only its echo and input bits.
  const DWORD wanted = mask == MaskOf(unchangedMode) ? unchangedMode : WithKeyboardMask(current, mask);
  return SetMode(wanted) ? NO_ERROR : ERROR_WRITE_FAULT;
}

APIRET ReadKey(KBDKEYINFO& key) {
  KEY_EVENT_RECORD pressed;
  if (!ReadKeyEvent(pressed)) {
    return ERROR_READ_FAULT;
  }
  key = Translate(pressed);
  return NO_ERROR;
}

APIRET GetScreenMode(VIOMODEINFO& mode) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(info) || info.dwSize.X <= 0 || info.dwSize.Y <= 0) {
    return ERROR_READ_FAULT;
  }
  mode = VIOMODEINFO{};
  mode.cb = sizeof(VIOMODEINFO);
  mode.fbType = kColourTextMode;
  mode.color = kSixteenColours;
  mode.col = static_cast<USHORT>(info.dwSize.X);
  mode.row = static_cast<USHORT>(info.dwSize.Y);
  return NO_ERROR;
}

APIRET GetCursorPosition(USHORT& row, USHORT& column) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(info)) {
    return ERROR_READ_FAULT;
  }
  row = static_cast<USHORT>(info.dwCursorPosition.Y);
  column = static_cast<USHORT>(info.dwCursorPosition.X);
  return NO_ERROR;
}

APIRET SetCursorPosition(USHORT row, USHORT column) {
  return SetConsoleCursorPosition(screen, At(row, column)) != 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

// The bytes are the console's code page; each fills one cell, and none is interpreted.
APIRET WriteCells(const char* text, USHORT count, USHORT row, USHORT column, BYTE attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(info)) {
    return ERROR_WRITE_FAULT;
  }
  COORD at = At(row, column);
  for (USHORT i = 0; i < count; ++i) {
    const wchar_t character = ScreenCharacter(text[i]);
    DWORD written = 0;
    if (WriteConsoleOutputCharacterW(screen, &character, 1, at, &written) == 0 ||
        FillConsoleOutputAttribute(screen, attribute, 1, at, &written) == 0) {
      return ERROR_WRITE_FAULT;
    }
    if (++at.X == info.dwSize.X) {
      at.X = 0;
      if (++at.Y == info.dwSize.Y) {
        break;  // the run stops at the end of the screen
      }
    }
  }
  return NO_ERROR;
}

APIRET ScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, const BYTE* cell) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(info)) {
    return ERROR_READ_FAULT;
  }
  // The window's edges as far as the screen goes; 0xFFFF reaches the edge.
  const SHORT lastRow = static_cast<SHORT>(std::min<int>(bottom, info.dwSize.Y - 1));
  const SHORT lastColumn = static_cast<SHORT>(std::min<int>(right, info.dwSize.X - 1));
  if (lines == 0 || top > lastRow || left > lastColumn) {
    return NO_ERROR;
  }
  const SMALL_RECT window{static_cast<SHORT>(left), static_cast<SHORT>(top), lastColumn, lastRow};
  CHAR_INFO fill;
  fill.Char.UnicodeChar = ScreenCharacter(static_cast<char>(cell[0]));
  fill.Attributes = cell[1];
  const int height = lastRow - top + 1;
  if (lines >= height) {
    // Everything moves out: the whole window is filled.
    const auto width = static_cast<DWORD>(lastColumn - left) + 1;
    for (SHORT row = window.Top; row <= window.Bottom; ++row) {
      DWORD written = 0;
      const COORD start{window.Left, row};
      if (FillConsoleOutputCharacterW(screen, fill.Char.UnicodeChar, width, start, &written) == 0 ||
          FillConsoleOutputAttribute(screen, fill.Attributes, width, start, &written) == 0) {
        return ERROR_WRITE_FAULT;
      }
    }
    return NO_ERROR;
  }
  // The lines below the first `lines` move to the window's top; what they leave is filled.
  const SMALL_RECT moved{window.Left, static_cast<SHORT>(window.Top + lines), window.Right, window.Bottom};
  return ScrollConsoleScreenBufferW(screen, &moved, &window, COORD{window.Left, window.Top}, &fill) != 0
             ? NO_ERROR
             : ERROR_WRITE_FAULT;
}

APIRET ReadCells(char* cells, USHORT wanted, USHORT row, USHORT column, USHORT& length) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(info)) {
    return ERROR_READ_FAULT;
  }
  for (USHORT i = 0; i < wanted; ++i) {
    const int offset = column + i;
    const COORD at{static_cast<SHORT>(offset % info.dwSize.X), static_cast<SHORT>(row + offset / info.dwSize.X)};
    wchar_t character = 0;
    WORD attribute = 0;
    DWORD read = 0;
    if (at.Y >= info.dwSize.Y) {
      break;
    }
    if (ReadConsoleOutputCharacterW(screen, &character, 1, at, &read) == 0 || read != 1 ||
        ReadConsoleOutputAttribute(screen, &attribute, 1, at, &read) == 0 || read != 1) {
      return length > 0 ? NO_ERROR : ERROR_READ_FAULT;
    }
    cells[std::size_t{2} * i] = CellByte(character);
    cells[std::size_t{2} * i + 1] = static_cast<char>(attribute & 0xFF);
    length = static_cast<USHORT>(length + 2);
  }
  return NO_ERROR;
}
