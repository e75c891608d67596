// The keyboard services of the Linux host on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "console_steps.h"
#include "platform/linux/process/startup.h"
#include "platform/services.h"
#include "pseudo_terminal.h"

namespace {

// One row of a key table: the bytes the terminal sends for a key, and the report line that reading
// it must give.
struct TypedKey {
  std::string name;
  std::string typed;
  std::string expected;  // KeyText
};

// Starts a child that reads keys in echo-off binary mode, then types each key
// once the one before it has arrived.
void ExpectKeys(PseudoTerminal& terminal, const std::vector<TypedKey>& keys) {
  const int count = static_cast<int>(keys.size());
  terminal.Start(Session::kControllingTerminal, [count] {
    EnterKeyMode();
    Report("ready");
    ReportKeys(count);
  });
  // The child reports this after EnterKeyMode, so no key is typed while the terminal is still in
  // its starting mode. A failed ASSERT ends this helper, not the test that called it.
  ASSERT_EQ(terminal.NextReport(), "ready");
  // Waiting for each report keeps the bytes of two keys apart: a lone ESC followed at once by the
  // next row's bytes could be read as the start of a sequence.
  for (const TypedKey& key : keys) {
    terminal.Type(key.typed);
    EXPECT_EQ(terminal.NextReport(), key.expected) << key.name;
  }
}

// With ICRNL set the terminal would turn CR into LF. Both give 0D 00, so the carriage return row
// would pass without a CR ever having arrived.
termios WithoutCarriageReturnTranslation(termios mode) {
  mode.c_iflag &= ~ICRNL;  // so that CR arrives as CR
  return mode;
}

TEST(TerminalKeyboardTest, KeysArriveAsPcKeys) {
  PseudoTerminal terminal;
  terminal.SetMode(WithoutCarriageReturnTranslation(terminal.Mode()));
  // The erase character row types 0x7F and expects 08 00, which holds only while 0x7F is the
  // terminal's erase character.
  ASSERT_EQ(terminal.Mode().c_cc[VERASE], 0x7F);
  // Cursor and editing keys arrive as E0 and a scan code, function keys as 00 and a scan code, and
  // whatever is not recognised as 00 00. Modifiers do not change the result: ESC [1;5A is up, as
  // ESC [A is. Sequences ending in R are ambiguous, since a cursor report has the same form:
  // second numbers 2 and 16 are taken as F3 with modifiers, while 1 and 57 are not. The last row
  // shows that the unknown sequences before it left no bytes behind.
  ExpectKeys(terminal, {
                           {"carriage return", "\r", KeyText(0x0D, 0)},
                           {"line feed", "\n", KeyText(0x0D, 0)},
                           {"erase character", "\x7f", KeyText(0x08, 0)},
                           {"printable", "y", KeyText('y', 0)},
                           {"control character", "\x01", KeyText(0x01, 0)},
                           {"byte from 0x80 up", "\xe9", KeyText(0xE9, 0)},
                           {"up", "\x1b[A", KeyText(0xE0, 0x48)},
                           {"down", "\x1b[B", KeyText(0xE0, 0x50)},
                           {"right", "\x1b[C", KeyText(0xE0, 0x4D)},
                           {"left", "\x1b[D", KeyText(0xE0, 0x4B)},
                           {"up in application mode", "\x1bOA", KeyText(0xE0, 0x48)},
                           {"left in application mode", "\x1bOD", KeyText(0xE0, 0x4B)},
                           {"ctrl+up", "\x1b[1;5A", KeyText(0xE0, 0x48)},
                           {"home", "\x1b[H", KeyText(0xE0, 0x47)},
                           {"end", "\x1b[F", KeyText(0xE0, 0x4F)},
                           {"home in application mode", "\x1bOH", KeyText(0xE0, 0x47)},
                           {"home, numbered", "\x1b[1~", KeyText(0xE0, 0x47)},
                           {"end, numbered", "\x1b[4~", KeyText(0xE0, 0x4F)},
                           {"insert", "\x1b[2~", KeyText(0xE0, 0x52)},
                           {"delete", "\x1b[3~", KeyText(0xE0, 0x53)},
                           {"shift+delete", "\x1b[3;2~", KeyText(0xE0, 0x53)},
                           {"page up", "\x1b[5~", KeyText(0xE0, 0x49)},
                           {"page down", "\x1b[6~", KeyText(0xE0, 0x51)},
                           {"F1", "\x1bOP", KeyText(0x00, 0x3B)},
                           {"F2", "\x1bOQ", KeyText(0x00, 0x3C)},
                           {"F3", "\x1bOR", KeyText(0x00, 0x3D)},
                           {"F4", "\x1bOS", KeyText(0x00, 0x3E)},
                           {"shift+F3", "\x1b[1;2R", KeyText(0x00, 0x3D)},
                           {"F5", "\x1b[15~", KeyText(0x00, 0x3F)},
                           {"F6", "\x1b[17~", KeyText(0x00, 0x40)},
                           {"F7", "\x1b[18~", KeyText(0x00, 0x41)},
                           {"F8", "\x1b[19~", KeyText(0x00, 0x42)},
                           {"F9", "\x1b[20~", KeyText(0x00, 0x43)},
                           {"F10", "\x1b[21~", KeyText(0x00, 0x44)},
                           {"F11", "\x1b[23~", KeyText(0x00, 0x85)},
                           {"F12", "\x1b[24~", KeyText(0x00, 0x86)},
                           {"lone escape", "\x1b", KeyText(0x1B, 0)},
                           {"unknown sequence, consumed whole", "\x1b[99;7z", KeyText(0x00, 0)},
                           {"unknown numbered key", "\x1b[99~", KeyText(0x00, 0)},
                           {"a late cursor report", "\x1b[12;40R", KeyText(0x00, 0)},
                           {"a late cursor report of row 1", "\x1b[1;1R", KeyText(0x00, 0)},
                           {"a late cursor report of row 1, column 57", "\x1b[1;57R", KeyText(0x00, 0)},
                           {"ctrl+alt+shift+meta+F3", "\x1b[1;16R", KeyText(0x00, 0x3D)},
                           {"no modifier code", "\x1b[1;R", KeyText(0x00, 0)},
                           {"alt with a key", "\x1bx", KeyText(0x00, 0)},
                           {"key after the unknown ones", "z", KeyText('z', 0)},
                       });
}

// All keys lie in the input at once here, so the reader has to find each boundary from the bytes
// themselves and keep the rest for the next read.
TEST(TerminalKeyboardTest, KeysTypedTogetherAreSplitWhereTheirSequencesEnd) {
  PseudoTerminal terminal;
  terminal.Start(Session::kControllingTerminal, [] {
    EnterKeyMode();
    Report("ready");
    // The number of keys in the text typed below; the two must change together.
    ReportKeys(8);
  });
  ASSERT_EQ(terminal.NextReport(), "ready");
  // A control byte ends a sequence and is a key of its own.
  terminal.Type("\x1b[A\x1bOPx\x1b[3~\x1b\x1b[B\x1b[1\r");
  EXPECT_EQ(terminal.NextReport(), KeyText(0xE0, 0x48));
  EXPECT_EQ(terminal.NextReport(), KeyText(0x00, 0x3B));
  EXPECT_EQ(terminal.NextReport(), KeyText('x', 0));
  EXPECT_EQ(terminal.NextReport(), KeyText(0xE0, 0x53));
  // Two ESC bytes in a row: the first is a key of its own, the second begins the sequence for
  // down.
  EXPECT_EQ(terminal.NextReport(), KeyText(0x1B, 0));
  EXPECT_EQ(terminal.NextReport(), KeyText(0xE0, 0x50));
  // ESC [1 is cut short by the CR and counts as one unknown key. The CR after it is not swallowed,
  // and gives 0D 00 whether or not the terminal translates it to LF.
  EXPECT_EQ(terminal.NextReport(), KeyText(0x00, 0));
  EXPECT_EQ(terminal.NextReport(), KeyText(0x0D, 0));
}

TEST(TerminalKeyboardTest, TheTerminalsOwnEraseCharacterBecomesBackspace) {
  PseudoTerminal terminal;
  termios mode = terminal.Mode();
  // The second row is the telling one: 0x7F now arrives unchanged as 7F 00, so the reader must ask
  // the terminal for its erase character and not assume one.
  mode.c_cc[VERASE] = 0x08;
  terminal.SetMode(mode);
  ExpectKeys(terminal, {
                           {"erase character", "\x08", KeyText(0x08, 0)},
                           {"delete is no erase here", "\x7f", KeyText(0x7F, 0)},
                       });
}

// A terminal mode to start from, made by `adjust` from the mode of a new terminal, and the mask
// that the status query must give for it.
struct StartMode {
  std::string name;
  termios (*adjust)(termios);
  USHORT mask;
};

// The mode of the reads that a VMIN and VTIME recomputed from the mask would not bring back.
termios NonCanonicalWithTimedReads(termios mode) {
  mode.c_lflag &= ~ICANON;
  mode.c_cc[VMIN] = 0;
  // In tenths of a second: with VMIN at 0, a read gives up after 0.3 seconds without a byte.
  mode.c_cc[VTIME] = 3;
  return mode;
}

termios CanonicalWithoutEcho(termios mode) {
  // ICANON stays set, so the expected mask pairs echo off with ASCII mode.
  mode.c_lflag &= ~(ECHO | ECHOCTL);
  return mode;
}

termios Unchanged(termios mode) { return mode; }

// The mode in which a key is awaited, from the mode found.
termios KeyWaitMode(termios mode) {
  mode.c_lflag &= ~(ECHO | ICANON);  // ISIG stays
  // A read now blocks, without a time limit, until one byte is there.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

TEST(TerminalKeyboardTest, ModeChangesOnlyWhileAKeyIsAwaitedAndComesBackExactly) {
  const StartMode startModes[] = {
      {"canonical with echo", Unchanged, KEYBOARD_ECHO_ON | KEYBOARD_ASCII_MODE},
      {"non-canonical with echo and timed reads", NonCanonicalWithTimedReads, KEYBOARD_ECHO_ON | KEYBOARD_BINARY_MODE},
      {"canonical without echo", CanonicalWithoutEcho, KEYBOARD_ECHO_OFF | KEYBOARD_ASCII_MODE},
  };
  for (const StartMode& startMode : startModes) {
    SCOPED_TRACE(startMode.name);
    PseudoTerminal terminal;
    const termios start = startMode.adjust(terminal.Mode());
    terminal.SetMode(start);
    terminal.Start(Session::kControllingTerminal, [] {
      const USHORT mask = EnterKeyMode();
      // The mask from before the change travels as a decimal number, to be compared with the row's
      // mask in the parent.
      Report("mask " + std::to_string(mask));
      ReportKeys(1);
      LeaveKeyMode(mask);
      Report("left");
    });
    EXPECT_EQ(terminal.NextReport(), "mask " + std::to_string(startMode.mask));
    // The mask report follows EnterKeyMode and no key has been typed yet, so the child is still in
    // the key mode when the terminal is looked at.
    EXPECT_EQ(ModeDifferences(KeyWaitMode(start), terminal.Mode()), "");
    terminal.Type("k");
    EXPECT_EQ(terminal.NextReport(), KeyText('k', 0));
    EXPECT_EQ(terminal.NextReport(), "left");
    // Compared with the whole mode found at the start, VMIN and VTIME included, not just with the
    // flags that the mask can express.
    EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
  }
}

TEST(TerminalKeyboardTest, ModeComesBackAfterAFailedRead) {
  PseudoTerminal terminal;
  const termios start = terminal.Mode();
  // A background process group that ignores SIGTTIN and SIGTTOU may set the
  // mode, but its reads fail.
  terminal.Start(Session::kBackgroundGroup, [] {
    // By default these signals would stop the child when it reads from the background or changes
    // the mode there. It would then report nothing.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    const USHORT mask = EnterKeyMode();
    Report("ready");
    ReportKeys(1);
    LeaveKeyMode(mask);
    Report("left");
  });
  ASSERT_EQ(terminal.NextReport(), "ready");
  // Shows that the mode did change; otherwise the comparison at the end would prove nothing.
  EXPECT_EQ(terminal.Mode().c_lflag & (ECHO | ICANON), 0U);
  terminal.Type("k");  // wakes the wait, so that the read is tried
  EXPECT_EQ(terminal.NextReport(), "failed");
  EXPECT_EQ(terminal.NextReport(), "left");
  EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
}

// Names a signal for the trace of a failed test. Signals without an abbreviation, such as the
// real-time ones, are given by number.
std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// Starts a child that waits for a single key and does not call LeaveKeyMode. On return the key
// mode is on, so a signal sent next finds a changed mode to restore.
void StartKeyWait(PseudoTerminal& terminal, Session session) {
  terminal.Start(session, [] {
    EnterKeyMode();
    Report("ready");
    ReportKeys(1);
  });
  ASSERT_EQ(terminal.NextReport(), "ready");
}

// A signal for the waiting child. A typed one also depends on ISIG staying set in the key mode,
// because the terminal itself raises it; a sent one does not.
struct IncomingSignal {
  std::string name;
  int signal;
  std::string typed;  // how the terminal raises it, or "" to send it
};

TEST(TerminalKeyboardTest, SignalDuringTheWaitRestoresTheModeAndEndsByTheSignal) {
  std::vector<IncomingSignal> endings = {{"Ctrl+C", SIGINT, "\x03"}, {"Ctrl+\\", SIGQUIT, "\x1c"}};
  // Every signal whose default action ends the process, but SIGKILL.
  for (const int signal : {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                           SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN,  SIGRTMAX}) {
    endings.push_back({SignalName(signal), signal, ""});
  }
  // Each signal ends its child, so each gets a new terminal and a new child.
  for (const IncomingSignal& ending : endings) {
    SCOPED_TRACE(ending.name);
    PseudoTerminal terminal;
    const termios start = terminal.Mode();
    terminal.Start(Session::kControllingTerminal, [&ending] {
      // Not the handler that a sanitizer may have set.
      signal(ending.signal, SIG_DFL);
      EnterKeyMode();
      Report("ready");
      ReportKeys(1);
    });
    ASSERT_EQ(terminal.NextReport(), "ready");
    if (ending.typed.empty()) {
      terminal.Signal(ending.signal);
    } else {
      terminal.Type(ending.typed);
    }
    const int status = terminal.WaitForExit();
    // The child must die of the signal itself, not exit with a status such as 130, so that its
    // parent can see what ended it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), ending.signal);
    // The child did not get as far as leaving the key mode by itself, so the mode can only have
    // come back on the signal's way.
    EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
  }
}

// Stays false. Being volatile, it has to be read on each call, so the compiler cannot conclude
// that the recursion has no end and reshape it.
volatile bool stopRecursion = false;

int Recurse(int depth) {
  if (stopRecursion) {
    return 0;
  }
  // Each call takes at least 1 KiB, so a stack of 8 MiB is used up in fewer than 8192 calls. The
  // array is volatile and read after the inner call, which keeps the frame in place and the call
  // from becoming a loop.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

// The action installed for stack exhaustion. Its status 42 tells this exit from a normal end and
// from death by a signal.
void ReportStackOverflow() {
  // Not declared noreturn, unlike _exit: AddressSanitizer would look up the stack it leaves, which needs /proc.
  syscall(SYS_exit_group, 42);
}

// Raises SIGSEGV, the signal that an exhausted stack raises too, but at an address that has
// nothing to do with the stack. The handler has to tell the two apart.
void WriteToReadOnlyPage() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

struct Fault {
  std::string name;
  void (*cause)();
  // An exit status stands in the second byte, so 42 becomes 42 << 8 = 10752. A bare signal number
  // means death by that signal without a core dump, which would add 0x80.
  int waitStatus;  // as waitpid gives it
};

TEST(TerminalKeyboardTest, FaultWhileTheKeyModeIsOnRestoresTheModeAndTakesTheStartUpAction) {
  const Fault faults[] = {
      {"the stack running out is reported", [] { Recurse(0); }, 42 << 8},
      {"another fault ends the process", WriteToReadOnlyPage, SIGSEGV},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    PseudoTerminal terminal;
    const termios start = terminal.Mode();
    terminal.Start(Session::kControllingTerminal, [&fault] {
      // The overflow action is installed before the key mode comes on, so on a fault the mode must
      // be restored and the earlier action still be reached.
      InstallStackOverflowHandler(ReportStackOverflow);
      EnterKeyMode();
      fault.cause();
    });
    EXPECT_EQ(terminal.WaitForExit(), fault.waitStatus);
    EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
  }
}

TEST(TerminalKeyboardTest, StopRestoresTheModeAndContinuingEntersTheKeyWaitAgain) {
  const IncomingSignal stops[] = {
      {"Ctrl+Z", SIGTSTP, "\x1a"},
      {"SIGTSTP", SIGTSTP, ""},
      {"SIGTTIN", SIGTTIN, ""},
      {"SIGTTOU", SIGTTOU, ""},
  };
  for (const IncomingSignal& stop : stops) {
    SCOPED_TRACE(stop.name);
    PseudoTerminal terminal;
    const termios start = terminal.Mode();
    // A foreground job's process group is not orphaned, so these stop signals take effect; for an
    // orphaned group the system would drop them.
    StartKeyWait(terminal, Session::kForegroundJob);
    if (stop.typed.empty()) {
      terminal.Signal(stop.signal);
    } else {
      terminal.Type(stop.typed);
    }
    ASSERT_EQ(terminal.NextReport(), "stopped by signal " + std::to_string(stop.signal));
    // The mode is back while the child is stopped, so a shell taking over the terminal finds it as
    // it was.
    EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
    terminal.Signal(SIGCONT);
    ASSERT_EQ(terminal.NextReport(), "continued");
    terminal.Type("k");
    EXPECT_EQ(terminal.NextReport(), KeyText('k', 0));
    // The child does not leave the key mode after its key, so the mode entered again on continuing
    // still stands here.
    EXPECT_EQ(ModeDifferences(KeyWaitMode(start), terminal.Mode()), "");
    EXPECT_EQ(terminal.WaitForExit(), 0);
  }
}

TEST(TerminalKeyboardTest, ContinuingAfterAStopThatCannotBeCaughtEntersTheKeyWaitAgain) {
  PseudoTerminal terminal;
  const termios start = terminal.Mode();
  StartKeyWait(terminal, Session::kForegroundJob);
  // SIGSTOP cannot be caught, so the child has no chance to restore the mode before it stops, and
  // entering the key wait again rests on SIGCONT alone.
  terminal.Signal(SIGSTOP);
  ASSERT_EQ(terminal.NextReport(), "stopped by signal " + std::to_string(SIGSTOP));
  // Without this the key mode would simply have stayed on, and the last check would pass even if
  // the child did nothing on continuing.
  terminal.SetMode(start);  // as a shell does when its job stops
  terminal.Signal(SIGCONT);
  ASSERT_EQ(terminal.NextReport(), "continued");
  terminal.Type("k");
  EXPECT_EQ(terminal.NextReport(), KeyText('k', 0));
  EXPECT_EQ(ModeDifferences(KeyWaitMode(start), terminal.Mode()), "");
}

TEST(TerminalKeyboardTest, StopThatTheSystemDropsLeavesTheKeyWaitAsItWas) {
  PseudoTerminal terminal;
  const termios start = terminal.Mode();
  // The child leads a session that its parent is outside of: its process group is orphaned.
  StartKeyWait(terminal, Session::kControllingTerminal);
  // The terminal raises SIGTSTP, but the child does not stop, so no SIGCONT follows either. The
  // key mode must be on again without one.
  terminal.Type("\x1a");
  terminal.Type("k");
  // The key is the very next report, with no stop reported before it.
  EXPECT_EQ(terminal.NextReport(), KeyText('k', 0));
  EXPECT_EQ(ModeDifferences(KeyWaitMode(start), terminal.Mode()), "");
}

// Does nothing when called; its address is what Disposition compares, to tell the test's own
// handler from one set by the key mode.
void CountSignal(int /*signal*/) {}

std::string Disposition(int signal) {
  struct sigaction action {};
  // With no new action given, sigaction just reads the present one.
  sigaction(signal, nullptr, &action);
  if (action.sa_handler == SIG_DFL) {
    return "default";
  }
  if (action.sa_handler == SIG_IGN) {
    return "ignored";
  }
  return action.sa_handler == CountSignal ? "own" : "other";
}

std::string Dispositions() {
  std::string dispositions;
  // This order is the order of the words in the expected lines: SIGINT comes first, SIGCONT last.
  for (const int signal : {SIGINT, SIGHUP, SIGUSR1, SIGRTMAX, SIGTSTP, SIGCONT}) {
    dispositions += (dispositions.empty() ? "" : " ") + Disposition(signal);
  }
  return dispositions;
}

TEST(TerminalKeyboardTest, SignalHandlersStandOnlyWhileTheModeIsChanged) {
  PseudoTerminal terminal;
  terminal.Start(Session::kControllingTerminal, [] {
    // One signal with a handler of its own and one ignored, so that the last report shows both
    // coming back and not merely the default.
    signal(SIGINT, CountSignal);
    signal(SIGHUP, SIG_IGN);
    Report(Dispositions());
    const USHORT mask = EnterKeyMode();
    Report(Dispositions());
    LeaveKeyMode(mask);
    Report(Dispositions());
  });
  EXPECT_EQ(terminal.NextReport(), "own ignored default default default default");
  // An ignored signal stays ignored.
  EXPECT_EQ(terminal.NextReport(), "other ignored other other other other");
  // Leaving puts back the handler found at the start, not SIG_DFL.
  EXPECT_EQ(terminal.NextReport(), "own ignored default default default default");
}

TEST(TerminalKeyboardTest, StatusRecordsOfAnotherSizeAreRefused) {
  PseudoTerminal terminal;
  terminal.Start(Session::kControllingTerminal, [] {
    KBDINFO info = StatusRecord();
    // The record itself is whole; just the size it claims is wrong, and that alone must make both
    // services refuse it.
    info.cb = 8;
    Report(KbdGetStatus(&info, 0) == NO_ERROR ? "read" : "refused");
    // Asks for the key mode, so that a call that took effect in spite of its code would show in
    // the terminal's flags.
    info.fsMask = KEYBOARD_ECHO_OFF | KEYBOARD_BINARY_MODE;
    Report(KbdSetStatus(&info, 0) == NO_ERROR ? "set" : "refused");
  });
  EXPECT_EQ(terminal.NextReport(), "refused");
  EXPECT_EQ(terminal.NextReport(), "refused");
  // Both flags are still set, as in a new terminal. The cast gives both sides of the comparison
  // the same unsigned type.
  EXPECT_EQ(terminal.Mode().c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
}

}  // namespace
