// Host tests run jailed: before any test runs, the process's root becomes a
// fresh scratch directory under /tmp, so nothing a test does, even a failing
// one, reaches a file outside it. Where that cannot be done, no test runs (see
// scratch_jail.cpp, which holds main()).
#pragma once

// /dev/null, opened before the jail closed.
int NullDevice();

// Removes `name` in `directory` and everything below it, never following a
// link; descriptor-relative, so trees deeper than PATH_MAX go too.
void RemoveTreeAt(int directory, const char* name);
