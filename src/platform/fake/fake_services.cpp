// The services of platform/services.h on the active FakeSystem.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fake/fake_system.h"
#include "platform/service_checks.h"
#include "platform/services.h"

namespace {

using fake::Call;
using fake::FakeFileSystem;
using fake::FakeSystem;
using fake::Location;
using fake::Service;

// One service call: the hook runs first, then an injected fault or the work, then the call is logged.
class ServiceCall {
 public:
  // The hook gets the argument before it is moved into the call record. Whatever a service reads
  // from the fake after constructing this object already includes the hook's changes.
  ServiceCall(Service service, std::string argument) : fake_(FakeSystem::Active()) {
    fake_.RunHook(service, argument);
    call_.service = service;
    call_.argument = std::move(argument);
  }

  FakeSystem& Fake() { return fake_; }

  // The full path is stored before TakeFault, since a fault may be matched by it as well as by the
  // argument. A fault replaces the work entirely, so whatever only the work fills in stays as the
  // caller left it, and the call is logged with the injected code.
  template <typename Work>
  APIRET Finish(std::string fullPath, Work work) {
    call_.fullPath = std::move(fullPath);
    const std::optional<APIRET> fault = fake_.TakeFault(call_);
    call_.result = fault ? *fault : work();
    fake_.Record(call_);
    return call_.result;
  }

 private:
  FakeSystem& fake_;
  Call call_;
};

// A call on a path: located after the hook ran, so that the hook's changes count.
template <typename Work>
APIRET OnPath(Service service, const char* path, Work work) {
  ServiceCall call(service, path);
  FakeFileSystem& fs = call.Fake().fs();
  // Only DosFindFirst may have wildcards in its last name; for the other services on a path, "*"
  // or "?" there makes Locate report an error.
  const Location at =
      fs.Locate(path, service == Service::DosFindFirst ? fake::LastName::kPattern : fake::LastName::kName);
  // The path error is returned from inside the work, so an injected fault takes precedence over
  // it, and a call on a bad path is still logged. The work itself can rely on a location without
  // an error.
  return call.Finish(at.fullPath, [&] { return at.error != NO_ERROR ? at.error : work(fs, at); });
}

std::string DriveName(ULONG driveNumber) {
  // 1 gives "A:", 3 gives "C:" and 26 gives "Z:". Numbers outside that range give an empty string,
  // which the log line leaves out.
  return driveNumber >= 1 && driveNumber <= 26 ? std::string{static_cast<char>('A' + driveNumber - 1), ':'} : "";
}

std::string Hex(USHORT value) {
  // Six characters and the terminating zero fit: 0x1F becomes "0x001F", and a USHORT never needs
  // more than four digits.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Position(USHORT row, USHORT column) { return std::to_string(row) + ',' + std::to_string(column); }

}  // namespace

APIRET DosFindFirst(const char* fileSpec, HDIR* dir, ULONG attribute, void* findBuffer, ULONG findBufferLength,
                    ULONG* searchCount, ULONG infoLevel) {
  return OnPath(Service::DosFindFirst, fileSpec, [&](FakeFileSystem& fs, const Location& at) {
    // These checks run after the path was located, so a path that cannot be followed is reported
    // ahead of a wrong buffer length or level.
    if (const APIRET code = CheckFindFirst(*dir, findBufferLength, infoLevel); code != NO_ERROR) {
      return code;
    }
    if (*searchCount < 1) {  // the hosts take any count; the fake holds the callers to asking for one
      return ERROR_INVALID_PARAMETER;
    }
    const APIRET result = fs.FindFirst(at, attribute, dir, static_cast<FILEFINDBUF3*>(findBuffer));
    if (result == NO_ERROR) {
      *searchCount = 1;
    }
    return result;
  });
}

APIRET DosFindNext(HDIR dir, void* findBuffer, ULONG findBufferLength, ULONG* searchCount) {
  ServiceCall call(Service::DosFindNext, std::to_string(dir));
  FakeFileSystem& fs = call.Fake().fs();
  // The directory is looked up for the log before the work runs; a handle that is not open gives
  // an empty one.
  return call.Finish(fs.SearchDirectory(dir), [&] {
    if (const APIRET code = CheckFindNext(findBufferLength); code != NO_ERROR) {
      return code;
    }
    if (*searchCount < 1) {
      return ERROR_INVALID_PARAMETER;
    }
    const APIRET result = fs.FindNext(dir, static_cast<FILEFINDBUF3*>(findBuffer));
    if (result == NO_ERROR) {
      *searchCount = 1;
    }
    return result;
  });
}

APIRET DosFindClose(HDIR dir) {
  ServiceCall call(Service::DosFindClose, std::to_string(dir));
  FakeFileSystem& fs = call.Fake().fs();
  // SearchDirectory has to be asked before the work, because FindClose erases the search and with
  // it the directory that the log shows.
  return call.Finish(fs.SearchDirectory(dir), [&] { return fs.FindClose(dir); });
}

APIRET DosSetCurrentDir(const char* dir) {
  // Only the exact string ".." is a step back; a longer path that begins with it is treated like
  // any other.
  const bool stepBack = std::strcmp(dir, "..") == 0;
  const APIRET result = OnPath(Service::DosSetCurrentDir, dir,
                               [&](FakeFileSystem& fs, const Location& at) { return fs.SetCurrentDir(at, stepBack); });
  // Done here and not in the work, because an injected fault or a path error never reaches
  // SetCurrentDir, and those failures must count as a failed step back too.
  if (result != NO_ERROR && stepBack) {
    FakeSystem::Active().fs().StepBackFailed();
  }
  return result;
}

APIRET DosQueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* bufferLength) {
  ServiceCall call(Service::DosQueryCurrentDir, std::to_string(driveNumber));
  FakeFileSystem& fs = call.Fake().fs();
  // Drive number 0 stands for the current drive, and only the log needs it resolved: with C:
  // current it becomes 3 and is logged as "C:". The work gets the number as passed.
  const ULONG drive = driveNumber == 0 ? static_cast<ULONG>(fs.CurrentDrive() - 'A' + 1) : driveNumber;
  return call.Finish(DriveName(drive), [&] { return fs.QueryCurrentDir(driveNumber, buffer, bufferLength); });
}

APIRET DosQueryCurrentDisk(ULONG* driveNumber, ULONG* logicalDriveMap) {
  ServiceCall call(Service::DosQueryCurrentDisk, "");
  FakeFileSystem& fs = call.Fake().fs();
  return call.Finish("", [&] { return fs.QueryCurrentDisk(driveNumber, logicalDriveMap); });
}

APIRET DosSetDefaultDisk(ULONG driveNumber) {
  ServiceCall call(Service::DosSetDefaultDisk, std::to_string(driveNumber));
  FakeFileSystem& fs = call.Fake().fs();
  return call.Finish(DriveName(driveNumber), [&] { return fs.SetDefaultDisk(driveNumber); });
}

APIRET DosDeleteDir(const char* dir) {
  return OnPath(Service::DosDeleteDir, dir, [](FakeFileSystem& fs, const Location& at) { return fs.DeleteDir(at); });
}

APIRET DosDelete(const char* file) {
  return OnPath(Service::DosDelete, file,
                [](FakeFileSystem& /*fs*/, const Location& at) { return FakeFileSystem::DeleteFile(at); });
}

APIRET DosForceDelete(const char* file) {
  // The work is the same as for DosDelete. The separate Service value keeps the two apart in the
  // log and lets a test make one fail without the other.
  return OnPath(Service::DosForceDelete, file,
                [](FakeFileSystem& /*fs*/, const Location& at) { return FakeFileSystem::DeleteFile(at); });
}

APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength) {
  return OnPath(Service::DosQueryPathInfo, path, [&](FakeFileSystem& /*fs*/, const Location& at) {
    if (const APIRET code = CheckQueryPathInfo(infoLevel, infoLength); code != NO_ERROR) {
      return code;
    }
    return FakeFileSystem::QueryPathInfo(at, static_cast<FILESTATUS3*>(info));
  });
}

APIRET DosSetPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength, ULONG options) {
  return OnPath(Service::DosSetPathInfo, path, [&](FakeFileSystem& /*fs*/, const Location& at) {
    // The level and length are checked before info is read as a FILESTATUS3.
    if (const APIRET code = CheckSetPathInfo(infoLevel, infoLength); code != NO_ERROR) {
      return code;
    }
    if (options != 0) {  // the hosts take any options; the fake holds the callers to none
      return ERROR_INVALID_PARAMETER;
    }
    return FakeFileSystem::SetPathInfo(at, *static_cast<const FILESTATUS3*>(info));
  });
}

APIRET DosError(ULONG error) {
  ServiceCall call(Service::DosError, std::to_string(error));
  return call.Finish("", [] { return NO_ERROR; });
}

APIRET DosWrite(HFILE file, const void* buffer, ULONG length, ULONG* written) {
  // Cleared before Finish, so that an injected fault, which skips the work, reports nothing
  // written.
  ServiceCall call(Service::DosWrite, std::to_string(file));
  *written = 0;
  return call.Finish("", [&] {
    // The length decides how much is copied, so zero bytes within the buffer are kept.
    call.Fake().Capture(file, std::string(static_cast<const char*>(buffer), length));
    *written = length;
    return NO_ERROR;
  });
}

APIRET DosQueryHType(HFILE file, ULONG* type, ULONG* attributes) {
  ServiceCall call(Service::DosQueryHType, std::to_string(file));
  return call.Finish("", [&] {
    *type = call.Fake().HandleType(file);
    *attributes = 0;
    return NO_ERROR;
  });
}

// The call is logged before the throw, so a test that catches ProcessExit finds it in the log. The
// result of Finish is ignored: an injected fault is logged but does not keep the exit from
// happening.
void DosExit(ULONG action, ULONG result) {
  ServiceCall call(Service::DosExit, std::to_string(action) + ',' + std::to_string(result));
  call.Finish("", [] { return NO_ERROR; });
  throw fake::ProcessExit{result};
}

APIRET KbdGetStatus(KBDINFO* info, USHORT /*keyboard*/) {
  ServiceCall call(Service::KbdGetStatus, "");
  return call.Finish("", [&] {
    if (const APIRET code = CheckKbdGetStatus(info); code != NO_ERROR) {
      return code;
    }
    info->fsMask = call.Fake().keyboard().Mode();
    return NO_ERROR;
  });
}

APIRET KbdSetStatus(KBDINFO* info, USHORT /*keyboard*/) {
  // The argument is built before CheckKbdSetStatus has run, so a null info must be handled here;
  // it is logged as an empty argument.
  ServiceCall call(Service::KbdSetStatus, info == nullptr ? "" : Hex(info->fsMask));
  return call.Finish("", [&] {
    if (const APIRET code = CheckKbdSetStatus(info); code != NO_ERROR) {
      return code;
    }
    call.Fake().keyboard().SetMode(info->fsMask);
    return NO_ERROR;
  });
}

APIRET KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT /*keyboard*/) {
  ServiceCall call(Service::KbdCharIn, "");
  return call.Finish("", [&] {
    if (const APIRET code = CheckKbdCharIn(key, wait); code != NO_ERROR) {
      return code;
    }
    // Whatever code the keyboard's Read returns becomes the result of the call.
    return call.Fake().keyboard().Read(key);
  });
}

APIRET VioGetMode(VIOMODEINFO* mode, USHORT /*screen*/) {
  ServiceCall call(Service::VioGetMode, "");
  return call.Finish("", [&] {
    if (const APIRET code = CheckVioGetMode(mode); code != NO_ERROR) {
      return code;
    }
    mode->col = call.Fake().screen().Width();
    mode->row = call.Fake().screen().Height();
    return NO_ERROR;
  });
}

APIRET VioGetCurPos(USHORT* row, USHORT* column, USHORT /*screen*/) {
  ServiceCall call(Service::VioGetCurPos, "");
  return call.Finish("", [&] {
    if (const APIRET code = CheckVioGetCurPos(row, column); code != NO_ERROR) {
      return code;
    }
    *row = call.Fake().screen().CursorRow();
    *column = call.Fake().screen().CursorColumn();
    return NO_ERROR;
  });
}

APIRET VioSetCurPos(USHORT row, USHORT column, USHORT /*screen*/) {
  ServiceCall call(Service::VioSetCurPos, Position(row, column));
  return call.Finish("", [&] { return call.Fake().screen().SetCursor(row, column); });
}

APIRET VioWrtCharStrAtt(const char* text, USHORT count, USHORT row, USHORT column, const BYTE* attribute,
                        USHORT /*screen*/) {
  // Copied ahead of the check because the log needs the text, and a std::string must not be built
  // from a null pointer. The text need not end in a zero, as count sets its length.
  const std::string characters = text == nullptr ? "" : std::string(text, count);
  // Writing "AB" at row 4, column 10 is logged as "AB@4,10".
  ServiceCall call(Service::VioWrtCharStrAtt, characters + '@' + Position(row, column));
  return call.Finish("", [&] {
    if (const APIRET code = CheckVioWrtCharStrAtt(text, count, attribute); code != NO_ERROR) {
      return code;
    }
    return call.Fake().screen().Write(characters, row, column, *attribute);
  });
}

APIRET VioScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, const BYTE* cell,
                   USHORT /*screen*/) {
  // Scrolling rows 0 to 24 and columns 0 to 79 by one line is logged as "0,0-24,79+1".
  ServiceCall call(Service::VioScrollUp,
                   Position(top, left) + '-' + Position(bottom, right) + '+' + std::to_string(lines));
  return call.Finish("", [&] {
    if (const APIRET code = CheckVioScrollUp(cell); code != NO_ERROR) {
      return code;
    }
    // A cell is two bytes, the character and then its attribute, and both are read here, so the
    // check on the pointer has to come first.
    return call.Fake().screen().ScrollUp(top, left, bottom, right, lines, {static_cast<char>(cell[0]), cell[1]});
  });
}

APIRET VioReadCellStr(char* cells, USHORT* length, USHORT row, USHORT column, USHORT /*screen*/) {
  ServiceCall call(Service::VioReadCellStr, Position(row, column));
  // The log shows only the position; the cells read go to the caller alone.
  return call.Finish("", [&] { return call.Fake().screen().Read(cells, length, row, column); });
}
