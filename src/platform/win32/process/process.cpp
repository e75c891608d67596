// The process's handles on the Windows host: writes and types.
//
// Assumes Windows and one thread. Handles 0 to 2 are the process's standard
// handles. Text for a console goes through WriteConsoleW, so that names show
// as the characters they are whatever the console's code page; a lone
// surrogate, which UTF-8 cannot spell, shows as replacement characters
// (U+FFFD). That conversion is for the screen alone. A file or a pipe gets
// the bytes unchanged.
#include "platform/win32/process/process.h"

#include "platform/win32/windows_api.h"

namespace {

constexpr ULONG kConsoleChunk = 512;

HANDLE StandardHandle(HFILE file) {
  switch (file) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return nullptr;
  }
}

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where to cut `bytes` at `at` or a little before, so that no character is split.
ULONG CutBefore(const char* bytes, ULONG at) {
  ULONG cut = at;
  while (cut + 3 > at && cut > 0 && IsContinuation(bytes[cut])) {
    --cut;
  }
  return cut == 0 ? at : cut;
}

bool WriteConsoleText(HANDLE console, const char* bytes, ULONG length) {
  while (length > 0) {
    const ULONG piece = length > kConsoleChunk ? CutBefore(bytes, kConsoleChunk) : length;
    wchar_t wide[kConsoleChunk];
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(piece), wide, kConsoleChunk);
    DWORD written = 0;
    for (int done = 0; done < count; done += static_cast<int>(written)) {
      if (WriteConsoleW(console, wide + done, static_cast<DWORD>(count - done), &written, nullptr) == 0 ||
          written == 0) {
        return false;
      }
    }
    bytes += piece;
    length -= piece;
  }
  return true;
}

bool WriteBytes(HANDLE file, const char* bytes, ULONG length, ULONG& total) {
  while (total < length) {
    DWORD written = 0;
    if (WriteFile(file, bytes + total, length - total, &written, nullptr) == 0 || written == 0) {
      return false;
    }
    total += written;
  }
  return true;
}

}  // namespace

APIRET WriteToHandle(HFILE file, const void* buffer, ULONG length, ULONG* written) {
  HANDLE handle = StandardHandle(file);
  *written = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return ERROR_INVALID_HANDLE;
  }
  const char* bytes = static_cast<const char*>(buffer);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) != 0) {
    if (!WriteConsoleText(handle, bytes, length)) {
      return ERROR_WRITE_FAULT;
    }
    *written = length;
    return NO_ERROR;
  }
  ULONG total = 0;
  const bool done = WriteBytes(handle, bytes, length, total);
  *written = total;
  return done ? NO_ERROR : ERROR_WRITE_FAULT;
}

// A console, the NUL device and the other character devices count as devices.
APIRET TypeOfHandle(HFILE file, ULONG* type, ULONG* attributes) {
  HANDLE handle = StandardHandle(file);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return ERROR_INVALID_HANDLE;
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      *type = HANDTYPE_DEVICE;
      break;
    case FILE_TYPE_PIPE:
      *type = HANDTYPE_PIPE;
      break;
    case FILE_TYPE_DISK:
      *type = HANDTYPE_FILE;
      break;
    default:
      return ERROR_INVALID_HANDLE;
  }
  *attributes = 0;
  return NO_ERROR;
}
