// A pseudo-terminal whose slave side is the controlling terminal of a child
// process, while the test plays the terminal on the master side: it types keys,
// reads what the child writes and answers it.
//
// Assumes Linux (openpty, TIOCSCTTY; the master reads and sets the slave's mode
// and window size) and that the test process itself never calls the console
// services: only its children do, each with fresh service state.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>

enum class Session {
  kControllingTerminal,  // the child leads a session whose controlling terminal is the pty
  kBackgroundGroup,      // the same, but the body runs in a process group that is not in the foreground
  kForegroundJob,        // the body runs in a process group of its own in the foreground, as a shell's job;
                         // its stops and continues are reported
  kNoTerminal,           // the child leads a session without a controlling terminal
};

class PseudoTerminal {
 public:
  explicit PseudoTerminal(winsize size = {24, 80, 0, 0});
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  termios Mode() const;
  void SetMode(const termios& mode);

  // Runs `body` in a child process. Its standard input is /dev/null and its
  // standard output is not the terminal.
  void Start(Session session, const std::function<void()>& body);

  // Sends bytes as if they were typed at the terminal.
  void Type(std::string_view keys);

  // Sends a signal to the terminal's foreground process group, as the
  // terminal's own keys do.
  void Signal(int signal);

  // What the child wrote to the terminal, up to and including `marker`; what
  // follows stays for the next call.
  std::string OutputThrough(std::string_view marker);

  // The next line the child reported, or "" when it ended without one.
  std::string NextReport();

  // Hands everything the child writes to `answer` and types what that returns,
  // until the child reports a line, which is returned.
  std::string PlayUntilReport(const std::function<std::string(std::string_view output)>& answer);

  // The child's wait status, once it has ended.
  int WaitForExit();

 private:
  int master_ = -1;
  int slave_ = -1;
  int reports_ = -1;
  pid_t child_ = -1;
  std::string output_;
  std::string reportText_;
};

// In the child: a line for the parent's NextReport.
void Report(const std::string& line);

// In the child: bytes written straight onto the terminal, past the services.
void WriteToTerminal(std::string_view bytes);

// The fields in which two modes differ, or "" when they are the same.
std::string ModeDifferences(const termios& expected, const termios& actual);
