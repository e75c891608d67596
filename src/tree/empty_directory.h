// Removing what lies below the current directory, by bare names only.
#pragma once

// Empties the current directory of the current drive: every file and every
// subdirectory, depth first, except subdirectories whose names begin with a
// dot and hidden or system ones, which stay with the directories holding them.
// Returns 1 when everything it attempted succeeded, 0 otherwise.
int EmptyCurrentDirectory();

// Sets the attributes of the named file to none, keeping its dates and times.
// Returns 0 on success, -1 when the query or the update failed.
int ClearAttributes(const char* name);

// Ends the process when the walk has run out of stack: writes the report to
// error output and exits with status 1, leaving standard output's buffer
// unwritten. Safe to call from a signal handler.
[[noreturn]] void ReportStackOverflow();
