// Process services and start-up: handle types, complete writes, the
// stack-overflow report and the open-file limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_test.h"
#include "platform/linux/process/startup.h"
#include "scratch_jail.h"

namespace {

using ProcessTest = HostTest;

TEST_F(ProcessTest, HandleTypesTellDevicesPipesAndFilesApart) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  int socketEnds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
  MakeFile("file");
  const int file = open("file", O_RDONLY | O_CLOEXEC);
  const int closed = dup(file);
  close(closed);

  const std::vector<std::pair<int, ULONG>> kHandles = {{NullDevice(), HANDTYPE_DEVICE},
                                                       {pipeEnds[1], HANDTYPE_PIPE},
                                                       {socketEnds[0], HANDTYPE_PIPE},
                                                       {file, HANDTYPE_FILE}};
  for (const auto& [handle, expected] : kHandles) {
    ULONG type = 0xFF;
    ULONG attributes = 0xFF;
    ASSERT_EQ(DosQueryHType(static_cast<HFILE>(handle), &type, &attributes), NO_ERROR) << handle;
    EXPECT_EQ(type, expected) << handle;
  }
  ULONG type = 0;
  ULONG attributes = 0;
  EXPECT_NE(DosQueryHType(static_cast<HFILE>(closed), &type, &attributes), NO_ERROR);
  for (const int fd : {pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1], file}) {
    close(fd);
  }
}

void IgnoreSignal(int /*signal*/) {}

// A reader that interrupts the writer once the pipe is full makes write() return
// early; every byte must still arrive.
TEST_F(ProcessTest, AWriteInterruptedPartWayStillWritesEveryByte) {
  // More than a pipe holds by default on Linux (64 KiB), so the write blocks until the reader
  // drains it.
  constexpr std::size_t kLength = 1 << 20;
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // without SA_RESTART, so that write() returns what it wrote so far
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const pid_t writer = getpid();
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // While the child holds a write end of its own, read never returns 0 and the loop would not
    // end.
    close(pipeEnds[1]);
    std::vector<char> chunk(64 * 1024);
    std::size_t total = 0;
    bool interrupted = false;
    for (ssize_t got = 0; (got = read(pipeEnds[0], chunk.data(), chunk.size())) > 0;) {
      total += static_cast<std::size_t>(got);
      // One signal is enough: after a first read of at most 65536 bytes, a default pipe has taken
      // at most 131072 of the 1048576, so the writer still has most of its work ahead.
      if (!interrupted) {
        kill(writer, SIGUSR1);
        interrupted = true;
      }
    }
    std::_Exit(total == kLength ? 0 : 1);
  }
  close(pipeEnds[0]);
  const std::vector<char> bytes(kLength, 'v');
  ULONG written = 0;
  EXPECT_EQ(DosWrite(static_cast<HFILE>(pipeEnds[1]), bytes.data(), kLength, &written), NO_ERROR);
  EXPECT_EQ(written, kLength);
  // This gives the reader its end of file; waiting for it first would leave both processes
  // blocked.
  close(pipeEnds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader did not get every byte";
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(ProcessTest, AWriteToAClosedHandleFails) {
  // Starts at 1 so that the zero checked below must come from the service.
  ULONG written = 1;
  EXPECT_NE(DosWrite(12345, "x", 1, &written), NO_ERROR);
  EXPECT_EQ(written, 0U);
}

void ReportOverflow() {
  static const char kText[] = "stack overflow reported";
  // Goes to descriptor 2 because EXPECT_EXIT matches the child's standard error. Unlike stdio,
  // write may be called from a signal handler; the 1 taken off is the terminating null.
  write(2, kText, sizeof kText - 1);
  // Not declared noreturn, unlike _exit: AddressSanitizer would look up the stack it leaves, which needs /proc.
  syscall(SYS_exit_group, 42);
}

// Being volatile, the flag is read in each call, so the compiler cannot take the recursion for
// endless and reshape it.
volatile bool stopRecursion = false;

int Recurse(int depth) {
  if (stopRecursion) {
    return 0;
  }
  // Each level takes at least 1 KiB, so an 8 MiB stack lasts for no more than 8192 calls. Reading
  // frame[0] after the call keeps it from becoming a tail call, which could loop without using
  // stack.
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

TEST_F(ProcessTest, RunningOutOfStackIsReported) {
  EXPECT_EXIT(
      {
        InstallStackOverflowHandler(ReportOverflow);
        Recurse(0);
      },
      ::testing::ExitedWithCode(42), "stack overflow reported");
}

TEST_F(ProcessTest, OtherFaultsTakeTheDefaultAction) {
  // Writing to a read-only page raises SIGSEGV too, but not by running out of stack: the child
  // must die of the signal, not exit with 42 through ReportOverflow.
  EXPECT_EXIT(
      {
        InstallStackOverflowHandler(ReportOverflow);
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // Here raise sends SIGBUS with no faulting access behind it, and that too must end the child.
  EXPECT_EXIT(
      {
        InstallStackOverflowHandler(ReportOverflow);
        raise(SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST_F(ProcessTest, TheOpenFileLimitIsRaisedToTheHardLimit) {
  ExpectInChild([] {
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit drops, since an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    RaiseOpenFileLimit();
    struct rlimit raised {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
  });
}

}  // namespace
