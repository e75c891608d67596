// The services of platform/services.h on the Linux host: the one door of
// each. Every kernel service first checks its arguments as its contract says
// and applies the attribute change that DosSetPathInfo left pending, which no
// file but the doors does; a deletion first lets a MootChange take over the change
// pending for the very file it deletes. Then the room that does the work
// takes over. The searches and the keyboard and screen services are
// search_services.cpp and console_services.cpp, alike on every host.
//
// Assumes Linux and one thread.
#include "platform/services.h"

#include <unistd.h>

#include "platform/linux/entries/attribute_changes.h"
#include "platform/linux/entries/attributes.h"
#include "platform/linux/entries/files.h"
#include "platform/linux/position/names.h"
#include "platform/linux/position/position.h"
#include "platform/linux/process/process.h"
#include "platform/linux/search/search.h"
#include "platform/linux/store/trash.h"
#include "platform/out_of_memory.h"
#include "platform/service_checks.h"

namespace {

// Deletes the file for good, or moves it into the trash when it is to stay `recoverable`.
APIRET DeleteFileAt(const char* path, bool recoverable) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    ApplyPendingChange();
    return code;
  }
  MootChange moot(location);
  ApplyPendingChange();  // unless the deletion took it over
  return DeleteFile(location, moot, recoverable);
}

}  // namespace

APIRET DosSetCurrentDir(const char* dir) {
  ApplyPendingChange();
  return AnsweringOutOfMemory([dir] { return ChangeCurrentDirectory(dir, {SearchedDirectory, LiesInTrash}); });
}

APIRET DosQueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* bufferLength) {
  ApplyPendingChange();
  if (driveNumber != 0 && driveNumber != kHostDrive) {
    return ERROR_INVALID_DRIVE;
  }
  return AnsweringOutOfMemory([buffer, bufferLength] { return QueryCurrentDirectory(buffer, *bufferLength); });
}

APIRET DosQueryCurrentDisk(ULONG* driveNumber, ULONG* logicalDriveMap) {
  ApplyPendingChange();
  *driveNumber = kHostDrive;
  *logicalDriveMap = 1U << (kHostDrive - 1);
  return NO_ERROR;
}

APIRET DosSetDefaultDisk(ULONG driveNumber) {
  ApplyPendingChange();
  return driveNumber == kHostDrive ? NO_ERROR : ERROR_INVALID_DRIVE;
}

APIRET DosDeleteDir(const char* dir) {
  ApplyPendingChange();
  return DeleteDirectory(dir);
}

APIRET DosDelete(const char* file) { return DeleteFileAt(file, TrashIsOn()); }

APIRET DosForceDelete(const char* file) { return DeleteFileAt(file, false); }

APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength) {
  if (const APIRET code = CheckQueryPathInfo(infoLevel, infoLength); code != NO_ERROR) {
    return code;
  }
  ApplyPendingChange();
  return QueryPathInfo(path, *static_cast<FILESTATUS3*>(info));
}

// Applies the record's attributes only: the dates and times of FILESTATUS3 are
// coarser than the host's, so writing them back would change them.
APIRET DosSetPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength, ULONG /*options*/) {
  if (const APIRET code = CheckSetPathInfo(infoLevel, infoLength); code != NO_ERROR) {
    return code;
  }
  ApplyPendingChange();
  return SetPathInfo(path, static_cast<const FILESTATUS3*>(info)->attrFile);
}

// Host calls report their failures as return codes already; there is no prompt to switch off.
APIRET DosError(ULONG /*error*/) {
  ApplyPendingChange();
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

// The process has one thread, so ending it ends the process whatever the action.
void DosExit(ULONG /*action*/, ULONG result) {
  ApplyPendingChange();
  _exit(static_cast<int>(result));
}
