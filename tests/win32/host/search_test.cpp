// Directory searches: which entries an attribute word admits, names in WTF-8,
// names that cannot be delivered, and a search that reads its directory once.
#include <string>
#include <vector>

#include "host_test.h"
#include "tree/empty_directory.h"

namespace {

using SearchTest = HostTest;

// The low byte says which attributes an entry may have, the high byte which it must have. 0x1010
// demands a directory and allows nothing more, so the hidden and system directories drop out;
// 0x1016 allows those too and gives five entries with the two dot names.
TEST_F(SearchTest, TheAttributeWordAdmitsByMayHaveAndMustHaveBits) {
  MakeFile("plain");
  MakeFile("readonly", FILE_ATTRIBUTE_READONLY);
  MakeFile("hidden", FILE_ATTRIBUTE_HIDDEN);
  MakeFile("system", FILE_ATTRIBUTE_SYSTEM);
  MakeFile("archived", FILE_ATTRIBUTE_ARCHIVE);
  MakeDirectory("dir");
  MakeDirectory("hiddendir", FILE_ATTRIBUTE_HIDDEN);
  MakeDirectory("systemdir", FILE_ATTRIBUTE_SYSTEM);

  EXPECT_EQ(Found("*.*", 0x1010), (std::vector<std::string>{".", "..", "dir"}));
  EXPECT_EQ(Found("*.*", 0x27), (std::vector<std::string>{"archived", "hidden", "plain", "readonly", "system"}));
  // Read-only and archived files come even when the word does not name them; hidden, system and
  // directory are what has to be allowed.
  EXPECT_EQ(Found("*.*", 0x00), (std::vector<std::string>{"archived", "plain", "readonly"}));
  EXPECT_EQ(Found("*.*", 0x1016).size(), 5U);
  for (const SearchStep& step : Search("*.*", 0x37)) {
    // The closing step has an error code and no entry. The dot names are passed over because
    // HostPath's prefix makes Windows take them literally.
    if (step.code == NO_ERROR && step.name[0] != '.') {
      const DWORD windows = Attributes(step.name);
      EXPECT_EQ(step.attributes, windows & 0x37) << step.name;
    }
  }
}

TEST_F(SearchTest, PatternsAndNamesMatchInTheFileSystemsLetterCaseRules) {
  MakeFile("a.txt");
  MakeFile("B.TXT");
  MakeFile("c.doc");
  MakeFile("noextension");
  // The lists are expected in byte order, where "B" comes before "a".
  EXPECT_EQ(Found("*.TXT", 0x27), (std::vector<std::string>{"B.TXT", "a.txt"}));
  EXPECT_EQ(Found("?.txt", 0x27), (std::vector<std::string>{"B.TXT", "a.txt"}));
  // The pattern *.* also takes the name without a dot.
  EXPECT_EQ(Found("*.*", 0x27).size(), 4U);
  EXPECT_EQ(Found("A.TXT", 0x27), std::vector<std::string>{"a.txt"});  // delivered as it is kept
  // A plain name that is not there ends like an exhausted search.
  EXPECT_EQ(Search("missing", 0x27).front().code, ERROR_NO_MORE_FILES);
}

TEST_F(SearchTest, NamesCrossInWtf8BothWays) {
  const std::string name = "\xC3\x9Cn\xC3\xAF-\xE5\x90\x8D\xE5\x89\x8D-\xF0\x9F\x98\x80";  // Ünï-名前-😀
  MakeFile(name);
  // The suffix gives the directory a name of its own beside the file; the search with 0x27 below
  // leaves it out.
  MakeDirectory(name + ".d");
  EXPECT_EQ(Found("*.*", 0x27), std::vector<std::string>{name});
  ASSERT_EQ(DosSetCurrentDir((name + ".d").c_str()), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case\\" + name + ".d");
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosDeleteDir((name + ".d").c_str()), NO_ERROR);
  EXPECT_EQ(DosDelete(name.c_str()), NO_ERROR);
  EXPECT_FALSE(Exists(name));
}

// Lone surrogates, which Windows allows in a name, are found, named and removed
// as they are, and never taken for the replacement character.
TEST_F(SearchTest, NamesWithLoneSurrogatesAreFoundEnteredAndRemoved) {
  // Built from wide characters, since this is the name Windows itself should hold, without the
  // conversion under test.
  const std::wstring directory = HostPath("") + L'L' + L'\xD800';
  if (CreateDirectoryW(directory.c_str(), nullptr) == 0) {
    GTEST_SKIP() << "the file system cannot hold the name (Wine refuses a name with a lone surrogate)";
  }
  const std::wstring subdirectory = directory + L"\\s" + L'\xDBFF';
  ASSERT_NE(CreateDirectoryW(subdirectory.c_str(), nullptr), 0) << GetLastError();
  // A separator stands between the high and low surrogates, so they stay in separate names and
  // never form a pair.
  for (const std::wstring& name : {directory + L"\\" + L'\xDC00' + L'f', subdirectory + L"\\f"}) {
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
  }
  MakeDirectory("L\xEF\xBF\xBD");  // L and U+FFFD: what a lossy conversion would make of the other
  MakeFile("L\xEF\xBF\xBD/file");
  // D800 spelled in WTF-8. In the same way DBFF becomes ED AF BF and DC00 becomes ED B0 80.
  const std::string spelled = "L\xED\xA0\x80";
  EXPECT_EQ(Found("*.*", 0x1010), (std::vector<std::string>{".", "..", spelled, "L\xEF\xBF\xBD"}));
  ASSERT_EQ(DosSetCurrentDir(spelled.c_str()), NO_ERROR);
  EXPECT_EQ(CurrentDirectoryText(), "voskel2-host\\case\\" + spelled);
  EXPECT_EQ(Found("*.*", 0x1010), (std::vector<std::string>{".", "..", "s\xED\xAF\xBF"}));
  EXPECT_EQ(Found("*.*", 0x27), std::vector<std::string>{"\xED\xB0\x80"
                                                         "f"});
  // Has to remove both the file and the subdirectory with its content, and to come back here: the
  // step up and the removal that follow depend on it.
  EXPECT_EQ(EmptyCurrentDirectory(), 1);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosDeleteDir(spelled.c_str()), NO_ERROR);
  // The lookalike directory and its file are untouched, so no deletion went through a lossy name.
  EXPECT_EQ(Found("*.*", 0x1010), (std::vector<std::string>{".", "..", "L\xEF\xBF\xBD"}));
  EXPECT_TRUE(Exists("L\xEF\xBF\xBD/file"));
}

// A run of names that achName cannot hold gives one failed step; the search goes on past it.
TEST_F(SearchTest, NamesThatCannotBeDeliveredFailOneStepPerRun) {
  // 400 and 402 bytes in WTF-8, beyond achName's 255.
  for (const std::wstring& name : {std::wstring(200, L'\u00E9'), std::wstring(201, L'\u00E9')}) {
    const HANDLE file = CreateFileW((HostPath("") + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      GTEST_SKIP() << "the file system cannot hold the name (Wine keeps names as UTF-8 of at most 255 bytes)";
    }
    CloseHandle(file);
  }
  MakeFile("a");
  const std::vector<SearchStep> steps = Search("*.*", 0x27);
  // The two long names are neighbours and share one failed step, between the entry that fits and
  // the end. The size is asserted because the steps are indexed next.
  ASSERT_EQ(steps.size(), 3U);
  EXPECT_EQ(steps[0].name, "a");
  EXPECT_EQ(steps[1].code, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(steps[2].code, ERROR_NO_MORE_FILES);
}

TEST_F(SearchTest, ASearchMeetsTheEntriesThatWereThereWhenItBeganAndNoOthers) {
  for (const char* name : {"one", "two", "three"}) {
    MakeFile(name);
  }
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  // One entry per call, so the search is still under way while the directory changes.
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("*.*", &handle, 0x27, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  std::vector<std::string> met{entry.achName};
  // Deleting the entry just met must not make the search skip or repeat another.
  EXPECT_EQ(DosDelete(entry.achName), NO_ERROR);
  for (int i = 0; i < 20; ++i) {
    MakeFile("new" + std::to_string(i));
  }
  MakeDirectory("elsewhere");
  ASSERT_EQ(DosSetCurrentDir("elsewhere"), NO_ERROR);  // the search stays with its directory
  // Any error ends the loop, so a search that broke off early shows up as names missing from
  // `met`.
  while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    met.emplace_back(entry.achName);
  }
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  // The order of delivery is not part of the test.
  std::sort(met.begin(), met.end());
  EXPECT_EQ(met, (std::vector<std::string>{"one", "three", "two"}));
  // A closed handle is no longer known, so closing it again is an error.
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
}

}  // namespace
