// Standard output: unbuffered on a character device, a 512-byte buffer
// otherwise; and the stack-overflow report, which leaves that buffer unwritten.
#include "cli/standard_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "logic_test.h"
#include "tree/empty_directory.h"

namespace {

using fake::Service;

// Must match the program's prompt byte for byte. It ends in a space and no line break, so whatever
// is written next follows on the same line.
std::string Question(const std::string& target) {
  return "Delete directory \"" + target + "\" and all its subdirectories? [yn] ";
}

class StandardOutputTest : public LogicTest {
 protected:
  // The type is set before StartUp, so that the start-up already meets standard output as a file.
  // A test may call this halfway through: what it runs afterwards is redirected, while output
  // gathered earlier stays in the fake.
  void Redirect() {
    fake.SetHandleType(STDOUT_HANDLE, HANDTYPE_FILE);
    StartUp();
  }
};

struct HandleCase {
  const char* name;
  std::optional<ULONG> type;  // none: the query fails
  bool device;
};
void PrintTo(const HandleCase& row, std::ostream* out) { *out << row.name; }

class HandleTypeTest : public StandardOutputTest, public ::testing::WithParamInterface<HandleCase> {};

// On a device the question is out before the keyboard is read; otherwise it waits in the buffer.
TEST_P(HandleTypeTest, DecidesWhetherTheQuestionIsWrittenAtOnce) {
  // A row without a type makes the type query itself fail. The "Unknown" row expects that to count
  // as no device, so the text is buffered.
  if (GetParam().type) {
    fake.SetHandleType(STDOUT_HANDLE, *GetParam().type);
  } else {
    fake.Fail(Service::DosQueryHType, "1", ERROR_INVALID_HANDLE);
  }
  StartUp();
  fake.fs().Dir("C:\\OLD");
  fake.keyboard().Type("n\r");

  EXPECT_EQ(Run({"OLD"}), 0U);

  // Nothing is flushed here, so in the buffered rows this also shows that Run sends out what is
  // left before it returns.
  EXPECT_EQ(fake.Output(STDOUT_HANDLE), Question("OLD"));
  // The output is the same in both modes; only the order of the two calls tells them apart. The
  // log is narrowed to these services, and its first entry is the write on a device and the
  // keyboard read otherwise.
  EXPECT_EQ(fake.Log({Service::DosWrite, Service::KbdCharIn}).front(),
            GetParam().device ? "DosWrite 1 0" : "KbdCharIn 0");
}

// The "DeviceWithFlags" row sets a further bit beside the device type and still expects a device,
// so the type has to be picked out of the word and not compared with the whole of it.
INSTANTIATE_TEST_SUITE_P(Types, HandleTypeTest,
                         ::testing::Values(HandleCase{"Device", HANDTYPE_DEVICE, true},
                                           HandleCase{"DeviceWithFlags", 0x8000 | HANDTYPE_DEVICE, true},
                                           HandleCase{"File", HANDTYPE_FILE, false},
                                           HandleCase{"Pipe", HANDTYPE_PIPE, false},
                                           HandleCase{"Unknown", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<HandleCase>& info) { return info.param.name; });

struct ShownNameCase {
  const char* name;
  std::string target;
  // The same name as a device shows it; equal to `target` where nothing has to be replaced.
  std::string onDevice;
};
void PrintTo(const ShownNameCase& row, std::ostream* out) { *out << row.name; }

class ShownNameTest : public StandardOutputTest, public ::testing::WithParamInterface<ShownNameCase> {};

// A name's control characters cannot act on the screen; redirected output keeps them for scripts.
TEST_P(ShownNameTest, ControlCharactersShowAsQuestionMarksOnlyOnADevice) {
  const std::string& target = GetParam().target;
  fake.fs().Dir("C:\\" + target);
  fake.keyboard().Type("y\r");
  EXPECT_EQ(Run({target}), 0U);
  Redirect();
  // The first run was answered with y and deleted the directory, so the second needs it made
  // again.
  fake.fs().Dir("C:\\" + target);
  fake.keyboard().Type("y\r");
  EXPECT_EQ(Run({target}), 0U);
  FlushStandardOutput();

  const std::string& shown = GetParam().onDevice;
  // The fake gathers both runs in one string: the device's masked text first, then the redirected
  // text with the name's own bytes.
  EXPECT_EQ(fake.Output(STDOUT_HANDLE),
            Question(shown) + "Deleting " + shown + "...\r\n" + Question(target) + "Deleting " + target + "...\r\n");
}

// One control character gives one question mark, however many bytes it takes: the single byte 9B
// and the pair C2 9B both turn "a", control, "2Jb" into "a?2Jb". Only the escape byte of a
// sequence is replaced, so "[2J" stays as harmless text. Bytes that are not UTF-8 but no control
// either, such as a lone E9, pass unchanged. The literals are split after \x9B because the hex
// escape would otherwise take in the digit 2.
INSTANTIATE_TEST_SUITE_P(Names, ShownNameTest,
                         ::testing::Values(ShownNameCase{"Plain", "OLD", "OLD"},
                                           ShownNameCase{"EscapeSequence", "A\x1b[2J\x1b[1;1HB", "A?[2J?[1;1HB"},
                                           ShownNameCase{"CarriageReturnBackspaceDelete", "x\ry\bz\x7F", "x?y?z?"},
                                           ShownNameCase{"RawC1Control",
                                                         "a\x9B"
                                                         "2Jb",
                                                         "a?2Jb"},
                                           ShownNameCase{"EncodedC1Control",
                                                         "a\xC2\x9B"
                                                         "2Jb",
                                                         "a?2Jb"},
                                           ShownNameCase{"Utf8Kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                                         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                                           ShownNameCase{"Latin1Kept", "caf\xE9", "caf\xE9"}),
                         [](const ::testing::TestParamInfo<ShownNameCase>& info) { return info.param.name; });

TEST_F(StandardOutputTest, BufferGoesOutIn512ByteBlocksAndTheRestAtTheEnd) {
  Redirect();
  std::vector<std::string> targets;
  std::string expected;
  // No directory is made for these names; with n as every answer the run still returns 0. Three
  // characters and the NUL fit the 8-byte name.
  for (int i = 0; i < 20; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "M%02d", i);
    targets.emplace_back(name);
    expected += Question(name);
    fake.keyboard().Type("n\r");
  }

  EXPECT_EQ(Run(targets), 0U);

  const std::vector<std::string>& writes = fake.Writes(STDOUT_HANDLE);
  // Each question is 56 bytes, so twenty make 1120: two full blocks of 512 and a last write of 96.
  // The "+ 1" counts that remainder, and would be wrong if a changed text or count made the total
  // a multiple of 512.
  ASSERT_EQ(writes.size(), expected.size() / 512 + 1);
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    EXPECT_EQ(writes[i].size(), 512U);
  }
  EXPECT_EQ(fake.Output(STDOUT_HANDLE), expected);
}

// The answer's echo and line break go to the screen, never into the redirected output.
TEST_F(StandardOutputTest, RedirectedQuestionIsFollowedDirectlyByProgressLine) {
  Redirect();
  fake.fs().Dir("C:\\OLD");
  fake.keyboard().Type("y\r");

  EXPECT_EQ(Run({"OLD"}), 0U);

  // One single write shows that question and progress line shared the buffer, and that the line
  // feed left as CR LF.
  EXPECT_THAT(fake.Writes(STDOUT_HANDLE), ::testing::ElementsAre(Question("OLD") + "Deleting OLD...\r\n"));
  // The echo stands in the screen's first cell because the redirected question never moved the
  // cursor.
  EXPECT_EQ(fake.screen().At(0, 0).character, 'y');
}

TEST_F(StandardOutputTest, StackOverflowReportLeavesBufferUnwritten) {
  Redirect();
  // Far shorter than 512 bytes, so it is still in the buffer when the report comes.
  WriteStandardOutput("Deleting OLD...\n");

  // The fake's process exit arrives as an exception. Nothing in this block fails if the report
  // returns instead; the DosExit log below catches that case.
  try {
    ReportStackOverflow();
  } catch (const fake::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 1U);
  }

  EXPECT_EQ(fake.Output(STDERR_HANDLE), "\r\nStack Overflow!\r\n");
  EXPECT_EQ(fake.Output(STDOUT_HANDLE), "");
  EXPECT_THAT(fake.Log({Service::DosExit}), ::testing::ElementsAre("DosExit 1,1 0"));
}

}  // namespace
