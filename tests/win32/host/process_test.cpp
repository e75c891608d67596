// Handle types and writes, and the keyboard and screen when there is no console.
#include <string>

#include "console/prompt.h"
#include "host_test.h"
#include "platform/win32/process/startup.h"
#include "tree/empty_directory.h"

namespace {

using ProcessTest = HostTest;

// Makes `handle` the process's standard output for the test's length.
class StandardOutput {
 public:
  explicit StandardOutput(HANDLE handle) : saved_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  ~StandardOutput() { SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

 private:
  HANDLE saved_;
};

ULONG TypeOfStandardOutput() {
  ULONG type = 0xFF;
  ULONG attributes = 0;
  EXPECT_EQ(DosQueryHType(STDOUT_HANDLE, &type, &attributes), NO_ERROR);
  return type;
}

TEST_F(ProcessTest, HandleTypesTellDevicesFilesAndPipesApart) {
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE file = CreateFileW(HostPath("out").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  {
    const StandardOutput output(nul);
    EXPECT_EQ(TypeOfStandardOutput(), HANDTYPE_DEVICE);
  }
  {
    const StandardOutput output(writeEnd);
    EXPECT_EQ(TypeOfStandardOutput(), HANDTYPE_PIPE);
  }
  {
    const StandardOutput output(file);
    EXPECT_EQ(TypeOfStandardOutput(), HANDTYPE_FILE);
    const char bytes[] = "a\nb\r\n\xC3\xA9\0end";
    ULONG written = 0;
    EXPECT_EQ(DosWrite(STDOUT_HANDLE, bytes, sizeof bytes - 1, &written), NO_ERROR);
    EXPECT_EQ(written, sizeof bytes - 1);
  }
  CloseHandle(file);
  CloseHandle(nul);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  const HANDLE back = CreateFileW(HostPath("out").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char read[32];
  DWORD length = 0;
  ReadFile(back, read, sizeof read, &length, nullptr);
  CloseHandle(back);
  EXPECT_EQ(std::string(read, length), std::string("a\nb\r\n\xC3\xA9\0end", 11));  // bytes unchanged

  ULONG type = 0;
  ULONG attributes = 0;
  ULONG written = 0;
  EXPECT_EQ(DosQueryHType(3, &type, &attributes), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosWrite(3, "x", 1, &written), ERROR_INVALID_HANDLE);
}

// The tests run without a console, as in a service or a pipeline.
TEST_F(ProcessTest, WithoutAConsoleTheKeyboardAndScreenFailAndThePromptAnswersNo) {
  KBDKEYINFO key{};
  EXPECT_NE(KbdCharIn(&key, IO_WAIT, 0), NO_ERROR);
  USHORT row = 0;
  USHORT column = 0;
  EXPECT_NE(VioGetCurPos(&row, &column, 0), NO_ERROR);
  EXPECT_EQ(AskYesNo(), 0);
}

// Far deeper than any stack: the recursion ends only by running out of it.
volatile int deepestLevel = 1 << 30;

int Deeper(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth == deepestLevel ? 0 : Deeper(depth + 1) + frame[0];
}

TEST(StackOverflowTest, RunningOutOfStackIsReportedOnErrorOutputWithStatus1) {
  EXPECT_EXIT(
      {
        InstallStackOverflowHandler(ReportStackOverflow);
        Deeper(0);
      },
      // The test reads error output in text mode, where CR LF is a line feed.
      ::testing::ExitedWithCode(1), "^\nStack Overflow!\n$");
}

}  // namespace
