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

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t SequenceLength(const unsigned char* text) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrowed against overlong forms and surrogates
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return 0;
  }
  if (text[1] < low || text[1] > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) {
      return 0;
    }
  }
  return length;
}

// One character at the start of `text`: a well-formed UTF-8 sequence, or else
// a single byte. Controls are C0 and DEL, and C1 as a raw byte or encoded in
// UTF-8 (U+0080 to U+009F).
struct Character {
  std::size_t length;
  bool control;
};

Character CharacterAt(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    return {1, lead < 0x20 || lead == 0x7F};
  }
  const std::size_t sequence = SequenceLength(text);
  if (sequence == 0) {
    return {1, lead <= 0x9F};
  }
  return {sequence, lead == 0xC2 && text[1] <= 0x9F};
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

void WriteStandardOutputName(const char* name) {
  if (!unbuffered) {
    WriteStandardOutput(name);
    return;
  }
  const auto* text = reinterpret_cast<const unsigned char*>(name);
  std::size_t plain = 0;  // bytes before the next control, not yet written
  while (text[plain] != 0) {
    const Character character = CharacterAt(text + plain);
    if (!character.control) {
      plain += character.length;
      continue;
    }
    WriteStandardOutput(reinterpret_cast<const char*>(text), plain);
    WriteStandardOutput("?", 1);
    text += plain + character.length;
    plain = 0;
  }
  WriteStandardOutput(reinterpret_cast<const char*>(text), plain);
}

void FlushStandardOutput() {
  if (buffered > 0) {
    WriteOut(buffer, buffered);
    buffered = 0;
  }
}
