// UTF-8 and UTF-16 conversions with the Windows API.
//
// Assumes Windows Vista or later (MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS
// reject ill-formed input rather than replacing it).
#include "platform/win32/unicode.h"

#include "platform/win32/windows_api.h"

bool ToWide(std::string_view utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) {
    return true;
  }
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                             length) == length;
}

bool ToUtf8(std::wstring_view wide, std::string& utf8) {
  utf8.clear();
  if (wide.empty()) {
    return true;
  }
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return false;
  }
  utf8.resize(static_cast<std::size_t>(length));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                             length, nullptr, nullptr) == length;
}
