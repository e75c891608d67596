// The controlling terminal, which is the process's keyboard and screen.
//
// Assumes Linux, termios and one thread. The terminal is opened once, on first
// use; standard input and output are never involved. Every call but
// IsAvailable needs IsAvailable to have returned true.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <optional>
#include <string_view>

namespace terminal {

constexpr int kWaitForever = -1;

struct CursorPosition {
  int row;     // 1-based, as the terminal reports it
  int column;  // 1-based
};

// False when the process has no controlling terminal.
bool IsAvailable();

// Whether the process may change the terminal's mode without being stopped.
bool IsForeground();

bool GetMode(termios* mode);

bool GetWindowSize(winsize* size);

// The mode the terminal had before this process changed it; the current mode
// while it is unchanged.
bool GetUnchangedMode(termios* mode);

// Puts the terminal in `mode`. While that differs from the unchanged mode,
// every signal that ends or stops the process puts the unchanged mode back
// before it takes its action, and when the process goes on in the foreground,
// after a stop, `mode` comes back. Signals that the process ignores stay ignored.
bool SetMode(const termios& mode);

// Writes all of `bytes`.
bool Write(std::string_view bytes);

// The next input byte, left in place for DropInput: bytes kept from earlier
// come first, then the device is read, waiting up to `timeoutMs`. Empty after
// the time-out or when the read fails. The bytes kept have a fixed room (4 KB);
// while it is full, the device is not read.
std::optional<unsigned char> PeekInput(int timeoutMs);

// Takes the byte that PeekInput returned.
void DropInput();

// Asks the terminal where the cursor is. Input that arrives around the reply is
// kept for PeekInput. Empty when no reply comes in time, or when the input
// before it fills the room for bytes kept. The terminal must be in
// non-canonical mode without echo.
std::optional<CursorPosition> QueryCursorPosition();

}  // namespace terminal
