/*
 * Draws single characters through the Vio calls, asking for the cursor position afresh each time
 * and keeping only screen size and attribute between calls. SettleScreen refreshes those, and
 * WriteScreenChar uses them to wrap, scroll and colour.
 */
#include "console/screen_writer.h"

#include "platform/services.h"

namespace {

constexpr int kBackspace = 0x08;
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;

USHORT screenWidth = 80;
USHORT screenHeight = 25;
BYTE textAttribute = 0x07;

}  // namespace

void SettleScreen() {
  VIOMODEINFO mode{};
  mode.cb = sizeof mode;
  if (VioGetMode(&mode, 0) == NO_ERROR && mode.col > 0 && mode.row > 0) {
    screenWidth = mode.col;
    screenHeight = mode.row;
  }
  USHORT row = 0;
  USHORT column = 0;
  char cell[2];
  USHORT length = sizeof cell;
  if (VioGetCurPos(&row, &column, 0) == NO_ERROR && VioReadCellStr(cell, &length, row, column, 0) == NO_ERROR &&
      length == sizeof cell) {
    // The cell's second byte is its attribute; the mask drops the top bit, so 0x9F becomes 0x1F.
    textAttribute = static_cast<BYTE>(cell[1] & 0x7F);
  } else {
    textAttribute = 0x07;
  }
}

int WriteScreenChar(int character) {
  USHORT row = 0;
  USHORT column = 0;
  VioGetCurPos(&row, &column, 0);
  switch (character) {
    case kBackspace:
      if (column > 0) {
        --column;
      }
      break;
    case kCarriageReturn:
      column = 0;
      break;
    case kLineFeed:
      ++row;
      break;
    default: {
      const char text = static_cast<char>(character);
      VioWrtCharStrAtt(&text, 1, row, column, &textAttribute, 0);
      ++column;
    }
  }
  // On an 80 by 25 screen, a character written at row 24, column 79 leads to row 25, column 0; the
  // next test then scrolls one line and sets row 24.
  if (column > screenWidth - 1) {
    column = 0;
    ++row;
  }
  if (row > screenHeight - 1) {
    const BYTE cell[2] = {' ', textAttribute};
    VioScrollUp(0, 0, static_cast<USHORT>(screenHeight - 1), static_cast<USHORT>(screenWidth - 1), 1, cell, 0);
    row = static_cast<USHORT>(screenHeight - 1);
  }
  VioSetCurPos(row, column, 0);
  return character;
}
