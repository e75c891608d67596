// Deleting an entry right after a search delivered it, as the walk does: the
// search's view of it must not let a read-only file or a directory through.
#include <sys/stat.h>
#include <unistd.h>

#include "host_test.h"

namespace {

class DeliveredFileTest : public HostTest {
 protected:
  // Opens a file search in the current directory and expects it to deliver `name` first.
  static HDIR Deliver(const char* name) {
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 entry{};
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst("*.*", &handle, FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY, &entry,
                           sizeof entry, &count, FIL_STANDARD),
              NO_ERROR);
    EXPECT_STREQ(entry.achName, name);
    return handle;
  }
};

TEST_F(DeliveredFileTest, ReadOnlyFileIsRefusedUntilItsAttributesAreCleared) {
  MakeFile("file", 0444);
  const HDIR handle = Deliver("file");
  EXPECT_EQ(DosDelete("file"), ERROR_ACCESS_DENIED);

  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  status.attrFile = 0;
  ASSERT_EQ(DosSetPathInfo("file", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  EXPECT_EQ(DosDelete("file"), NO_ERROR);
  EXPECT_FALSE(Exists("file"));
  DosFindClose(handle);
}

TEST_F(DeliveredFileTest, AFileMadeReadOnlyAfterItsDeliveryIsRefused) {
  MakeFile("file");
  const HDIR handle = Deliver("file");
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, 0U);
  status.attrFile = FILE_READONLY | FILE_HIDDEN;
  ASSERT_EQ(DosSetPathInfo("file", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  ASSERT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, FILE_READONLY | FILE_HIDDEN);
  EXPECT_EQ(DosDelete("file"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("file"));
  DosFindClose(handle);
}

TEST_F(DeliveredFileTest, FileMadeReadOnlyAfterItsDeliveryIsStillRefusedThroughAnotherName) {
  MakeDirectory("sub");
  MakeFile("file");
  const HDIR handle = Deliver("file");
  // Only the bare name in the search's own directory is taken from the search.
  ASSERT_EQ(chmod("file", 0444), 0);
  EXPECT_EQ(DosDelete("./file"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("file"));
  DosFindClose(handle);
}

TEST_F(DeliveredFileTest, DeliveredFileSwappedForADirectoryIsNotRemoved) {
  MakeFile("file");
  const HDIR handle = Deliver("file");
  ASSERT_EQ(unlink("file"), 0);
  MakeDirectory("file");
  MakeFile("file/inside");
  EXPECT_NE(DosDelete("file"), NO_ERROR);
  EXPECT_TRUE(Exists("file/inside"));
  DosFindClose(handle);
}

TEST_F(DeliveredFileTest, SameNameInAnotherDirectoryIsLookedAtAfresh) {
  MakeFile("file");
  MakeDirectory("sub");
  MakeFile("sub/file", 0444);
  const HDIR handle = Deliver("file");
  ASSERT_EQ(DosSetCurrentDir("sub"), NO_ERROR);
  EXPECT_EQ(DosDelete("file"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("file"));
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  DosFindClose(handle);
}

}  // namespace
