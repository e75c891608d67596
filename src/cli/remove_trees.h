// The command's entry logic: switches, targets and the exit status.
#pragma once

// Reads the switches and removes each named tree in turn; ends the process
// with status 0 (all went well), 1 (something failed) or 3 (unusable command line).
[[noreturn]] void RemoveTrees(int argc, char** argv);
