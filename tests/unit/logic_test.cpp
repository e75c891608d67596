/*
 * Gives each test a start with forceDelete at zero and the output buffering decided, and flushes
 * buffered output at its end while the fake system still exists. Run calls the command in-process
 * and takes the exit status from the exception the fake throws instead of ending the process.
 */
#include "logic_test.h"

#include <algorithm>

#include "cli/remove_trees.h"
#include "cli/run_state.h"
#include "cli/standard_output.h"

LogicTest::LogicTest() {
  forceDelete = 0;
  StartUp();
}

LogicTest::~LogicTest() { FlushStandardOutput(); }

void LogicTest::StartUp() { SetUpStandardOutput(); }

ULONG LogicTest::Run(const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {"VOSKEL2"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, so that vector must not change once they are
  // taken.
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  try {
    RemoveTrees(static_cast<int>(arguments.size()), argv.data());
  } catch (const fake::ProcessExit& exit) {
    return exit.status;
  }
}

std::vector<std::string> LogicTest::Without(const std::vector<std::string>& listing,
                                            const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  std::copy_if(listing.begin(), listing.end(), std::back_inserter(kept), [&](const std::string& entry) {
    return std::none_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& prefix) { return entry.starts_with(prefix); });
  });
  return kept;
}
