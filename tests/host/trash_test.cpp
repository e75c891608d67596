// The undelete store's faults that the end-to-end tests cannot reach: a
// rename that fails, an info file that cannot be written, a name swapped just
// before the rename, a walk through the trash itself. Each test runs in a
// child, since the host keeps the trash it found for the rest of the process;
// the home trash is /case/data/Trash.
//
// Built into its own executable, linked with --wrap on renameat2, so that a
// test may fail the next rename of the entry "file" out of its directory, the
// one that follows its info file's, or act just before it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "host_test.h"
#include "scratch_jail.h"
#include "tree/empty_directory.h"

// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" int __real_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Runs once, just before the next rename of "file".
std::function<void()> beforeNextRename;
// The next rename of "file" fails with this errno value, when it is not 0.
int failNextRename = 0;

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" int __wrap_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
  if (std::string_view(from) != "file") {
    return __real_renameat2(fromDirectory, from, toDirectory, to, flags);
  }
  if (beforeNextRename) {
    std::exchange(beforeNextRename, nullptr)();
  }
  if (failNextRename != 0) {
    errno = std::exchange(failNextRename, 0);
    return -1;
  }
  return __real_renameat2(fromDirectory, from, toDirectory, to, flags);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

constexpr const char* kTrash = "/case/data/Trash";

class TrashTest : public HostTest {
 protected:
  // Runs `body` in a child with the store on, then takes away what it made.
  static void WithTheStore(const std::function<void()>& body) {
    ExpectInChild([&body] {
      ASSERT_EQ(setenv("DELDIR", "1", 1), 0);
      ASSERT_EQ(setenv("XDG_DATA_HOME", "/case/data", 1), 0);
      body();
    });
    for (const char* name : {"file", "aside", "data", "tree"}) {
      RemoveTreeAt(AT_FDCWD, name);
    }
  }

  // The names in a directory of the trash; none where it is missing.
  static std::set<std::string> Names(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* listing = opendir((std::string(kTrash) + "/" + directory).c_str())) {
      while (const dirent* entry = readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
          names.insert(entry->d_name);
        }
      }
      closedir(listing);
    }
    return names;
  }

  static std::string Content(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }
};

TEST_F(TrashTest, AStoredFileKeepsItsAttributesAndOneThatCannotBeStoredLeavesNothingInTheTrash) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"stored", [] {}},
      {"the rename fails", [] { failNextRename = EIO; }},
      {"the info file cannot be written",
       [] {
         // Past this limit a write would raise SIGXFSZ, which would end the process.
         const rlimit limit{8, 8};
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const bool stored = std::string(item.name) == "stored";
    WithTheStore([&item, stored] {
      MakeFile("file", 0444, "content");
      StoreDosAttrib("file", "0x20");
      ASSERT_EQ(ClearAttributes("file"), 0);
      item.fault();
      const std::string kept = stored ? std::string(kTrash) + "/files/file" : "file";
      EXPECT_EQ(DosDelete("file") == NO_ERROR, stored);
      EXPECT_EQ(Exists("file"), !stored);
      EXPECT_EQ(Content(kept), "content");
      // Stored, it keeps what it had; one that stays has its attributes cleared, as the walk asked.
      EXPECT_EQ(Metadata(kept).st_mode & 0777, stored ? 0444U : 0644U);
      EXPECT_EQ(StoredDosAttrib(kept), stored ? std::optional<std::string>("0x20") : std::nullopt);
      EXPECT_EQ(Names("files"), stored ? std::set<std::string>{"file"} : std::set<std::string>{});
      EXPECT_EQ(Names("info"), stored ? std::set<std::string>{"file.trashinfo"} : std::set<std::string>{});
    });
  }
}

TEST_F(TrashTest, ALongNameIsCutBeforeACharacterItWouldSplitAndNeverToNothing) {
  // The info file's name must fit, so a stored name has at most 245 bytes: byte 246 is the first one cut off.
  const auto run = [](char letter, std::size_t count) { return std::string(count, letter); };
  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {run('a', 244) + "\xC3\xBCy", run('a', 244)},               // U+00FC across the cut
      {run('b', 243) + "\xF0\x9F\x98\x80", run('b', 243)},        // U+1F600 across the cut
      {run('c', 244) + "\xC3yy", run('c', 244) + "\xC3"},         // a lead byte that nothing continues
      {run('\x80', 250), run('\x80', 245)},                       // continuation bytes only
      {run('d', 243) + "\x80\xC3\xBCy", run('d', 243) + "\x80"},  // a stray byte, then a character cut
  };
  WithTheStore([&cases] {
    MakeDirectory("tree");
    for (const Case& item : cases) {
      MakeFile("tree/" + item.name, 0644, item.name);
    }
    ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
    EXPECT_EQ(EmptyCurrentDirectory(), 1);
    ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
    std::set<std::string> stored;
    std::set<std::string> infos;
    for (const Case& item : cases) {
      EXPECT_EQ(Content(std::string(kTrash) + "/files/" + item.stored), item.name);
      stored.insert(item.stored);
      infos.insert(item.stored + ".trashinfo");
    }
    EXPECT_EQ(Names("files"), stored);
    EXPECT_EQ(Names("info"), infos);
  });
}

TEST_F(TrashTest, AnEntrySwappedInJustBeforeTheRenameGoesBack) {
  struct Case {
    const char* name;
    std::function<void()> swapIn;
  };
  const Case cases[] = {
      {"a directory",
       [] {
         MakeDirectory("file");
         MakeFile("file/inside", 0644, "inside");
       }},
      {"another file", [] { MakeFile("file", 0644, "another"); }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    WithTheStore([&item] {
      MakeFile("file", 0644, "looked at");
      ASSERT_EQ(ClearAttributes("file"), 0);
      beforeNextRename = [&item] {
        ASSERT_EQ(std::rename("file", "aside"), 0);
        item.swapIn();
      };
      EXPECT_NE(DosDelete("file"), NO_ERROR);
      EXPECT_EQ(Content("aside"), "looked at");
      if (std::string(item.name) == "a directory") {
        EXPECT_EQ(Content("file/inside"), "inside");
      } else {
        EXPECT_EQ(Content("file"), "another");
      }
      EXPECT_EQ(Names("files"), std::set<std::string>{});
      EXPECT_EQ(Names("info"), std::set<std::string>{});
    });
  }
}

TEST_F(TrashTest, NothingInATrashIsEnteredStoredOrRemoved) {
  const std::string topTrash = "/.Trash-" + std::to_string(geteuid());  // the jail's root is a top directory
  WithTheStore([&topTrash] {
    ASSERT_EQ(setenv("XDG_DATA_HOME", "/case/tree/data", 1), 0);
    MakeDirectory("tree");
    MakeFile("tree/file", 0644, "file");
    MakeDirectory("tree/data");
    const std::string trash = "tree/data/Trash";
    for (const std::string& directory : {trash, trash + "/files", trash + "/info", topTrash, topTrash + "/files"}) {
      MakeDirectory(directory, 0700);
    }
    MakeFile(trash + "/files/old", 0644, "old");
    MakeDirectory(trash + "/files/stored");
    MakeFile(trash + "/files/stored/inner", 0644, "inner");
    MakeDirectory(trash + "/files/empty");
    MakeDirectory(topTrash + "/files/stored");
    for (const char* name : {"old", "stored", "empty"}) {
      MakeFile(trash + "/info/" + name + ".trashinfo", 0600,
               std::string("[Trash Info]\nPath=/") + name + "\nDeletionDate=2020-01-02T03:04:05\n");
    }
    const std::string inTrash[] = {"C:/case/tree/data/Trash", "C:/case/tree/data/Trash/files",
                                   "C:/case/tree/data/Trash/files/stored", "C:" + topTrash + "/files/stored"};
    for (const std::string& path : inTrash) {
      EXPECT_EQ(DosSetCurrentDir(path.c_str()), ERROR_ACCESS_DENIED) << path;
    }
    ASSERT_EQ(DosSetCurrentDir("C:\\case\\tree"), NO_ERROR);
    alarm(30);                              // storing what a trash holds would move it in circles for ever
    EXPECT_EQ(EmptyCurrentDirectory(), 0);  // data stays, with the trash
    alarm(0);
    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
    EXPECT_FALSE(Exists("tree/file"));
    EXPECT_EQ(Content(trash + "/files/file"), "file");
    EXPECT_EQ(Content(trash + "/files/old"), "old");
    EXPECT_EQ(Content(trash + "/files/stored/inner"), "inner");
    EXPECT_TRUE(Exists(trash + "/files/empty"));
    for (const char* name : {"old", "stored", "empty", "file"}) {
      EXPECT_TRUE(Exists(trash + "/info/" + name + ".trashinfo")) << name;
    }
    // Without the store a trash is a directory like any other.
    ASSERT_EQ(unsetenv("DELDIR"), 0);
    EXPECT_EQ(DosSetCurrentDir(inTrash[2].c_str()), NO_ERROR);
    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
  });
  RemoveTreeAt(AT_FDCWD, topTrash.c_str());
}

}  // namespace
