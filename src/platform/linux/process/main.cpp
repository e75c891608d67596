// The start-up frame of the shipped binary. The shell has split the command
// line already, so the arguments go through as they are.
#include "cli/remove_trees.h"
#include "cli/standard_output.h"
#include "platform/linux/position/position.h"
#include "platform/linux/process/startup.h"
#include "tree/empty_directory.h"

int main(int argc, char** argv) {
  InstallOutOfMemoryEnd();
  InstallStackOverflowHandler(ReportStackOverflow);
  RaiseOpenFileLimit();
  RememberStartDirectory();
  SetUpStandardOutput();
  RemoveTrees(argc, argv);
}
