// What the position room's two halves tell each other: how a path resolves
// (paths.cpp) and where each drive stands (current_directory.cpp). Internal
// to the position room.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/position/position.h"

// Of paths.cpp.

bool IsSeparator(wchar_t c);

// The drive of `letter`, from 0 (A); -1 for no letter.
int DriveOfLetter(wchar_t letter);

// Opens the directory `name` in `directory` as `level`, with its Windows `attributes`.
APIRET OpenLevel(HANDLE directory, const std::wstring& name, Reparse reparse, Level& level, DWORD& attributes);

// Opens `name` below the location's directory and makes it the directory.
APIRET Descend(Location& location, const std::wstring& name, Reparse reparse);

// Resolves `rest`, a path below the root of `drive`, as Locate does.
APIRET LocateAbsolute(int drive, std::wstring_view rest, Location& location);

// Gives every level of `chain` below the root its name as the file system keeps it.
void SpellChain(std::vector<Level>& chain);

// Of current_directory.cpp.

// The levels of the drive's current directory, seeded at the drive's first
// use; null while its position is lost.
const std::vector<Level>* CurrentLevels(int drive);

// The drive a path names, and the rest of it in `path`; -1 for a drive that is not present.
int DriveOfPath(std::wstring_view& path);
