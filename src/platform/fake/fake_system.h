// The in-memory fake of the services for the unit tests. Every service call acts
// on the one active FakeSystem; faults are injected as data and every call is logged.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_console.h"
#include "platform/fake/fake_file_system.h"
#include "platform/services.h"

namespace fake {

enum class Service {
  DosFindFirst,
  DosFindNext,
  DosFindClose,
  DosSetCurrentDir,
  DosQueryCurrentDir,
  DosQueryCurrentDisk,
  DosSetDefaultDisk,
  DosDeleteDir,
  DosDelete,
  DosForceDelete,
  DosQueryPathInfo,
  DosSetPathInfo,
  DosError,
  DosWrite,
  DosQueryHType,
  DosExit,
  KbdGetStatus,
  KbdSetStatus,
  KbdCharIn,
  VioGetMode,
  VioGetCurPos,
  VioSetCurPos,
  VioWrtCharStrAtt,
  VioScrollUp,
  VioReadCellStr,
};

std::string_view ServiceName(Service service);

// Thrown by DosExit, so that a test can look at the fake after the command ended.
struct ProcessExit {
  ULONG status;
};

// One service call as the log keeps it.
struct Call {
  Service service;
  std::string argument;  // as passed: a path, a handle, a drive number, a keyboard mode
  std::string fullPath;  // what it resolved to: a full path, a search's directory, a drive "X:"
  APIRET result = NO_ERROR;

  // "DosDelete A.TXT C:\WORK\OLD\A.TXT 0"; empty parts are left out.
  [[nodiscard]] std::string Line() const;
};

constexpr int kEveryTime = -1;

class FakeSystem {
 public:
  // Becomes the active instance; drive C: is current, at its root, on an 80x25 screen,
  // and every handle is a character device.
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;
  FakeSystem(FakeSystem&&) = delete;
  FakeSystem& operator=(FakeSystem&&) = delete;

  static FakeSystem& Active();

  // The next `times` calls of `service` whose argument as passed or whose full path equals
  // `name` (ignoring case; an empty name matches every call) fail with `code` and do nothing.
  void Fail(Service service, std::string name, APIRET code, int times = kEveryTime);

  void SetHandleType(HFILE handle, ULONG type);
  // Everything written to the handle, and each write on its own.
  [[nodiscard]] std::string Output(HFILE handle) const;
  [[nodiscard]] const std::vector<std::string>& Writes(HFILE handle) const;

  [[nodiscard]] const std::vector<Call>& Calls() const { return calls_; }
  // The log lines of the given services, in call order.
  [[nodiscard]] std::vector<std::string> Log(std::initializer_list<Service> services) const;

  // The hook runs before each service call, with the service and its argument; it may change the system.
  using Hook = std::function<void(Service, const std::string&)>;
  void BeforeEachCall(Hook hook) { hook_ = std::move(hook); }

  FakeFileSystem& fs() { return fs_; }
  FakeKeyboard& keyboard() { return keyboard_; }
  FakeScreen& screen() { return screen_; }

  // For the services.
  void RunHook(Service service, const std::string& argument) const;
  std::optional<APIRET> TakeFault(const Call& call);
  void Record(Call call);
  [[nodiscard]] ULONG HandleType(HFILE handle) const;
  void Capture(HFILE handle, std::string bytes);

 private:
  struct Fault {
    Service service;
    std::string name;
    APIRET code;
    int timesLeft;
  };

  FakeFileSystem fs_;
  FakeKeyboard keyboard_;
  FakeScreen screen_;
  Hook hook_;
  std::vector<Fault> faults_;
  std::vector<Call> calls_;
  std::map<HFILE, ULONG> handleTypes_;
  std::map<HFILE, std::vector<std::string>> writes_;
};

}  // namespace fake
