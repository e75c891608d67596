// Removing what lies below the current directory, by bare names only.
#pragma once

// Empties the current directory of the current drive: every file and every
// subdirectory, depth first, except subdirectories whose names begin with a
// dot and hidden or system ones, which stay with the directories holding them.
// Returns 1 when everything it attempted succeeded, 0 otherwise. After a
// step back that failed it touches nothing more and returns 0, leaving the
// current directory wherever that step left it.
int EmptyCurrentDirectory();

// Whether the current directory holds nothing but what the walk passes over:
// "." and "..", and subdirectories whose names begin with a dot or that are
// hidden or system. Returns 1 or 0; 0 also when it cannot be searched through.
int HoldsOnlyPassedOver();

// Sets the attributes of the named file to none, keeping its dates and times.
// Returns 0 on success, -1 when the query or the update failed.
int ClearAttributes(const char* name);

// Ends the process when the walk has run out of stack: writes the report to
// error output and exits with status 1, leaving standard output's buffer
// unwritten. Safe to call from a signal handler.
[[noreturn]] void ReportStackOverflow();
