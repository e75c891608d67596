// The confirmation prompt with the Linux host's console services, on a
// pseudo-terminal and without a controlling terminal.
#include "console/prompt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/screen_writer.h"
#include "console_steps.h"
#include "platform/services.h"
#include "pseudo_terminal.h"

namespace {

// The part of an xterm-compatible screen that the services use: printable
// characters, cursor save and restore, cursor position, colours (not kept),
// scrolling and the cursor position report.
class TerminalScreen {
 public:
  // Row and column count from 0 here. lines_ is filled from blankLine_, so blankLine_ has to stay
  // declared before it.
  TerminalScreen(int rows, int columns, int row, int column)
      : blankLine_(static_cast<std::size_t>(columns), ' '),
        lines_(static_cast<std::size_t>(rows), blankLine_),
        cursor_{row, column} {}

  // Takes the terminal's output; returns what the terminal answers.
  std::string Interpret(std::string_view output) {
    // A read can end in the middle of an escape sequence, so the tail kept from the last call is
    // joined with the new bytes before parsing.
    unread_ += output;
    std::string answers;
    std::size_t at = 0;
    while (at < unread_.size()) {
      if (unread_[at] != '\x1b') {
        Show(unread_[at]);
        ++at;
        continue;
      }
      if (at + 1 == unread_.size()) {
        break;  // the rest of the sequence comes later
      }
      const char kind = unread_[at + 1];
      if (kind == '7') {
        saved_ = cursor_;
      } else if (kind == '8') {
        cursor_ = saved_;
      } else if (kind != '[') {
        ADD_FAILURE() << "unexpected escape " << kind;
      }
      if (kind != '[') {
        at += 2;
        continue;
      }
      // A CSI sequence runs to its first byte from 0x40 to 0x7E. For ESC [ 6 n, final starts on
      // '6' (0x36) and stops on 'n' (0x6E); Perform gets "6" and 'n', and at moves past the 'n'.
      std::size_t final = at + 2;
      while (final < unread_.size() && (unread_[final] < 0x40 || unread_[final] > 0x7E)) {
        ++final;
      }
      if (final == unread_.size()) {
        break;
      }
      answers += Perform(unread_.substr(at + 2, final - at - 2), unread_[final]);
      at = final + 1;
    }
    // Both early breaks leave at on the ESC of the unfinished sequence, so it is kept whole and
    // parsed again with the next output.
    unread_.erase(0, at);
    return answers;
  }

  [[nodiscard]] const std::string& Line(int row) const { return lines_[static_cast<std::size_t>(row)]; }
  [[nodiscard]] const std::string& Unread() const { return unread_; }

 private:
  struct Position {
    int row;
    int column;
  };

  void Show(char character) {
    if (character < 0x20 || character > 0x7E) {
      ADD_FAILURE() << "control byte " << static_cast<int>(character) << " written";
      return;
    }
    lines_[static_cast<std::size_t>(cursor_.row)][static_cast<std::size_t>(cursor_.column)] = character;
    // In the last column the cursor stays put instead of wrapping, so the column index stays in
    // range and a further character overwrites the last one.
    if (cursor_.column + 1 < static_cast<int>(blankLine_.size())) {
      ++cursor_.column;
    }
  }

  std::string Perform(const std::string& parameters, char final) {
    // sscanf leaves alone what it cannot parse, so missing parameters count as 1: an empty H goes
    // to the top left and an empty S scrolls by one line.
    int first = 1;
    int second = 1;
    std::sscanf(parameters.c_str(), "%d;%d", &first, &second);
    switch (final) {
      case 'H':
        cursor_ = {first - 1, second - 1};
        return "";
      case 'S':
        // Lines leave at the top and blank ones come in at the bottom, so their number stays the
        // same. The count must not exceed the rows of the screen.
        lines_.erase(lines_.begin(), lines_.begin() + first);
        lines_.resize(lines_.size() + static_cast<std::size_t>(first), blankLine_);
        return "";
      case 'm':
        return "";
      case 'n':
        // The reply counts from 1: a cursor at row 5, column 10 is answered with ESC [ 6 ; 11 R,
        // which the caller of Interpret types as input.
        if (parameters == "6") {
          return "\x1b[" + std::to_string(cursor_.row + 1) + ";" + std::to_string(cursor_.column + 1) + "R";
        }
        break;
    }
    ADD_FAILURE() << "unexpected sequence CSI " << parameters << final;
    return "";
  }

  const std::string blankLine_;
  std::vector<std::string> lines_;
  Position cursor_;
  Position saved_{0, 0};
  std::string unread_;
};

TEST(TerminalPromptTest, YesAndEnterAnswerYesWithTheEchoAtTheCursor) {
  PseudoTerminal terminal({24, 80, 0, 0});
  // Already without echo and line editing, so that keys can be typed ahead
  // without racing the mode changes; the cursor queries then keep them.
  termios mode = terminal.Mode();
  mode.c_lflag &= ~(ECHO | ICANON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  terminal.SetMode(mode);
  terminal.Start(Session::kControllingTerminal, [] {
    const int answer = AskYesNo();
    USHORT row = 0;
    USHORT column = 0;
    VioGetCurPos(&row, &column, 0);
    Report("answer " + std::to_string(answer) + " cursor " + std::to_string(row) + " " + std::to_string(column));
  });
  terminal.Type("y\r");
  // The cursor starts away from the corner, so the echo has one right place: row 5 after ten
  // blanks, with 10 + 1 + 69 = 80 columns. Enter then takes the cursor to row 6, column 0.
  TerminalScreen screen(24, 80, 5, 10);
  EXPECT_EQ(terminal.PlayUntilReport([&screen](std::string_view output) { return screen.Interpret(output); }),
            "answer 1 cursor 6 0");
  EXPECT_EQ(screen.Line(5), std::string(10, ' ') + "y" + std::string(69, ' '));
  EXPECT_EQ(screen.Line(6), std::string(80, ' '));
  EXPECT_EQ(screen.Unread(), "");
}

TEST(TerminalPromptTest, WithoutAControllingTerminalEveryCallFailsAndTheAnswerIsNo) {
  const std::vector<std::pair<std::string, std::function<APIRET()>>> calls = {
      {"KbdGetStatus",
       [] {
         KBDINFO info = StatusRecord();
         return KbdGetStatus(&info, 0);
       }},
      {"KbdSetStatus",
       [] {
         KBDINFO info = StatusRecord();
         info.fsMask = KEYBOARD_ECHO_OFF | KEYBOARD_BINARY_MODE;
         return KbdSetStatus(&info, 0);
       }},
      {"KbdCharIn",
       [] {
         KBDKEYINFO key{};
         return KbdCharIn(&key, IO_WAIT, 0);
       }},
      {"VioGetMode",
       [] {
         VIOMODEINFO mode{};
         // A record with too small a cb is refused even on a terminal, so the full size is needed
         // for this failure to come from the missing terminal.
         mode.cb = sizeof mode;
         return VioGetMode(&mode, 0);
       }},
      {"VioGetCurPos",
       [] {
         USHORT row = 0;
         USHORT column = 0;
         return VioGetCurPos(&row, &column, 0);
       }},
      {"VioSetCurPos", [] { return VioSetCurPos(1, 1, 0); }},
      {"VioWrtCharStrAtt",
       [] {
         const BYTE attribute = 0x07;
         return VioWrtCharStrAtt("y", 1, 1, 1, &attribute, 0);
       }},
      {"VioScrollUp",
       [] {
         const BYTE cell[2] = {' ', 0x07};
         return VioScrollUp(0, 0, 24, 79, 1, cell, 0);
       }},
      {"VioReadCellStr",
       [] {
         char cells[2];
         USHORT length = sizeof cells;
         return VioReadCellStr(cells, &length, 0, 0, 0);
       }},
  };
  // Only the fork and the report pipe are used here; RunChild closes the slave before the calls
  // run.
  PseudoTerminal terminal;
  terminal.Start(Session::kNoTerminal, [&calls] {
    // The child works on its own copy of the table and reports in table order, which is the order
    // the parent reads below.
    for (const auto& [name, call] : calls) {
      Report(name + (call() == NO_ERROR ? " succeeds" : " fails"));
    }
    Report("answer " + std::to_string(AskYesNo()));
  });
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(terminal.NextReport(), name + " fails");
  }
  EXPECT_EQ(terminal.NextReport(), "answer 0");
}

}  // namespace
