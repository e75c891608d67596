// Links are never followed: reported as non-directories, never entered,
// deleted as links, and never changed through.
#include <string>

#include "host_test.h"

namespace {

class LinksTest : public HostTest {
 protected:
  // The file behind the links is read-only and neither target has a stored attribute. Whatever
  // reaches through a link therefore leaves a trace, in the mode or in user.DOSATTRIB.
  void SetUp() override {
    HostTest::SetUp();
    MakeDirectory("target");
    MakeFile("target/keep", 0444);
    MakeLink("target", "todir");
    MakeLink("target/keep", "tofile");
    MakeLink("nowhere", "dangling");
  }

  void ExpectTargetUntouched() {
    EXPECT_TRUE(Exists("target/keep"));
    EXPECT_EQ(Metadata("target/keep").st_mode & 07777, 0444U);
    EXPECT_EQ(StoredDosAttrib("target/keep"), std::nullopt);
    EXPECT_EQ(StoredDosAttrib("target"), std::nullopt);
  }
};

// The first mask asks for directories alone, the second for files with any of the read-only,
// hidden, system and archived bits. `tofile` must show 0 even though the file it points to is
// read-only.
TEST_F(LinksTest, ASearchReportsLinksAsPlainFilesWhateverTheyPointTo) {
  EXPECT_EQ(Found("*", 0x1010), (std::vector<std::string>{".", "..", "target"}));
  for (const SearchStep& step : Search("*", 0x0027)) {
    if (step.code == NO_ERROR) {
      EXPECT_EQ(step.attributes, 0U) << step.name;
    }
  }
  EXPECT_EQ(Found("*", 0x0027), (std::vector<std::string>{"dangling", "todir", "tofile"}));
}

TEST_F(LinksTest, ALinkIsNeverEntered) {
  // The forms with a trailing separator matter most, since the host itself follows a link when a
  // slash comes after it.
  for (const char* path : {"todir", "todir/", "todir\\", "C:\\case\\todir", "./todir"}) {
    EXPECT_EQ(DosSetCurrentDir(path), ERROR_PATH_NOT_FOUND) << path;
    EXPECT_EQ(CurrentDirectoryText(), "case");
  }
}

TEST_F(LinksTest, ATargetWhoseLastNameIsALinkIsNoDirectory) {
  for (const char* path : {"todir", "todir/", "C:\\case\\todir", "C:/case/todir/", "dangling"}) {
    EXPECT_EQ(Found(path, 0x1010), std::vector<std::string>{}) << path;
  }
  EXPECT_EQ(Found("target", 0x1010), std::vector<std::string>{"target"});
  // Only the last name is never followed.
  EXPECT_EQ(Found("todir/keep", 0x0027), std::vector<std::string>{"keep"});
}

TEST_F(LinksTest, DeletingRemovesTheLinkItself) {
  EXPECT_EQ(DosDelete("todir"), NO_ERROR);
  EXPECT_EQ(DosForceDelete("tofile"), NO_ERROR);  // the link is not read-only, whatever it points to
  EXPECT_EQ(DosDelete("dangling"), NO_ERROR);
  EXPECT_FALSE(Exists("todir"));
  EXPECT_FALSE(Exists("tofile"));
  EXPECT_FALSE(Exists("dangling"));
  ExpectTargetUntouched();
}

TEST_F(LinksTest, RemovingALinkAsADirectoryFails) {
  // Pins only that the call fails, not with which error; the link must still be there.
  EXPECT_NE(DosDeleteDir("todir"), NO_ERROR);
  EXPECT_TRUE(Exists("todir"));
  ExpectTargetUntouched();
}

TEST_F(LinksTest, AttributesAreNeitherReadNorChangedThroughALink) {
  // Gives the directory a hidden bit, so that a query which followed `todir` would return 0x2
  // instead of 0.
  StoreDosAttrib("target", "0x2");
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("todir", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, 0U);
  ASSERT_EQ(DosQueryPathInfo("tofile", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, 0U);

  status.attrFile = FILE_HIDDEN | FILE_ARCHIVED;
  // The services report success although the targets stay as they were.
  EXPECT_EQ(DosSetPathInfo("tofile", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  status.attrFile = 0;
  // Asks for no attributes at all: followed through the link, this would remove the "0x2" stored
  // on the directory.
  EXPECT_EQ(DosSetPathInfo("todir", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(StoredDosAttrib("target"), "0x2");
  EXPECT_EQ(Metadata("target/keep").st_mode & 07777, 0444U);
  EXPECT_EQ(StoredDosAttrib("target/keep"), std::nullopt);
}

}  // namespace
