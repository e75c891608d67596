// The services of platform/services.h on the Windows host: the one door of
// each. Every kernel service first checks its arguments as its contract says
// and applies the attribute change that DosSetPathInfo left pending, which no
// file but the doors does; a deletion first lets a MootChange take over the change
// pending for the very file it deletes. Then the room that does the work
// takes over, answering ERROR_NOT_ENOUGH_MEMORY where it builds names. The
// searches and the keyboard and screen services are search_services.cpp and
// console_services.cpp, alike on every host.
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
