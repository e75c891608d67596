/*
 * Runs a test body in a forked child on the slave side of a pseudo-terminal, while the parent
 * drives the master side. Start opens a pipe for reports and forks; RunChild then sets up the
 * session, runs the body and leaves through _exit. Terminal output and report lines reach the
 * parent separately, and it gathers them in output_ and reportText_ until a marker or a newline is
 * found. Reads in the parent give up after the watchdog time and fail the test. Start has to come
 * before anything that waits for the child, and WaitForExit discards reports still in the pipe.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <utility>

namespace {

// Only guards against a hang; no test depends on how long anything takes.
constexpr int kWatchdogMs = 10000;
constexpr int kBodyStopped = 125;

// Set only in the child, after the fork. In the parent both stay -1, and so does childTerminal in
// a child without a terminal, where WriteAll gives up at the failed write.
int childReports = -1;
int childTerminal = -1;

enum class ReadResult { kData, kEnd, kNothingInTime };

ReadResult ReadSome(int fd, std::string& into) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, kWatchdogMs) <= 0) {
    return ReadResult::kNothingInTime;
  }
  char buffer[512];
  const ssize_t received = read(fd, buffer, sizeof buffer);
  if (received <= 0) {
    return ReadResult::kEnd;
  }
  into.append(buffer, static_cast<std::size_t>(received));
  return ReadResult::kData;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void RunChild(Session session, int slave, const std::function<void()>& body) {
  // No core dump, not even to a system handler, from the children that end by SIGQUIT.
  prctl(PR_SET_DUMPABLE, 0);
  const int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, STDIN_FILENO);
  close(nothing);
  // TIOCSCTTY below needs a session leader that has no controlling terminal yet; setsid makes the
  // child one and detaches it from the test's own terminal.
  setsid();
  if (session == Session::kNoTerminal) {
    close(slave);
    body();
    // _exit, not a return: the child is a copy of the test program and would otherwise go on
    // running its tests.
    _exit(0);
  }
  if (ioctl(slave, TIOCSCTTY, 0) != 0) {
    Report("no controlling terminal");
    _exit(1);
  }
  childTerminal = slave;
  if (session == Session::kControllingTerminal) {
    body();
    _exit(0);
  }
  // A session leader cannot move to another process group, so the body runs in a second process
  // while the leader stays behind to watch it.
  const pid_t worker = fork();
  if (worker == 0) {
    setpgid(0, 0);
    if (session == Session::kForegroundJob) {
      // From the background, a process takes the terminal without being stopped only while it blocks SIGTTOU.
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, nullptr);
      tcsetpgrp(slave, getpid());
      sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    }
    body();
    _exit(0);
  }
  int status = 0;
  for (;;) {
    waitpid(worker, &status, WUNTRACED | WCONTINUED);
    // Has to come before the test for a stop: a continued worker is not a stopped one, and the
    // loop would end as if it had exited.
    if (WIFCONTINUED(status)) {
      Report("continued");
      continue;
    }
    if (!WIFSTOPPED(status)) {
      break;
    }
    Report("stopped by signal " + std::to_string(WSTOPSIG(status)));
    // Nothing here would continue a stopped background body, so it is killed, and exit code 125
    // tells the test what happened.
    if (session == Session::kBackgroundGroup) {
      kill(worker, SIGKILL);
      waitpid(worker, &status, 0);
      _exit(kBodyStopped);
    }
  }
  // A worker ended by a signal becomes 128 plus the signal's number, as in a shell: SIGQUIT, 3,
  // gives 131.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

PseudoTerminal::PseudoTerminal(winsize size) {
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
  }
}

PseudoTerminal::~PseudoTerminal() {
  // child_ is -1 before Start and after WaitForExit, and kill with -1 would signal every process
  // the user may signal.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  close(reports_);
  close(slave_);
  close(master_);
}

termios PseudoTerminal::Mode() const {
  termios mode{};
  tcgetattr(master_, &mode);
  return mode;
}

void PseudoTerminal::SetMode(const termios& mode) { tcsetattr(master_, TCSANOW, &mode); }

void PseudoTerminal::Start(Session session, const std::function<void()>& body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::fflush(nullptr);
  child_ = fork();
  if (child_ == 0) {
    close(master_);
    close(pipeEnds[0]);
    childReports = pipeEnds[1];
    RunChild(session, slave_, body);
  }
  // While the parent held this end, the pipe would never end for it, and WaitForExit would run
  // into the watchdog. slave_ stays open, so the terminal and its mode outlive the child.
  close(pipeEnds[1]);
  reports_ = pipeEnds[0];
}

void PseudoTerminal::Type(std::string_view keys) { WriteAll(master_, keys); }

void PseudoTerminal::Signal(int signal) {
  // 0 before the child has taken the terminal; never the test's own group.
  const pid_t group = tcgetpgrp(master_);
  if (group > 0 && group != getpgrp()) {
    kill(-group, signal);
  }
}

std::string PseudoTerminal::OutputThrough(std::string_view marker) {
  for (;;) {
    // Searched before reading, as an earlier read may have brought the marker already. Searching
    // the whole buffer also finds a marker split over two reads.
    if (const std::size_t found = output_.find(marker); found != std::string::npos) {
      std::string through = output_.substr(0, found + marker.size());
      output_.erase(0, found + marker.size());
      return through;
    }
    if (ReadSome(master_, output_) != ReadResult::kData) {
      ADD_FAILURE() << "no " << testing::PrintToString(std::string(marker)) << " in the output "
                    << testing::PrintToString(output_);
      return std::exchange(output_, {});
    }
  }
}

std::string PseudoTerminal::NextReport() {
  for (;;) {
    if (const std::size_t newline = reportText_.find('\n'); newline != std::string::npos) {
      std::string line = reportText_.substr(0, newline);
      reportText_.erase(0, newline + 1);
      return line;
    }
    if (ReadSome(reports_, reportText_) != ReadResult::kData) {
      ADD_FAILURE() << "the child reported nothing more after " << testing::PrintToString(reportText_);
      return "";
    }
  }
}

std::string PseudoTerminal::PlayUntilReport(const std::function<std::string(std::string_view output)>& answer) {
  for (;;) {
    if (reportText_.find('\n') != std::string::npos) {
      return NextReport();
    }
    pollfd ready[2] = {{master_, POLLIN, 0}, {reports_, POLLIN, 0}};
    if (poll(ready, 2, kWatchdogMs) <= 0) {
      ADD_FAILURE() << "the child neither wrote nor reported anything";
      return "";
    }
    // The output first: whatever the child wrote before it reported is answered and seen.
    if (ready[0].revents & POLLIN) {
      std::string output;
      ReadSome(master_, output);
      Type(answer(output));
    } else if (ReadSome(reports_, reportText_) != ReadResult::kData) {
      ADD_FAILURE() << "the child ended without a report";
      return "";
    }
  }
}

int PseudoTerminal::WaitForExit() {
  // The report pipe ends when the child does.
  std::string rest;
  ReadResult result = ReadResult::kData;
  // Draining also keeps a child with much left to report from blocking on a full pipe.
  while ((result = ReadSome(reports_, rest)) == ReadResult::kData) {
  }
  if (result == ReadResult::kNothingInTime) {
    ADD_FAILURE() << "the child did not end";
    kill(child_, SIGKILL);
  }
  int status = 0;
  waitpid(child_, &status, 0);
  // The process is reaped and its number may be reused, so the destructor must not signal it.
  child_ = -1;
  return status;
}

void Report(const std::string& line) { WriteAll(childReports, line + "\n"); }

void WriteToTerminal(std::string_view bytes) { WriteAll(childTerminal, bytes); }

std::string ModeDifferences(const termios& expected, const termios& actual) {
  std::string differences;
  const auto compare = [&differences](const std::string& field, unsigned long expectedValue,
                                      unsigned long actualValue) {
    if (expectedValue != actualValue) {
      char text[96];
      // The values are octal: an expected 010 that has become 0 in c_lflag reads "c_lflag 00
      // instead of 010; ".
      std::snprintf(text, sizeof text, "%s 0%lo instead of 0%lo; ", field.c_str(), actualValue, expectedValue);
      differences += text;
    }
  };
  compare("c_iflag", expected.c_iflag, actual.c_iflag);
  compare("c_oflag", expected.c_oflag, actual.c_oflag);
  compare("c_cflag", expected.c_cflag, actual.c_cflag);
  compare("c_lflag", expected.c_lflag, actual.c_lflag);
  compare("c_line", expected.c_line, actual.c_line);
  for (std::size_t i = 0; i < NCCS; ++i) {
    compare("c_cc[" + std::to_string(i) + "]", expected.c_cc[i], actual.c_cc[i]);
  }
  compare("input speed", cfgetispeed(&expected), cfgetispeed(&actual));
  compare("output speed", cfgetospeed(&expected), cfgetospeed(&actual));
  return differences;
}
