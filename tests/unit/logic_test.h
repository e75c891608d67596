// The fixture of the unit tests: a fresh fake system, and the logic's
// process-wide state as the start-up leaves it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_system.h"

class LogicTest : public ::testing::Test {
 protected:
  LogicTest();
  // Writes out what standard output still holds, so that nothing of it reaches the next test.
  ~LogicTest() override;

  // Decides the output buffering, as the start-up does; again after a test changed the
  // handle types.
  void StartUp();
  // Runs the command with these words after the program's path; returns its exit status.
  ULONG Run(const std::vector<std::string>& words);

  // The listing without the entries that begin with any of these prefixes.
  static std::vector<std::string> Without(const std::vector<std::string>& listing,
                                          const std::vector<std::string>& prefixes);

  fake::FakeSystem fake;
};
