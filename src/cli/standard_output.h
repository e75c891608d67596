// Standard output in text mode: every line feed goes out as CR LF. Unbuffered
// on a character device; otherwise collected in a 512-byte buffer.
#pragma once

#include <cstddef>

// Decides the buffering from what handle 1 is. Called once at start-up.
void SetUpStandardOutput();

void WriteStandardOutput(const char* text, std::size_t length);
void WriteStandardOutput(const char* text);

// Writes a name as the user gave it. On a character device a control character
// in it would act on the screen (move the cursor, redraw the question), so each
// one shows as "?" there; a file or a pipe gets the bytes as they are.
void WriteStandardOutputName(const char* name);

// Writes out whatever the buffer holds.
void FlushStandardOutput();
