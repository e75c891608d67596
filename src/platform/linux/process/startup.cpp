// Start-up of the shipped binary on Linux.
//
// Assumes Linux on x86-64 or AArch64, glibc, and that it runs on the main
// thread before the command's logic. A fault near the interrupted stack
// pointer, or below it within the main thread's stack limit, is the stack
// running out; it is handled on an alternate stack, since the main one is full.
// The C++ runtime is libstdc++, which calls std::terminate without an active
// exception when it has no memory for one.
#include "platform/linux/process/startup.h"

#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <exception>

namespace {

constexpr std::size_t kAlternateStackSize = std::size_t{64} * 1024;
// How far from the stack pointer a frame's first touch may land.
constexpr std::uintptr_t kStackFaultWindow = std::uintptr_t{64} * 1024;

alignas(16) char alternateStack[kAlternateStackSize];
void (*stackOverflowReport)() = nullptr;
std::uintptr_t stackTop = 0;
std::uintptr_t stackLowest = 0;  // the lowest address the stack may grow to; 0 when unlimited

std::uintptr_t StackPointerOf(const ucontext_t& context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return context.uc_mcontext.sp;
#else
#error "reading the interrupted stack pointer is written for x86-64 and AArch64"
#endif
}

bool IsStackOverflow(std::uintptr_t fault, std::uintptr_t stackPointer) {
  if (fault + kStackFaultWindow >= stackPointer && fault <= stackPointer + kStackFaultWindow) {
    return true;
  }
  return stackLowest != 0 && fault < stackPointer && fault >= stackLowest;
}

void RestoreDefaultAction(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

void HandleFault(int signalNumber, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;  // by kill() or the like: there is no fault address
  if (!sent && IsStackOverflow(reinterpret_cast<std::uintptr_t>(info->si_addr),
                               StackPointerOf(*static_cast<const ucontext_t*>(context)))) {
    stackOverflowReport();
  }
  // Anything else takes the default action: a fault when its instruction runs again on return.
  RestoreDefaultAction(signalNumber);
  if (sent) {
    raise(signalNumber);
  }
}

std::terminate_handler previousTerminateHandler = nullptr;

// With an exception active, the terminate is no shortage of memory: the
// previous handler reports it.
void EndOutOfMemory() {
  if (std::current_exception() != nullptr) {
    previousTerminateHandler();
  }
  static const char kReport[] = "\r\nNot enough memory\r\n";
  const ssize_t written = write(STDERR_FILENO, kReport, sizeof kReport - 1);
  static_cast<void>(written);
  _exit(1);
}

}  // namespace

void InstallOutOfMemoryEnd() { previousTerminateHandler = std::set_terminate(EndOutOfMemory); }

void InstallStackOverflowHandler(void (*report)()) {
  stackOverflowReport = report;
  stackTop = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur + kStackFaultWindow < stackTop) {
    stackLowest = stackTop - limit.rlim_cur - kStackFaultWindow;
  }

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = HandleFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}
