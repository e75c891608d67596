// Deleting files and directories on the Windows host.
//
// Assumes Windows and one thread. The last name of a path is removed as it is,
// through a handle opened on it: a link, junction or mount point is removed
// itself, never what it leads to. Where the file system offers it, the name
// goes at once (POSIX semantics), so that a handle another program holds open
// does not keep the directory above from being removed. A deletion counts
// once the name no longer leads to the file. While DELDIR is set, DosDelete
// moves a file into the Recycle Bin (recycle_bin.h) instead, and no folder
// below a $Recycle.Bin is removed.
#include "platform/win32/entries/files.h"

#include <string>
#include <utility>

#include "platform/win32/store/recycle_bin.h"

namespace {

constexpr auto kDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr WindowsULONG kDispositionDelete = 0x1;
constexpr WindowsULONG kDispositionPosixSemantics = 0x2;
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);

// Marks the open file for deletion; a read-only file is refused, as Windows does.
APIRET Dispose(HANDLE file) {
  IO_STATUS_BLOCK result;
  WindowsULONG flags = kDispositionDelete | kDispositionPosixSemantics;
  NTSTATUS status = NtSetInformationFile(file, &result, &flags, sizeof flags, kDispositionInformationEx);
  if (status == kStatusInvalidParameter || status == kStatusNotImplemented || status == kStatusInvalidInfoClass ||
      status == kStatusNotSupported) {
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    status = NtSetInformationFile(file, &result, &disposition, sizeof disposition, FileDispositionInformation);
  }
  return Succeeded(status) ? NO_ERROR : ErrorFromStatus(status);
}

// Wine answers a deletion at once but removes the name only as the last
// handle of the file closes, and says nothing when the system refuses that:
// in a directory the user may not write, or for a directory that got a new
// entry meanwhile. So once every handle of it is closed, the name is looked
// up again: the deletion took place only if the name is not found, or leads
// to another file. A name that cannot be opened (access denied, a sharing
// violation, no handles left) may still lead to the file.
APIRET ConfirmGone(Location& location, const Identity& deleted) {
  std::wstring name = location.name;
  Reparse reached = Reparse::kOpenItself;
  if (name.empty()) {
    // The path named the directory itself: it is looked up by its name in the directory above,
    // once the location's own handle of it is closed. A root has no directory above, and one that
    // the drive's position holds (the current directory or one above it) is never deleted.
    if (location.added.empty() || (location.absolute && location.added.size() == 1)) {
      return NO_ERROR;
    }
    const Level named = std::move(location.added.back());
    location.added.pop_back();
    name = named.name;
    reached = named.reached;
  }
  Handle again;
  const NTSTATUS status = OpenRelative(location.directory(), name, FILE_READ_ATTRIBUTES, 0, reached, again);
  if (!Succeeded(status)) {
    const APIRET code = ErrorFromStatus(status);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? NO_ERROR : code;
  }
  Identity found;
  DWORD attributes = 0;
  if (!QueryIdentity(again.get(), found, attributes) || found == deleted) {
    return ERROR_ACCESS_DENIED;
  }
  return NO_ERROR;
}

APIRET OpenForDeletion(const Location& location, WindowsULONG options, ACCESS_MASK access, Handle& file) {
  if (location.namesDirectory && options != FILE_DIRECTORY_FILE) {
    return ERROR_ACCESS_DENIED;  // a file is not deleted by a path that names a directory
  }
  const NTSTATUS status = OpenEntry(location, access, options, file);
  return Succeeded(status) ? NO_ERROR : ErrorFromStatus(status);
}

}  // namespace

APIRET DeleteNamedFile(Location& location, MootChange& moot, bool recoverable) {
  Handle file;
  if (const APIRET code = OpenForDeletion(location, 0, DELETE | FILE_READ_ATTRIBUTES, file); code != NO_ERROR) {
    return code;
  }
  Identity identity;
  DWORD attributes = 0;
  if (!QueryIdentity(file.get(), identity, attributes)) {
    return ErrorFromWin32(GetLastError());
  }
  const bool directory =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // A read-only file is refused, unless the change left pending clears that.
  if (directory || (readOnly && !moot.ClearsReadOnly())) {
    return ERROR_ACCESS_DENIED;
  }
  if (recoverable) {
    // Stored, the file keeps its attributes: the change is dropped unless the store fails.
    const APIRET code = MoveToRecycleBin(location.directory(), location.name, file.get(), identity);
    if (code == NO_ERROR) {
      moot.Drop();  // the file is gone
    }
    return code;
  }
  // The system deletes no read-only file: the change is made first.
  if (readOnly && moot.ApplyNow() != NO_ERROR) {
    return ERROR_ACCESS_DENIED;
  }
  if (const APIRET code = Dispose(file.get()); code != NO_ERROR) {
    return code;
  }
  file = Handle();
  const APIRET code = ConfirmGone(location, identity);
  if (code == NO_ERROR) {
    moot.Drop();  // the file is gone
  }
  return code;
}

APIRET DeleteDirectory(const char* path) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  Handle directory;
  if (const APIRET code = OpenForDeletion(location, FILE_DIRECTORY_FILE, FILE_READ_ATTRIBUTES, directory);
      code != NO_ERROR) {
    return code;
  }
  // Looked at before it is opened for deletion, which the system refuses for some current directories.
  Identity identity;
  DWORD attributes = 0;
  if (!QueryIdentity(directory.get(), identity, attributes)) {
    return ErrorFromWin32(GetLastError());
  }
  if (IsStartOrCurrentDirectory(identity)) {
    return ERROR_CURRENT_DIRECTORY;
  }
  if (RecycleBinIsOn() && LiesInRecycleBin(directory.get())) {
    return ERROR_ACCESS_DENIED;  // a folder the bin keeps
  }
  Handle deleted;
  const NTSTATUS status =
      OpenRelative(directory.get(), L"", DELETE, FILE_DIRECTORY_FILE, Reparse::kOpenItself, deleted);
  if (!Succeeded(status)) {
    return ErrorFromStatus(status);
  }
  if (const APIRET code = Dispose(deleted.get()); code != NO_ERROR) {
    return code;
  }
  deleted = Handle();
  directory = Handle();
  return ConfirmGone(location, identity);
}
