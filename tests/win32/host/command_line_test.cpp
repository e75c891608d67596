// The command line split into words, and the reports when memory runs out.
#include "platform/win32/process/command_line.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "host_test.h"

namespace {

struct Split {
  const wchar_t* line;
  std::vector<std::string> words;
};

const Split kSplits[] = {
    {L"voskel2", {"voskel2"}},
    {L"voskel2 OLD NEW", {"voskel2", "OLD", "NEW"}},
    {L"  voskel2 \t OLD\t\tNEW  ", {"voskel2", "OLD", "NEW"}},
    {L"\"C:\\Program Files\\voskel2.exe\" OLD", {"C:\\Program Files\\voskel2.exe", "OLD"}},
    {L"v \"two words\" \"tab\there\"", {"v", "two words", "tab\there"}},
    {L"v ab\"c d\"ef \"g\"h", {"v", "abc def", "gh"}},
    {L"v \"unterminated stretch", {"v", "unterminated stretch"}},
    {L"v \\\"quoted\\\" \"in \\\" side\"", {"v", "\"quoted\"", "in \" side"}},
    {L"v C:\\dir\\ a\\\\b \\\\\"x", {"v", "C:\\dir\\", "a\\\\b", "\\\"x"}},
    {L"v \"\" x \"\"", {"v", "", "x", ""}},
    {L"v \"\"\"\"", {"v", ""}},
    {L"v * ? *.*", {"v", "*", "?", "*.*"}},
    {L"v \u00dcber \u540d\u524d \U0001F600",
     {"v",
      "\xC3\x9C"
      "ber",
      "\xE5\x90\x8D\xE5\x89\x8D", "\xF0\x9F\x98\x80"}},
    {L"v X\xD800 \xDC00y \xDBFF\xDFFF", {"v", "X\xED\xA0\x80", "\xED\xB0\x80y", "\xF4\x8F\xBF\xBF"}},
    // Units join as typed, on either side of a quote: a high and a low surrogate are one pair.
    {L"v \xD800\"\xDC00\" \"\xDBFF\"\"\xDFFF\" \xD800\"\"",
     {"v", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xED\xA0\x80"}},
    {L"", {}},
};

// The vector has one slot beyond its count, which holds a null pointer.
std::vector<std::string> WordsOf(const CommandLineWords& words) {
  EXPECT_EQ(words.words[words.count], nullptr);
  return {words.words, words.words + words.count};
}

// How many allocations succeed before one fails. With 2, the calls see 2, 1 and 0, and the third
// gets null. A negative start never meets 0, so none fails.
int allocationsBeforeFailure = 0;

void* FailingAllocate(std::size_t size) {
  if (allocationsBeforeFailure-- == 0) {
    return nullptr;
  }
  return std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc): the test's memory is never given back either
}

TEST(CommandLineTest, TheLineSplitsIntoWords) {
  for (const Split& split : kSplits) {
    CommandLineWords words;
    allocationsBeforeFailure = -1;
    ASSERT_EQ(SplitCommandLine(split.line, FailingAllocate, words), nullptr);
    EXPECT_EQ(WordsOf(words), split.words) << testing::PrintToString(std::wstring(split.line));
  }
}

TEST(CommandLineTest, EachAllocationThatFailsHasItsReport) {
  // The copy of the line, the vector, then one allocation per word.
  const std::vector<std::string> reports = {"No space for copy of command line",
                                            "No space for command line argument vector",
                                            "No space for command line argument", "No space for command line argument"};
  for (int failing = 0; failing < static_cast<int>(reports.size()); ++failing) {
    CommandLineWords words;
    allocationsBeforeFailure = failing;
    const char* report = SplitCommandLine(L"voskel2 OLD", FailingAllocate, words);
    // Null means success, and has to be ruled out before the text is compared with a string.
    ASSERT_NE(report, nullptr) << failing;
    EXPECT_EQ(report, reports[static_cast<std::size_t>(failing)]);
  }
}

}  // namespace
