// Native file calls of the Windows host.
//
// Assumes Windows (NT kernel) and one thread. Relative opens go through
// NtOpenFile with a root directory handle, so no path is ever built and no
// path length limit applies; a listing reads a directory with
// NtQueryDirectoryFile into a buffer reused by every listing.
#include "platform/win32/position/nt_files.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                               WindowsULONG length, FILE_INFORMATION_CLASS fileInformationClass,
                                               BOOLEAN returnSingleEntry, PUNICODE_STRING fileName,
                                               BOOLEAN restartScan);

namespace {

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr std::size_t kListingBufferSize = std::size_t{64} * 1024;

alignas(8) char listingBuffer[kListingBufferSize];

UNICODE_STRING Counted(std::wstring_view text) {
  UNICODE_STRING counted;
  counted.Buffer = const_cast<PWSTR>(text.data());
  counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  return counted;
}

// A counted name holds at most 32767 characters.
bool IsOneName(std::wstring_view name) {
  return name.size() <= std::numeric_limits<USHORT>::max() / sizeof(wchar_t) && IsBareName(name);
}

// The name `counted` in `directory`, as the native calls take it.
OBJECT_ATTRIBUTES Relative(HANDLE directory, UNICODE_STRING& counted, PSECURITY_DESCRIPTOR security) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, directory, security);
  return attributes;
}

}  // namespace

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

HANDLE* Handle::Reset() {
  Close();
  return &handle_;
}

void Handle::Close() {
  if (handle_ != nullptr) {
    CloseHandle(std::exchange(handle_, nullptr));
  }
}

bool QueryIdentity(HANDLE file, Identity& identity, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information) == 0) {
    return false;
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.file = ULONGLONG{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  attributes = information.dwFileAttributes;
  return true;
}

bool IsBareName(std::wstring_view name) { return name.find_first_of(L"\\/:") == std::wstring_view::npos; }

NTSTATUS OpenRelative(HANDLE directory, std::wstring_view name, ACCESS_MASK access, WindowsULONG options,
                      Reparse reparse, Handle& opened) {
  if (!IsOneName(name)) {
    return kStatusObjectNameInvalid;
  }
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES attributes = Relative(directory, counted, nullptr);
  IO_STATUS_BLOCK status;
  if (reparse == Reparse::kOpenItself) {
    options |= FILE_OPEN_REPARSE_POINT;
  }
  return NtOpenFile(opened.Reset(), access | SYNCHRONIZE, &attributes, &status,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, options | FILE_SYNCHRONOUS_IO_NONALERT);
}

NTSTATUS CreateRelative(HANDLE directory, std::wstring_view name, ACCESS_MASK access, WindowsULONG options,
                        DWORD attributes, PSECURITY_DESCRIPTOR security, Handle& created) {
  if (!IsOneName(name)) {
    return kStatusObjectNameInvalid;
  }
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES objectAttributes = Relative(directory, counted, security);
  IO_STATUS_BLOCK status;
  return NtCreateFile(created.Reset(), access | SYNCHRONIZE, &objectAttributes, &status, nullptr, attributes,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
                      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

NTSTATUS RenameRelative(HANDLE entry, HANDLE directory, std::wstring_view name) {
  if (!IsOneName(name)) {
    return kStatusObjectNameInvalid;
  }
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<ULONGLONG> buffer((offsetof(FILE_RENAME_INFO, FileName) + nameBytes) / sizeof(ULONGLONG) + 1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = directory;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, name.data(), nameBytes);
  IO_STATUS_BLOCK status;
  return NtSetInformationFile(entry, &status, rename, static_cast<WindowsULONG>(buffer.size() * sizeof(ULONGLONG)),
                              FileRenameInformation);
}

APIRET OpenRoot(int drive, Handle& root) {
  const wchar_t path[] = {L'\\', L'\\', L'?', L'\\', static_cast<wchar_t>(L'A' + drive), L':', L'\\', L'\0'};
  HANDLE opened =
      CreateFileW(path, kDirectoryAccess | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return ErrorFromWin32(GetLastError());
  }
  *root.Reset() = opened;
  return NO_ERROR;
}

NTSTATUS ListDirectory(HANDLE directory, std::wstring_view mask,
                       const std::function<void(const FILE_DIRECTORY_INFORMATION&)>& visit) {
  // A handle keeps the mask of its first listing, so every listing has a handle of its own.
  Handle listed;
  NTSTATUS status =
      OpenRelative(directory, L"", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, Reparse::kOpenItself, listed);
  if (!Succeeded(status)) {
    return status;
  }
  UNICODE_STRING counted = Counted(mask);
  for (BOOLEAN first = TRUE;; first = FALSE) {
    IO_STATUS_BLOCK result;
    status = NtQueryDirectoryFile(listed.get(), nullptr, nullptr, nullptr, &result, listingBuffer, sizeof listingBuffer,
                                  FileDirectoryInformation, FALSE, mask.empty() ? nullptr : &counted, first);
    if (status == kStatusNoMoreFiles || (first && status == kStatusNoSuchFile)) {
      return 0;
    }
    if (!Succeeded(status)) {
      return status;
    }
    for (const char* at = listingBuffer;;) {
      const auto& entry = *reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(at);
      visit(entry);
      if (entry.NextEntryOffset == 0) {
        break;
      }
      at += entry.NextEntryOffset;
    }
  }
}

APIRET ErrorFromWin32(DWORD error) {
  switch (error) {
    case NO_ERROR:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NO_MORE_FILES:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_NO_MORE_SEARCH_HANDLES:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_LEVEL:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_FILENAME_EXCED_RANGE:
      return error;  // the kernel's codes, which Windows inherited with the same numbers
    case ERROR_OUTOFMEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ERROR_LOCK_VIOLATION:
      return ERROR_SHARING_VIOLATION;
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ERROR_PATH_NOT_FOUND;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

APIRET ErrorFromStatus(NTSTATUS status) { return ErrorFromWin32(RtlNtStatusToDosError(status)); }
