#include "console/prompt.h"

#include "console/key_reader.h"
#include "console/screen_writer.h"

namespace {

constexpr int kNoKey = 0x100;  // matches no key code
constexpr int kEnter = 0x0D;
constexpr int kBackspace = 0x08;
constexpr int kLineFeed = 0x0A;
// Without a keyboard every read fails; the prompt must not wait for ever, and
// nothing is removed without a yes.
constexpr int kFailedReadsBeforeGivingUp = 3;

int ToUpper(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

int IsPrintable(int key) { return key >= 0x20 && key <= 0x7E; }

}  // namespace

int AskYesNo() {
  // The screen may have been resized since the last question; with no question
  // asked, the screen is never read at all.
  SettleScreen();
  int currentUpper = kNoKey;
  int previousUpper = kNoKey;
  int failedReads = 0;
  for (;;) {
    previousUpper = currentUpper;
    const int read = ReadKey();
    const int key = read & 0xFF;
    currentUpper = ToUpper(key);
    if (IsPrintable(key)) {
      WriteScreenChar(key);
      WriteScreenChar(kBackspace);
    }
    failedReads = read == -1 ? failedReads + 1 : 0;
    if (failedReads == kFailedReadsBeforeGivingUp) {
      previousUpper = 'N';
      break;
    }
    if (currentUpper == kEnter && (previousUpper == 'Y' || previousUpper == 'N')) {
      break;
    }
  }
  WriteScreenChar(kEnter);
  WriteScreenChar(kLineFeed);
  return previousUpper == 'Y';
}
