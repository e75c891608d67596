// The services of platform/services.h on the Windows host: the one door of
// each. Every kernel service first checks its arguments as its contract says
// and applies the attribute change that DosSetPathInfo left pending, which no
// other file does; a deletion first lets a MootChange take over the change
// pending for the very file it deletes. Then the room that does the work
// takes over, answering ERROR_NOT_ENOUGH_MEMORY where it builds names. The
// keyboard and screen services are console_services.cpp, alike on every host.
//
// Assumes Windows and one thread.
#include "platform/services.h"

#include "platform/out_of_memory.h"
#include "platform/service_checks.h"
#include "platform/win32/entries/attribute_changes.h"
#include "platform/win32/entries/files.h"
#include "platform/win32/entries/records.h"
#include "platform/win32/position/position.h"
#include "platform/win32/process/process.h"
#include "platform/win32/search/search.h"
#include "platform/win32/store/recycle_bin.h"
#include "platform/win32/windows_api.h"

namespace {

// Deletes the file for good, or moves it into the Recycle Bin when it is to stay `recoverable`.
APIRET DeleteFileAt(const char* path, bool recoverable) {
  return AnsweringOutOfMemory([path, recoverable] {
    Location location;
    if (const APIRET code = Locate(path, location); code != NO_ERROR) {
      ApplyPendingChange();
      return code;
    }
    MootChange moot(location);
    ApplyPendingChange();  // unless the deletion took it over
    return DeleteNamedFile(location, moot, recoverable);
  });
}

}  // namespace

// Each step delivers one entry at most, so the count asked for does not matter:
// after a failed step it is 0, and the next step must still deliver.
APIRET DosFindFirst(const char* fileSpec, HDIR* dir, ULONG attribute, void* findBuffer, ULONG findBufferLength,
                    ULONG* searchCount, ULONG infoLevel) {
  if (const APIRET code = CheckFindFirst(*dir, findBufferLength, infoLevel); code != NO_ERROR) {
    return code;
  }
  ApplyPendingChange();
  *searchCount = 0;
  return AnsweringOutOfMemory([&] {
    const APIRET code = OpenSearch(fileSpec, attribute, *static_cast<FILEFINDBUF3*>(findBuffer), *dir);
    if (code == NO_ERROR) {
      *searchCount = 1;
    }
    return code;
  });
}

APIRET DosFindNext(HDIR dir, void* findBuffer, ULONG findBufferLength, ULONG* searchCount) {
  ApplyPendingChange();
  if (!SearchIsOpen(dir)) {
    return ERROR_INVALID_HANDLE;
  }
  if (const APIRET code = CheckFindNext(findBufferLength); code != NO_ERROR) {
    return code;
  }
  *searchCount = 0;
  const APIRET code = StepSearch(dir, *static_cast<FILEFINDBUF3*>(findBuffer));
  if (code == NO_ERROR) {
    *searchCount = 1;
  }
  return code;
}

APIRET DosFindClose(HDIR dir) {
  ApplyPendingChange();
  return CloseSearch(dir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET DosSetCurrentDir(const char* dir) {
  ApplyPendingChange();
  return AnsweringOutOfMemory([dir] { return ChangeCurrentDirectory(dir); });
}

APIRET DosQueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* bufferLength) {
  ApplyPendingChange();
  return AnsweringOutOfMemory([&] { return QueryCurrentDirectory(driveNumber, buffer, *bufferLength); });
}

APIRET DosQueryCurrentDisk(ULONG* driveNumber, ULONG* logicalDriveMap) {
  ApplyPendingChange();
  *driveNumber = CurrentDriveNumber();
  *logicalDriveMap = GetLogicalDrives();
  return NO_ERROR;
}

APIRET DosSetDefaultDisk(ULONG driveNumber) {
  ApplyPendingChange();
  return SetCurrentDrive(driveNumber);
}

APIRET DosDeleteDir(const char* dir) {
  ApplyPendingChange();
  return AnsweringOutOfMemory([dir] { return DeleteDirectory(dir); });
}

APIRET DosDelete(const char* file) { return DeleteFileAt(file, RecycleBinIsOn()); }

APIRET DosForceDelete(const char* file) { return DeleteFileAt(file, false); }

APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength) {
  if (const APIRET code = CheckQueryPathInfo(infoLevel, infoLength); code != NO_ERROR) {
    return code;
  }
  ApplyPendingChange();
  return AnsweringOutOfMemory([&] { return QueryPathInfo(path, *static_cast<FILESTATUS3*>(info)); });
}

APIRET DosSetPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength, ULONG /*options*/) {
  if (const APIRET code = CheckSetPathInfo(infoLevel, infoLength); code != NO_ERROR) {
    return code;
  }
  ApplyPendingChange();
  const ULONG attributes = static_cast<const FILESTATUS3*>(info)->attrFile;
  return AnsweringOutOfMemory([&] { return SetPathInfo(path, attributes); });
}

// DosError(0) turns the system's message boxes for failing drives off; any other value turns them back on.
APIRET DosError(ULONG error) {
  ApplyPendingChange();
  SetErrorMode(error == FERR_DISABLEHARDERR ? SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX : 0);
  return NO_ERROR;
}

APIRET DosWrite(HFILE file, const void* buffer, ULONG length, ULONG* written) {
  ApplyPendingChange();
  return WriteToHandle(file, buffer, length, written);
}

APIRET DosQueryHType(HFILE file, ULONG* type, ULONG* attributes) {
  ApplyPendingChange();
  return TypeOfHandle(file, type, attributes);
}

// Ends the process at once, as the process's last act: no exit procedure runs.
void DosExit(ULONG /*action*/, ULONG result) {
  ApplyPendingChange();
  TerminateProcess(GetCurrentProcess(), result);
  ExitProcess(result);  // not reached: TerminateProcess on the current process does not return
}
