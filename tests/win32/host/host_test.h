// The fixture of the Windows host tests: each test works in a fresh directory
// C:\voskel2-host\case on drive C: of the Wine prefix, current through the
// services themselves. Host-side set-up and inspection use the Windows API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/windows_api.h"
#include "search_steps.h"

constexpr const char* kScratch = "C:\\voskel2-host";
constexpr const char* kCase = "C:\\voskel2-host\\case";
// The directory the tests' process takes as drive C:'s start directory (see host_main.cpp).
constexpr const char* kStart = "C:\\voskel2-host\\start";

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Paths relative to the case directory, in UTF-8, with either separator.
  static std::wstring HostPath(const std::string& path);
  static void MakeFile(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL);
  static void MakeDirectory(const std::string& path, DWORD attributes = 0);
  static DWORD Attributes(const std::string& path);  // INVALID_FILE_ATTRIBUTES when it is not there
  static bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }
  static std::string CurrentDirectoryText(ULONG drive = 0);

 private:
  bool madeCase_ = false;
};

// The argument that makes the test program the child process of a start
// directory test, which MovedStartChild runs in place of the tests.
constexpr std::string_view kMovedStartChild = "--moved-start-child";
int MovedStartChild();

// Whether the tests run under Wine, which cannot show some of what Windows does.
bool RunsUnderWine();

// Removes `path` and everything below it, read-only entries included.
void RemoveTree(const std::wstring& path);
