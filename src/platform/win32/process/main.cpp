// The start-up frame of the shipped program on Windows. The command line is
// split here, from the process's own line, never the C runtime's argv.
#include "cli/remove_trees.h"
#include "cli/standard_output.h"
#include "platform/win32/process/command_line.h"
#include "platform/win32/process/startup.h"
#include "platform/win32/windows_api.h"
#include "tree/empty_directory.h"

namespace {

void* AllocateFromHeap(std::size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

}  // namespace

int main() {
  InstallStackOverflowHandler(ReportStackOverflow);
  CommandLineWords words;
  if (const char* failure = SplitCommandLine(GetCommandLineW(), AllocateFromHeap, words)) {
    ReportStartupFailure(failure);
  }
  SetUpStandardOutput();
  RemoveTrees(words.count, words.words);
}
