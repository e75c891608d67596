// The walk on real trees: what goes, what stays, and trees deeper than MAX_PATH.
#include <string>
#include <vector>

#include "host_test.h"
#include "tree/empty_directory.h"

namespace {

using WalkTest = HostTest;

TEST_F(WalkTest, EverythingGoesButDotNamedHiddenAndSystemDirectoriesAndWhatHoldsThem) {
  MakeDirectory("tree");
  MakeFile("tree/plain");
  MakeFile("tree/all-four",
           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  MakeFile("tree/.dotfile");
  MakeDirectory("tree/sub");
  MakeFile("tree/sub/readonly", FILE_ATTRIBUTE_READONLY);
  MakeDirectory("tree/sub/deeper");
  MakeFile("tree/sub/deeper/file");
  MakeDirectory("tree/keeps");
  MakeDirectory("tree/keeps/.git");
  MakeFile("tree/keeps/.git/config");
  MakeDirectory("tree/keeps/hidden", FILE_ATTRIBUTE_HIDDEN);
  MakeDirectory("tree/system", FILE_ATTRIBUTE_SYSTEM);

  ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
  EXPECT_EQ(EmptyCurrentDirectory(), 0);  // "keeps" could not be removed
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case\\tree");
  EXPECT_EQ(Found("*.*", 0x37), (std::vector<std::string>{".", "..", "keeps", "system"}));
  EXPECT_TRUE(Exists("tree/keeps/.git/config"));
  EXPECT_TRUE(Exists("tree/keeps/hidden"));
  EXPECT_TRUE(Exists("tree/system"));
}

// Another process may hide a directory after the search that delivered it read its parent: it
// is entered only while that search would still deliver it.
TEST_F(WalkTest, ADirectoryIsEnteredOnlyWhileTheSearchThatDeliveredItWouldStill) {
  struct Case {
    DWORD madeSince;
    ULONG searchAttributes;
    APIRET entered;
  };
  for (const Case& test : {Case{FILE_ATTRIBUTE_HIDDEN, 0x1010, ERROR_PATH_NOT_FOUND},
                           Case{FILE_ATTRIBUTE_SYSTEM, 0x1010, ERROR_PATH_NOT_FOUND},
                           Case{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0x1010, NO_ERROR},
                           Case{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0x1016, NO_ERROR}}) {
    MakeDirectory("sub");
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 entry{};
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("SUB", &handle, test.searchAttributes, &entry, sizeof entry, &count, FIL_STANDARD),
              NO_ERROR);
    ASSERT_NE(SetFileAttributesW(HostPath("sub").c_str(), test.madeSince), 0);
    EXPECT_EQ(DosSetCurrentDir("Sub"), test.entered) << test.madeSince;
    EXPECT_EQ(DosFindClose(handle), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir(kCase), NO_ERROR);
    RemoveTree(HostPath("sub"));
  }
  // Another name is entered as it is: the search never delivered it.
  MakeDirectory("other", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(DosSetCurrentDir("other"), NO_ERROR);
}

TEST_F(WalkTest, ATreeDeeperThanMaxPathIsRemovedCompletely) {
  // 60 levels of 26 characters: about 1,600 characters below the case
  // directory, beyond MAX_PATH and within what Wine can delete (Linux's PATH_MAX).
  const std::string level = "level-directory-0123456789";
  std::string path = "deep";
  MakeDirectory(path);
  for (int i = 0; i < 60; ++i) {
    path += "\\" + level;
    MakeDirectory(path);
    MakeFile(path + "\\file", FILE_ATTRIBUTE_READONLY);
  }
  ASSERT_GT(HostPath(path).size(), std::size_t{MAX_PATH * 5});
  ASSERT_EQ(DosSetCurrentDir("deep"), NO_ERROR);
  EXPECT_EQ(EmptyCurrentDirectory(), 1);
  EXPECT_EQ(Found("*.*", 0x37), (std::vector<std::string>{".", ".."}));
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosDeleteDir("deep"), NO_ERROR);
}

}  // namespace
