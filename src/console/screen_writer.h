// Characters written straight onto the screen at the cursor.
#pragma once

// Reads the screen size and the writing attribute. The prompt calls it before
// each question.
void SettleScreen();

// Writes one character at the cursor: backspace, carriage return and line feed
// move the cursor; any other code is shown. Wraps and scrolls at the edges.
int WriteScreenChar(int character);
