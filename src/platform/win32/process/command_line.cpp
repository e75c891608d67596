// Splitting the command line on the Windows host.
//
// Assumes Windows. The line is split by its UTF-16 units, and each word is
// converted to WTF-8 once its quotes are dropped, so that the units on either
// side of a quote join as they were typed: a lone high surrogate, a quote and
// a lone low surrogate make one pair.
#include "platform/win32/process/command_line.h"

#include <cwchar>
#include <string_view>

#include "platform/win32/position/unicode.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Reads the word at `at`, after any blanks: returns where it ends, or nullptr
// when no word is left. Its units go to `out`.
const wchar_t* ScanWord(const wchar_t* at, wchar_t* out, std::size_t& length) {
  while (IsBlank(*at)) {
    ++at;
  }
  if (*at == L'\0') {
    return nullptr;
  }
  length = 0;
  bool quoted = false;
  while (*at != L'\0' && (quoted || !IsBlank(*at))) {
    wchar_t unit = *at++;
    if (unit == L'\\' && *at == L'"') {
      unit = *at++;
    } else if (unit == L'"') {
      quoted = !quoted;
      continue;
    }
    out[length++] = unit;
  }
  return at;
}

}  // namespace

const char* SplitCommandLine(const wchar_t* line, void* (*allocate)(std::size_t), CommandLineWords& words) {
  // Every word but the last is followed by a blank on the line, so the words,
  // each closed by a NUL, take no more units than the line and its NUL.
  const std::size_t size = std::wcslen(line);
  auto* units = static_cast<wchar_t*>(allocate((size + 1) * sizeof(wchar_t)));
  if (units == nullptr) {
    return "No space for copy of command line";
  }
  std::size_t count = 0;
  wchar_t* out = units;
  std::size_t length = 0;
  for (const wchar_t* at = line; (at = ScanWord(at, out, length)) != nullptr; ++count) {
    out[length] = L'\0';
    out += length + 1;
  }
  auto** vector = static_cast<char**>(allocate((count + 1) * sizeof(char*)));
  if (vector == nullptr) {
    return "No space for command line argument vector";
  }
  const wchar_t* unquoted = units;
  for (std::size_t index = 0; index < count; ++index) {
    const std::wstring_view wide(unquoted, std::wcslen(unquoted));
    const std::size_t spelledSize = Wtf8Length(wide);
    auto* word = static_cast<char*>(allocate(spelledSize + 1));
    if (word == nullptr) {
      return "No space for command line argument";
    }
    WriteWtf8(wide, word);
    word[spelledSize] = '\0';
    vector[index] = word;
    unquoted += wide.size() + 1;
  }
  vector[count] = nullptr;
  words.count = static_cast<int>(count);
  words.words = vector;
  return nullptr;
}
