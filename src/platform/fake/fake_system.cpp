/*
 * Holds the one active FakeSystem that service calls reach through Active, with the faults, hook
 * and records that belong to it. The constructor registers the object and the destructor clears
 * it, so a service called outside that span aborts the program. During a call RunHook goes first,
 * TakeFault then decides whether an error code replaces the work, and Record appends the finished
 * call. Log, Writes and Output give the recorded calls and captured bytes back.
 */
#include "platform/fake/fake_system.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace fake {
namespace {

FakeSystem* active = nullptr;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The sizes must be compared first: std::equal walks b by the length of a and would run past a
// shorter b.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

}  // namespace

std::string_view ServiceName(Service service) {
  switch (service) {
    case Service::DosFindFirst:
      return "DosFindFirst";
    case Service::DosFindNext:
      return "DosFindNext";
    case Service::DosFindClose:
      return "DosFindClose";
    case Service::DosSetCurrentDir:
      return "DosSetCurrentDir";
    case Service::DosQueryCurrentDir:
      return "DosQueryCurrentDir";
    case Service::DosQueryCurrentDisk:
      return "DosQueryCurrentDisk";
    case Service::DosSetDefaultDisk:
      return "DosSetDefaultDisk";
    case Service::DosDeleteDir:
      return "DosDeleteDir";
    case Service::DosDelete:
      return "DosDelete";
    case Service::DosForceDelete:
      return "DosForceDelete";
    case Service::DosQueryPathInfo:
      return "DosQueryPathInfo";
    case Service::DosSetPathInfo:
      return "DosSetPathInfo";
    case Service::DosError:
      return "DosError";
    case Service::DosWrite:
      return "DosWrite";
    case Service::DosQueryHType:
      return "DosQueryHType";
    case Service::DosExit:
      return "DosExit";
    case Service::KbdGetStatus:
      return "KbdGetStatus";
    case Service::KbdSetStatus:
      return "KbdSetStatus";
    case Service::KbdCharIn:
      return "KbdCharIn";
    case Service::VioGetMode:
      return "VioGetMode";
    case Service::VioGetCurPos:
      return "VioGetCurPos";
    case Service::VioSetCurPos:
      return "VioSetCurPos";
    case Service::VioWrtCharStrAtt:
      return "VioWrtCharStrAtt";
    case Service::VioScrollUp:
      return "VioScrollUp";
    case Service::VioReadCellStr:
      return "VioReadCellStr";
  }
  return "?";
}

// Empty parts are left out along with their space: "VioGetMode 0", but "DosSetDefaultDisk 3 C: 0".
std::string Call::Line() const {
  std::string line(ServiceName(service));
  for (const std::string* part : {&argument, &fullPath}) {
    if (!part->empty()) {
      line += ' ' + *part;
    }
  }
  return line + ' ' + std::to_string(result);
}

FakeSystem::FakeSystem() {
  if (active != nullptr) {
    std::cerr << "a FakeSystem is active already\n";
    std::abort();
  }
  active = this;
}

FakeSystem::~FakeSystem() { active = nullptr; }

FakeSystem& FakeSystem::Active() {
  if (active == nullptr) {
    std::cerr << "a service was called with no FakeSystem active\n";
    std::abort();
  }
  return *active;
}

// Faults are tried in the order added. An empty name matches any call of the service; a negative
// times never runs out, and 0 never fires.
void FakeSystem::Fail(Service service, std::string name, APIRET code, int times) {
  faults_.push_back({service, std::move(name), code, times});
}

void FakeSystem::SetHandleType(HFILE handle, ULONG type) { handleTypes_[handle] = type; }

std::string FakeSystem::Output(HFILE handle) const {
  std::string output;
  for (const std::string& bytes : Writes(handle)) {
    output += bytes;
  }
  return output;
}

const std::vector<std::string>& FakeSystem::Writes(HFILE handle) const {
  // A handle without writes gets this shared empty vector, which outlives the call, so returning a
  // reference is valid.
  static const std::vector<std::string> kNone;
  const auto writes = writes_.find(handle);
  return writes == writes_.end() ? kNone : writes->second;
}

std::vector<std::string> FakeSystem::Log(std::initializer_list<Service> services) const {
  std::vector<std::string> lines;
  for (const Call& call : calls_) {
    // Lines keep the order of the calls, not that of the services asked for.
    if (std::find(services.begin(), services.end(), call.service) != services.end()) {
      lines.push_back(call.Line());
    }
  }
  return lines;
}

std::optional<APIRET> FakeSystem::TakeFault(const Call& call) {
  for (Fault& fault : faults_) {
    const bool named = fault.name.empty() || SameText(fault.name, call.argument) || SameText(fault.name, call.fullPath);
    // A used-up fault stays in the list but is passed over. Of two faults with times 1 for the
    // same name, the first answers the first call and the second the next.
    if (fault.service == call.service && named && fault.timesLeft != 0) {
      if (fault.timesLeft > 0) {
        --fault.timesLeft;
      }
      return fault.code;
    }
  }
  return std::nullopt;
}

// Services that the hook itself calls are recorded ahead of the call that triggered it.
void FakeSystem::RunHook(Service service, const std::string& argument) const {
  if (hook_) {
    hook_(service, argument);
  }
}

void FakeSystem::Record(Call call) { calls_.push_back(std::move(call)); }

ULONG FakeSystem::HandleType(HFILE handle) const {
  const auto type = handleTypes_.find(handle);
  return type == handleTypes_.end() ? HANDTYPE_DEVICE : type->second;
}

// Each write stays an element of its own: "ab" and then "c" give two entries in Writes but "abc"
// from Output.
void FakeSystem::Capture(HFILE handle, std::string bytes) { writes_[handle].push_back(std::move(bytes)); }

}  // namespace fake
