// The drives, the current directory of each, and how a path given to a service
// leads to the entry it names. Internal to the Windows host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32/position/nt_files.h"

// One open directory of a drive's current directory, from the root down.
struct Level {
  Handle handle;
  std::wstring name;  // its name in the level above; empty for the root
  Identity identity;
  Reparse reached = Reparse::kOpenItself;  // how its name was opened
  bool spelled = false;                    // `name` is spelled as the file system keeps it
};

// Where a path leads: an open directory and the last name of the path in it.
// The directory is the top of the drive's current directory (`base`, of which
// the path keeps `kept` levels) with the levels the path `added` below it.
struct Location {
  int drive = 0;
  const std::vector<Level>* base = nullptr;
  std::size_t kept = 0;
  std::vector<Level> added;
  std::wstring name;     // the last name; empty when the path names a directory itself ("\", ".", "..")
  std::string lastName;  // the last name as the path gave it; "\" for a root
  bool absolute = false;
  bool namesDirectory = false;  // ended in a separator, or names a directory itself

  // The directory that holds `name`, or the directory the path names itself.
  [[nodiscard]] const Level& Top() const { return added.empty() ? (*base)[kept - 1] : added.back(); }
  [[nodiscard]] HANDLE directory() const { return Top().handle.get(); }
};

// Resolves every name of `path` but the last one; the caller works on the last
// one and never follows it. Fails for a relative path while the drive's
// position is lost.
APIRET Locate(const char* path, Location& location);

// Opens what `location` names, never following a reparse point: the last name,
// or the directory itself when the path named one.
NTSTATUS OpenEntry(const Location& location, ACCESS_MASK access, WindowsULONG options, Handle& opened);

// Whether `identity` is the start directory or the current directory of a drive.
bool IsStartOrCurrentDirectory(const Identity& identity);

// Makes `dir` the current directory of its drive; ".." steps back.
APIRET ChangeCurrentDirectory(const char* dir);

// The current directory of drive `driveNumber` (0: the current drive), below
// its root, into `buffer` of `bufferLength` bytes; too short, it is told the length needed.
APIRET QueryCurrentDirectory(ULONG driveNumber, char* buffer, ULONG& bufferLength);

// The current drive, counted from 1 (A).
ULONG CurrentDriveNumber();

// Makes drive `driveNumber` (from 1) the current one, if it is present.
APIRET SetCurrentDrive(ULONG driveNumber);
