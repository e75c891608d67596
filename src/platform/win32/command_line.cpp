// Splitting the command line on the Windows host.
//
// Assumes Windows. The line is converted to WTF-8 first, losing nothing;
// blanks, tabs, quotes and backslashes are single bytes there, and no other
// character holds them, so the words split as characters.
#include "platform/win32/command_line.h"

#include <cwchar>

#include "platform/win32/unicode.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the word at `at`, after any blanks: returns where it ends, or nullptr
// when no word is left. Its bytes go to `out` when it is given.
const char* ScanWord(const char* at, char* out, std::size_t& length) {
  while (IsBlank(*at)) {
    ++at;
  }
  if (*at == '\0') {
    return nullptr;
  }
  length = 0;
  bool quoted = false;
  while (*at != '\0' && (quoted || !IsBlank(*at))) {
    char byte = *at++;
    if (byte == '\\' && *at == '"') {
      byte = *at++;
    } else if (byte == '"') {
      quoted = !quoted;
      continue;
    }
    if (out != nullptr) {
      out[length] = byte;
    }
    ++length;
  }
  return at;
}

}  // namespace

const char* SplitCommandLine(const wchar_t* line, void* (*allocate)(std::size_t), CommandLineWords& words) {
  const std::wstring_view wide(line, std::wcslen(line));
  const std::size_t size = Wtf8Length(wide);
  auto* copy = static_cast<char*>(allocate(size + 1));
  if (copy == nullptr) {
    return "No space for copy of command line";
  }
  WriteWtf8(wide, copy);
  copy[size] = '\0';

  std::size_t count = 0;
  std::size_t length = 0;
  for (const char* at = copy; (at = ScanWord(at, nullptr, length)) != nullptr;) {
    ++count;
  }
  auto** vector = static_cast<char**>(allocate((count + 1) * sizeof(char*)));
  if (vector == nullptr) {
    return "No space for command line argument vector";
  }
  const char* at = copy;
  for (std::size_t index = 0; index < count; ++index) {
    const char* start = at;
    at = ScanWord(start, nullptr, length);
    auto* word = static_cast<char*>(allocate(length + 1));
    if (word == nullptr) {
      return "No space for command line argument";
    }
    ScanWord(start, word, length);
    word[length] = '\0';
    vector[index] = word;
  }
  vector[count] = nullptr;
  words.count = static_cast<int>(count);
  words.words = vector;
  return nullptr;
}
