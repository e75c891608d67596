/*
 * Gives each test a directory of its own, and plain POSIX calls to prepare and inspect what the
 * Dos services work on. SetUp enters /case through DosSetCurrentDir, and the helpers' relative
 * paths count from the directory set that way. A failed ASSERT in a helper returns from that
 * helper alone, so the test goes on after it.
 */
#include "host_test.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "scratch_jail.h"

void HostTest::SetUp() {
  ASSERT_EQ(mkdir("/case", 0755), 0);
  madeCase_ = true;
  ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
}

// Only what SetUp made: nothing when it could not make the case directory.
void HostTest::TearDown() {
  if (!madeCase_) {
    return;
  }
  // Back to the root first, because "case" below is resolved against the current directory.
  ASSERT_EQ(DosSetCurrentDir("C:\\"), NO_ERROR);
  RemoveTreeAt(AT_FDCWD, "case");
}

void HostTest::MakeFile(const std::string& path, mode_t mode, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  // The umask can strip bits from the mode given to open, such as 0666 to 0644 under 022; chmod
  // sets them exactly.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void HostTest::MakeDirectory(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void HostTest::MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

void HostTest::StoreDosAttrib(const std::string& path, std::string_view value) {
  ASSERT_EQ(lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0) << path;
}

std::optional<std::string> HostTest::StoredDosAttrib(const std::string& path) {
  char value[256];
  // A missing attribute and one longer than 256 bytes both fail here and come back as nullopt.
  const ssize_t length = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (length < 0) {
    return std::nullopt;
  }
  return std::string(value, static_cast<std::size_t>(length));
}

bool HostTest::Exists(const std::string& path) {
  struct stat metadata {};
  return lstat(path.c_str(), &metadata) == 0;
}

struct stat HostTest::Metadata(const std::string& path) {
  struct stat metadata {};
  EXPECT_EQ(lstat(path.c_str(), &metadata), 0) << path;
  return metadata;
}

std::string HostTest::CurrentDirectoryText() {
  char text[4096];
  ULONG length = sizeof text;
  EXPECT_EQ(DosQueryCurrentDir(0, text, &length), NO_ERROR);
  return text;
}

void ExpectInChild(const std::function<void()>& body) {
  // _Exit ends the child without exit handlers or static destructors, and its status carries the
  // child's failures to the parent.
  EXPECT_EXIT(
      {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void SetInodeFlag(const char* path, int flag, bool on) {
  const int directory = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0) << path;
  int flags = 0;
  ASSERT_EQ(ioctl(directory, FS_IOC_GETFLAGS, &flags), 0);
  // Other flags keep their value: clearing 0x10 in 0x30 leaves 0x20.
  flags = on ? flags | flag : flags & ~flag;
  ASSERT_EQ(ioctl(directory, FS_IOC_SETFLAGS, &flags), 0) << "needs root and a file system with inode flags";
  close(directory);
}
