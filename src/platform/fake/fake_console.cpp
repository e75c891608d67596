/*
 * Plays back scripted key presses and keeps a text screen as one flat vector of cells, row after
 * row. Each scripted press is either a key or a failure code, and reads consume them in the order
 * they were added. Screen positions outside the current size are refused, with an error code from
 * the service calls and an exception from direct cell access.
 */
#include "platform/fake/fake_console.h"

#include <algorithm>
#include <stdexcept>

namespace fake {

void FakeKeyboard::Type(std::string_view keys) {
  for (const char key : keys) {
    Press press;
    press.key.chChar = static_cast<UCHAR>(key);
    script_.push_back(press);
  }
}

void FakeKeyboard::TypeExtended(UCHAR marker, UCHAR scan) {
  Press press;
  press.key.chChar = marker;
  press.key.chScan = scan;
  script_.push_back(press);
}

void FakeKeyboard::FailRead(APIRET code) {
  Press press;
  press.failure = code;
  script_.push_back(press);
}

APIRET FakeKeyboard::Read(KBDKEYINFO* key) {
  if (script_.empty()) {
    return kNoKeyLeft;
  }
  const Press press = script_.front();
  script_.pop_front();
  // A scripted failure is used up like a key but leaves the caller's record untouched, so the next
  // read goes on with the following press.
  if (press.failure == NO_ERROR) {
    *key = press.key;
  }
  return press.failure;
}

void FakeScreen::Resize(USHORT newWidth, USHORT newHeight) {
  width_ = newWidth;
  height_ = newHeight;
  cells_.assign(static_cast<std::size_t>(width_) * height_, Cell{});
  cursorRow_ = 0;
  cursorColumn_ = 0;
}

Cell& FakeScreen::At(USHORT row, USHORT column) { return cells_[Index(row, column)]; }

const Cell& FakeScreen::At(USHORT row, USHORT column) const { return cells_[Index(row, column)]; }

std::size_t FakeScreen::Index(USHORT row, USHORT column) const {
  if (row >= height_ || column >= width_) {
    throw std::out_of_range("no such cell");
  }
  return static_cast<std::size_t>(row) * width_ + column;
}

std::string FakeScreen::Text(USHORT row) const {
  std::string text;
  for (USHORT column = 0; column < width_; ++column) {
    text += At(row, column).character;
  }
  return text;
}

APIRET FakeScreen::SetCursor(USHORT row, USHORT column) {
  if (row >= height_ || column >= width_) {
    return ERROR_INVALID_PARAMETER;
  }
  cursorRow_ = row;
  cursorColumn_ = column;
  return NO_ERROR;
}

// Writes along the row and on into the next ones, up to the end of the screen.
APIRET FakeScreen::Write(std::string_view text, USHORT row, USHORT column, BYTE attribute) {
  if (row >= height_ || column >= width_) {
    return ERROR_INVALID_PARAMETER;
  }
  std::size_t position = static_cast<std::size_t>(row) * width_ + column;
  for (const char character : text) {
    // Text that runs past the last cell is dropped, and the call still succeeds.
    if (position == cells_.size()) {
      break;
    }
    cells_[position++] = {character, attribute};
  }
  return NO_ERROR;
}

APIRET FakeScreen::ScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, Cell fill) {
  bottom = std::min<USHORT>(bottom, height_ - 1);
  right = std::min<USHORT>(right, width_ - 1);
  if (top > bottom || left > right) {
    return ERROR_INVALID_PARAMETER;
  }
  // Going from top to bottom reads each source row before it is overwritten. With top 0, bottom 24
  // and one line, row 0 takes row 1 and row 24 gets the fill; a count larger than the area fills
  // all of it.
  for (USHORT row = top; row <= bottom; ++row) {
    for (USHORT column = left; column <= right; ++column) {
      const int source = row + lines;
      At(row, column) = source <= bottom ? At(static_cast<USHORT>(source), column) : fill;
    }
  }
  return NO_ERROR;
}

APIRET FakeScreen::Read(char* cells, USHORT* length, USHORT row, USHORT column) const {
  if (row >= height_ || column >= width_) {
    return ERROR_INVALID_PARAMETER;
  }
  std::size_t position = static_cast<std::size_t>(row) * width_ + column;
  USHORT read = 0;
  // The length is in bytes and each cell takes two, so a length of 5 gives two cells and comes
  // back as 4. Reading stops early at the end of the screen.
  for (; read + 1 < *length && position < cells_.size(); read += 2, ++position) {
    cells[read] = cells_[position].character;
    cells[read + 1] = static_cast<char>(cells_[position].attribute);
  }
  *length = read;
  return NO_ERROR;
}

}  // namespace fake
