// The undelete store on the Windows host: the Recycle Bin as Explorer keeps it
// since Windows Vista, so that Explorer lists and restores what the command
// stored. Each fixed volume has its own, \$Recycle.Bin\<the user's SID> at
// its root. A file is stored there as a pair: $R<id><ext>, the file itself
// under a new name, and $I<id><ext>, its index record (version 2: the file's
// size, the deletion time and the original full path).
//
// Assumes Windows Vista or later and one thread. A file only ever moves within
// its volume, by a rename of its open handle with the bin's handle as the root
// of the new name, which replaces nothing; it is never copied. The root of a
// file's volume is found from the file's path, then checked to be the root of
// that very volume; each volume's bin is found once and kept open for the run.
// A bin folder is used only when it is a real directory (no reparse point) on
// the file's volume that the user owns, or one made here with the access that
// Windows gives it. The path in a record is the one Explorer restores to, so
// it must fit in MAX_PATH. Nothing below a volume's $Recycle.Bin is stored,
// whoever's bin it lies in, and while the store is on no folder there is
// removed either (files.cpp): what Explorer keeps there stays whole.
//
// A record is written whole under a $T name, which no reader lists; then the
// file moves; then the record takes its $I name. So a reader never meets a
// record without its file, nor one cut short, however the process ends; one
// that ends between the two renames leaves the file as $R, with its record
// beside it as $T.
#include "platform/win32/store/recycle_bin.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                                      PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, WindowsULONG length,
                                      PLARGE_INTEGER byteOffset, WindowsULONG* key);

namespace {

constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr std::wstring_view kBinFolders = L"$Recycle.Bin";
constexpr std::wstring_view kLocalPrefix = L"\\\\?\\";
constexpr std::wstring_view kIdDigits = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kIdLength = 6;
constexpr ULONGLONG kIdCount = 36ULL * 36 * 36 * 36 * 36 * 36;
constexpr std::size_t kLongestName = 255;
constexpr LONGLONG kRecordVersion = 2;
constexpr ACCESS_MASK kBinAccess = FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// The user the process runs as: the SID, and its text, which names the user's bin folder.
struct User {
  std::vector<BYTE> token;  // TOKEN_USER
  std::wstring text;

  [[nodiscard]] PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(token.data())->User.Sid; }
};

std::optional<User> FindUser() {
  Handle token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Reset()) == 0) {
    return std::nullopt;
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  User user;
  user.token.resize(size);
  wchar_t* text = nullptr;
  if (size == 0 || GetTokenInformation(token.get(), TokenUser, user.token.data(), size, &size) == 0 ||
      ConvertSidToStringSidW(user.sid(), &text) == 0) {
    return std::nullopt;
  }
  user.text = text;
  LocalFree(text);
  return user;
}

bool IsOwnedBy(HANDLE entry, const User& user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool owned = owner != nullptr && EqualSid(owner, user.sid()) != 0;
  LocalFree(descriptor);
  return owned;
}

// Whether two names or paths are the same to Windows, which ignores case.
bool SameName(std::wstring_view one, std::wstring_view other) {
  return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other.data(), static_cast<int>(other.size()),
                              TRUE) == CSTR_EQUAL;
}

// The path of the open entry `entry` in the form `flags` asks for.
bool FinalPath(HANDLE entry, DWORD flags, std::wstring& path) {
  path.resize(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(entry, path.data(), static_cast<DWORD>(path.size()), flags);
    if (length == 0) {
      return false;
    }
    if (length < path.size()) {
      path.resize(length);
      return true;
    }
    path.resize(length);  // the room it needs, its terminator included
  }
}

// The path of `entry` on its drive ("C:\dir\name"): none for a network share or a volume without a drive letter.
bool DrivePath(HANDLE entry, std::wstring& path) {
  if (!FinalPath(entry, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, path) || !path.starts_with(kLocalPrefix) ||
      path.size() < kLocalPrefix.size() + 3 || path[kLocalPrefix.size() + 1] != L':' ||
      path[kLocalPrefix.size() + 2] != L'\\') {
    return false;
  }
  path.erase(0, kLocalPrefix.size());
  return true;
}

// The root directory of the fixed volume `volume` that holds the open file
// `file`, found from the file's `path` on its drive and checked to be that
// volume's root.
APIRET OpenVolumeRoot(HANDLE file, std::wstring_view path, DWORD volume, Handle& root) {
  std::wstring within;
  if (!FinalPath(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE, within) || within.empty() || !path.ends_with(within)) {
    return ERROR_PATH_NOT_FOUND;
  }
  const std::wstring rootPath = std::wstring(path.substr(0, path.size() - within.size())) + L"\\";
  // Explorer keeps bins on fixed volumes alone: what is deleted elsewhere is gone for good.
  if (GetDriveTypeW(rootPath.c_str()) != DRIVE_FIXED) {
    return ERROR_ACCESS_DENIED;
  }
  HANDLE opened = CreateFileW(rootPath.c_str(), kDirectoryAccess | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return ErrorFromWin32(GetLastError());
  }
  *root.Reset() = opened;
  Identity identity;
  DWORD attributes = 0;
  std::wstring rootWithin;
  if (!QueryIdentity(root.get(), identity, attributes) || identity.volume != volume ||
      !FinalPath(root.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_NONE, rootWithin) || rootWithin != L"\\") {
    return ERROR_NOT_SAME_DEVICE;  // the path led elsewhere meanwhile
  }
  return NO_ERROR;
}

// The directory `name` of `parent`, a real directory at `path` on `volume`,
// made with `attributes` and `security` if it is missing. Where a link opens
// as what it leads to (Wine's do), its path tells it.
APIRET OpenDirectory(HANDLE parent, std::wstring_view name, std::wstring_view path, ACCESS_MASK access, DWORD volume,
                     DWORD attributes, PSECURITY_DESCRIPTOR security, Handle& opened) {
  NTSTATUS status = OpenRelative(parent, name, access, FILE_DIRECTORY_FILE, Reparse::kOpenItself, opened);
  if (status == kStatusObjectNameNotFound) {
    status = CreateRelative(parent, name, access, FILE_DIRECTORY_FILE, attributes, security, opened);
    if (status == kStatusObjectNameCollision) {
      status = OpenRelative(parent, name, access, FILE_DIRECTORY_FILE, Reparse::kOpenItself, opened);
    }
  }
  if (!Succeeded(status)) {
    return ErrorFromStatus(status);
  }
  Identity identity;
  DWORD found = 0;
  if (!QueryIdentity(opened.get(), identity, found)) {
    return ErrorFromWin32(GetLastError());
  }
  std::wstring at;
  if ((found & FILE_ATTRIBUTE_DIRECTORY) == 0 || (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !FinalPath(opened.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_NONE, at) || !SameName(at, path)) {
    return ERROR_ACCESS_DENIED;
  }
  return identity.volume == volume ? NO_ERROR : ERROR_NOT_SAME_DEVICE;
}

// The user's bin folder below the volume's root `root`. Windows makes
// $Recycle.Bin hidden and system, and gives each user's folder in it to the
// user, SYSTEM and Administrators alone.
APIRET OpenBin(HANDLE root, DWORD volume, const User& user, Handle& bin) {
  Handle folders;
  const std::wstring foldersPath = L"\\" + std::wstring(kBinFolders);
  APIRET code = OpenDirectory(root, kBinFolders, foldersPath, kDirectoryAccess, volume,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr, folders);
  if (code != NO_ERROR) {
    return code;
  }
  const std::wstring access =
      L"O:" + user.text + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user.text + L")";
  PSECURITY_DESCRIPTOR security = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &security, nullptr) == 0) {
    return ErrorFromWin32(GetLastError());
  }
  code = OpenDirectory(folders.get(), user.text, foldersPath + L"\\" + user.text, kBinAccess, volume, 0, security, bin);
  LocalFree(security);
  if (code != NO_ERROR) {
    return code;
  }
  return IsOwnedBy(bin.get(), user) ? NO_ERROR : ERROR_ACCESS_DENIED;
}

// A volume's bin, or why it has none.
struct FoundBin {
  DWORD volume = 0;
  APIRET code = NO_ERROR;
  Handle folder;
};

std::vector<FoundBin> found;
std::optional<std::optional<User>> user;  // looked for at the first store

// The bin for the open file `file`, at `path` on `volume`: found once for each volume.
const FoundBin& BinFor(HANDLE file, std::wstring_view path, DWORD volume) {
  for (const FoundBin& known : found) {
    if (known.volume == volume) {
      return known;
    }
  }
  if (!user) {
    user = FindUser();
  }
  FoundBin bin{volume, ERROR_ACCESS_DENIED, {}};
  if (*user) {
    Handle root;
    bin.code = OpenVolumeRoot(file, path, volume, root);
    if (bin.code == NO_ERROR) {
      bin.code = OpenBin(root.get(), volume, **user, bin.folder);
    }
  }
  found.push_back(std::move(bin));
  return found.back();
}

template <typename Field>
void Append(std::string& bytes, const Field& field) {
  char raw[sizeof field];
  std::memcpy(raw, &field, sizeof field);  // little-endian, as the record's numbers are
  bytes.append(raw, sizeof raw);
}

// The index record: the version, the size, the deletion time, then the path's
// length in characters, its terminator included, and the path itself.
std::string Record(LONGLONG size, const FILETIME& deleted, std::wstring_view path) {
  std::string bytes;
  Append(bytes, kRecordVersion);
  Append(bytes, size);
  Append(bytes, deleted);
  Append(bytes, static_cast<DWORD>(path.size() + 1));
  bytes.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(wchar_t));
  bytes.append(sizeof(wchar_t), '\0');
  return bytes;
}

APIRET WriteWhole(HANDLE file, std::string& bytes) {
  IO_STATUS_BLOCK result;
  const NTSTATUS status = NtWriteFile(file, nullptr, nullptr, nullptr, &result, bytes.data(),
                                      static_cast<WindowsULONG>(bytes.size()), nullptr, nullptr);
  if (!Succeeded(status)) {
    return ErrorFromStatus(status);
  }
  return result.Information == bytes.size() ? NO_ERROR : ERROR_WRITE_FAULT;
}

// Drops the record being written: it goes as its handle closes.
void Discard(HANDLE record) {
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  IO_STATUS_BLOCK result;
  NtSetInformationFile(record, &result, &disposition, sizeof disposition, FileDispositionInformation);
}

std::wstring IdText(ULONGLONG id) {
  std::wstring text(kIdLength, L'0');
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit, id /= kIdDigits.size()) {
    *digit = kIdDigits[id % kIdDigits.size()];
  }
  return text;
}

// Stores the file under the names of `stem` ("<id><ext>"), or says they are `taken`.
APIRET StoreAs(HANDLE directory, std::wstring_view name, HANDLE file, const Identity& expected, HANDLE folder,
               std::string& record, const std::wstring& stem, bool& taken) {
  const std::wstring recordName = L"$I" + stem;
  const std::wstring storedName = L"$R" + stem;
  Handle existing;
  NTSTATUS status = OpenRelative(folder, recordName, FILE_READ_ATTRIBUTES, 0, Reparse::kOpenItself, existing);
  if (status != kStatusObjectNameNotFound) {
    taken = Succeeded(status);
    return taken ? NO_ERROR : ErrorFromStatus(status);
  }
  Handle written;
  status = CreateRelative(folder, L"$T" + stem, FILE_WRITE_DATA | DELETE, FILE_NON_DIRECTORY_FILE,
                          FILE_ATTRIBUTE_NORMAL, nullptr, written);
  taken = status == kStatusObjectNameCollision;
  if (!Succeeded(status)) {
    return taken ? NO_ERROR : ErrorFromStatus(status);
  }
  if (const APIRET code = WriteWhole(written.get(), record); code != NO_ERROR) {
    Discard(written.get());
    return code;
  }
  status = RenameRelative(file, folder, storedName);
  if (!Succeeded(status)) {
    Discard(written.get());
    taken = status == kStatusObjectNameCollision;
    return taken ? NO_ERROR : ErrorFromStatus(status);
  }
  // A rename may go by the path the file was opened by (Wine's does), and so
  // move another entry that took the name since: that one goes back.
  Handle moved;
  Identity identity;
  DWORD attributes = 0;
  status = OpenRelative(folder, storedName, DELETE | FILE_READ_ATTRIBUTES, 0, Reparse::kOpenItself, moved);
  const bool expectedMoved =
      Succeeded(status) && QueryIdentity(moved.get(), identity, attributes) && identity == expected;
  if (expectedMoved) {
    status = RenameRelative(written.get(), folder, recordName);
    if (Succeeded(status)) {
      return NO_ERROR;
    }
  }
  // What moved goes back; where it cannot be opened, the file's own handle leads to it.
  if (!Succeeded(RenameRelative(moved ? moved.get() : file, directory, name))) {
    return ERROR_SHARING_VIOLATION;  // it stays in the bin, its record beside it as $T
  }
  Discard(written.get());
  return expectedMoved ? ErrorFromStatus(status) : ERROR_FILE_NOT_FOUND;
}

// Stores the file under the first id free in the bin, trying the file's own
// number on its volume first, so that files stored together rarely meet.
APIRET Store(HANDLE directory, std::wstring_view name, HANDLE file, const Identity& expected, HANDLE folder,
             std::string& record) {
  const std::size_t dot = name.rfind(L'.');
  const std::wstring extension(dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot));
  if (2 + kIdLength + extension.size() > kLongestName) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  for (ULONGLONG id = expected.file % kIdCount;; id = (id + 1) % kIdCount) {
    bool taken = false;
    const APIRET code = StoreAs(directory, name, file, expected, folder, record, IdText(id) + extension, taken);
    if (!taken) {
      return code;
    }
  }
}

}  // namespace

bool RecycleBinIsOn() { return GetEnvironmentVariableW(L"DELDIR", nullptr, 0) > 1; }  // its room, terminator included

bool LiesInRecycleBin(HANDLE entry) {
  const std::wstring below = L"\\" + std::wstring(kBinFolders) + L"\\";
  std::wstring path;
  return FinalPath(entry, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE, path) && path.size() > below.size() &&
         SameName(path.substr(0, below.size()), below);
}

APIRET MoveToRecycleBin(HANDLE directory, std::wstring_view name, HANDLE file, const Identity& expected) {
  std::wstring path;
  if (!DrivePath(file, path)) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (path.size() >= MAX_PATH) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  // What the bins hold is kept as it is: stored again, it would move in circles.
  if (LiesInRecycleBin(file)) {
    return ERROR_ACCESS_DENIED;
  }
  const FoundBin& bin = BinFor(file, path, expected.volume);
  if (bin.code != NO_ERROR) {
    return bin.code;
  }
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0) {
    return ErrorFromWin32(GetLastError());
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::string record = Record(standard.EndOfFile.QuadPart, now, path);
  return Store(directory, name, file, expected, bin.folder.get(), record);
}
