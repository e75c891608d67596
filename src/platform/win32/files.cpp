// Deleting files and directories on the Windows host.
//
// Assumes Windows and one thread. The last name of a path is removed as it is,
// through a handle opened on it: a link, junction or mount point is removed
// itself, never what it leads to. Where the file system offers it, the name
// goes at once (POSIX semantics), so that a handle another program holds open
// does not keep the directory above from being removed.
#include "platform/out_of_memory.h"
#include "platform/win32/position.h"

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

APIRET OpenForDeletion(const char* path, WindowsULONG options, ACCESS_MASK access, Handle& file) {
  Location location;
  if (const APIRET code = Locate(path, location); code != NO_ERROR) {
    return code;
  }
  if (location.namesDirectory && options != FILE_DIRECTORY_FILE) {
    return ERROR_ACCESS_DENIED;  // a file is not deleted by a path that names a directory
  }
  const NTSTATUS status = OpenEntry(location, access, options, file);
  return Succeeded(status) ? NO_ERROR : ErrorFromStatus(status);
}

// Both deletions: the recycle bin is the shell's, not the file system's, so a deleted file is gone for good.
APIRET DeleteNamedFile(const char* path) {
  Handle file;
  if (const APIRET code = OpenForDeletion(path, 0, DELETE | FILE_READ_ATTRIBUTES, file); code != NO_ERROR) {
    return code;
  }
  Identity identity;
  DWORD attributes = 0;
  if (!QueryIdentity(file.get(), identity, attributes)) {
    return ErrorFromWin32(GetLastError());
  }
  const bool directory =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (directory || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return Dispose(file.get());
}

APIRET DeleteDirectory(const char* path) {
  Handle directory;
  if (const APIRET code = OpenForDeletion(path, FILE_DIRECTORY_FILE, FILE_READ_ATTRIBUTES, directory);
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
  Handle deleted;
  const NTSTATUS status =
      OpenRelative(directory.get(), L"", DELETE, FILE_DIRECTORY_FILE, Reparse::kOpenItself, deleted);
  return Succeeded(status) ? Dispose(deleted.get()) : ErrorFromStatus(status);
}

}  // namespace

APIRET DosDelete(const char* file) {
  return AnsweringOutOfMemory([file] { return DeleteNamedFile(file); });
}

APIRET DosForceDelete(const char* file) {
  return AnsweringOutOfMemory([file] { return DeleteNamedFile(file); });
}

APIRET DosDeleteDir(const char* dir) {
  return AnsweringOutOfMemory([dir] { return DeleteDirectory(dir); });
}
