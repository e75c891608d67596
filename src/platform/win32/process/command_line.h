// The command line split into the words that the command is given. Internal
// to the Windows host.
#pragma once

#include <cstddef>

struct CommandLineWords {
  int count = 0;
  char** words = nullptr;  // `count` words in WTF-8, then a null pointer
};

// Splits `line` into words at runs of blanks and tabs. A double quote opens a
// stretch that runs to the next one or to the end, in which blanks and tabs
// belong to the word; the quotes are dropped, and pieces that touch form one
// word. A backslash right before a double quote makes it a literal quote;
// every other backslash stays. Two quotes standing alone make an empty word.
// Memory comes from `allocate`, which gives nullptr when there is none, and is
// never given back. Returns nullptr, or the report of what there was no memory
// for.
const char* SplitCommandLine(const wchar_t* line, void* (*allocate)(std::size_t), CommandLineWords& words);
