// Names cross between the logic and Windows here. Internal to the Windows host.
//
// Inside the command a Windows name is WTF-8: UTF-8, with a surrogate that
// stands alone in the name's UTF-16 (which Windows allows) written in three
// bytes by UTF-8's rule for the code points around it (U+D800 as ED A0 80).
// Every sequence of 16-bit units has one such spelling, and a well-formed
// spelling names one sequence, so no name is ever taken for another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// False when `wtf8` is not well-formed WTF-8: ill-formed UTF-8, or a
// surrogate pair written as two surrogates. Such a text names nothing.
bool ToWide(std::string_view wtf8, std::wstring& wide);

// The WTF-8 spelling of `wide`.
void ToWtf8(std::wstring_view wide, std::string& wtf8);

// The length in bytes of the WTF-8 spelling of `wide`, and the spelling
// written at `out` without a NUL, for callers that bring their own memory.
std::size_t Wtf8Length(std::wstring_view wide);
void WriteWtf8(std::wstring_view wide, char* out);
