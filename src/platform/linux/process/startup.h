// Process set-up that the Linux host needs before the command's logic runs.
#pragma once

// Arms the report for stack exhaustion: a fault just below the main thread's
// stack is caught on an alternate signal stack and `report` is called there.
void InstallStackOverflowHandler(void (*report)());

// Ends the process with status 1 and "Not enough memory" on error output where
// the C++ runtime would abort because a throw found no memory for its
// exception: the runtime's reserve for them is taken before main, and a tight
// address-space limit may deny it.
void InstallOutOfMemoryEnd();

// Raises the soft open-file limit to the hard limit: every level of the walk
// keeps one directory search open.
void RaiseOpenFileLimit();
