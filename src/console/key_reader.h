// One key at a time from the keyboard, with its own echo off while it waits.
#pragma once

// The next key: a character code, 0 for the first half of an extended key
// (whose scan code the next call returns), or -1 when the read failed.
int ReadKey();
