// The native file calls the Windows host is built on: relative opens, whole
// directory listings and file identities. Internal to the Windows host.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "platform/win32/windows_api.h"

// An open handle, closed with its owner.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept;
  ~Handle() { Close(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Closes what it holds and gives the place for a new handle.
  HANDLE* Reset();

 private:
  void Close();

  HANDLE handle_ = nullptr;
};

// What tells two directories apart: the volume and the file's number on it.
struct Identity {
  DWORD volume = 0;
  ULONGLONG file = 0;

  bool operator==(const Identity&) const = default;
};

// The identity and Windows attributes of an open file.
bool QueryIdentity(HANDLE file, Identity& identity, DWORD& attributes);

// Whether `name` is one name that no open reads as a path: it holds no
// separator and no colon (a drive's, or a stream's).
bool IsBareName(std::wstring_view name);

// How an open treats a reparse point in the name it opens.
enum class Reparse { kOpenItself, kFollow };

// Opens `name` in `directory`, a bare name (any other is refused as invalid);
// an empty name opens the directory itself again. Every share mode is
// granted, so the host's own handles never stand in the way of its deletions.
NTSTATUS OpenRelative(HANDLE directory, std::wstring_view name, ACCESS_MASK access, WindowsULONG options,
                      Reparse reparse, Handle& opened);

// Makes the new entry `name` in `directory`, a bare name, and opens it; a
// name that is taken fails with STATUS_OBJECT_NAME_COLLISION. `security`, when
// given, is the new entry's, else it inherits from `directory`.
NTSTATUS CreateRelative(HANDLE directory, std::wstring_view name, ACCESS_MASK access, WindowsULONG options,
                        DWORD attributes, PSECURITY_DESCRIPTOR security, Handle& created);

// Gives the open entry `entry` the name `name` in `directory`, never replacing
// an entry of that name (STATUS_OBJECT_NAME_COLLISION).
NTSTATUS RenameRelative(HANDLE entry, HANDLE directory, std::wstring_view name);

// Opens the root directory of drive `drive` (0 is A) for use as a directory of the walk.
APIRET OpenRoot(int drive, Handle& root);

// Lists `directory` in full, the entries that match `mask` (every entry when it
// is empty), calling `visit` for each in the file system's order.
NTSTATUS ListDirectory(HANDLE directory, std::wstring_view mask,
                       const std::function<void(const FILE_DIRECTORY_INFORMATION&)>& visit);

inline bool Succeeded(NTSTATUS status) { return status >= 0; }

// The access of a handle that holds a directory of the walk's position.
constexpr ACCESS_MASK kDirectoryAccess = FILE_READ_ATTRIBUTES | FILE_TRAVERSE;

APIRET ErrorFromWin32(DWORD error);
APIRET ErrorFromStatus(NTSTATUS status);
