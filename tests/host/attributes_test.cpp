// The attribute mapping: the owner write bit and user.DOSATTRIB, both ways;
// and the entries whose attributes are never changed.
#include "platform/linux/entries/attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

namespace {

using AttributesTest = HostTest;

// The odd milliseconds matter: the DOS packing has no place for a fraction, so a time that went
// through a FILESTATUS3 and back would come out as .000 and be noticed.
constexpr timespec kOldTime = {981173106, 789000000};  // 2001-02-03 04:05:06.789 UTC

// One row asks for a set of attributes and names what the host must hold afterwards. Read-only
// lives in the mode alone, the other three bits in the extended attribute alone.
struct Mapping {
  const char* label;
  ULONG attributes;
  mode_t mode;            // from 0664 when read-only, from 0444 otherwise
  const char* dosAttrib;  // nullptr: the extended attribute is gone
};

// "all four" stores 0x26, that is 0x2 | 0x4 | 0x20: the read-only bit 0x1 is left out because the
// mode 0444 already says it.
const Mapping kMappings[] = {
    {"none", 0, 0644, nullptr},
    {"read-only", FILE_READONLY, 0444, nullptr},
    {"hidden", FILE_HIDDEN, 0644, "0x2"},
    {"system", FILE_SYSTEM, 0644, "0x4"},
    {"archived", FILE_ARCHIVED, 0644, "0x20"},
    {"all four", FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED, 0444, "0x26"},
};

TEST_F(AttributesTest, SettingWritesEachBitToTheHostAndQueryingReadsItBack) {
  for (const Mapping& mapping : kMappings) {
    SCOPED_TRACE(mapping.label);
    const std::string name = std::string("file-") + mapping.label;
    // The file starts in the opposite state, so the write bit has to move in each row. Setting
    // read-only takes 0664 to 0444, dropping the group's write bit too; clearing it takes 0444 to
    // 0644, giving back the owner's bit alone.
    MakeFile(name, (mapping.attributes & FILE_READONLY) != 0 ? 0664 : 0444);
    // Starting from all three stored bits makes each row with fewer bits prove that the others are
    // cleared, and makes "none" and "read-only" prove that the attribute is removed, not left as a
    // zero value.
    StoreDosAttrib(name, "0x26");
    const timespec times[2] = {kOldTime, kOldTime};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    // The rest of the record goes back as it was queried, with its times in whole two-second
    // units. The set must not write those to the file, which the nanosecond checks below would
    // show.
    status.attrFile = mapping.attributes;
    ASSERT_EQ(DosSetPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);

    // The change is made by the next service at the latest.
    FILESTATUS3 after{};
    ASSERT_EQ(DosQueryPathInfo(name.c_str(), FIL_STANDARD, &after, sizeof after), NO_ERROR);
    EXPECT_EQ(after.attrFile, mapping.attributes);
    // The host is looked at directly only after the query, because before that the change may
    // still be waiting.
    const struct stat metadata = Metadata(name);
    EXPECT_EQ(metadata.st_mode & 07777, mapping.mode);
    EXPECT_EQ(StoredDosAttrib(name), mapping.dosAttrib == nullptr ? std::nullopt : std::optional(mapping.dosAttrib));
    EXPECT_EQ(metadata.st_mtim.tv_sec, kOldTime.tv_sec);
    EXPECT_EQ(metadata.st_mtim.tv_nsec, kOldTime.tv_nsec);
    EXPECT_EQ(metadata.st_atim.tv_sec, kOldTime.tv_sec);
    EXPECT_EQ(metadata.st_atim.tv_nsec, kOldTime.tv_nsec);
  }
}

TEST_F(AttributesTest, ADirectoryKeepsItsDirectoryBitOutOfTheStoredValue) {
  MakeDirectory("dir", 0555);
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("dir", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, FILE_DIRECTORY | FILE_READONLY);

  // Read-only is dropped and hidden added in one call, so both the mode and the stored value must
  // change: 0555 becomes 0755, and "0x2" is stored without the directory bit that was passed in.
  status.attrFile = FILE_DIRECTORY | FILE_HIDDEN;
  ASSERT_EQ(DosSetPathInfo("dir", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  // No query comes between the set and this look, so a directory's change is expected to be on the
  // host when the set returns.
  EXPECT_EQ(Metadata("dir").st_mode & 07777, 0755U);
  EXPECT_EQ(StoredDosAttrib("dir"), "0x2");
  // A trailing backslash is accepted after a directory's name; after a file's name it is an error,
  // as WrongLevelsAndShortRecordsAreRefused checks.
  ASSERT_EQ(DosQueryPathInfo("dir\\", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, FILE_DIRECTORY | FILE_HIDDEN);
}

TEST_F(AttributesTest, RecordsCarryTheSizeAndTheDosPackedTimes) {
  MakeFile("file", 0644, std::string(12345, 'x'));
  const timespec before1980 = {315532799, 0};  // 1979-12-31 23:59:59 UTC
  // utimensat takes the access time first and the modification time second, so here the access
  // time is the one below the DOS range.
  const timespec times[2] = {before1980, kOldTime};
  ASSERT_EQ(utimensat(AT_FDCWD, "file", times, 0), 0);

  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.cbFile, 12345U);
  // The allocated size depends on the file system's blocks, so just its lower bound is checked.
  EXPECT_GE(status.cbFileAlloc, 12345U);
  // Years count from 1980 above bit 9, months above bit 5: 21 << 9 | 2 << 5 | 3 is 10819. In the
  // time below, seconds are stored halved, so 6 becomes 3.
  const FDATE oldDate = (2001 - 1980) << 9 | 2 << 5 | 3;
  const FTIME oldTime = 4 << 11 | 5 << 5 | 6 / 2;
  EXPECT_EQ(status.fdateLastWrite, oldDate);
  EXPECT_EQ(status.ftimeLastWrite, oldTime);
  // The creation fields must repeat the last write time, not the moment at which the test made the
  // file.
  EXPECT_EQ(status.fdateCreation, oldDate);
  EXPECT_EQ(status.ftimeCreation, oldTime);
  EXPECT_EQ(status.fdateLastAccess, 1 << 5 | 1);  // the earliest the packing holds
  EXPECT_EQ(status.ftimeLastAccess, 0);
}

struct Packing {
  time_t seconds;
  FDATE date;
  FTIME time;
};

// The year has seven bits, so dates run from 1980 to 1980 + 127 = 2107. Times outside are held at
// the nearest end instead of wrapping, down to negative seconds and up to INT64_MAX.
TEST(TimestampTest, HostTimesPackIntoTheRangeDosDatesHold) {
  constexpr FDATE kEarliestDate = 1 << 5 | 1;
  constexpr FDATE kLatestDate = 127 << 9 | 12 << 5 | 31;
  constexpr FTIME kLatestTime = 23 << 11 | 59 << 5 | 29;
  const Packing kPackings[] = {
      {-1, kEarliestDate, 0},
      {315532799, kEarliestDate, 0},                                           // 1979-12-31 23:59:59
      {315532800, kEarliestDate, 0},                                           // 1980-01-01 00:00:00
      {951827696, (2000 - 1980) << 9 | 2 << 5 | 29, 12 << 11 | 34 << 5 | 28},  // 2000-02-29 12:34:56
      {951827697, (2000 - 1980) << 9 | 2 << 5 | 29, 12 << 11 | 34 << 5 | 28},  // odd seconds round down
      {4354819199, kLatestDate, kLatestTime},                                  // 2107-12-31 23:59:59
      {4354819200, kLatestDate, kLatestTime},                                  // 2108-01-01 00:00:00
      {INT64_MAX, kLatestDate, kLatestTime},
  };
  for (const Packing& packing : kPackings) {
    // The largest possible fraction shows that nothing rounds up: 12:34:57.999999999 must still
    // pack its seconds as 57 / 2 = 28, not 29.
    const DosTimestamp packed = PackTimestamp({packing.seconds, 999999999});
    EXPECT_EQ(packed.date, packing.date) << packing.seconds;
    EXPECT_EQ(packed.time, packing.time) << packing.seconds;
  }
}

TEST_F(AttributesTest, WrongLevelsAndShortRecordsAreRefused) {
  MakeFile("file");
  FILESTATUS3 status{};
  EXPECT_EQ(DosQueryPathInfo("file", 2, &status, sizeof status), ERROR_INVALID_LEVEL);
  // A record one byte short gets a different error from each service: a buffer overflow when it is
  // to be filled, an invalid parameter when it is to be read.
  EXPECT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status - 1), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosSetPathInfo("file", 2, &status, sizeof status, 0), ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosSetPathInfo("file", FIL_STANDARD, &status, sizeof status - 1, 0), ERROR_INVALID_PARAMETER);
  EXPECT_NE(DosQueryPathInfo("missing", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_NE(DosQueryPathInfo("file\\", FIL_STANDARD, &status, sizeof status), NO_ERROR);
}

}  // namespace

// The query right after a search step takes the step's attributes only while
// the file is unchanged since: a change by another process is seen.
TEST_F(AttributesTest, QueryAfterTheStepSeesWhatChangedSince) {
  MakeFile("f");
  EXPECT_EQ(Found("*", 0x0027), std::vector<std::string>{"f"});
  // Without the pause the store could leave the same change time that the step saw, and the file
  // would look unchanged to the query.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the granularity of coarse change times
  StoreDosAttrib("f", "0x2");
  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, ULONG{FILE_HIDDEN});
}

// A file with another name outside the tree keeps its attributes: changing them would change that name too.
TEST_F(AttributesTest, FileWithSeveralLinksKeepsItsAttributes) {
  MakeFile("outside", 0444);
  StoreDosAttrib("outside", "0x2");
  // Both names now lead to one inode, which holds the mode and the extended attribute, so a change
  // through "inside" would show at "outside".
  ASSERT_EQ(link("outside", "inside"), 0);

  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo("inside", FIL_STANDARD, &status, sizeof status), NO_ERROR);
  EXPECT_EQ(status.attrFile, FILE_READONLY | FILE_HIDDEN);
  status.attrFile = 0;
  // The refusal must come from the set itself, not from a later service.
  EXPECT_EQ(DosSetPathInfo("inside", FIL_STANDARD, &status, sizeof status, 0), ERROR_SHARING_VIOLATION);

  EXPECT_EQ(Metadata("outside").st_mode & 07777, 0444U);
  EXPECT_EQ(StoredDosAttrib("outside"), "0x2");
  // As the clear was refused, the file is still read-only, and that stops the deletion.
  EXPECT_EQ(DosDelete("inside"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("outside"));
}

namespace {

constexpr uid_t kSomeoneElse = 65534;

// A way to make d refuse the deletion of f. The two halves run in different processes because a
// child that gave up its privileges cannot take them back, while an inode flag outlives the child
// and has to be cleared by the test, which kept its own.
struct KeptCase {
  const char* label;
  std::function<void()> arrange;  // in a child, with d/f made; may drop privileges
  std::function<void()> undo;     // in the test itself afterwards
};
// GoogleTest finds this overload by argument and prints the label in failure messages instead of
// the object's raw bytes.
void PrintTo(const KeptCase& row, std::ostream* out) { *out << row.label; }

class KeptAttributesTest : public HostTest, public ::testing::WithParamInterface<KeptCase> {};

// A file that could not be deleted where it is keeps its attributes: clearing them would leave it
// writable and unmarked.
TEST_P(KeptAttributesTest, AreNotClearedWhereTheFileCannotBeDeleted) {
  MakeDirectory("d");
  MakeFile("d/f", 0444, "kept");
  StoreDosAttrib("d/f", "0x2");
  ExpectInChild([] {
    // This comes before the first service call, so the services meet the directory and the
    // privileges as the case wants them.
    GetParam().arrange();
    ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.attrFile, FILE_READONLY | FILE_HIDDEN);
    status.attrFile = 0;
    EXPECT_EQ(DosSetPathInfo("f", FIL_STANDARD, &status, sizeof status, 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Metadata("f").st_mode & 07777, 0444U);
    EXPECT_EQ(StoredDosAttrib("f"), "0x2");
    EXPECT_NE(DosDelete("f"), NO_ERROR);
  });
  // A directory left immutable or append-only would refuse the removal of its entries.
  GetParam().undo();
}

struct OwnedCase {
  // The label becomes part of the test's name, so it must be unique in the suite and hold no
  // spaces or dashes.
  const char* label;
  mode_t mode;
  const char* dosAttrib;  // nullptr: none
  APIRET cleared;         // what DosSetPathInfo answers
};
void PrintTo(const OwnedCase& row, std::ostream* out) { *out << row.label; }

class OthersFileTest : public HostTest, public ::testing::WithParamInterface<OwnedCase> {};

// In a directory of this user's, a file of someone else's may be deleted, but only its owner may
// change its mode, and only who may write it its extended attributes. Where the change would be
// refused, it is refused when it is asked for, though the deletion that follows would make it moot.
TEST_P(OthersFileTest, IsClearedAndDeletedOnlyWhereTheSystemAllowsTheChange) {
  constexpr uid_t kThisUser = 65533;
  MakeDirectory("d");
  MakeFile("d/f", GetParam().mode, "theirs");
  if (GetParam().dosAttrib != nullptr) {
    StoreDosAttrib("d/f", GetParam().dosAttrib);
  }
  // Deleting a name needs write permission on its directory, not on the file, so this user may
  // delete f although it belongs to another.
  ASSERT_EQ(chown("/case/d", kThisUser, kThisUser), 0);
  ASSERT_EQ(chown("/case/d/f", kSomeoneElse, kSomeoneElse), 0);
  ExpectInChild([] {
    // The group goes first: once setuid has given up root, setgid to another group would fail.
    ASSERT_EQ(setgid(kThisUser), 0);
    ASSERT_EQ(setuid(kThisUser), 0);
    ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo("f", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    status.attrFile = 0;
    EXPECT_EQ(DosSetPathInfo("f", FIL_STANDARD, &status, sizeof status, 0), GetParam().cleared);
    if (GetParam().cleared == NO_ERROR) {
      EXPECT_EQ(DosDelete("f"), NO_ERROR);
      EXPECT_FALSE(Exists("f"));
    } else {
      // Any service would carry out a change still waiting, so calling one before the checks shows
      // that the refused change was not kept for later.
      EXPECT_EQ(CurrentDirectoryText(), "case\\d");
      EXPECT_EQ(Metadata("f").st_mode & 07777, GetParam().mode);
      EXPECT_EQ(StoredDosAttrib("f"),
                GetParam().dosAttrib == nullptr ? std::nullopt : std::optional<std::string>(GetParam().dosAttrib));
    }
  });
}

// Clearing 0444 needs a chmod, which is the owner's right. The other two already have the owner's
// write bit, so just the stored "0x20" must go: 0644 gives this user no write permission for that,
// 0666 does.
INSTANTIATE_TEST_SUITE_P(Files, OthersFileTest,
                         ::testing::Values(OwnedCase{"ReadOnly", 0444, nullptr, ERROR_ACCESS_DENIED},
                                           OwnedCase{"ArchivedNotWritableForThisUser", 0644, "0x20",
                                                     ERROR_ACCESS_DENIED},
                                           OwnedCase{"ArchivedWritableForEveryone", 0666, "0x20", NO_ERROR}),
                         [](const ::testing::TestParamInfo<OwnedCase>& info) { return info.param.label; });

// The first case relies on permission bits and so must drop root, which would override them. The
// two flags bind root as well, so those cases keep their privileges; an append-only directory
// accepts new names but lets none be removed.
INSTANTIATE_TEST_SUITE_P(
    Holders, KeptAttributesTest,
    ::testing::Values(KeptCase{"DirectoryNotWritableForThisUser",
                               [] {
                                 ASSERT_EQ(chown("/case/d", kSomeoneElse, kSomeoneElse), 0);
                                 // The file belongs to the user the child becomes, who could
                                 // therefore change its attributes; the directory's missing write
                                 // bit is all that stands in the way of the deletion.
                                 ASSERT_EQ(chown("/case/d/f", kSomeoneElse, kSomeoneElse), 0);
                                 ASSERT_EQ(chmod("/case/d", 0555), 0);
                                 ASSERT_EQ(setgid(kSomeoneElse), 0);
                                 ASSERT_EQ(setuid(kSomeoneElse), 0);
                               },
                               [] {}},
                      KeptCase{"ImmutableDirectory", [] { SetInodeFlag("/case/d", FS_IMMUTABLE_FL, true); },
                               [] { SetInodeFlag("/case/d", FS_IMMUTABLE_FL, false); }},
                      KeptCase{"AppendOnlyDirectory", [] { SetInodeFlag("/case/d", FS_APPEND_FL, true); },
                               [] { SetInodeFlag("/case/d", FS_APPEND_FL, false); }}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.label; });

}  // namespace
