// How a path given to a service leads to the entry it names, on the Windows
// host: one name at a time, by relative opens from a drive's root or its
// current directory, so that no path is built and none is limited in length.
//
// Assumes Windows and one thread. "\" and "/" both separate names; "." and
// ".." are resolved by the levels a location holds, so a root is its own
// parent. An intermediate name is followed as any path lookup does; the last
// one never is.
#include "platform/win32/position/paths.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/position/position.h"
#include "platform/win32/position/unicode.h"

namespace {

constexpr std::wstring_view kSeparators = L"\\/";

// The names of `rest` between its separators, empty ones left out.
std::vector<std::wstring_view> NamesOf(std::wstring_view rest) {
  std::vector<std::wstring_view> names;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of(kSeparators), rest.size());
    if (end > 0) {
      names.push_back(rest.substr(0, end));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return names;
}

// Climbs to the directory above, by the levels the location holds; a root is its own parent.
void Climb(Location& location) {
  if (location.kept + location.added.size() <= 1) {
    return;
  }
  if (!location.added.empty()) {
    location.added.pop_back();
  } else {
    --location.kept;
  }
}

// Resolves `names` from the location's directory: every one but the last, and
// the last too when it is "." or "..", which name a directory itself.
APIRET ResolveNames(const std::vector<std::wstring_view>& names, Location& location) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::wstring name(names[i]);
    const bool last = i + 1 == names.size();
    if (name == L"." || name == L"..") {
      if (name == L"..") {
        Climb(location);
      }
      if (last) {
        ToWtf8(name, location.lastName);
      }
      continue;
    }
    if (last) {
      location.name = name;
      ToWtf8(name, location.lastName);
      return NO_ERROR;
    }
    if (const APIRET code = Descend(location, name, Reparse::kFollow); code != NO_ERROR) {
      return code;
    }
  }
  return NO_ERROR;
}

// Gives `level`, a directory in `parent`, its name as the file system keeps it.
void Spell(HANDLE parent, Level& level) {
  std::wstring kept;
  ListDirectory(parent, level.name, [&kept](const FILE_DIRECTORY_INFORMATION& entry) {
    if (kept.empty()) {
      kept.assign(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
    }
  });
  if (!kept.empty()) {
    level.name = kept;
    level.spelled = true;
  }
}

}  // namespace

bool IsSeparator(wchar_t c) { return kSeparators.find(c) != std::wstring_view::npos; }

int DriveOfLetter(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') {
    return letter - L'a';
  }
  if (letter >= L'A' && letter <= L'Z') {
    return letter - L'A';
  }
  return -1;
}

APIRET OpenLevel(HANDLE directory, const std::wstring& name, Reparse reparse, Level& level, DWORD& attributes) {
  const NTSTATUS status = OpenRelative(directory, name, kDirectoryAccess, FILE_DIRECTORY_FILE, reparse, level.handle);
  if (!Succeeded(status)) {
    const APIRET code = ErrorFromStatus(status);
    return code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code;
  }
  if (!QueryIdentity(level.handle.get(), level.identity, attributes)) {
    return ErrorFromWin32(GetLastError());
  }
  level.name = name;
  level.reached = reparse;
  return NO_ERROR;
}

// Opens `name` below the location's directory and makes it the directory. An
// intermediate name of a path is followed as any path lookup does.
APIRET Descend(Location& location, const std::wstring& name, Reparse reparse) {
  Level level;
  DWORD attributes = 0;
  if (const APIRET code = OpenLevel(location.directory(), name, reparse, level, attributes); code != NO_ERROR) {
    return code;
  }
  location.added.push_back(std::move(level));
  return NO_ERROR;
}

APIRET LocateAbsolute(int drive, std::wstring_view rest, Location& location) {
  location.drive = drive;
  location.absolute = true;
  location.lastName.assign(1, '\\');
  Level root;
  if (const APIRET code = OpenRoot(drive, root.handle); code != NO_ERROR) {
    return code;
  }
  DWORD attributes = 0;
  if (!QueryIdentity(root.handle.get(), root.identity, attributes)) {
    return ErrorFromWin32(GetLastError());
  }
  root.spelled = true;
  location.added.push_back(std::move(root));
  return ResolveNames(NamesOf(rest), location);
}

void SpellChain(std::vector<Level>& chain) {
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (!chain[i].spelled) {
      Spell(chain[i - 1].handle.get(), chain[i]);
    }
  }
}

APIRET Locate(const char* path, Location& location) {
  std::wstring wide;
  if (!ToWide(path, wide)) {
    return ERROR_INVALID_NAME;
  }
  std::wstring_view rest(wide);
  const int drive = DriveOfPath(rest);
  if (drive < 0) {
    return ERROR_INVALID_DRIVE;
  }
  if (rest.empty()) {
    return ERROR_INVALID_NAME;
  }
  // Seeded first, so that a drive's start directory is known before anything on it changes.
  const std::vector<Level>* current = CurrentLevels(drive);
  location.namesDirectory = IsSeparator(rest.back());
  if (IsSeparator(rest.front())) {
    return LocateAbsolute(drive, rest, location);
  }
  if (current == nullptr) {
    return ERROR_PATH_NOT_FOUND;
  }
  location.drive = drive;
  location.base = current;
  location.kept = current->size();
  return ResolveNames(NamesOf(rest), location);
}

NTSTATUS OpenEntry(const Location& location, ACCESS_MASK access, WindowsULONG options, Handle& opened) {
  return OpenRelative(location.directory(), location.name, access, options, Reparse::kOpenItself, opened);
}
