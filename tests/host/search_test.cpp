// Directory searches: the attribute word, wildcards, searches that go on while
// their directory changes, and the handles.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_test.h"
#include "scratch_jail.h"

namespace {

using SearchTest = HostTest;

// One row of the attribute table: the word handed to the search and the names it must yield. The
// vectors are compared whole, so order counts, and the rows keep names in byte order.
struct AttributeWord {
  ULONG word;
  std::vector<std::string> found;
};

TEST_F(SearchTest, TheAttributeWordAdmitsAndRequiresItsBits) {
  MakeDirectory("plain");
  MakeDirectory("hidden");
  StoreDosAttrib("hidden", "0x2");
  MakeDirectory("system");
  StoreDosAttrib("system", "0x4");
  // The missing write bits alone make this directory read-only; no attribute is stored for it,
  // unlike the hidden and system ones.
  MakeDirectory("readonly", 0555);
  MakeFile("file");
  MakeFile("hiddenfile");
  StoreDosAttrib("hiddenfile", "0x2");
  MakeFile("systemfile");
  StoreDosAttrib("systemfile", "0x4");
  MakeFile("readonlyfile", 0444);
  MakeFile("archivedfile");
  StoreDosAttrib("archivedfile", "0x20");
  MakeLink("plain", "link");

  // The low byte admits and the high byte requires. Hidden and system entries and directories
  // appear only if admitted, but read-only and archived ones need no admission: word 0 still finds
  // readonlyfile and archivedfile. Thus 0x1010 requires a directory and drops "hidden" and
  // "system", while 0x1137 requires both directory and read-only, which leaves just "readonly".
  // The link counts as a file although it points to a directory.
  const AttributeWord kWords[] = {
      {0x1010, {".", "..", "plain", "readonly"}},
      {0x0027, {"archivedfile", "file", "hiddenfile", "link", "readonlyfile", "systemfile"}},
      {0x0000, {"archivedfile", "file", "link", "readonlyfile"}},
      {0x0010, {".", "..", "archivedfile", "file", "link", "plain", "readonly", "readonlyfile"}},
      {0x1016, {".", "..", "hidden", "plain", "readonly", "system"}},
      {0x0127, {"readonlyfile"}},
      {0x1137, {"readonly"}},
      {0x2027, {"archivedfile"}},
      {0x0227, {"hiddenfile"}},
  };
  for (const AttributeWord& word : kWords) {
    EXPECT_EQ(Found("*", word.word), word.found) << std::hex << word.word;
  }

  // These are exact values, not minimum bits: a file without attributes would carry 0, and a
  // directory carries FILE_DIRECTORY besides its other bits.
  const std::vector<std::pair<std::string, ULONG>> kDelivered = {
      {"plain", FILE_DIRECTORY},
      {"hidden", FILE_DIRECTORY | FILE_HIDDEN},
      {"readonly", FILE_DIRECTORY | FILE_READONLY},
      {"systemfile", FILE_SYSTEM},
      {"readonlyfile", FILE_READONLY},
      {"archivedfile", FILE_ARCHIVED},
  };
  for (const auto& [name, attributes] : kDelivered) {
    // A name without wildcards matches only itself, and 0x0037 admits every kind listed above, so
    // the first step is the entry asked for.
    const std::vector<SearchStep> steps = Search(name.c_str(), 0x0037);
    ASSERT_EQ(steps.front().code, NO_ERROR) << name;
    EXPECT_EQ(steps.front().attributes, attributes) << name;
  }
}

struct Pattern {
  const char* pattern;
  std::vector<std::string> found;
};

// Covers the pattern rules on plain files; 0x0027 does not admit directories, which keeps "." and
// ".." out of the expected lists.
TEST_F(SearchTest, WildcardsMatchCaseSensitivelyAndStarDotStarMatchesEveryName) {
  // The last name is split into two literals because a hex escape takes in every hex digit after
  // it: written together, the 1 would become part of the escape.
  for (const char* name : {"OLD", "OLDER", "old", "a.txt", "b.TXT", "noext",
                           "\xC3\xA9"
                           "1"}) {
    MakeFile(name);
  }
  // "*.*" also finds noext, which has no dot, so it is not a literal dot match. "*.txt" leaves out
  // b.TXT and "O*" leaves out old, since case counts. "*x*t" needs an x with a t somewhere after
  // it, as in a.txt and noext. A pattern that matches nothing gives an empty list.
  const Pattern kPatterns[] = {
      {"*.*",
       {"OLD", "OLDER", "a.txt", "b.TXT", "noext", "old",
        "\xC3\xA9"
        "1"}},
      {"*",
       {"OLD", "OLDER", "a.txt", "b.TXT", "noext", "old",
        "\xC3\xA9"
        "1"}},
      {"O*", {"OLD", "OLDER"}},
      {"?LD", {"OLD"}},
      {"*.txt", {"a.txt"}},
      {"*D*", {"OLD", "OLDER"}},
      {"??",
       {"\xC3\xA9"
        "1"}},  // one character, two bytes
      {"*x*t", {"a.txt", "noext"}},
      {"OLD", {"OLD"}},
      {"x*", {}},
  };
  for (const Pattern& pattern : kPatterns) {
    EXPECT_EQ(Found(pattern.pattern, 0x0027), pattern.found) << pattern.pattern;
  }
}

// Names long enough that the directory takes several reads.
std::string LongName(const char* prefix, int i) { return prefix + std::to_string(i) + std::string(40, '_'); }

TEST_F(SearchTest, ASearchGoesOnAfterEachEntryItDeliveredIsRemoved) {
  // With LongName's padding each file name has at least 45 bytes, so the 2000 names alone come to
  // over 90,000 bytes.
  constexpr int kFiles = 2000;
  constexpr int kDirectories = 200;
  for (int i = 0; i < kFiles; ++i) {
    MakeFile(LongName("file", i));
  }
  for (int i = 0; i < kDirectories; ++i) {
    MakeDirectory(LongName("dir", i));
    // The inner file keeps the directory from being removed until the loop below has entered it
    // and deleted the file.
    MakeFile(LongName("dir", i) + "/inner");
  }

  std::vector<std::string> directories;
  for (const SearchStep& step : Search("*.*", 0x1010)) {
    // The word 0x1010 also delivers "." and "..", which must not be entered or removed here; no
    // directory made by this test starts with a dot.
    if (step.code == NO_ERROR && step.name[0] != '.') {
      directories.push_back(step.name);
      ASSERT_EQ(DosSetCurrentDir(step.name.c_str()), NO_ERROR);
      ASSERT_EQ(DosDelete("inner"), NO_ERROR);
      // The delivered name is relative to the parent, so the step back has to come before
      // DosDeleteDir.
      ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
      ASSERT_EQ(DosDeleteDir(step.name.c_str()), NO_ERROR);
    }
  }
  std::vector<std::string> files;
  for (const SearchStep& step : Search("*.*", 0x0027)) {
    if (step.code == NO_ERROR) {
      files.push_back(step.name);
      ASSERT_EQ(DosDelete(step.name.c_str()), NO_ERROR);
    }
  }
  std::sort(directories.begin(), directories.end());
  // After the sort, std::unique returns the end only if no name was delivered twice. It leaves the
  // vector's size alone, so the count checked next still covers everything delivered.
  EXPECT_EQ(std::unique(directories.begin(), directories.end()), directories.end());
  EXPECT_EQ(directories.size(), static_cast<std::size_t>(kDirectories));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(std::unique(files.begin(), files.end()), files.end());
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(Found("*", 0x0037), (std::vector<std::string>{".", ".."}));
}

// A and B hold the same ten names, hidden only in A. A search that looked its entries up in the
// current directory would still find each name in B, but without FILE_HIDDEN.
TEST_F(SearchTest, ASearchStaysWithItsDirectoryWhereverTheCurrentDirectoryMoves) {
  MakeDirectory("A");
  MakeDirectory("B");
  for (int i = 0; i < 10; ++i) {
    MakeFile("A/x" + std::to_string(i));
    StoreDosAttrib("A/x" + std::to_string(i), "0x2");
    MakeFile("B/x" + std::to_string(i));
  }
  ASSERT_EQ(DosSetCurrentDir("A"), NO_ERROR);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("C:\\case\\B"), NO_ERROR);
  // Starts at 1 because DosFindFirst has already delivered an entry.
  int delivered = 1;
  while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    EXPECT_EQ(entry.attrFile, FILE_HIDDEN) << entry.achName;
    ++delivered;
  }
  // The loop stops on any error as well as at the end, so the total is what shows that the search
  // was not cut short.
  EXPECT_EQ(delivered, 10);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

TEST_F(SearchTest, EachSearchOfADirectoryReadsItAfreshFromItsStart) {
  MakeDirectory("d");
  MakeFile("d/a");
  ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
  MakeFile("b");  // after the enter
  // A listing taken when the directory was entered would lack "b".
  EXPECT_EQ(Found("*", 0x0027), (std::vector<std::string>{"a", "b"}));
  MakeFile("c");  // after a search that read the directory to its end
  EXPECT_EQ(Found("*", 0x0027), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Found("*", 0x1010), (std::vector<std::string>{".", ".."}));
}

TEST_F(SearchTest, TheParentIsReportedAsItIsNowWhileItsOwnSearchIsOpen) {
  MakeDirectory("hidden");
  StoreDosAttrib("hidden", "0x2");
  MakeDirectory("hidden/x");
  MakeDirectory("plain");
  ASSERT_EQ(DosSetCurrentDir("hidden"), NO_ERROR);
  // This search stays open in "hidden" until the end of the test, while the searches of "x" below
  // ask about that same directory as "..".
  HDIR parentSearch = HDIR_CREATE;  // as the walk holds one open in each level above
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("*", &parentSearch, 0x1037, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("x"), NO_ERROR);
  // Runs a complete new search on each call. It returns 0 if ".." was not delivered, which no
  // expectation below accepts, as each includes FILE_DIRECTORY.
  const auto parentAttributes = [] {
    for (const SearchStep& step : Search("*", 0x1037)) {
      if (step.code == NO_ERROR && step.name == "..") {
        return step.attributes;
      }
    }
    return ULONG{0};
  };
  EXPECT_EQ(parentAttributes(), FILE_DIRECTORY | FILE_HIDDEN);
  // Replaces the stored value of "hidden" through "..": the next result must show system and no
  // longer hidden.
  StoreDosAttrib("..", "0x4");
  EXPECT_EQ(parentAttributes(), FILE_DIRECTORY | FILE_SYSTEM);
  // Moves the current directory itself from "hidden" to "plain". The process stays in it, and ".."
  // now leads to "plain", which has no stored attributes.
  ASSERT_EQ(rename("../x", "../../plain/x"), 0);  // ".." is now another directory
  EXPECT_EQ(parentAttributes(), FILE_DIRECTORY);
  EXPECT_EQ(DosFindClose(parentSearch), NO_ERROR);
}

TEST_F(SearchTest, EntriesGoneBeforeTheirTurnArePassedOverSilently) {
  for (const char* name : {"a", "b", "c", "d"}) {
    MakeFile(name);
  }
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  // Which name comes first depends on the directory's order, so the test remembers it and removes
  // the other three.
  const std::string first = entry.achName;
  for (const char* name : {"a", "b", "c", "d"}) {
    if (name != first) {
      ASSERT_EQ(unlink(name), 0);
    }
  }
  // The vanished names count neither as entries nor as errors: the very next step reports the end
  // and sets the count to 0.
  EXPECT_EQ(DosFindNext(handle, &entry, sizeof entry, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

// Reading a removed directory fails: the search gives a handle, and no step ever ends it as complete.
TEST_F(SearchTest, AFailedDirectoryReadFailsEveryLaterStep) {
  MakeDirectory("gone");
  ASSERT_EQ(DosSetCurrentDir("gone"), NO_ERROR);
  // Removing the directory by way of its parent leaves the process inside a directory that no
  // longer has a name.
  ASSERT_EQ(rmdir("../gone"), 0);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  APIRET code = DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD);
  // A failed read still gives out a handle that must be closed, whereas a search without a match
  // leaves HDIR_CREATE in place.
  ASSERT_NE(handle, HDIR_CREATE);
  // Each pass checks the code of the call before it, so the first pass judges DosFindFirst.
  for (int step = 0; step < 3; ++step) {
    EXPECT_NE(code, NO_ERROR);
    EXPECT_NE(code, ERROR_NO_MORE_FILES);
    // The count goes in as well as out, and a failed step may have left it at 0.
    count = 1;
    code = DosFindNext(handle, &entry, sizeof entry, &count);
  }
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

// Entries made while a search runs may or may not be met, but the search ends after those that were there.
// The directory needs more than one read, so that entries made during the search could be met.
TEST_F(SearchTest, ASearchEndsHoweverFastEntriesAreAdded) {
  constexpr int kOld = 2000;
  MakeDirectory("busy");
  for (int i = 0; i < kOld; ++i) {
    MakeFile("busy/old" + std::to_string(i));
  }
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  APIRET code = DosFindFirst("busy/*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD);
  int delivered = 0;
  int made = 0;
  // Ten files are added per entry delivered, so a search that kept meeting new ones would never
  // end; the bound of 10000 turns that into a failed expectation instead of a hang.
  for (; code == NO_ERROR && delivered < 10000; ++delivered) {
    for (int i = 0; i < 10; ++i) {
      MakeFile("busy/new" + std::to_string(made++));
    }
    code = DosFindNext(handle, &entry, sizeof entry, &count);
  }
  EXPECT_EQ(code, ERROR_NO_MORE_FILES);
  EXPECT_EQ(delivered, kOld);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

TEST_F(SearchTest, HandlesLevelsAndBuffersAreChecked) {
  MakeFile("file");
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  // Neither HDIR_CREATE nor a handle that this test was given.
  HDIR handle = 7;
  EXPECT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), ERROR_INVALID_HANDLE);
  handle = HDIR_CREATE;
  EXPECT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, 2), ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry - 1, &count, FIL_STANDARD), ERROR_BUFFER_OVERFLOW);
  // A refused start leaves the handle as it was, so the next call can pass it again to ask for a
  // new search.
  EXPECT_EQ(handle, HDIR_CREATE);
  EXPECT_EQ(DosFindFirst("missing*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), ERROR_NO_MORE_FILES);
  EXPECT_EQ(handle, HDIR_CREATE);

  count = 1;
  ASSERT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  EXPECT_EQ(entry.oNextEntryOffset, 0U);
  EXPECT_STREQ(entry.achName, "file");
  EXPECT_EQ(entry.cchName, 4);
  // The only entry has already been delivered, yet the short buffer is what gets reported: the
  // size is checked before the end of the search.
  EXPECT_EQ(DosFindNext(handle, &entry, sizeof entry - 1, &count), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosFindNext(handle, &entry, sizeof entry, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindNext(handle, &entry, sizeof entry, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindClose(HDIR_CREATE), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFindNext(12345, &entry, sizeof entry, &count), ERROR_INVALID_HANDLE);
}

TEST_F(SearchTest, AtTheOpenFileLimitNoSearchHandleIsGiven) {
  // The lowered limit holds for a whole process, so it is set in a child and the other tests keep
  // theirs.
  ExpectInChild([] {
    std::vector<HDIR> handles;
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit changes. The loop below tries up to 100 searches, more than 64
    // descriptors can serve if each open search holds one.
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    FILEFINDBUF3 entry{};
    APIRET code = NO_ERROR;
    HDIR handle = HDIR_CREATE;
    while (handles.size() < 100) {
      // A successful call stores its handle here, so it is reset before each try; otherwise the
      // next call would name an existing search.
      handle = HDIR_CREATE;
      ULONG count = 1;
      code = DosFindFirst("*.*", &handle, 0x1010, &entry, sizeof entry, &count, FIL_STANDARD);
      if (code != NO_ERROR) {
        break;
      }
      handles.push_back(handle);
    }
    EXPECT_EQ(code, ERROR_NO_MORE_SEARCH_HANDLES);
    EXPECT_EQ(handle, HDIR_CREATE);
    EXPECT_GT(handles.size(), 10U);
    // Closing one search must make room for exactly the kind of call that has just failed.
    ASSERT_EQ(DosFindClose(handles.back()), NO_ERROR);
    handle = HDIR_CREATE;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst("*.*", &handle, 0x1010, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  });
}

}  // namespace
