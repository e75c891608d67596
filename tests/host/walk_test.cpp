// The walk over real trees: the host layer builds no path, follows no link
// and leaves what the walk passes over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host_test.h"
#include "tree/empty_directory.h"

namespace {

using WalkTest = HostTest;

TEST_F(WalkTest, AChainDeeperThanPathMaxIsRemovedCompletely) {
  constexpr int kDepth = 200;
  const std::string name(40, 'd');  // 200 levels of 41 bytes: twice PATH_MAX
  MakeDirectory("top");
  // Each level is made relative to a descriptor of its parent, since a path to the deeper ones
  // would be too long for a system call.
  int parent = open("top", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(mkdirat(parent, name.c_str(), 0755), 0);
    // Mode 0444 makes each file read-only, so the walk has an attribute to clear at every level;
    // the descriptor that creates it may still write.
    const int file = openat(parent, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
    ASSERT_GE(file, 0);
    close(file);
    const int child = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(child, 0);
    // The parent is closed once its child is open, so the chain's depth does not use up
    // descriptors.
    close(parent);
    parent = child;
  }
  close(parent);

  ASSERT_EQ(DosSetCurrentDir("top"), NO_ERROR);
  EXPECT_EQ(EmptyCurrentDirectory(), 1);
  // After 200 levels down and back, the walk must stand where it began.
  EXPECT_EQ(CurrentDirectoryText(), "case\\top");
  EXPECT_EQ(Found("*", 0x0037), (std::vector<std::string>{".", ".."}));
}

TEST_F(WalkTest, LinksAreRemovedAsLinksAndWhatTheWalkPassesOverStays) {
  MakeDirectory("outside");
  // Read-only on purpose: clearing attributes through the link "tofile" would change this mode,
  // which the last check compares with 0444.
  MakeFile("outside/precious", 0444);
  MakeDirectory("tree");
  MakeDirectory("tree/sub");
  MakeFile("tree/sub/archived");
  StoreDosAttrib("tree/sub/archived", "0x20");
  MakeFile("tree/readonly", 0444);
  MakeFile("tree/hidden");
  // Hidden and system together. Such a file is removed, while the hidden directory below stays
  // with its contents.
  StoreDosAttrib("tree/hidden", "0x6");
  MakeLink("/case/outside", "tree/sub/todir");
  MakeLink("../outside/precious", "tree/tofile");
  MakeDirectory("tree/.git");
  MakeFile("tree/.git/config");
  MakeDirectory("tree/hiddendir");
  StoreDosAttrib("tree/hiddendir", "0x2");
  MakeFile("tree/hiddendir/kept");

  ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
  // Directories passed over are no failure at the level that holds them, so the result is 1
  // although two remain.
  EXPECT_EQ(EmptyCurrentDirectory(), 1);
  EXPECT_EQ(Found("*", 0x0037), (std::vector<std::string>{".", "..", ".git", "hiddendir"}));
  EXPECT_TRUE(Exists(".git/config"));
  EXPECT_TRUE(Exists("hiddendir/kept"));
  EXPECT_TRUE(Exists("/case/outside/precious"));
  EXPECT_EQ(Metadata("/case/outside/precious").st_mode & 07777, 0444U);
}

// The level that meets it fails, even where nothing above it could (an emptied current directory).
TEST_F(WalkTest, AnUndeliverableNameStaysAndItsLevelFails) {
  MakeDirectory("tree");
  MakeDirectory("tree/sub");
  for (int i = 0; i < 10; ++i) {
    MakeFile("tree/sub/good" + std::to_string(i));
  }
  MakeFile("tree/sub/bad\xEF\x81\x9C");  // holds U+F05C already
  MakeFile("tree/file");

  // The first walk starts in "sub" itself, so its 0 comes from that level's own failure and not
  // from a directory that could not be removed.
  ASSERT_EQ(DosSetCurrentDir("tree/sub"), NO_ERROR);
  EXPECT_EQ(EmptyCurrentDirectory(), 0);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(EmptyCurrentDirectory(), 0);
  EXPECT_EQ(Found("*", 0x0037), (std::vector<std::string>{".", "..", "sub"}));
  // Wherever the bad name falls in the directory's order, the ten good ones must go.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(Exists("sub/good" + std::to_string(i)));
  }
  EXPECT_TRUE(Exists("sub/bad\xEF\x81\x9C"));
}

}  // namespace
