#include "cli/remove_trees.h"

#include <cstring>

#include "cli/run_state.h"
#include "cli/standard_output.h"
#include "console/prompt.h"
#include "platform/services.h"
#include "tree/empty_directory.h"

int forceDelete = 0;

namespace {

enum class TargetKind { Root, Current, Parent, Ordinary };

constexpr int kDriveCount = 26;
// Room for the current directory below the root, as the classification reads it.
constexpr ULONG kCurrentDirectoryTextSize = 253;
// Where the run started on each drive, and the directory a target entered: room for
// the host's longest working-directory path.
constexpr std::size_t kLongPathSize = 4096;

struct StartPosition {
  int present = 0;
  int unread = 0;                // the drive was there, but its current directory could not be read
  char fullPath[kLongPathSize];  // "X:\" and the path below the root
};

StartPosition startPositions[kDriveCount];

char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

[[noreturn]] void EndAbnormally() {
  static const char kText[] = "\r\nAbnormal program termination\r\n";
  FlushStandardOutput();
  ULONG written = 0;
  DosWrite(STDERR_HANDLE, kText, sizeof kText - 1, &written);
  DosExit(EXIT_PROCESS, 3);
}

[[noreturn]] void UsageError() {
  WriteStandardOutput("VOSKEL2 v1.0\nRequired parameter missing\n");
  EndAbnormally();
}

// The message shows the switch character as typed; a lone "/" or "-" has none
// to show, and its terminating NUL would be a byte nobody typed.
[[noreturn]] void InvalidSwitch(char switchCharacter) {
  static const char kPrefix[] = "Invalid switch - ";
  WriteStandardOutput(kPrefix, sizeof kPrefix - 1);
  if (switchCharacter != '\0') {
    WriteStandardOutput(&switchCharacter, 1);
  }
  WriteStandardOutput("\n");
  EndAbnormally();
}

int IsSwitch(const char* argument) { return argument[0] == '/' || argument[0] == '-'; }

// Fills `fullPath` with "X:\" and the current directory of the given drive (1 is A).
int FetchCurrentDirectory(ULONG drive, char* fullPath, ULONG size) {
  if (size < 4) {
    return 0;
  }
  fullPath[0] = static_cast<char>('A' + drive - 1);
  fullPath[1] = ':';
  fullPath[2] = '\\';
  ULONG length = size - 3;
  return DosQueryCurrentDir(drive, fullPath + 3, &length) == NO_ERROR;
}

void SaveStartPositions(ULONG driveMap) {
  for (int d = 0; d < kDriveCount; ++d) {
    StartPosition& start = startPositions[d];
    const int there = (driveMap >> d & 1) != 0;
    start.present = there && FetchCurrentDirectory(static_cast<ULONG>(d + 1), start.fullPath, sizeof start.fullPath);
    start.unread = there && !start.present;
  }
}

ULONG CurrentDrive() {
  ULONG drive = 0;
  ULONG driveMap = 0;
  DosQueryCurrentDisk(&drive, &driveMap);
  return drive;
}

// Makes the start drive current and gives every drive its start directory back.
// Returns 0 when the start drive cannot be made current, its directory could
// not be named at the start, or a start directory is gone: nothing may then be
// resolved.
int RestoreStartPosition(int startDrive) {
  DosSetDefaultDisk(static_cast<ULONG>(startDrive + 1));
  int restored = startPositions[startDrive].present && CurrentDrive() == static_cast<ULONG>(startDrive + 1);
  for (const StartPosition& start : startPositions) {
    if (start.present && DosSetCurrentDir(start.fullPath) != NO_ERROR) {
      restored = 0;
    }
  }
  return restored;
}

int DirectoryExists(const char* target) {
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry;
  ULONG count = 1;
  const APIRET code =
      DosFindFirst(target, &handle, MUST_HAVE_DIRECTORY | FILE_DIRECTORY, &entry, sizeof entry, &count, FIL_STANDARD);
  // A failed first step may still have given a handle.
  if (handle != HDIR_CREATE) {
    DosFindClose(handle);
  }
  return code == NO_ERROR;
}

int HasDrivePrefix(const char* target) { return target[0] != '\0' && target[1] == ':'; }

// Whether the target is resolved from a current directory that could not be
// read at the start: from wherever that drive's current directory has come to
// be since, a place the user never stood in.
int RelativeToUnreadStart(const char* target, int startDrive) {
  const int prefixed = HasDrivePrefix(target);
  const char* path = prefixed ? target + 2 : target;
  const int drive = prefixed ? ToUpper(target[0]) - 'A' : startDrive;
  return path[0] != '\\' && path[0] != '/' && drive >= 0 && drive < kDriveCount && startPositions[drive].unread;
}

// Makes the drive of a prefixed target current. Returns 0 when it cannot be.
int SelectTargetDrive(const char* target, int startDrive) {
  const int drive = ToUpper(target[0]) - 'A';
  if (drive == startDrive) {
    return 1;
  }
  DosSetDefaultDisk(static_cast<ULONG>(drive + 1));
  return static_cast<int>(CurrentDrive()) - 1 == drive;
}

TargetKind Classify(const char* targetPath) {
  char fullPath[MAXPATH];
  const int known = FetchCurrentDirectory(CurrentDrive(), fullPath, kCurrentDirectoryTextSize + 3);
  // Without the current directory's text only "." can name it.
  const char* currentPath = known ? fullPath + 2 : nullptr;

  if (std::strcmp(targetPath, "\\") == 0 || std::strcmp(targetPath, "/") == 0) {
    return TargetKind::Root;
  }
  if (std::strcmp(targetPath, ".") == 0 || (currentPath != nullptr && std::strcmp(targetPath, currentPath) == 0)) {
    return TargetKind::Current;
  }
  if (std::strcmp(targetPath, "..") == 0) {
    return TargetKind::Parent;
  }
  return TargetKind::Ordinary;
}

// The current directory's full path and its own name within its parent.
// Removing by this name, and not by the typed path, removes the very directory
// that was entered.
struct EnteredDirectory {
  char fullPath[kLongPathSize];
  const char* ownName = nullptr;  // within fullPath
};

int TakeEnteredDirectory(EnteredDirectory& entered) {
  if (!FetchCurrentDirectory(CurrentDrive(), entered.fullPath, sizeof entered.fullPath)) {
    return 0;
  }
  entered.ownName = std::strrchr(entered.fullPath, '\\') + 1;
  const std::size_t length = std::strlen(entered.ownName);
  return length > 0 && length < CCHMAXPATHCOMP;  // a root has no name to be removed by
}

// Whether the walk left the current directory where it found it, as a walk
// that did not lose its way does.
int StillIn(const EnteredDirectory& entered) {
  char fullPath[kLongPathSize];
  return FetchCurrentDirectory(CurrentDrive(), fullPath, sizeof fullPath) &&
         std::strcmp(fullPath, entered.fullPath) == 0;
}

// Empties and removes an ordinary target. Returns 1 on success. A target that
// was found and announced but cannot be entered stays, which is a failure.
int RemoveOrdinary(const char* targetPath) {
  if (DosSetCurrentDir(targetPath) != NO_ERROR) {
    return 0;
  }
  EnteredDirectory entered;
  const int named = TakeEnteredDirectory(entered);
  int ok = EmptyCurrentDirectory();
  // Only from the parent, reached from the target itself, does the own name
  // denote the target; from anywhere else it could name another directory.
  if (!named || !StillIn(entered) || DosSetCurrentDir("..") != NO_ERROR || DosDeleteDir(entered.ownName) != NO_ERROR) {
    ok = 0;
  }
  return ok;
}

// Empties a target that is kept. It has been emptied only if nothing but what
// the walk passes over is left: entries that others made meanwhile count as a
// failure, as they would for a target that is removed.
int EmptyKept() { return EmptyCurrentDirectory() && HoldsOnlyPassedOver(); }

// Handles one target after its confirmation. Returns 0 when something failed.
int RemoveTarget(const char* target, int startDrive) {
  if (!RestoreStartPosition(startDrive) || RelativeToUnreadStart(target, startDrive)) {
    return 0;
  }
  if (!DirectoryExists(target)) {
    return 1;
  }
  const char* targetPath = target;
  if (HasDrivePrefix(target)) {
    if (!SelectTargetDrive(target, startDrive)) {
      return 1;
    }
    targetPath = target + 2;
  }
  const TargetKind kind = Classify(targetPath);

  WriteStandardOutput("Deleting ");
  WriteStandardOutputName(targetPath);
  WriteStandardOutput("...\n");

  // A move that failed would leave the walk to empty wherever the driver stands.
  switch (kind) {
    case TargetKind::Root:
      return DosSetCurrentDir("\\") == NO_ERROR && EmptyKept();
    case TargetKind::Current:
      return EmptyKept();
    case TargetKind::Parent:
      return DosSetCurrentDir("..") == NO_ERROR && EmptyKept();
    case TargetKind::Ordinary:
      return RemoveOrdinary(targetPath);
  }
  return 0;
}

}  // namespace

void RemoveTrees(int argc, char** argv) {
  int allOk = 1;
  int confirm = 1;

  if (argc <= 1) {
    UsageError();
  }
  int first = 1;
  for (; first < argc && IsSwitch(argv[first]); ++first) {
    const char switchCharacter = argv[first][1];
    switch (ToUpper(switchCharacter)) {
      case 'F':
        forceDelete = 1;
        break;
      case 'Y':
        confirm = 0;
        break;
      default:
        InvalidSwitch(switchCharacter);
    }
  }
  if (first == argc) {
    UsageError();
  }

  ULONG drive = 0;
  ULONG driveMap = 0;
  DosQueryCurrentDisk(&drive, &driveMap);
  const int startDrive = static_cast<int>(drive) - 1;
  DosError(FERR_DISABLEHARDERR);
  SaveStartPositions(driveMap);

  for (int i = first; i < argc; ++i) {
    const char* target = argv[i];
    if (confirm) {
      WriteStandardOutput("Delete directory \"");
      WriteStandardOutputName(target);
      WriteStandardOutput("\" and all its subdirectories? [yn] ");
      if (!AskYesNo()) {
        continue;
      }
    }
    allOk &= RemoveTarget(target, startDrive);
  }

  DosSetDefaultDisk(static_cast<ULONG>(startDrive + 1));
  FlushStandardOutput();
  DosExit(EXIT_PROCESS, allOk ? 0 : 1);
}
