// WTF-8 and UTF-16 conversions of the Windows host.
//
// Assumes that wchar_t is a UTF-16 unit, as on Windows. Ill-formed UTF-8
// (overlong forms, code points beyond U+10FFFF, cut sequences) is refused.
#include "platform/win32/position/unicode.h"

namespace {

constexpr char32_t kFirstHigh = 0xD800;
constexpr char32_t kFirstLow = 0xDC00;
constexpr char32_t kLastLow = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool IsHigh(char32_t unit) { return unit >= kFirstHigh && unit < kFirstLow; }
bool IsLow(char32_t unit) { return unit >= kFirstLow && unit <= kLastLow; }

// The code point at `at`, a surrogate pair taken whole; `at` moves past it.
char32_t NextCodePoint(std::wstring_view wide, std::size_t& at) {
  const char32_t unit = wide[at++];
  if (IsHigh(unit) && at < wide.size() && IsLow(wide[at])) {
    return kFirstSupplementary + ((unit - kFirstHigh) << 10) + (wide[at++] - kFirstLow);
  }
  return unit;
}

std::size_t EncodedLength(char32_t codePoint) {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < kFirstSupplementary ? 3 : 4;
}

char Byte(char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); }

}  // namespace

bool ToWide(std::string_view wtf8, std::wstring& wide) {
  wide.clear();
  for (std::size_t at = 0; at < wtf8.size();) {
    const auto lead = static_cast<unsigned char>(wtf8[at]);
    std::size_t length = 1;
    char32_t codePoint = lead;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1FU;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0FU;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07U;
      least = kFirstSupplementary;
    } else if (lead >= 0x80) {
      return false;
    }
    if (wtf8.size() - at < length) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      const auto continuation = static_cast<unsigned char>(wtf8[at + i]);
      if ((continuation & 0xC0U) != 0x80U) {
        return false;
      }
      codePoint = codePoint << 6 | (continuation & 0x3FU);
    }
    if (codePoint < least || codePoint > kLastCodePoint) {
      return false;
    }
    at += length;
    if (codePoint >= kFirstSupplementary) {
      wide.push_back(static_cast<wchar_t>(kFirstHigh + ((codePoint - kFirstSupplementary) >> 10)));
      wide.push_back(static_cast<wchar_t>(kFirstLow + ((codePoint - kFirstSupplementary) & 0x3FFU)));
      continue;
    }
    // A high surrogate last means one that stood alone: with this low one it would be a pair,
    // which has the four-byte spelling.
    if (IsLow(codePoint) && !wide.empty() && IsHigh(wide.back())) {
      return false;
    }
    wide.push_back(static_cast<wchar_t>(codePoint));
  }
  return true;
}

void ToWtf8(std::wstring_view wide, std::string& wtf8) {
  wtf8.resize(Wtf8Length(wide));
  WriteWtf8(wide, wtf8.data());
}

std::size_t Wtf8Length(std::wstring_view wide) {
  std::size_t length = 0;
  for (std::size_t at = 0; at < wide.size();) {
    length += EncodedLength(NextCodePoint(wide, at));
  }
  return length;
}

void WriteWtf8(std::wstring_view wide, char* out) {
  for (std::size_t at = 0; at < wide.size();) {
    const char32_t codePoint = NextCodePoint(wide, at);
    const std::size_t length = EncodedLength(codePoint);
    if (length == 1) {
      *out++ = Byte(codePoint);
      continue;
    }
    // The lead byte holds as many high bits set as the sequence has bytes.
    constexpr unsigned kLeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
    *out++ = Byte(kLeadMarks[length] | codePoint >> (6 * (length - 1)));
    for (std::size_t shift = 6 * (length - 1); shift > 0;) {
      shift -= 6;
      *out++ = Byte(0x80U | (codePoint >> shift & 0x3FU));
    }
  }
}
