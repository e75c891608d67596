// Names cross between the logic's UTF-8 and Windows' UTF-16 here. Internal to
// the Windows host.
#pragma once

#include <string>
#include <string_view>

// False when `utf8` is not well-formed UTF-8: it names nothing on Windows.
bool ToWide(std::string_view utf8, std::wstring& wide);

// False when `wide` holds a lone surrogate, which UTF-8 cannot spell.
bool ToUtf8(std::wstring_view wide, std::string& utf8);
