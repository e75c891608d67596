// The keyboard and screen behind the fake console services.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace fake {

// A scripted keyboard. Once the script is used up every read fails, so no test can wait for ever.
class FakeKeyboard {
 public:
  static constexpr APIRET kNoKeyLeft = ERROR_NOT_READY;

  // One key press for each byte.
  void Type(std::string_view keys);
  // A key that arrives as a marker (0x00 or 0xE0) and its scan code.
  void TypeExtended(UCHAR marker, UCHAR scan);
  void FailRead(APIRET code);
  [[nodiscard]] std::size_t KeysLeft() const { return script_.size(); }
  // The keyboard mode, fsMask of KBDINFO.
  [[nodiscard]] USHORT Mode() const { return mode_; }
  void SetMode(USHORT mode) { mode_ = mode; }

  APIRET Read(KBDKEYINFO* key);

 private:
  struct Press {
    KBDKEYINFO key{};
    APIRET failure = NO_ERROR;
  };
  std::deque<Press> script_;
  USHORT mode_ = KEYBOARD_ECHO_ON | KEYBOARD_ASCII_MODE;
};

struct Cell {
  char character = ' ';
  BYTE attribute = 0x07;

  bool operator==(const Cell&) const = default;
};

// A text screen of cells and a cursor; rows and columns count from 0.
class FakeScreen {
 public:
  FakeScreen() { Resize(80, 25); }

  // Blank cells in attribute 0x07, cursor at the top left.
  void Resize(USHORT newWidth, USHORT newHeight);
  [[nodiscard]] USHORT Width() const { return width_; }
  [[nodiscard]] USHORT Height() const { return height_; }
  [[nodiscard]] USHORT CursorRow() const { return cursorRow_; }
  [[nodiscard]] USHORT CursorColumn() const { return cursorColumn_; }
  Cell& At(USHORT row, USHORT column);
  [[nodiscard]] const Cell& At(USHORT row, USHORT column) const;
  // The characters of a row.
  [[nodiscard]] std::string Text(USHORT row) const;

  APIRET SetCursor(USHORT row, USHORT column);
  APIRET Write(std::string_view text, USHORT row, USHORT column, BYTE attribute);
  APIRET ScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, Cell fill);
  APIRET Read(char* cells, USHORT* length, USHORT row, USHORT column) const;

 private:
  [[nodiscard]] std::size_t Index(USHORT row, USHORT column) const;

  USHORT width_ = 0;
  USHORT height_ = 0;
  USHORT cursorRow_ = 0;
  USHORT cursorColumn_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace fake
