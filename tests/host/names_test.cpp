// Name mapping: host names holding \ : * ? " < > | are delivered with U+F000
// plus the character's code and taken back by every service, where those
// characters themselves are wildcards in a search's last name and invalid
// everywhere else; names that cannot be delivered so stay, with one failed
// search step for each run of them.
#include <fcntl.h>

#include <algorithm>
#include <string>

#include "host_test.h"
#include "scratch_jail.h"

namespace {

using NamesTest = HostTest;

const std::string kBackslash = "\xEF\x81\x9C";  // U+F05C
const std::string kColon = "\xEF\x80\xBA";      // U+F03A
const std::string kStar = "\xEF\x80\xAA";       // U+F02A
const std::string kQuestion = "\xEF\x80\xBF";   // U+F03F
const std::string kBar = "\xEF\x81\xBC";        // U+F07C

// `host` is the byte in the name on disk, `delivered` the UTF-8 text that a search returns and the
// services take.
struct MappedCharacter {
  char host;
  std::string delivered;
};

const MappedCharacter kMappedCharacters[] = {
    {'\\', kBackslash},    {':', kColon},         {'*', kStar},          {'?', kQuestion},
    {'"', "\xEF\x80\xA2"}, {'<', "\xEF\x80\xBC"}, {'>', "\xEF\x80\xBE"}, {'|', kBar},
};

// Goes the whole way round: the search delivers the mapped names, and those same names then query,
// delete, enter and remove the host's entries.
TEST_F(NamesTest, BackslashAndColonRoundTripThroughSearchAndServices) {
  MakeFile("a\\b:c", 0644, "mapped");
  MakeDirectory("d:e");
  // What the delivered name would mean if it were read as a path and a drive: it must stay.
  MakeDirectory("a");
  // Left empty on purpose, so that the size tells it from the mapped file.
  MakeFile("a/b:c");

  const std::string file = "a" + kBackslash + "b" + kColon + "c";
  const std::string directory = "d" + kColon + "e";
  EXPECT_EQ(Found("*", 0x0027), (std::vector<std::string>{file}));
  EXPECT_EQ(Found("*", 0x1010), (std::vector<std::string>{".", "..", "a", directory}));

  FILESTATUS3 status{};
  ASSERT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
  // The length of "mapped". A result of 0 would mean that the name had been read as a path into
  // directory `a`.
  EXPECT_EQ(status.cbFile, 6U);
  ASSERT_EQ(DosDelete(file.c_str()), NO_ERROR);
  EXPECT_FALSE(Exists("a\\b:c"));
  EXPECT_TRUE(Exists("a/b:c"));

  ASSERT_EQ(DosSetCurrentDir(directory.c_str()), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "case\\" + directory);
  ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(("C:\\case\\" + directory).c_str()), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "case\\" + directory);
  // Steps out first, so that the directory to be removed is no longer the current one.
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  ASSERT_EQ(DosDeleteDir(directory.c_str()), NO_ERROR);
  EXPECT_FALSE(Exists("d:e"));
}

TEST_F(NamesTest, EveryMappedCharacterIsDeliveredAsItsStandInAndTakenBackByEveryService) {
  for (const MappedCharacter& mapped : kMappedCharacters) {
    SCOPED_TRACE(std::string(1, mapped.host));
    const std::string hostFile = std::string("a") + mapped.host + "b";
    const std::string hostDirectory = std::string("d") + mapped.host;
    // Read-only, so that the query has an attribute to show and DosSetPathInfo has one to clear.
    MakeFile(hostFile, 0444);
    MakeDirectory(hostDirectory);
    const std::string file = "a" + mapped.delivered + "b";
    const std::string directory = "d" + mapped.delivered;
    EXPECT_EQ(Found("*", 0x0027), (std::vector<std::string>{file}));
    EXPECT_EQ(Found("*", 0x1010), (std::vector<std::string>{".", "..", directory}));

    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.attrFile, static_cast<ULONG>(FILE_READONLY));
    // The order counts: DosDelete refuses a read-only file, so the attribute has to go before the
    // delete below.
    status.attrFile = 0;
    ASSERT_EQ(DosSetPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    ASSERT_EQ(DosDelete(file.c_str()), NO_ERROR);
    EXPECT_FALSE(Exists(hostFile));

    ASSERT_EQ(DosSetCurrentDir(directory.c_str()), NO_ERROR);
    EXPECT_EQ(CurrentDirectoryText(), "case\\" + directory);
    ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
    ASSERT_EQ(DosDeleteDir(directory.c_str()), NO_ERROR);
    EXPECT_FALSE(Exists(hostDirectory));
  }
}

// Each of these may stand in a host name, but a name given to a service that
// holds one names nothing, not even an entry spelled so.
TEST_F(NamesTest, AGivenNameThatHoldsAMappedCharacterIsInvalidWhereverTheHostHasIt) {
  // The backslash is the one mapped character left out, because in a given name it separates
  // directories and so is not invalid.
  for (const char c : std::string_view(":*?\"<>|")) {
    SCOPED_TRACE(std::string(1, c));
    const std::string directory = std::string("dir") + c;
    const std::string file = std::string("file") + c;
    MakeDirectory(directory);
    MakeFile(directory + "/inner");
    MakeFile(file);

    FILESTATUS3 status{};
    EXPECT_EQ(DosSetCurrentDir(directory.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosDeleteDir(directory.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosDelete(file.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosForceDelete(file.c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(DosQueryPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status), ERROR_INVALID_NAME);
    EXPECT_EQ(DosSetPathInfo(file.c_str(), FIL_STANDARD, &status, sizeof status, 0), ERROR_INVALID_NAME);
    // The character now stands in a directory on the way, while the last name is an ordinary one.
    EXPECT_EQ(DosDelete((directory + "/inner").c_str()), ERROR_INVALID_NAME);
    EXPECT_EQ(Search((directory + "/*").c_str(), 0x0027).front().code, ERROR_INVALID_NAME);
    // As a last name, "file*" and "file?" are valid patterns, so a search for them is not refused.
    if (c != '*' && c != '?') {
      EXPECT_EQ(Search(file.c_str(), 0x0027).front().code, ERROR_INVALID_NAME);
    }
    // A refused call must not have touched the entries that are spelled exactly so.
    EXPECT_TRUE(Exists(directory + "/inner"));
    EXPECT_TRUE(Exists(file));
    // Cleaned up by host name, since the services have just shown that they refuse these names.
    RemoveTreeAt(AT_FDCWD, directory.c_str());
    RemoveTreeAt(AT_FDCWD, file.c_str());
  }
}

TEST_F(NamesTest, WildcardsMatchNamesAsTheyAreDeliveredAndStandInsMatchThemselves) {
  for (const char* name : {"F", "*", "?", "a*b", "axb", "ab?"}) {
    MakeFile(name);
  }
  struct Pattern {
    std::string pattern;
    std::vector<std::string> found;
  };
  const Pattern kPatterns[] = {
      {"?", {"F", kStar, kQuestion}},
      {"a?b", {"a" + kStar + "b", "axb"}},
      {"*" + kQuestion, {kQuestion, "ab" + kQuestion}},
      {"a" + kStar + "*", {"a" + kStar + "b"}},
      {kQuestion, {kQuestion}},  // no wildcard: the host's "?" alone
      {"a" + kStar + "b", {"a" + kStar + "b"}},
  };
  for (const Pattern& pattern : kPatterns) {
    std::vector<std::string> found = pattern.found;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(Found(pattern.pattern.c_str(), 0x0027), found) << pattern.pattern;
  }
}

// `deliverable` says whether a search can return a name that leads back to this very entry. When
// it cannot, the search reports a failed step in place of the name.
struct HostName {
  const char* label;
  std::string name;
  bool deliverable;
};

const HostName kHostNames[] = {
    {"255 plain bytes", std::string(255, 'x'), true},
    {"a backslash that just fits once mapped", std::string(252, 'x') + "\\", true},
    {"a backslash one byte too long once mapped", std::string(253, 'x') + "\\", false},
    {"a backslash in 255 bytes", std::string(127, 'x') + "\\" + std::string(127, 'x'), false},
    {"a literal U+F05C", "a" + kBackslash, false},
    {"a literal U+F03A", kColon + "a", false},
    {"a literal U+F02A", "a" + kStar, false},
    {"a literal U+F07C", kBar, false},
};

TEST_F(NamesTest, ANameIsDeliveredOnlyWhenItNamesThatEntryAlone) {
  for (const HostName& host : kHostNames) {
    SCOPED_TRACE(host.label);
    MakeDirectory("dir");
    MakeFile("dir/" + host.name);
    const std::vector<SearchStep> steps = Search("dir/*", 0x0027);
    // One step for the entry and one for the end, whether or not the name can be delivered.
    ASSERT_EQ(steps.size(), 2U);
    if (host.deliverable) {
      EXPECT_EQ(steps[0].code, NO_ERROR);
      // Deleting by the delivered name shows that it leads back to the same entry.
      ASSERT_EQ(DosDelete(("dir/" + steps[0].name).c_str()), NO_ERROR);
      EXPECT_FALSE(Exists("dir/" + host.name));
    } else {
      EXPECT_EQ(steps[0].code, ERROR_FILENAME_EXCED_RANGE);
      EXPECT_TRUE(Exists("dir/" + host.name));
    }
    EXPECT_EQ(steps[1].code, ERROR_NO_MORE_FILES);
    RemoveTreeAt(AT_FDCWD, "dir");
  }
}

// The host may list the files in any order, so the number and length of the runs are not known.
// The test therefore checks what holds for every order: all good names arrive, at least one step
// fails, and no two failed steps are adjacent.
TEST_F(NamesTest, ARunOfUndeliverableNamesFailsOneStepAndTheSearchGoesOn) {
  for (int i = 0; i < 20; ++i) {
    MakeFile("bad" + std::to_string(i) + kBackslash);
    MakeFile("good" + std::to_string(i));
  }
  const std::vector<SearchStep> steps = Search("*.*", 0x0027);
  std::vector<std::string> delivered;
  int failures = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].code == NO_ERROR) {
      delivered.push_back(steps[i].name);
    } else if (steps[i].code != ERROR_NO_MORE_FILES) {
      EXPECT_EQ(steps[i].code, ERROR_FILENAME_EXCED_RANGE);
      // The test for i == 0 comes first because a failed first step has no step before it.
      ASSERT_TRUE(i == 0 || steps[i - 1].code == NO_ERROR) << "two failed steps in a row end the walk's pass";
      ++failures;
    }
  }
  std::sort(delivered.begin(), delivered.end());
  std::vector<std::string> good;
  for (int i = 0; i < 20; ++i) {
    good.push_back("good" + std::to_string(i));
  }
  std::sort(good.begin(), good.end());
  EXPECT_EQ(delivered, good);
  EXPECT_GE(failures, 1);
}

// The extreme case of a run: five names in a row that cannot be delivered still give a single
// failed step.
TEST_F(NamesTest, OnlyUndeliverableNamesGiveOneFailedStepThenTheEnd) {
  for (int i = 0; i < 5; ++i) {
    MakeFile(std::to_string(i) + kColon);
  }
  const std::vector<SearchStep> steps = Search("*.*", 0x0027);
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[0].code, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(steps[1].code, ERROR_NO_MORE_FILES);
}

TEST_F(NamesTest, AGivenNameTooLongForTheHostIsRefused) {
  const std::string tooLong(256, 'x');
  const std::string fitsOnceMapped = std::string(250, 'x') + kBackslash + kColon;  // 252 host bytes
  MakeFile(std::string(250, 'x') + "\\:");
  EXPECT_EQ(DosDelete(tooLong.c_str()), ERROR_FILENAME_EXCED_RANGE);
  // The limit applies to each name in a path, not just the last.
  EXPECT_EQ(DosSetCurrentDir((tooLong + "/x").c_str()), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(DosDelete(fitsOnceMapped.c_str()), NO_ERROR);
}

}  // namespace
