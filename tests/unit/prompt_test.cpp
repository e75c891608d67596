// The confirmation prompt: key sequences, the echo on the screen, the
// keyboard mode around each read, and the screen settled at each question.
#include "console/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "logic_test.h"

namespace {

using fake::Cell;
using fake::Service;
using ::testing::ElementsAreArray;

// One scripted keyboard event.
struct Press {
  // The kind decides which fields count: kKeys uses keys, kExtended uses marker and scan, and
  // kFailure uses none of them.
  enum Kind { kKeys, kExtended, kFailure } kind;
  std::string keys;
  UCHAR marker = 0;
  UCHAR scan = 0;
};

Press Keys(std::string keys) { return {Press::kKeys, std::move(keys)}; }
Press Extended(UCHAR marker, UCHAR scan) { return {Press::kExtended, "", marker, scan}; }
Press Failure() { return {Press::kFailure, ""}; }

// A 40x10 screen, unlike the writer's 80x25 default, with the cursor where the question ended
// on a cell whose attribute has bit 7 set.
class PromptTest : public LogicTest {
 protected:
  static constexpr USHORT kRow = 3;
  static constexpr USHORT kColumn = 20;
  // The cell's 0x9E with bit 7 cleared: 0x9E & 0x7F = 0x1E.
  static constexpr BYTE kTextAttribute = 0x1E;

  PromptTest() {
    fake.screen().Resize(40, 10);
    fake.screen().At(kRow, kColumn).attribute = 0x9E;
    fake.screen().SetCursor(kRow, kColumn);
    // The base constructor already ran this on the default screen; it runs again now that size,
    // cell and cursor are in place.
    StartUp();
  }

  // Only queues the events, in order. They are consumed later, when AskYesNo reads the keyboard.
  void Script(const std::vector<Press>& presses) {
    for (const Press& press : presses) {
      switch (press.kind) {
        case Press::kKeys:
          fake.keyboard().Type(press.keys);
          break;
        case Press::kExtended:
          fake.keyboard().TypeExtended(press.marker, press.scan);
          break;
        case Press::kFailure:
          fake.keyboard().FailRead(ERROR_READ_FAULT);
          break;
      }
    }
  }

  // Failed reads are logged too and therefore count.
  std::size_t KeyboardReads() const { return fake.Log({Service::KbdCharIn}).size(); }
};

// The echo is what the question's cell holds at the end. Echoes overwrite each other there, so
// "ny" leaves y, and a space means that nothing was echoed.
struct KeyCase {
  const char* name;
  std::vector<Press> presses;
  int answer;
  char echo;
  std::size_t reads;  // past the end of the script each read fails, and the third failure in a row gives up
};
// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.name; }

class KeySequenceTest : public PromptTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeySequenceTest, AnswersWithTheKeyBeforeEnter) {
  Script(GetParam().presses);

  EXPECT_EQ(AskYesNo(), GetParam().answer);

  EXPECT_EQ(KeyboardReads(), GetParam().reads);
  const Cell echoed = fake.screen().At(kRow, kColumn);
  EXPECT_EQ(echoed.character, GetParam().echo);
  if (GetParam().echo != ' ') {
    EXPECT_EQ(echoed.attribute, kTextAttribute);
  }
  // Comparing the whole row proves that several keys, as in "yes", all land in the one cell and
  // leave nothing beside it.
  EXPECT_EQ(fake.screen().Text(kRow), std::string(kColumn, ' ') + GetParam().echo + std::string(19, ' '));
  // The line break comes in every case, even when the prompt gives up without an answer.
  EXPECT_EQ(fake.screen().CursorRow(), kRow + 1);
  EXPECT_EQ(fake.screen().CursorColumn(), 0);
  // The echo goes to the screen directly and never through standard output.
  EXPECT_EQ(fake.Output(STDOUT_HANDLE), "");
}

// Enter answers only if the key read just before it is y or n in either case; otherwise the prompt
// goes on reading. With "y\b\r" the backspace stands between, so Enter settles nothing: three
// reads for the keys and three failures make 6, and giving up answers 0. An extended key takes one
// read but acts as two keys, so in ExtendedKeyIsTwoKeys the scan code 0x48 is echoed as H and
// displaces the y. A successful read starts the count of failures again, as
// FailuresApartDoNotGiveUp shows.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeySequenceTest,
    ::testing::Values(
        KeyCase{"LowerYes", {Keys("y\r")}, 1, 'y', 2}, KeyCase{"LowerNo", {Keys("n\r")}, 0, 'n', 2},
        KeyCase{"UpperYes", {Keys("Y\r")}, 1, 'Y', 2}, KeyCase{"UpperNo", {Keys("N\r")}, 0, 'N', 2},
        KeyCase{"EnterAloneIsNoAnswer", {Keys("\r\ry\r")}, 1, 'y', 4},
        KeyCase{"WordBeforeEnterIsNoAnswer", {Keys("yes\ry\r")}, 1, 'y', 6},
        KeyCase{"LastKeyBeforeEnterCounts", {Keys("ny\r")}, 1, 'y', 3},
        KeyCase{"BackspaceNeitherEchoedNorErasing", {Keys("y\b\rn\r")}, 0, 'n', 5},
        KeyCase{"BackspaceStandsBetween", {Keys("y\b\r")}, 0, 'y', 6},
        KeyCase{"ControlKey", {Keys("y\x01\r")}, 0, 'y', 6}, KeyCase{"DeleteKey", {Keys("y\x7F\r")}, 0, 'y', 6},
        KeyCase{"HighCode", {Keys("y\x80\r")}, 0, 'y', 6}, KeyCase{"HighestCode", {Keys("y\xFF\r")}, 0, 'y', 6},
        KeyCase{"ExtendedKeyIsTwoKeys", {Keys("y"), Extended(0xE0, 0x48), Keys("\r")}, 0, 'H', 6},
        KeyCase{"ExtendedScanCodeAnswers", {Extended(0x00, 'y'), Keys("\r")}, 1, 'y', 2},
        KeyCase{"FailedReadStandsBetween", {Keys("y"), Failure(), Keys("\rn\r")}, 0, 'n', 5},
        KeyCase{"FailuresApartDoNotGiveUp",
                {Failure(), Failure(), Keys("y"), Failure(), Failure(), Keys("y\r")},
                1,
                'y',
                7},
        KeyCase{"GivesUpAfterThreeFailuresInARow", {Keys("y"), Failure(), Failure(), Failure()}, 0, 'y', 4},
        KeyCase{"NoKeyboard", {}, 0, ' ', 3}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(PromptTest, EchoWrapsOnlyFromTheLastColumn) {
  // Column 38 is the last but one of 40. The echo leaves the cursor on its row, so the line break
  // moves down just one.
  fake.screen().SetCursor(kRow, 38);
  fake.keyboard().Type("y\r");
  EXPECT_EQ(AskYesNo(), 1);
  EXPECT_EQ(fake.screen().At(kRow, 38).character, 'y');
  EXPECT_EQ(fake.screen().CursorRow(), kRow + 1);

  // From the last column the y wraps to the start of row 6, where the n is echoed. The line break
  // then ends on row 7, two below the start.
  fake.screen().SetCursor(kRow + 2, 39);
  fake.keyboard().Type("yn\r");
  EXPECT_EQ(AskYesNo(), 0);
  EXPECT_EQ(fake.screen().At(kRow + 2, 39).character, 'y');
  EXPECT_EQ(fake.screen().At(kRow + 3, 0).character, 'n');
  EXPECT_EQ(fake.screen().CursorRow(), kRow + 4);
  EXPECT_EQ(fake.screen().CursorColumn(), 0);
}

TEST_F(PromptTest, LineBreakOnBottomRowScrollsInBlankLine) {
  for (USHORT row = 0; row < 10; ++row) {
    fake.screen().Write("row " + std::to_string(row), row, 0, 0x07);
  }
  fake.screen().SetCursor(8, 10);
  // Holds the answers to both questions; the first AskYesNo stops at its Enter and leaves the rest
  // for the second.
  fake.keyboard().Type("y\ry\r");

  EXPECT_EQ(AskYesNo(), 1);
  // The break from row 8 to row 9 still fits on the screen, so nothing may scroll yet.
  EXPECT_THAT(fake.Log({Service::VioScrollUp}), ::testing::IsEmpty());
  EXPECT_EQ(fake.screen().CursorRow(), 9);
  fake.screen().SetCursor(9, 10);
  // The rows were written with 0x07. The question takes its attribute from the cell under the
  // cursor, so this gives the scrolled-in line a colour that can be told apart.
  fake.screen().At(9, 10).attribute = kTextAttribute;
  EXPECT_EQ(AskYesNo(), 1);

  EXPECT_EQ(fake.screen().Text(0).substr(0, 5), "row 1");
  // The old bottom row moved up by one, with the echo still in column 10 after five blanks.
  EXPECT_EQ(fake.screen().Text(8).substr(0, 11), "row 9     y");
  for (USHORT column = 0; column < 40; ++column) {
    EXPECT_EQ(fake.screen().At(9, column), (Cell{' ', kTextAttribute})) << column;
  }
  EXPECT_EQ(fake.screen().CursorRow(), 9);
  EXPECT_EQ(fake.screen().CursorColumn(), 0);
}

// The echo in the bottom right cell wraps and scrolls, and the line break scrolls once more.
TEST_F(PromptTest, EchoInBottomRightCellScrolls) {
  fake.screen().SetCursor(9, 39);
  fake.keyboard().Type("y\r");

  EXPECT_EQ(AskYesNo(), 1);

  // Two scrolls of one row each lift the echo from row 9 to row 7.
  EXPECT_EQ(fake.screen().At(7, 39).character, 'y');
  EXPECT_EQ(fake.screen().CursorRow(), 9);
  EXPECT_EQ(fake.screen().CursorColumn(), 0);
}

// Each question reads the screen afresh: the window may have been resized since the last one.
TEST_F(PromptTest, ScreenResizedBetweenQuestionsIsHonoured) {
  fake.keyboard().Type("y\r");
  EXPECT_EQ(AskYesNo(), 1);

  // With the old 40x10 size remembered, column 19 would not wrap and row 4 would not scroll.
  fake.screen().Resize(20, 5);
  fake.screen().SetCursor(4, 19);
  fake.keyboard().Type("n\r");
  EXPECT_EQ(AskYesNo(), 0);

  // The echo in the new bottom right cell wrapped and scrolled, and the line break scrolled again.
  EXPECT_EQ(fake.screen().At(2, 19).character, 'n');
  EXPECT_EQ(fake.screen().CursorRow(), 4);
  EXPECT_EQ(fake.screen().CursorColumn(), 0);
}

TEST_F(PromptTest, FailingVideoLeavesTheAnswerAlone) {
  for (const Service service :
       {Service::VioGetCurPos, Service::VioSetCurPos, Service::VioWrtCharStrAtt, Service::VioScrollUp}) {
    // No count is given, so the failures last through both questions, unlike the single failures
    // elsewhere that pass a 1.
    fake.Fail(service, "", ERROR_INVALID_PARAMETER);
  }
  fake.keyboard().Type("n\ry\r");

  EXPECT_EQ(AskYesNo(), 0);
  EXPECT_EQ(AskYesNo(), 1);
}

// fsMask is the keyboard mode before the question, and keyboardLog the exact sequence of keyboard
// calls expected, failed ones included.
struct ModeCase {
  const char* name;
  USHORT fsMask;
  bool statusFails;
  std::vector<Press> presses;
  std::vector<std::string> keyboardLog;
};
void PrintTo(const ModeCase& row, std::ostream* out) { *out << row.name; }

class KeyboardModeTest : public PromptTest, public ::testing::WithParamInterface<ModeCase> {};

// The mode is switched and put back around each single read, not once for the whole question. The
// log shows the order of the calls, and the last check that the original mask is back.
TEST_P(KeyboardModeTest, RawModeOnlyWhileWaitingForAKey) {
  fake.keyboard().SetMode(GetParam().fsMask);
  if (GetParam().statusFails) {
    fake.Fail(Service::KbdGetStatus, "", ERROR_INVALID_PARAMETER);
  }
  Script(GetParam().presses);

  AskYesNo();

  EXPECT_THAT(fake.Log({Service::KbdGetStatus, Service::KbdSetStatus, Service::KbdCharIn}),
              ElementsAreArray(GetParam().keyboardLog));
  EXPECT_EQ(fake.keyboard().Mode(), GetParam().fsMask);
}

const std::vector<std::string> kRawRead = {"KbdGetStatus 0", "KbdSetStatus 0x0006 0", "KbdCharIn 0"};

// Repeats the calls of one read; "y\r" needs two reads, hence the 2 in most rows.
std::vector<std::string> Reads(const std::vector<std::string>& read, int times) {
  std::vector<std::string> log;
  for (int i = 0; i < times; ++i) {
    log.insert(log.end(), read.begin(), read.end());
  }
  return log;
}

// The calls of one read that has to change the mode: query, switch to 0x0006 (echo off and raw),
// read, restore. The restore is expected whatever the read returned, so a failed one gives
// "KbdCharIn 30" and then the old mask.
std::vector<std::string> Changed(const std::string& restoredMask, const std::string& readResult) {
  return {"KbdGetStatus 0", "KbdSetStatus 0x0006 0", "KbdCharIn " + readResult, "KbdSetStatus " + restoredMask + " 0"};
}

std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// 0x0106 already has both bits of 0x0006, so no switch is made. When the status cannot be read
// (87) there is no mask to restore, and the mode is left alone. In the last row the marker, the
// scan code and Enter are three keys from two reads: the scan code is handed out without touching
// the keyboard or its mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, KeyboardModeTest,
    ::testing::Values(
        ModeCase{"EchoOnCooked", 0x0009, false, {Keys("y\r")}, Reads(Changed("0x0009", "0"), 2)},
        ModeCase{"EchoOffCooked", 0x000A, false, {Keys("y\r")}, Reads(Changed("0x000A", "0"), 2)},
        ModeCase{"EchoOnRaw", 0x0005, false, {Keys("y\r")}, Reads(Changed("0x0005", "0"), 2)},
        ModeCase{"AlreadyRawWithoutEcho", 0x0106, false, {Keys("y\r")}, Reads({"KbdGetStatus 0", "KbdCharIn 0"}, 2)},
        ModeCase{"StatusUnreadable", 0x0009, true, {Keys("y\r")}, Reads({"KbdGetStatus 87", "KbdCharIn 0"}, 2)},
        ModeCase{"RestoredAfterFailedRead",
                 0x0009,
                 false,
                 {Failure(), Keys("y\r")},
                 Concat(Changed("0x0009", "30"), Reads(Changed("0x0009", "0"), 2))},
        ModeCase{"ScanCodeOfExtendedKeyReadWithoutKeyboard",
                 0x0009,
                 false,
                 {Extended(0xE0, 'y'), Keys("\r")},
                 Reads(Changed("0x0009", "0"), 2)}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// The cell under the cursor starts with cellAttribute, and the echo must show textAttribute. If
// unreadable is set, that service fails once.
struct AttributeCase {
  const char* name;
  BYTE cellAttribute;
  std::optional<Service> unreadable;
  BYTE textAttribute;
};
void PrintTo(const AttributeCase& row, std::ostream* out) { *out << row.name; }

class TextAttributeTest : public PromptTest, public ::testing::WithParamInterface<AttributeCase> {};

// The attribute settled at the question shows in the echo.
TEST_P(TextAttributeTest, TakenFromCellUnderCursorWithoutBlink) {
  fake.screen().At(kRow, kColumn).attribute = GetParam().cellAttribute;
  if (GetParam().unreadable) {
    // Only the first call fails. With VioGetCurPos the later calls work again, so the echo still
    // lands in the cell that is checked.
    fake.Fail(*GetParam().unreadable, "", ERROR_INVALID_PARAMETER, 1);
  }
  StartUp();
  fake.keyboard().Type("y\r");

  AskYesNo();

  EXPECT_EQ(fake.screen().At(kRow, kColumn), (Cell{'y', GetParam().textAttribute}));
}

// Bit 7 is cleared: 0x9E becomes 0x1E and 0xF0 becomes 0x70. If the cursor or the cell cannot be
// read, the text falls back to 0x07, although the cell holds 0x1E.
INSTANTIATE_TEST_SUITE_P(Attributes, TextAttributeTest,
                         ::testing::Values(AttributeCase{"Plain", 0x07, std::nullopt, 0x07},
                                           AttributeCase{"BlinkCleared", 0x9E, std::nullopt, 0x1E},
                                           AttributeCase{"BrightBackground", 0xF0, std::nullopt, 0x70},
                                           AttributeCase{"CellUnreadable", 0x1E, Service::VioReadCellStr, 0x07},
                                           AttributeCase{"CursorUnreadable", 0x1E, Service::VioGetCurPos, 0x07}),
                         [](const ::testing::TestParamInfo<AttributeCase>& info) { return info.param.name; });

}  // namespace
