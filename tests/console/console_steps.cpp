/*
 * Calls the keyboard services inside a test child with records whose size field is set, and turns
 * their results into report lines for the parent.
 */
#include "console_steps.h"

#include <cstdio>

#include "pseudo_terminal.h"

KBDINFO StatusRecord() {
  KBDINFO info{};
  info.cb = sizeof info;
  return info;
}

USHORT EnterKeyMode() {
  KBDINFO info = StatusRecord();
  KbdGetStatus(&info, 0);
  const USHORT mask = info.fsMask;
  // The record just read goes back with its other fields as they were.
  info.fsMask = KEYBOARD_ECHO_OFF | KEYBOARD_BINARY_MODE;
  KbdSetStatus(&info, 0);
  return mask;
}

void LeaveKeyMode(USHORT mask) {
  KBDINFO info = StatusRecord();
  info.fsMask = mask;
  KbdSetStatus(&info, 0);
}

void ReportKeys(int count) {
  for (int i = 0; i < count; ++i) {
    KBDKEYINFO key{};
    Report(KbdCharIn(&key, IO_WAIT, 0) == NO_ERROR ? KeyText(key.chChar, key.chScan) : "failed");
  }
}

std::string KeyText(UCHAR chChar, UCHAR chScan) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X %02X", chChar, chScan);
  return text;
}
