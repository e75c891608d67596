/*
 * Runs the tests with a fresh directory under /tmp as the root of the process, so that absolute
 * paths in a test stay within it. The environment's SetUp opens descriptors on the outer /tmp and
 * root before it changes root, because no path reaches them afterwards. TearDown empties the
 * scratch directory, removes it through the first descriptor and returns to the outer root through
 * the second.
 */
#include "scratch_jail.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int nullDevice = -1;

// The kernel takes an ID map in a single write, so a short write counts as failure.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    close(fd);
  }
  return written;
}

// chroot needs root; without it a user namespace in which this user is root will do.
bool ChangeRoot(const char* path) {
  if (chroot(path) == 0) {
    return true;
  }
  // Read before unshare: in a new user namespace without a map, both calls would return the
  // overflow ID.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
  // For user 1000 the map reads "0 1000 1", which makes that one user root inside. unshare refuses
  // CLONE_NEWUSER in a process with several threads, so this must run before any thread starts.
  return errno == EPERM && unshare(CLONE_NEWUSER) == 0 && WriteProcFile("/proc/self/setgroups", "deny") &&
         WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") && chroot(path) == 0;
}

class ScratchJail : public ::testing::Environment {
 public:
  void SetUp() override {
    char path[] = "/tmp/voskel2-host.XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    scratchName_ = std::string(path).substr(std::string("/tmp/").size());
    outsideTmp_ = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(outsideTmp_, 0);
    outsideRoot_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(outsideRoot_, 0);
    // Opened before the root changes, as the new root has no /dev.
    nullDevice = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nullDevice, 0);
    ASSERT_TRUE(ChangeRoot(path)) << "cannot make " << path << " the root";
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(mkdir("/tmp", 01777), 0);  // where death tests keep what their children write
    ASSERT_EQ(unsetenv("DELDIR"), 0);    // deletions are final unless a test turns the store on
  }

  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    DIR* listing = fdopendir(root);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    for (const std::string& name : names) {
      RemoveTreeAt(root, name.c_str());
    }
    // Closes root too, which fdopendir took over, hence only after the removals that use it.
    closedir(listing);
    EXPECT_EQ(unlinkat(outsideTmp_, scratchName_.c_str(), AT_REMOVEDIR), 0);
    close(outsideTmp_);
    // Out of the jail again, for what runs at exit: the leak checker reads /proc.
    EXPECT_EQ(fchdir(outsideRoot_), 0);
    EXPECT_EQ(chroot("."), 0);
    EXPECT_EQ(chdir("/"), 0);
    close(outsideRoot_);
  }

 private:
  std::string scratchName_;
  int outsideTmp_ = -1;
  int outsideRoot_ = -1;
};

}  // namespace

int NullDevice() { return nullDevice; }

// A missing name is no error, and failed removals are not reported. A symbolic link is removed
// itself, never followed.
void RemoveTreeAt(int directory, const char* name) {
  struct stat metadata {};
  if (fstatat(directory, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return;
  }
  if (!S_ISDIR(metadata.st_mode)) {
    unlinkat(directory, name, 0);
    return;
  }
  const int inner = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner >= 0) {
    DIR* listing = fdopendir(inner);
    // Names are gathered first, so that removals do not disturb the listing. Each level keeps its
    // descriptor open during the recursion: a tree 100 levels deep needs about 100.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") {
        names.push_back(entryName);
      }
    }
    for (const std::string& entryName : names) {
      RemoveTreeAt(inner, entryName.c_str());
    }
    closedir(listing);
  }
  unlinkat(directory, name, AT_REMOVEDIR);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Child processes fork and see the test's own tree; re-running the binary would jail them elsewhere.
  GTEST_FLAG_SET(death_test_style, "fast");
  ::testing::AddGlobalTestEnvironment(new ScratchJail);
  return RUN_ALL_TESTS();
}
