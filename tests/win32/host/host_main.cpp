// Runs the Windows host tests. Drive C:'s start directory is set up first, as
// the command shell keeps it in "=C:", before any service has used drive C:.
#include <gtest/gtest.h>

#include <string_view>

#include "host_test.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == kMovedStartChild) {
    return MovedStartChild();
  }
  CreateDirectoryW(L"C:\\voskel2-host", nullptr);
  RemoveTree(L"C:\\voskel2-host\\case");
  CreateDirectoryW(L"C:\\voskel2-host\\start", nullptr);
  SetEnvironmentVariableW(L"=C:", L"C:\\voskel2-host\\start");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
