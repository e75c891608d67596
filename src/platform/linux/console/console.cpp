// Keyboard and screen services on the controlling terminal.
//
// Assumes Linux, termios, an xterm-compatible terminal (ECMA-48 cursor, scroll
// and colour sequences, cursor position reports, DEC cursor save and restore)
// and one thread.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/console_room.h"
#include "platform/linux/console/terminal.h"
#include "platform/out_of_memory.h"
#include "platform/services.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kEnter = 0x0D;
constexpr unsigned char kBackspace = 0x08;
// The keys of an escape sequence arrive together; a lone ESC has nothing after it.
constexpr int kSequenceByteWaitMs = 50;

constexpr UCHAR kCursorKey = 0xE0;    // chChar of an extended cursor or editing key
constexpr UCHAR kFunctionKey = 0x00;  // chChar of an extended function key

constexpr BYTE kDefaultAttribute = 0x07;
constexpr UCHAR kColourTextMode = 0x01;
constexpr UCHAR kSixteenColours = 4;

constexpr std::string_view kSaveCursor = "\0337";     // ESC 7
constexpr std::string_view kRestoreCursor = "\0338";  // ESC 8
constexpr std::string_view kDefaultRendition = "\x1b[0m";

struct Key {
  UCHAR chChar;
  UCHAR chScan;
};

constexpr Key kUnknownKey{kFunctionKey, 0};

// xterm's modifier codes: 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8.
constexpr int kLeastModifier = 2;
constexpr int kGreatestModifier = 16;

USHORT MaskOf(const termios& mode) {
  const USHORT echo = (mode.c_lflag & ECHO) ? KEYBOARD_ECHO_ON : KEYBOARD_ECHO_OFF;
  const USHORT input = (mode.c_lflag & ICANON) ? KEYBOARD_ASCII_MODE : KEYBOARD_BINARY_MODE;
  return echo | input;
}

termios WithKeyboardMask(termios mode, USHORT mask) {
  if (mask & KEYBOARD_ECHO_OFF) {
    mode.c_lflag &= ~ECHO;
  } else if (mask & KEYBOARD_ECHO_ON) {
    mode.c_lflag |= ECHO;
  }
  if (mask & KEYBOARD_BINARY_MODE) {
    // Each byte as soon as it is typed; ISIG stays, so Ctrl+C still interrupts.
    mode.c_lflag &= ~ICANON;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
  } else if (mask & KEYBOARD_ASCII_MODE) {
    mode.c_lflag |= ICANON;
  }
  return mode;
}

// The letter forms: CSI A, CSI 1;5A (with modifiers) and SS3 A.
Key KeyForFinalLetter(unsigned char final) {
  switch (final) {
    case 'A':
      return {kCursorKey, 0x48};  // Up
    case 'B':
      return {kCursorKey, 0x50};  // Down
    case 'C':
      return {kCursorKey, 0x4D};  // Right
    case 'D':
      return {kCursorKey, 0x4B};  // Left
    case 'H':
      return {kCursorKey, 0x47};  // Home
    case 'F':
      return {kCursorKey, 0x4F};  // End
    case 'P':
      return {kFunctionKey, 0x3B};  // F1
    case 'Q':
      return {kFunctionKey, 0x3C};  // F2
    case 'R':
      return {kFunctionKey, 0x3D};  // F3
    case 'S':
      return {kFunctionKey, 0x3E};  // F4
    default:
      return kUnknownKey;
  }
}

// The numbered forms CSI n ~, with or without modifiers.
Key KeyForNumber(int number) {
  switch (number) {
    case 1:
    case 7:
      return {kCursorKey, 0x47};  // Home
    case 2:
      return {kCursorKey, 0x52};  // Insert
    case 3:
      return {kCursorKey, 0x53};  // Delete
    case 4:
    case 8:
      return {kCursorKey, 0x4F};  // End
    case 5:
      return {kCursorKey, 0x49};  // PgUp
    case 6:
      return {kCursorKey, 0x51};  // PgDn
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return {kFunctionKey, static_cast<UCHAR>(0x3B + number - 11)};  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return {kFunctionKey, static_cast<UCHAR>(0x40 + number - 17)};  // F6-F10
    case 23:
      return {kFunctionKey, 0x85};  // F11
    case 24:
      return {kFunctionKey, 0x86};  // F12
    default:
      return kUnknownKey;
  }
}

Key KeyForControlSequence(std::string_view parameters, unsigned char final) {
  if (final == '~') {
    int number = 0;
    std::from_chars(parameters.data(), parameters.data() + parameters.size(), number);
    return KeyForNumber(number);
  }
  if (parameters.empty()) {
    return KeyForFinalLetter(final);
  }
  // With modifiers, "1;" and the modifier code. Other parameters make no key:
  // a late cursor report ESC [ 12 ; 40 R or ESC [ 1 ; 1 R is no F3.
  constexpr std::string_view kModified = "1;";
  if (parameters.starts_with(kModified)) {
    const std::string_view code = parameters.substr(kModified.size());
    int modifier = 0;
    const auto [last, error] = std::from_chars(code.data(), code.data() + code.size(), modifier);
    if (error == std::errc() && last == code.data() + code.size() && modifier >= kLeastModifier &&
        modifier <= kGreatestModifier) {
      return KeyForFinalLetter(final);
    }
  }
  return kUnknownKey;
}

// The next byte of an escape sequence, when one follows at once. A control
// byte ends the sequence and stays pending as a key of its own.
std::optional<unsigned char> PeekSequenceByte() {
  const std::optional<unsigned char> next = terminal::PeekInput(kSequenceByteWaitMs);
  if (!next || *next < 0x20 || *next > 0x7E) {
    return std::nullopt;
  }
  return next;
}

// After ESC [: parameter and intermediate bytes up to the final byte.
Key ReadControlSequence() {
  std::string parameters;
  for (;;) {
    const std::optional<unsigned char> next = PeekSequenceByte();
    if (!next) {
      return kUnknownKey;
    }
    terminal::DropInput();
    if (*next >= 0x40) {
      return KeyForControlSequence(parameters, *next);
    }
    parameters += static_cast<char>(*next);
  }
}

// After ESC O: one final byte.
Key ReadSingleShiftSequence() {
  const std::optional<unsigned char> final = PeekSequenceByte();
  if (!final) {
    return kUnknownKey;
  }
  terminal::DropInput();
  return KeyForFinalLetter(*final);
}

Key ReadEscapeSequence() {
  const std::optional<unsigned char> introducer = PeekSequenceByte();
  if (!introducer) {
    return {kEscape, 0};
  }
  terminal::DropInput();
  if (*introducer == '[') {
    return ReadControlSequence();
  }
  if (*introducer == 'O') {
    return ReadSingleShiftSequence();
  }
  return kUnknownKey;  // ESC with a character: a key pressed with Alt
}

Key TranslateKey(unsigned char first, cc_t erase) {
  if (first == '\r' || first == '\n') {
    return {kEnter, 0};
  }
  if (erase != _POSIX_VDISABLE && first == erase) {
    return {kBackspace, 0};
  }
  if (first == kEscape) {
    return ReadEscapeSequence();
  }
  return {first, 0};
}

std::string CursorTo(USHORT row, USHORT column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// Bit 7 (blink) is not shown.
std::string Rendition(BYTE attribute) {
  if ((attribute & 0x7F) == kDefaultAttribute) {
    return std::string(kDefaultRendition);
  }
  // PC order: black, blue, green, cyan, red, magenta, brown, white.
  constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int foreground = ((attribute & 0x08) ? 90 : 30) + kTerminalColour[attribute & 0x07];
  const int background = 40 + kTerminalColour[(attribute >> 4) & 0x07];
  return "\x1b[0;" + std::to_string(foreground) + ";" + std::to_string(background) + "m";
}

bool IsPrintableAscii(char character) { return character >= 0x20 && character <= 0x7E; }

}  // namespace

APIRET CheckConsoleHandle(USHORT handle) {
  if (handle != 0) {
    return ERROR_INVALID_HANDLE;
  }
  return terminal::IsAvailable() ? NO_ERROR : ERROR_NOT_READY;
}

APIRET GetKeyboardMode(KBDINFO& info) {
  termios mode;
  if (!terminal::GetMode(&mode)) {
    return ERROR_READ_FAULT;
  }
  info = KBDINFO{};
  info.cb = sizeof(KBDINFO);
  info.fsMask = MaskOf(mode);
  return NO_ERROR;
}

APIRET SetKeyboardMode(USHORT mask) {
  termios current;
  termios unchanged;
  if (!terminal::GetMode(&current) || !terminal::GetUnchangedMode(&unchanged)) {
    return ERROR_READ_FAULT;
  }
  // The mask that was read before brings back the whole mode, not only its echo and input bits.
  const termios wanted = mask == MaskOf(unchanged) ? unchanged : WithKeyboardMask(current, mask);
  return terminal::SetMode(wanted) ? NO_ERROR : ERROR_WRITE_FAULT;
}

APIRET ReadKey(KBDKEYINFO& key) {
  return AnsweringOutOfMemory([&key] {
    termios mode;
    const std::optional<unsigned char> first = terminal::PeekInput(terminal::kWaitForever);
    if (!first || !terminal::GetMode(&mode)) {
      return ERROR_READ_FAULT;
    }
    terminal::DropInput();
    const Key typed = TranslateKey(*first, mode.c_cc[VERASE]);
    key = KBDKEYINFO{};
    key.chChar = typed.chChar;
    key.chScan = typed.chScan;
    return NO_ERROR;
  });
}

APIRET GetScreenMode(VIOMODEINFO& mode) {
  winsize size{};
  if (!terminal::GetWindowSize(&size) || size.ws_col == 0 || size.ws_row == 0) {
    return ERROR_READ_FAULT;
  }
  mode = VIOMODEINFO{};
  mode.cb = sizeof(VIOMODEINFO);
  mode.fbType = kColourTextMode;
  mode.color = kSixteenColours;
  mode.col = size.ws_col;
  mode.row = size.ws_row;
  return NO_ERROR;
}

APIRET GetCursorPosition(USHORT& row, USHORT& column) {
  // From the background, changing the mode would stop the process (SIGTTOU).
  termios found;
  if (!terminal::IsForeground() || !terminal::GetMode(&found)) {
    return ERROR_NOT_READY;
  }
  // Without echo and line editing, so the reply is neither shown nor held back.
  std::optional<terminal::CursorPosition> position;
  if (terminal::SetMode(WithKeyboardMask(found, KEYBOARD_ECHO_OFF | KEYBOARD_BINARY_MODE))) {
    position = terminal::QueryCursorPosition();
  }
  terminal::SetMode(found);
  if (!position) {
    return ERROR_READ_FAULT;
  }
  row = static_cast<USHORT>(position->row > 0 ? position->row - 1 : 0);
  column = static_cast<USHORT>(position->column > 0 ? position->column - 1 : 0);
  return NO_ERROR;
}

APIRET SetCursorPosition(USHORT row, USHORT column) {
  return AnsweringOutOfMemory(
      [row, column] { return terminal::Write(CursorTo(row, column)) ? NO_ERROR : ERROR_WRITE_FAULT; });
}

APIRET WriteCells(const char* text, USHORT count, USHORT row, USHORT column, BYTE attribute) {
  return AnsweringOutOfMemory([=] {
    std::string output(kSaveCursor);
    output += CursorTo(row, column);
    output += Rendition(attribute);
    for (const char character : std::string_view(text, count)) {
      // The terminal would act on control codes and read bytes from 0x80 up in its own encoding.
      output += IsPrintableAscii(character) ? character : '?';
    }
    output += kDefaultRendition;
    output += kRestoreCursor;
    return terminal::Write(output) ? NO_ERROR : ERROR_WRITE_FAULT;
  });
}

// A terminal scrolls whole lines of its window, and the callers scroll the
// whole window, so the rectangle is not looked at. The freed lines are blank,
// in the cell's attribute.
APIRET ScrollUp(USHORT /*top*/, USHORT /*left*/, USHORT /*bottom*/, USHORT /*right*/, USHORT lines, const BYTE* cell) {
  if (lines == 0) {
    return NO_ERROR;  // CSI 0 S would scroll one line
  }
  return AnsweringOutOfMemory([lines, cell] {
    std::string output = Rendition(cell[1]);
    output += "\x1b[" + std::to_string(lines) + "S";
    output += kDefaultRendition;
    return terminal::Write(output) ? NO_ERROR : ERROR_WRITE_FAULT;
  });
}

// A terminal's cells cannot be read back.
APIRET ReadCells(char* /*cells*/, USHORT /*wanted*/, USHORT /*row*/, USHORT /*column*/, USHORT& /*length*/) {
  return ERROR_READ_FAULT;
}
