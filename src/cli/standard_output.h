// Standard output in text mode: every line feed goes out as CR LF. Unbuffered
// on a character device; otherwise collected in a 512-byte buffer.
#pragma once

#include <cstddef>

// Decides the buffering from what handle 1 is. Called once at start-up.
void SetUpStandardOutput();

void WriteStandardOutput(const char* text, std::size_t length);
void WriteStandardOutput(const char* text);

// Writes out whatever the buffer holds.
void FlushStandardOutput();
