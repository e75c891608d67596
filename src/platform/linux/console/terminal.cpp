// The controlling terminal: its device, its mode and the input kept back.
//
// Assumes Linux, termios and one thread, and that nothing else sets the
// actions of the signals that end, stop or continue the process while the mode
// is changed: its handlers stand in for them then.
#include "platform/linux/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace terminal {
namespace {

// Those whose default action ends the process, but SIGKILL, which cannot be
// caught. The real-time signals end it too; their range is known at run time.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
// Those whose default action stops the process, but SIGSTOP, which cannot be caught.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr auto kCursorReplyWait = std::chrono::milliseconds(500);
constexpr unsigned char kEscape = 0x1B;
constexpr int kLargestReportedNumber = 65535;
// Far more than keys typed during a wait for the cursor report.
constexpr std::size_t kPendingInputRoom = 4096;

int terminalFd = -1;
bool openAttempted = false;
bool modeChanged = false;
termios unchangedMode{};
termios modeSet{};  // what SetMode last put the terminal in
sigset_t handledSignals;
struct sigaction previousActions[NSIG];
// Bytes read from the device but not yet taken as keys, oldest first. The room
// is fixed, so that nothing is allocated for it (nor before main).
unsigned char pendingInput[kPendingInputRoom];
std::size_t pendingCount = 0;

unsigned char* PendingEnd() { return pendingInput + pendingCount; }

// Takes the bytes from `from` up to `to` out of the pending input.
void ErasePending(unsigned char* from, const unsigned char* to) {
  std::memmove(from, to, static_cast<std::size_t>(PendingEnd() - to));
  pendingCount -= static_cast<std::size_t>(to - from);
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_line == b.c_line && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Handlers touch the mode only in the foreground: from the background it
// belongs to another job, and setting it would stop the process.
void PutModeInPlace(const termios& mode) {
  if (IsForeground()) {
    tcsetattr(terminalFd, TCSANOW, &mode);
  }
}

// A fault recurs when its instruction runs again, and so reaches the previous
// action with its own address, which the stack-overflow handler looks at;
// raising it anew would lose that.
bool RecursOnReturn(int signal, const siginfo_t& info) {
  const bool sent = info.si_code <= 0;
  return !sent && (signal == SIGILL || signal == SIGFPE || signal == SIGSEGV || signal == SIGBUS);
}

// The signal takes the action that the handler replaced, right here: it ends
// or stops the process, runs the previous handler, or does nothing (SIGCONT).
void TakePreviousAction(int signal) {
  struct sigaction handler {};
  sigaction(signal, &previousActions[signal], &handler);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  sigaction(signal, &handler, nullptr);
}

// Runs as a signal handler: async-signal-safe calls only. The other handled
// signals wait until it returns.
void HandleSignal(int signal, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  if (signal != SIGCONT) {
    PutModeInPlace(unchangedMode);
  }
  if (RecursOnReturn(signal, *info)) {
    sigaction(signal, &previousActions[signal], nullptr);
  } else {
    TakePreviousAction(signal);
    // The process goes on: continued after a stop, or not stopped at all (the
    // system drops stops for an orphaned process group), or a previous
    // handler returned.
    PutModeInPlace(modeSet);
  }
  errno = savedErrno;
}

sigset_t HandledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kEndingSignals) {
    sigaddset(&signals, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&signals, signal);
  }
  for (const int signal : kStoppingSignals) {
    sigaddset(&signals, signal);
  }
  sigaddset(&signals, SIGCONT);
  return signals;
}

void InstallHandlers() {
  handledSignals = HandledSignals();
  struct sigaction handler {};
  handler.sa_sigaction = HandleSignal;
  // On the alternate stack where there is one, as a fault may be the stack
  // running out; a call that a stop interrupted carries on.
  handler.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  handler.sa_mask = handledSignals;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&handledSignals, signal) == 1) {
      sigaction(signal, nullptr, &previousActions[signal]);
      // A signal that the process ignores (nohup) stays ignored.
      if (previousActions[signal].sa_handler != SIG_IGN) {
        sigaction(signal, &handler, nullptr);
      }
    }
  }
}

void RestorePreviousHandlers() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&handledSignals, signal) == 1) {
      sigaction(signal, &previousActions[signal], nullptr);
    }
  }
}

// So that a handler never finds it half written.
void RememberModeSet(const termios& mode) {
  sigset_t previousMask;
  sigprocmask(SIG_BLOCK, &handledSignals, &previousMask);
  modeSet = mode;
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

// Reads one byte onto the end of the pending input. One at a time, so that
// what the process does not take stays with the terminal for the next reader;
// none while the room is full.
bool ReceiveInput(int timeoutMs) {
  if (pendingCount == kPendingInputRoom) {
    return false;
  }
  pollfd device{terminalFd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&device, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    return false;
  }
  unsigned char byte = 0;
  ssize_t received = 0;
  do {
    received = read(terminalFd, &byte, 1);
  } while (received < 0 && errno == EINTR);
  if (received != 1) {
    return false;
  }
  pendingInput[pendingCount++] = byte;
  return true;
}

bool Skip(unsigned char*& at, const unsigned char* end, unsigned char expected) {
  if (at == end || *at != expected) {
    return false;
  }
  ++at;
  return true;
}

std::optional<int> ReadNumber(unsigned char*& at, const unsigned char* end) {
  const unsigned char* const start = at;
  int value = 0;
  for (; at != end && *at >= '0' && *at <= '9' && value <= kLargestReportedNumber; ++at) {
    value = value * 10 + (*at - '0');
  }
  if (at == start) {
    return std::nullopt;
  }
  return value;
}

// Takes the first complete report ESC [ row ; column R at or after `start`
// out of the pending input.
std::optional<CursorPosition> TakeCursorReport(std::size_t start) {
  unsigned char* const end = PendingEnd();
  for (unsigned char* escape = std::find(pendingInput + start, end, kEscape); escape != end;
       escape = std::find(escape + 1, end, kEscape)) {
    unsigned char* at = escape + 1;
    if (!Skip(at, end, '[')) {
      continue;
    }
    const std::optional<int> row = ReadNumber(at, end);
    if (!row || !Skip(at, end, ';')) {
      continue;
    }
    const std::optional<int> column = ReadNumber(at, end);
    if (column && Skip(at, end, 'R')) {
      ErasePending(escape, at);
      return CursorPosition{*row, *column};
    }
  }
  return std::nullopt;
}

}  // namespace

bool IsAvailable() {
  if (!openAttempted) {
    openAttempted = true;
    terminalFd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  }
  return terminalFd >= 0;
}

bool IsForeground() { return tcgetpgrp(terminalFd) == getpgrp(); }

bool GetMode(termios* mode) { return tcgetattr(terminalFd, mode) == 0; }

bool GetWindowSize(winsize* size) { return ioctl(terminalFd, TIOCGWINSZ, size) == 0; }

bool GetUnchangedMode(termios* mode) {
  if (modeChanged) {
    *mode = unchangedMode;
    return true;
  }
  return GetMode(mode);
}

bool SetMode(const termios& mode) {
  if (!modeChanged && !GetMode(&unchangedMode)) {
    return false;
  }
  const bool backToUnchanged = SameMode(mode, unchangedMode);
  if (backToUnchanged && !modeChanged) {
    return true;
  }
  if (!modeChanged) {
    modeSet = unchangedMode;
    // Before the change, so that no signal finds the terminal changed without them.
    InstallHandlers();
    modeChanged = true;
  }
  RememberModeSet(mode);
  const bool set = tcsetattr(terminalFd, TCSANOW, &mode) == 0;
  if (backToUnchanged) {
    RestorePreviousHandlers();
    modeChanged = false;
  }
  return set;
}

bool Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(terminalFd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<unsigned char> PeekInput(int timeoutMs) {
  if (pendingCount == 0 && !ReceiveInput(timeoutMs)) {
    return std::nullopt;
  }
  return pendingInput[0];
}

void DropInput() { ErasePending(pendingInput, pendingInput + 1); }

std::optional<CursorPosition> QueryCursorPosition() {
  // Input kept from before the question cannot hold its reply.
  const std::size_t replyStart = pendingCount;
  if (!Write("\x1b[6n")) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + kCursorReplyWait;
  for (;;) {
    if (const std::optional<CursorPosition> position = TakeCursorReport(replyStart)) {
      return position;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !ReceiveInput(static_cast<int>(left))) {
      return std::nullopt;
    }
  }
}

}  // namespace terminal
