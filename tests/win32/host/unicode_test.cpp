// Names between WTF-8 and UTF-16: every sequence of 16-bit units, lone
// surrogates included, has one spelling, and nothing else is taken for one.
#include "platform/win32/position/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Spelling {
  std::wstring wide;
  std::string wtf8;
};

const Spelling kSpellings[] = {
    {L"", ""},
    {L"OLD", "OLD"},
    {L"\u00dcber",
     "\xC3\x9C"
     "ber"},
    {L"\u540d\u524d", "\xE5\x90\x8D\xE5\x89\x8D"},
    {L"\U0001F600", "\xF0\x9F\x98\x80"},                               // a pair is one code point of four bytes
    {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},                               // the last code point
    {std::wstring{L'X', L'\xD800'}, "X\xED\xA0\x80"},                  // a lone high surrogate
    {std::wstring{L'\xDFFF', L'y'}, "\xED\xBF\xBFy"},                  // a lone low surrogate
    {std::wstring{L'\xDC00', L'\xD800'}, "\xED\xB0\x80\xED\xA0\x80"},  // low before high: no pair
    {std::wstring{L'\xD800', L'\xD83D', L'\xDE00'}, "\xED\xA0\x80\xF0\x9F\x98\x80"},
    {std::wstring{L'\xFFFD'}, "\xEF\xBF\xBD"},  // the replacement character is a name like others
};

TEST(UnicodeTest, EverySequenceOfUnitsHasOneSpellingThatNamesItAgain) {
  for (const Spelling& spelling : kSpellings) {
    SCOPED_TRACE(spelling.wtf8);
    std::string wtf8 = "stale";
    ToWtf8(spelling.wide, wtf8);
    EXPECT_EQ(wtf8, spelling.wtf8);
    EXPECT_EQ(Wtf8Length(spelling.wide), spelling.wtf8.size());
    std::wstring wide = L"stale";
    ASSERT_TRUE(ToWide(spelling.wtf8, wide));
    EXPECT_EQ(wide, spelling.wide);
  }
}

TEST(UnicodeTest, TextThatIsNotWellFormedNamesNothing) {
  for (const char* text : {
           "\xFF",                      // never a byte of UTF-8
           "\x80",                      // a continuation alone
           "\xC3",                      // a sequence cut short
           "\xE5\x90",                  //
           "\xC0\xAF",                  // overlong forms
           "\xE0\x80\xAF",              //
           "\xF0\x80\x80\xAF",          //
           "\xF4\x90\x80\x80",          // beyond U+10FFFF
           "\xC3x",                     // a lead byte before a plain one
           "\xED\xA0\x80\xED\xB0\x80",  // a pair written as two surrogates
       }) {
    std::wstring wide;
    EXPECT_FALSE(ToWide(text, wide)) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
