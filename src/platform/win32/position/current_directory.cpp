// The drives and their current directories on the Windows host.
//
// Assumes Windows and one thread, and that nothing but these services moves
// the host's position: the process's own current directory is never changed.
// Every drive that GetLogicalDrives reports is present. Each drive's current
// directory is a chain of open directory handles from its root down, seeded
// at the drive's first use from the process's current directory (for its
// drive), the "=X:" variable that the command shell keeps, or the root; the
// directory it was seeded with is the drive's start directory, remembered by
// its identity. Paths resolve from the chain (paths.cpp). A step back
// with ".." checks that the directory being left still is where it was
// entered; when it is not, the drive's position is lost until an absolute
// path is made current.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records.h"
#include "platform/win32/position/paths.h"
#include "platform/win32/position/position.h"
#include "platform/win32/position/unicode.h"
#include "platform/win32/search/search.h"

namespace {

constexpr int kDriveCount = 26;

struct Drive {
  bool seeded = false;
  bool lost = false;  // after a failed step back: no relative name may be resolved
  std::vector<Level> chain;
  std::optional<Identity> start;
  std::vector<std::wstring> startNames;  // below the root, as the file system keeps them
};

std::array<Drive, kDriveCount> drives;
int currentDrive = -1;
// The drive of the process's own current directory. When that has no drive
// letter (a UNC path), the drive standing in for it has no start directory, so
// nothing is resolved there.
int processDrive = -1;

bool IsPresent(int drive) { return drive >= 0 && drive < kDriveCount && ((GetLogicalDrives() >> drive) & 1) != 0; }

// The process's own current directory, read into room for the longest path
// Windows has, so that reading it allocates nothing.
std::wstring_view ProcessCurrentDirectory() {
  static wchar_t text[32768];
  const DWORD length = GetCurrentDirectoryW(std::size(text), text);
  return {text, length < std::size(text) ? length : 0};
}

// The identity of the process's own current directory, through the handle
// that the system keeps of it in the process parameters (CURDIR's Handle,
// after its DosPath, at a layout fixed since Windows NT).
std::optional<Identity> ProcessCurrentDirectoryIdentity() {
  PROCESS_BASIC_INFORMATION process;
  if (!Succeeded(
          NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process, sizeof process, nullptr))) {
    return std::nullopt;
  }
  constexpr std::size_t kCurrentDirectoryHandle = 7;
  HANDLE handle = process.PebBaseAddress->ProcessParameters->Reserved2[kCurrentDirectoryHandle];
  Identity identity;
  DWORD attributes = 0;
  if (handle == nullptr || !QueryIdentity(handle, identity, attributes)) {
    return std::nullopt;
  }
  return identity;
}

// "X:\..." of drive `drive`, the form a drive's directory is seeded from.
bool IsDrivePath(std::wstring_view text, int drive) {
  return text.size() >= 3 && DriveOfLetter(text[0]) == drive && text[1] == L':' && IsSeparator(text[2]);
}

int ProcessDrive() {
  if (processDrive < 0) {
    const std::wstring_view directory = ProcessCurrentDirectory();
    processDrive = directory.size() >= 2 && directory[1] == L':' ? DriveOfLetter(directory[0]) : -1;
    if (processDrive < 0) {
      const DWORD present = GetLogicalDrives();
      processDrive = ((present >> 2) & 1) != 0 || present == 0 ? 2 : std::countr_zero(present);
    }
  }
  return processDrive;
}

int CurrentDrive() {
  if (currentDrive < 0) {
    currentDrive = ProcessDrive();
  }
  return currentDrive;
}

// The names from the root down to what the location names, as the path gave them.
std::vector<std::wstring> NamesBelowRoot(const Location& location) {
  std::vector<std::wstring> names;
  for (std::size_t i = 1; i < location.kept; ++i) {
    names.push_back((*location.base)[i].name);
  }
  for (std::size_t i = location.absolute ? 1 : 0; i < location.added.size(); ++i) {
    names.push_back(location.added[i].name);
  }
  if (!location.name.empty()) {
    names.push_back(location.name);
  }
  return names;
}

// Whether the name of `level`, as the file system keeps it, is that of no
// other entry of `parent`. Wine lists a Unix name that is not UTF-8 with
// U+FFFD for what it cannot read, and opens such a name as the one in UTF-8
// that reads the same, where there is one: a path through it leads elsewhere.
bool NamesOneEntry(HANDLE parent, const Level& level) {
  int named = 0;
  ListDirectory(parent, L"*", [&level, &named](const FILE_DIRECTORY_INFORMATION& entry) {
    named += std::wstring_view(entry.FileName, entry.FileNameLength / sizeof(wchar_t)) == level.name ? 1 : 0;
  });
  return named <= 1;
}

// Opens the drive's start directory as the system reached it, every name
// followed, and remembers it. A start directory that cannot be named leaves
// the drive's position lost, so that nothing is resolved from a guess: so
// does a path that does not lead to the process's own current directory, as
// its handle tells it, or that passes through a name its directory holds twice.
void Seed(int drive, Drive& state) {
  state.lost = true;
  std::wstring text;
  if (drive == ProcessDrive()) {
    text = ProcessCurrentDirectory();
  } else {
    const wchar_t variable[] = {L'=', static_cast<wchar_t>(L'A' + drive), L':', L'\0'};
    text.resize(GetEnvironmentVariableW(variable, nullptr, 0));
    text.resize(GetEnvironmentVariableW(variable, text.data(), static_cast<DWORD>(text.size())));
    if (text.empty()) {
      text = {variable[1], L':', L'\\'};  // the shell keeps none: the root
    }
  }
  if (!IsDrivePath(text, drive)) {
    return;
  }
  Location location;
  if (LocateAbsolute(drive, std::wstring_view{text}.substr(2), location) != NO_ERROR ||
      (!location.name.empty() && Descend(location, location.name, Reparse::kFollow) != NO_ERROR)) {
    return;
  }
  SpellChain(location.added);
  for (std::size_t i = 1; i < location.added.size(); ++i) {
    if (!NamesOneEntry(location.added[i - 1].handle.get(), location.added[i])) {
      return;
    }
  }
  if (drive == ProcessDrive() && ProcessCurrentDirectoryIdentity() != location.added.back().identity) {
    return;
  }
  std::vector<std::wstring> names;
  for (std::size_t i = 1; i < location.added.size(); ++i) {
    names.push_back(location.added[i].name);
  }
  state.startNames = std::move(names);
  state.start = location.added.back().identity;
  state.chain = std::move(location.added);
  state.lost = false;
}

Drive& DriveState(int drive) {
  Drive& state = drives[static_cast<std::size_t>(drive)];
  if (!state.seeded) {
    state.seeded = true;
    Seed(drive, state);
  }
  return state;
}

// Climbs out of the drive's current directory, checking that the directory
// left is still the one its name in the directory above leads to.
APIRET StepBack(int drive) {
  Drive& state = DriveState(drive);
  if (state.lost) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (state.chain.size() <= 1) {
    return NO_ERROR;
  }
  const Level& left = state.chain.back();
  const Level& above = state.chain[state.chain.size() - 2];
  Level again;
  DWORD attributes = 0;
  if (OpenLevel(above.handle.get(), left.name, left.reached, again, attributes) != NO_ERROR ||
      again.identity != left.identity) {
    state.lost = true;
    return ERROR_PATH_NOT_FOUND;
  }
  state.chain.pop_back();
  return NO_ERROR;
}

bool IsStepBack(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':') {
    path.remove_prefix(2);
  }
  while (!path.empty() && IsSeparator(path.back())) {
    path.remove_suffix(1);
  }
  return path == L"..";
}

}  // namespace

int DriveOfPath(std::wstring_view& path) {
  if (path.size() >= 2 && path[1] == L':') {
    const int drive = DriveOfLetter(path[0]);
    path.remove_prefix(2);
    return IsPresent(drive) ? drive : -1;
  }
  return CurrentDrive();
}

const std::vector<Level>* CurrentLevels(int drive) {
  Drive& state = DriveState(drive);
  return state.lost ? nullptr : &state.chain;
}

APIRET ChangeCurrentDirectory(const char* dir) {
  std::wstring path;
  if (!ToWide(dir, path)) {
    return ERROR_INVALID_NAME;
  }
  if (IsStepBack(path)) {
    std::wstring_view rest(path);
    const int drive = DriveOfPath(rest);
    return drive < 0 ? ERROR_INVALID_DRIVE : StepBack(drive);
  }
  Location location;
  if (const APIRET code = Locate(dir, location); code != NO_ERROR) {
    return code;
  }
  Drive& state = DriveState(location.drive);
  // The way back to the start directory is the way the system took there, and must arrive at that very directory.
  const bool toStart = location.absolute && state.start && NamesBelowRoot(location) == state.startNames;
  if (!location.name.empty()) {
    const Identity above = location.Top().identity;
    Level entered;
    DWORD attributes = 0;
    if (const APIRET code = OpenLevel(location.directory(), location.name,
                                      toStart ? Reparse::kFollow : Reparse::kOpenItself, entered, attributes);
        code != NO_ERROR) {
      return code;
    }
    if (!toStart && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return ERROR_PATH_NOT_FOUND;  // a link, junction or mount point is never entered
    }
    if (!toStart && entered.identity.volume != above.volume) {
      return ERROR_ACCESS_DENIED;  // nor another volume
    }
    // Its attributes as they are now, through the handle that enters it: a directory made hidden or
    // system since a search delivered it is passed over, as the search would have.
    if (!toStart && !WouldStillDeliver(above, location.name, attributes)) {
      return ERROR_PATH_NOT_FOUND;
    }
    location.added.push_back(std::move(entered));
  }
  if (toStart && location.Top().identity != *state.start) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (location.absolute) {
    state.chain = std::move(location.added);
  } else {
    state.chain.reserve(location.kept + location.added.size());  // the one step that may fail
    state.chain.erase(state.chain.begin() + static_cast<std::ptrdiff_t>(location.kept), state.chain.end());
    std::move(location.added.begin(), location.added.end(), std::back_inserter(state.chain));
  }
  state.lost = false;
  return NO_ERROR;
}

APIRET QueryCurrentDirectory(ULONG driveNumber, char* buffer, ULONG& bufferLength) {
  const int drive = driveNumber == 0 ? CurrentDrive() : static_cast<int>(driveNumber) - 1;
  if (!IsPresent(drive)) {
    return ERROR_INVALID_DRIVE;
  }
  Drive& state = DriveState(drive);
  if (state.lost || state.chain.empty()) {
    return ERROR_PATH_NOT_FOUND;
  }
  SpellChain(state.chain);
  std::string text;
  for (std::size_t i = 1; i < state.chain.size(); ++i) {
    std::string name;
    ToWtf8(state.chain[i].name, name);
    if (i > 1) {
      text += '\\';
    }
    text += name;
  }
  return CopyOutText(text, buffer, bufferLength);
}
bool IsStartOrCurrentDirectory(const Identity& identity) {
  return std::any_of(drives.begin(), drives.end(), [&identity](const Drive& drive) {
    return drive.start == identity || (!drive.lost && !drive.chain.empty() && drive.chain.back().identity == identity);
  });
}

ULONG CurrentDriveNumber() { return static_cast<ULONG>(CurrentDrive() + 1); }

APIRET SetCurrentDrive(ULONG driveNumber) {
  const int drive = static_cast<int>(driveNumber) - 1;
  if (!IsPresent(drive)) {
    return ERROR_INVALID_DRIVE;
  }
  currentDrive = drive;
  return NO_ERROR;
}
