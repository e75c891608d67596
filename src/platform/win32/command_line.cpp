// Splitting the command line on the Windows host.
//
// Assumes Windows. The line is converted to UTF-8 first; blanks, tabs, quotes
// and backslashes are single bytes there, so the words split as characters.
#include "platform/win32/command_line.h"

#include "platform/win32/windows_api.h"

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
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  auto* copy = static_cast<char*>(allocate(size > 0 ? static_cast<std::size_t>(size) : 1));
  if (copy == nullptr) {
    return "No space for copy of command line";
  }
  if (size <= 0 || WideCharToMultiByte(CP_UTF8, 0, line, -1, copy, size, nullptr, nullptr) != size) {
    copy[0] = '\0';
  }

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
