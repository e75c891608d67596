// The fixture of the host tests: each test works in a fresh directory "case"
// below the jail's root, current through the services themselves.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"
#include "search_steps.h"

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host-side set-up and inspection, by paths relative to the current directory.
  static void MakeFile(const std::string& path, mode_t mode = 0644, std::string_view content = "");
  static void MakeDirectory(const std::string& path, mode_t mode = 0755);
  static void MakeLink(const std::string& target, const std::string& path);
  static void StoreDosAttrib(const std::string& path, std::string_view value);
  static std::optional<std::string> StoredDosAttrib(const std::string& path);
  static bool Exists(const std::string& path);
  static struct stat Metadata(const std::string& path);
  static std::string CurrentDirectoryText();

 private:
  bool madeCase_ = false;
};

// Runs `body` in a child process; the test fails unless every expectation in it held.
void ExpectInChild(const std::function<void()>& body);

// Sets or clears an inode flag (chattr) of the directory `path`.
void SetInodeFlag(const char* path, int flag, bool on);
