#include "cli/standard_output.h"

#include <cstring>

#include "platform/services.h"

namespace {

constexpr std::size_t kBufferSize = 512;

bool unbuffered = false;
char buffer[kBufferSize];
std::size_t buffered = 0;

void WriteOut(const char* bytes, std::size_t length) {
  ULONG written = 0;
  DosWrite(STDOUT_HANDLE, bytes, static_cast<ULONG>(length), &written);
}

void Put(char byte) {
  if (buffered == kBufferSize) {
    FlushStandardOutput();
  }
  buffer[buffered++] = byte;
}

}  // namespace

void SetUpStandardOutput() {
  ULONG type = 0;
  ULONG attributes = 0;
  unbuffered = DosQueryHType(STDOUT_HANDLE, &type, &attributes) == NO_ERROR && (type & 0xFF) == HANDTYPE_DEVICE;
}

void WriteStandardOutput(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      Put('\r');
    }
    Put(text[i]);
  }
  if (unbuffered) {
    FlushStandardOutput();
  }
}

void WriteStandardOutput(const char* text) { WriteStandardOutput(text, std::strlen(text)); }

void FlushStandardOutput() {
  if (buffered > 0) {
    WriteOut(buffer, buffered);
    buffered = 0;
  }
}
