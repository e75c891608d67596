// Runs the Windows host tests. Drive C:'s start directory is set up first, as
// the command shell keeps it in "=C:", before any service has used drive C:.
// A case directory that an earlier run left is never removed: the run stops
// before any test, and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "host_test.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == kMovedStartChild) {
    return MovedStartChild();
  }
  CreateDirectoryW(L"C:\\voskel2-host", nullptr);
  if (GetFileAttributesW(L"C:\\voskel2-host\\case") != INVALID_FILE_ATTRIBUTES) {
    std::fprintf(stderr, "%s is left from an earlier run that did not finish; remove it to run the tests\n", kCase);
    return 1;
  }
  CreateDirectoryW(L"C:\\voskel2-host\\start", nullptr);
  SetEnvironmentVariableW(L"=C:", L"C:\\voskel2-host\\start");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
