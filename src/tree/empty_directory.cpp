#include "tree/empty_directory.h"

#include "cli/run_state.h"
#include "platform/services.h"

namespace {

constexpr ULONG kDirectoryPassAttributes = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;
constexpr ULONG kFilePassAttributes = FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY;
constexpr ULONG kAttributesToClear = kFilePassAttributes;

// One level's state, on the stack: nothing is shared between levels.
struct Level {
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry;
  ULONG count = 1;
  int result = 1;
};

// Carries a search past failed steps. Returns 1 when the entry record holds the
// next entry, 0 when the pass is over. A failed step is passed over, but an
// entry went unseen and stays, so the level has failed. A search that gave no
// handle, or whose failure repeats, would never reach its end: the pass ends.
int Deliver(Level& level, APIRET code) {
  bool failedBefore = false;
  while (code != NO_ERROR) {
    if (code == ERROR_NO_MORE_FILES) {
      return 0;
    }
    level.result = 0;
    if (level.handle == HDIR_CREATE || failedBefore) {
      return 0;
    }
    failedBefore = true;
    code = DosFindNext(level.handle, &level.entry, sizeof level.entry, &level.count);
  }
  return 1;
}

int FirstEntry(Level& level, ULONG attributes) {
  level.count = 1;
  return Deliver(level, DosFindFirst("*.*", &level.handle, attributes, &level.entry, sizeof level.entry, &level.count,
                                     FIL_STANDARD));
}

int NextEntry(Level& level) {
  return Deliver(level, DosFindNext(level.handle, &level.entry, sizeof level.entry, &level.count));
}

void CloseSearch(Level& level) {
  if (level.handle != HDIR_CREATE) {
    DosFindClose(level.handle);
    level.handle = HDIR_CREATE;
  }
}

bool PassedOver(const FILEFINDBUF3& entry) {
  return (entry.attrFile & FILE_DIRECTORY) != 0 &&
         (entry.achName[0] == '.' || (entry.attrFile & (FILE_HIDDEN | FILE_SYSTEM)) != 0);
}

// Empties the current directory. `lost` is set once a step back here or below
// failed: the current directory is then not where the levels above think, so
// none of them may touch anything more, and each returns 0 at once.
int EmptyLevel(bool& lost) {
  Level level;

  for (int more = FirstEntry(level, kDirectoryPassAttributes); more; more = NextEntry(level)) {
    const char* name = level.entry.achName;
    if (name[0] == '.' || (level.entry.attrFile & FILE_DIRECTORY) == 0) {
      continue;
    }
    if (DosSetCurrentDir(name) != NO_ERROR) {
      level.result = 0;
      continue;
    }
    level.result &= EmptyLevel(lost);
    if (lost || DosSetCurrentDir("..") != NO_ERROR) {
      lost = true;
      CloseSearch(level);
      return 0;
    }
    if (DosDeleteDir(name) != NO_ERROR) {
      level.result = 0;
    }
  }
  CloseSearch(level);

  for (int more = FirstEntry(level, kFilePassAttributes); more; more = NextEntry(level)) {
    const char* name = level.entry.achName;
    if ((level.entry.attrFile & kAttributesToClear) != 0 && ClearAttributes(name) != 0) {
      level.result = 0;
      continue;
    }
    if ((forceDelete ? DosForceDelete(name) : DosDelete(name)) != NO_ERROR) {
      level.result = 0;
    }
  }
  CloseSearch(level);

  return level.result;
}

}  // namespace

int EmptyCurrentDirectory() {
  bool lost = false;
  return EmptyLevel(lost);
}

int HoldsOnlyPassedOver() {
  Level level;
  constexpr ULONG kEveryEntry = FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED | FILE_READONLY;
  level.count = 1;
  APIRET code =
      DosFindFirst("*.*", &level.handle, kEveryEntry, &level.entry, sizeof level.entry, &level.count, FIL_STANDARD);
  while (code == NO_ERROR && PassedOver(level.entry)) {
    code = DosFindNext(level.handle, &level.entry, sizeof level.entry, &level.count);
  }
  CloseSearch(level);
  return code == ERROR_NO_MORE_FILES;
}

int ClearAttributes(const char* name) {
  FILESTATUS3 status;
  if (DosQueryPathInfo(name, FIL_STANDARD, &status, sizeof status) != NO_ERROR) {
    return -1;
  }
  status.attrFile = 0;
  if (DosSetPathInfo(name, FIL_STANDARD, &status, sizeof status, 0) != NO_ERROR) {
    return -1;
  }
  return 0;
}

void ReportStackOverflow() {
  static const char kReport[] = "\r\nStack Overflow!\r\n";
  ULONG written = 0;
  DosWrite(STDERR_HANDLE, kReport, sizeof kReport - 1, &written);
  DosExit(EXIT_PROCESS, 1);
}
