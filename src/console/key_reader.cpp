/*
 * Takes one raw key per call by switching the keyboard to binary mode without echo around the
 * blocking read, and spreads an extended key over two calls through one stored scan code.
 */
#include "console/key_reader.h"

#include "platform/services.h"

namespace {

int extendedKeyStore = -1;  // a scan code waiting to be read, or -1

}  // namespace

int ReadKey() {
  if (extendedKeyStore >= 0) {
    const int scan = extendedKeyStore;
    extendedKeyStore = -1;
    return scan;
  }
  constexpr USHORT kRawNoEcho = KEYBOARD_ECHO_OFF | KEYBOARD_BINARY_MODE;
  KBDINFO info{};
  info.cb = sizeof info;
  const bool changeMode = KbdGetStatus(&info, 0) == NO_ERROR && (info.fsMask & kRawNoEcho) != kRawNoEcho;
  const USHORT savedMask = info.fsMask;
  if (changeMode) {
    info.fsMask = kRawNoEcho;
    KbdSetStatus(&info, 0);
  }
  KBDKEYINFO key{};
  const APIRET code = KbdCharIn(&key, IO_WAIT, 0);
  if (changeMode) {
    info.fsMask = savedMask;
    KbdSetStatus(&info, 0);
  }
  // The mode is put back before this test, so a failed read restores it too.
  if (code != NO_ERROR) {
    return -1;
  }
  if (key.chChar == 0x00 || key.chChar == 0xE0) {
    extendedKeyStore = key.chScan;
    return 0;
  }
  return key.chChar;
}
