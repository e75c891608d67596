// Process set-up that the Windows host needs before the command's logic runs.
// Internal to the Windows host.
#pragma once

// Arms the report for stack exhaustion: `report` is called on the stack that
// the system keeps in reserve once the stack has run out.
void InstallStackOverflowHandler(void (*report)());

// Writes `text` between line breaks to error output and ends the process with status 1.
[[noreturn]] void ReportStartupFailure(const char* text);
