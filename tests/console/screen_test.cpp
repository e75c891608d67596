// The screen services of the Linux host on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "console_steps.h"
#include "platform/services.h"
#include "pseudo_terminal.h"

namespace {

// Written by the child after each call, so that a call with no output can be told from one whose
// output is still to come.
constexpr std::string_view kEndOfCall = "<end>";

struct ScreenCall {
  std::string name;
  std::function<APIRET()> call;
  bool succeeds;
  std::string output;
};

APIRET WriteAt3And5(std::string_view text, BYTE attribute) {
  return VioWrtCharStrAtt(text.data(), static_cast<USHORT>(text.size()), 3, 5, &attribute, 0);
}

APIRET ScrollWholeScreen(USHORT lines, BYTE attribute) {
  const BYTE cell[2] = {' ', attribute};
  return VioScrollUp(0, 0, 23, 79, lines, cell, 0);
}

// Characters at row 3, column 5 (1-based 4;6), the cursor put back afterwards.
std::string WrittenAt3And5(std::string_view rendition, std::string_view shown) {
  // An octal escape takes at most three digits, so \0337 is ESC followed by 7; \x1b7 would be read
  // as one longer hex number.
  return "\0337\033[4;6H" + std::string(rendition) + std::string(shown) + "\033[0m\0338";  // ESC 7 ... ESC 8
}

TEST(TerminalScreenTest, EachCallWritesItsSequence) {
  // The low four bits of an attribute are the foreground, with 8 for bright, and bits 4 to 6 the
  // background; red and blue trade places against the terminal's colour numbers. 0x1E is
  // foreground 14, a bright 6, which becomes 93, on background 1, which becomes 44. 0x07 is sent
  // as a plain reset, and so is 0x87, whose top bit is dropped.
  const std::vector<ScreenCall> calls = {
      {"default colours are the terminal's own", [] { return WriteAt3And5("y", 0x07); }, true,
       WrittenAt3And5("\x1b[0m", "y")},
      {"blink bit is not shown", [] { return WriteAt3And5("y", 0x87); }, true, WrittenAt3And5("\x1b[0m", "y")},
      {"bright brown on blue", [] { return WriteAt3And5("hi", 0x1E); }, true, WrittenAt3And5("\x1b[0;93;44m", "hi")},
      {"cyan on black", [] { return WriteAt3And5("a", 0x03); }, true, WrittenAt3And5("\x1b[0;36;40m", "a")},
      {"magenta on green", [] { return WriteAt3And5("a", 0x25); }, true, WrittenAt3And5("\x1b[0;35;42m", "a")},
      {"bright white on cyan", [] { return WriteAt3And5("a", 0x3F); }, true, WrittenAt3And5("\x1b[0;97;46m", "a")},
      {"black on red", [] { return WriteAt3And5("a", 0x40); }, true, WrittenAt3And5("\x1b[0;30;41m", "a")},
      {"green on magenta", [] { return WriteAt3And5("a", 0x52); }, true, WrittenAt3And5("\x1b[0;32;45m", "a")},
      {"white on brown", [] { return WriteAt3And5("a", 0x67); }, true, WrittenAt3And5("\x1b[0;37;43m", "a")},
      {"blue on white", [] { return WriteAt3And5("a", 0x71); }, true, WrittenAt3And5("\x1b[0;34;47m", "a")},
      {"bright red on black", [] { return WriteAt3And5("a", 0x0C); }, true, WrittenAt3And5("\x1b[0;91;40m", "a")},
      {"control and high bytes are shown, not acted on", [] { return WriteAt3And5("a\x1b\n\xe9", 0x07); }, true,
       WrittenAt3And5("\x1b[0m", "a???")},
      {"cursor moves to a 0-based position", [] { return VioSetCurPos(4, 9, 0); }, true, "\x1b[5;10H"},
      {"scroll leaves the cursor and blanks in default colours", [] { return ScrollWholeScreen(1, 0x07); }, true,
       "\x1b[0m\x1b[1S\x1b[0m"},
      {"scroll blanks in the cell's colours", [] { return ScrollWholeScreen(1, 0x1E); }, true,
       "\x1b[0;93;44m\x1b[1S\x1b[0m"},
      {"scroll by no lines", [] { return ScrollWholeScreen(0, 0x07); }, true, ""},
      {"cells cannot be read",
       [] {
         char cells[2];
         USHORT length = sizeof cells;
         const APIRET code = VioReadCellStr(cells, &length, 0, 0, 0);
         return length == 0 ? code : NO_ERROR;  // claiming cells counts as reading them
       },
       false, ""},
  };
  PseudoTerminal terminal;
  terminal.Start(Session::kControllingTerminal, [&calls] {
    for (const ScreenCall& call : calls) {
      // Report and output travel separately, so their order against each other does not matter.
      // The marker must follow the call, as it closes that call's output.
      Report(call.call() == NO_ERROR ? "succeeds" : "fails");
      WriteToTerminal(kEndOfCall);
    }
  });
  for (const ScreenCall& call : calls) {
    EXPECT_EQ(terminal.NextReport(), call.succeeds ? "succeeds" : "fails") << call.name;
    EXPECT_EQ(terminal.OutputThrough(kEndOfCall), call.output + std::string(kEndOfCall)) << call.name;
  }
}

TEST(TerminalScreenTest, ModeGivesTheWindowSize) {
  // Neither number is the usual 24 or 80, so a fixed default cannot pass. Rows come first here,
  // columns first in the report.
  PseudoTerminal terminal({37, 101, 0, 0});
  terminal.Start(Session::kControllingTerminal, [] {
    VIOMODEINFO mode{};
    mode.cb = sizeof mode;
    if (VioGetMode(&mode, 0) == NO_ERROR) {
      Report(std::to_string(mode.col) + "x" + std::to_string(mode.row));
    }
    mode.cb = 12;
    Report(VioGetMode(&mode, 0) == NO_ERROR ? "short record read" : "short record refused");
  });
  EXPECT_EQ(terminal.NextReport(), "101x37");
  EXPECT_EQ(terminal.NextReport(), "short record refused");
}

// In the child: asks for the cursor position and reports it with the keyboard
// mask that follows, then reads `keys` keys and moves the cursor home.
void ReportCursorThenKeys(int keys) {
  USHORT row = 0;
  USHORT column = 0;
  const APIRET code = VioGetCurPos(&row, &column, 0);
  Report(code == NO_ERROR ? "cursor " + std::to_string(row) + " " + std::to_string(column) : "no position");
  const USHORT mask = EnterKeyMode();
  Report("mask " + std::to_string(mask));
  ReportKeys(keys);
  LeaveKeyMode(mask);
  // Writes ESC [ 1 ; 1 H, which a test can wait for: an echo written since the query would show up
  // before it.
  VioSetCurPos(0, 0, 0);
}

TEST(TerminalScreenTest, CursorPositionComesFromTheReportAndKeysTypedAroundItStay) {
  PseudoTerminal terminal;
  const termios start = terminal.Mode();
  terminal.Start(Session::kControllingTerminal, [] { ReportCursorThenKeys(4); });
  // Waiting for the query first means the keys below arrive after it was sent, while the reply is
  // awaited.
  EXPECT_EQ(terminal.OutputThrough("\x1b[6n"), "\x1b[6n");
  // In order: a, cursor up, b, the reply and c, so four keys remain once the reply is taken out
  // from between them. The reply's 7;12 counts from 1 and becomes 6 11; cursor up is read as the
  // pair 0xE0 0x48.
  terminal.Type("a\x1b[Ab\x1b[7;12Rc");
  EXPECT_EQ(terminal.NextReport(), "cursor 6 11");
  EXPECT_EQ(terminal.NextReport(), "mask " + std::to_string(KEYBOARD_ECHO_ON | KEYBOARD_ASCII_MODE));
  EXPECT_EQ(terminal.NextReport(), KeyText('a', 0));
  EXPECT_EQ(terminal.NextReport(), KeyText(0xE0, 0x48));
  EXPECT_EQ(terminal.NextReport(), KeyText('b', 0));
  EXPECT_EQ(terminal.NextReport(), KeyText('c', 0));
  // Nothing was echoed: the keys and the reply were read without echo.
  EXPECT_EQ(terminal.OutputThrough("\x1b[1;1H"), "\x1b[1;1H");
  EXPECT_EQ(terminal.WaitForExit(), 0);
  // The parent still holds the slave open, so the mode the child left can be compared after its
  // end.
  EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
}

TEST(TerminalScreenTest, CursorPositionWithoutAReplyIsAnErrorAndKeepsTheKeys) {
  PseudoTerminal terminal;
  const termios start = terminal.Mode();
  terminal.Start(Session::kControllingTerminal, [] { ReportCursorThenKeys(1); });
  EXPECT_EQ(terminal.OutputThrough("\x1b[6n"), "\x1b[6n");
  terminal.Type("x");
  // The query has to give up by itself before the 10-second watchdog in NextReport does.
  EXPECT_EQ(terminal.NextReport(), "no position");
  EXPECT_EQ(terminal.NextReport(), "mask " + std::to_string(KEYBOARD_ECHO_ON | KEYBOARD_ASCII_MODE));
  EXPECT_EQ(terminal.NextReport(), KeyText('x', 0));
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(ModeDifferences(start, terminal.Mode()), "");
}

// The keys kept while the reply is awaited have a fixed room; once it is
// full, the rest wait in the terminal, and the reply behind them comes too late.
TEST(TerminalScreenTest, CursorPositionBehindMoreKeysThanTheRoomKeptForThemIsAnErrorAndEveryKeyStaysInOrder) {
  constexpr int kKeys = 5000;
  PseudoTerminal terminal;
  // One more than the keys typed: the late reply is read too, and is expected as the single key
  // 0x00 after them.
  terminal.Start(Session::kControllingTerminal, [] { ReportCursorThenKeys(kKeys + 1); });
  EXPECT_EQ(terminal.OutputThrough("\x1b[6n"), "\x1b[6n");
  std::string keys;
  for (int i = 0; i < kKeys; ++i) {
    // Neighbouring keys differ, so a lost or swapped one shows at its index; after z, i = 26
    // starts again with a.
    keys += static_cast<char>('a' + i % 26);
  }
  terminal.Type(keys + "\x1b[7;12R");
  EXPECT_EQ(terminal.NextReport(), "no position");
  EXPECT_EQ(terminal.NextReport(), "mask " + std::to_string(KEYBOARD_ECHO_ON | KEYBOARD_ASCII_MODE));
  for (int i = 0; i < kKeys; ++i) {
    // ASSERT stops at the first wrong key; after a lost one, nearly all that follow would fail as
    // well.
    ASSERT_EQ(terminal.NextReport(), KeyText(static_cast<UCHAR>(keys[static_cast<std::size_t>(i)]), 0)) << i;
  }
  EXPECT_EQ(terminal.NextReport(), KeyText(0x00, 0));
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST(TerminalScreenTest, CursorPositionFromTheBackgroundFailsWithoutStoppingTheProcess) {
  PseudoTerminal terminal;
  // If the call stopped the process, the leader would report the stop instead and exit with 125.
  // The expected line, the normal exit and the code 0 together show that the body ran to its end.
  terminal.Start(Session::kBackgroundGroup, [] {
    USHORT row = 0;
    USHORT column = 0;
    Report(VioGetCurPos(&row, &column, 0) == NO_ERROR ? "position" : "no position");
  });
  EXPECT_EQ(terminal.NextReport(), "no position");
  const int status = terminal.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
