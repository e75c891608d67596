// Steps that the test children take with the console services, and the lines
// they report them with.
#pragma once

#include <string>

#include "platform/services.h"

KBDINFO StatusRecord();

// Switches the keyboard to echo-off binary mode as the key reader does, and
// returns the mask it had.
USHORT EnterKeyMode();

void LeaveKeyMode(USHORT mask);

// Reads `count` keys and reports each as its KeyText, or "failed".
void ReportKeys(int count);

// "E0 48": chChar and chScan in hex.
std::string KeyText(UCHAR chChar, UCHAR chScan);
