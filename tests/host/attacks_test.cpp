// Attacks on the walk over real trees, in-process: a name swapped for a link,
// removed, or its directory moved away, right after a search step delivered
// it and before the walk acts on it. /case/outside must never change.
//
// Built into its own executable, linked with --wrap on the two search calls,
// so that the walk's own search steps run the test's hook before it goes on,
// on unlinkat, so that a hook may run just before a directory's removal, and
// on fstatat and openat, so that a hook may run at the last look at a name
// before an attribute change.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_test.h"
#include "scratch_jail.h"
#include "tree/empty_directory.h"

// The mangled names of DosFindFirst and DosFindNext (ULONG and HDIR are unsigned int).
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
APIRET __real__Z12DosFindFirstPKcPjjPvjS1_j(const char* fileSpec, HDIR* dir, ULONG attribute, void* findBuffer,
                                            ULONG findBufferLength, ULONG* searchCount, ULONG infoLevel);
APIRET __real__Z11DosFindNextjPvjPj(HDIR dir, void* findBuffer, ULONG findBufferLength, ULONG* searchCount);
int __real_unlinkat(int directory, const char* name, int flags);
int __real_fstatat(int directory, const char* name, struct stat* metadata, int flags);
int __real_openat(int directory, const char* name, int flags, ...);
}

namespace {

// Runs once, after the search step that delivers this name; an empty name
// stands for the first file that a search of /case/tree delivers.
struct Interposed {
  std::string name;
  std::function<void(const std::string& delivered)> action;
};

Interposed interposed;

// Runs once, just before the next removal of a directory, or the next deletion of a file.
std::function<void()> beforeDirectoryRemoval;
std::function<void()> beforeFileDeletion;
// The next deletion of a file fails with this errno value, when it is not 0.
int failNextFileDeletion = 0;

// Runs once, at the first look at the name, by fstatat or by opening it,
// after an O_PATH open of it: before the look or just after it.
struct AtLastLook {
  std::string name;
  bool before = false;
  std::function<void()> action;
  bool opened = false;  // the O_PATH open came
};

AtLastLook atLastLook;

template <typename Look>
int LookingAt(const char* name, Look look) {
  if (!atLastLook.action || !atLastLook.opened || atLastLook.name != name) {
    return look();
  }
  auto action = std::exchange(atLastLook.action, nullptr);
  if (atLastLook.before) {
    action();
    return look();
  }
  const int result = look();
  const int error = errno;
  action();
  errno = error;
  return result;
}

void AfterStep(APIRET code, const void* findBuffer) {
  const auto& entry = *static_cast<const FILEFINDBUF3*>(findBuffer);
  char current[64];
  const bool inTree = getcwd(current, sizeof current) != nullptr && std::string(current) == "/case/tree";
  const bool chosen =
      interposed.name.empty() ? inTree && (entry.attrFile & FILE_DIRECTORY) == 0 : interposed.name == entry.achName;
  if (code == NO_ERROR && interposed.action && chosen) {
    auto action = std::exchange(interposed.action, nullptr);
    action(entry.achName);
  }
}

}  // namespace

extern "C" {
APIRET __wrap__Z12DosFindFirstPKcPjjPvjS1_j(const char* fileSpec, HDIR* dir, ULONG attribute, void* findBuffer,
                                            ULONG findBufferLength, ULONG* searchCount, ULONG infoLevel) {
  const APIRET code = __real__Z12DosFindFirstPKcPjjPvjS1_j(fileSpec, dir, attribute, findBuffer, findBufferLength,
                                                           searchCount, infoLevel);
  AfterStep(code, findBuffer);
  return code;
}

APIRET __wrap__Z11DosFindNextjPvjPj(HDIR dir, void* findBuffer, ULONG findBufferLength, ULONG* searchCount) {
  const APIRET code = __real__Z11DosFindNextjPvjPj(dir, findBuffer, findBufferLength, searchCount);
  AfterStep(code, findBuffer);
  return code;
}

int __wrap_unlinkat(int directory, const char* name, int flags) {
  if ((flags & AT_REMOVEDIR) != 0 && beforeDirectoryRemoval) {
    std::exchange(beforeDirectoryRemoval, nullptr)();
  }
  if ((flags & AT_REMOVEDIR) == 0 && beforeFileDeletion) {
    std::exchange(beforeFileDeletion, nullptr)();
  }
  if ((flags & AT_REMOVEDIR) == 0 && failNextFileDeletion != 0) {
    errno = std::exchange(failNextFileDeletion, 0);
    return -1;
  }
  return __real_unlinkat(directory, name, flags);
}

int __wrap_fstatat(int directory, const char* name, struct stat* metadata, int flags) {
  return LookingAt(name, [&] { return __real_fstatat(directory, name, metadata, flags); });
}

int __wrap_openat(int directory, const char* name, int flags, ...) {
  int mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, int);
    va_end(arguments);
  }
  if ((flags & O_PATH) != 0 && atLastLook.action && atLastLook.name == name) {
    atLastLook.opened = true;
    return __real_openat(directory, name, flags, mode);
  }
  return LookingAt(name, [&] { return __real_openat(directory, name, flags, mode); });
}
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Everything about each entry at and below `path`, links not followed.
void Record(const std::string& path, const std::string& relative, std::map<std::string, std::string>& entries) {
  struct stat metadata {};
  if (lstat(path.c_str(), &metadata) != 0) {
    entries[relative] = "missing";
    return;
  }
  std::ostringstream text;
  text << metadata.st_ino << ' ' << std::oct << metadata.st_mode << std::dec << ' ' << metadata.st_nlink << ' '
       << metadata.st_size << ' ' << metadata.st_mtim.tv_sec << '.' << metadata.st_mtim.tv_nsec << ' '
       << metadata.st_ctim.tv_sec << '.' << metadata.st_ctim.tv_nsec;
  char names[1024];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::string(names + at).size()) + 1) {
    char value[256];
    const ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
    text << " xattr " << names + at << '=' << std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
  }
  if (S_ISLNK(metadata.st_mode)) {
    char target[256];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    text << " -> " << std::string(target, size > 0 ? static_cast<std::size_t>(size) : 0);
  } else if (S_ISREG(metadata.st_mode)) {
    std::ifstream file(path, std::ios::binary);
    text << " content " << std::string(std::istreambuf_iterator<char>(file), {});
  }
  entries[relative] = text.str();
  if (S_ISDIR(metadata.st_mode)) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(path.c_str())) {
      while (const dirent* found = readdir(listing)) {
        if (std::string(found->d_name) != "." && std::string(found->d_name) != "..") {
          names.emplace_back(found->d_name);
        }
      }
      closedir(listing);
    }
    for (const std::string& name : names) {
      Record(path + "/" + name, relative + "/" + name, entries);
    }
  }
}

std::map<std::string, std::string> Snapshot(const std::string& path) {
  std::map<std::string, std::string> entries;
  Record(path, ".", entries);
  return entries;
}

class AttacksTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    MakeDirectory("outside");
    MakeDirectory("outside/directory");
    MakeFile("outside/directory/precious", 0644, "precious");
    MakeFile("outside/read-only", 0444, "read-only");
    MakeFile("outside/hidden", 0644, "hidden");
    StoreDosAttrib("outside/hidden", "0x6");
    MakeDirectory("outside/locked");
    MakeFile("outside/locked/inner", 0644, "inner");
    ASSERT_EQ(chmod("outside/locked", 0555), 0);
    MakeDirectory("stash");
    outside_ = Snapshot("/case/outside");
  }

  void TearDown() override {
    interposed = {};
    atLastLook = {};
    beforeFileDeletion = nullptr;
    HostTest::TearDown();
  }

  void ExpectOutsideUnchanged() { EXPECT_EQ(Snapshot("/case/outside"), outside_) << "the outside area changed"; }

  // Empties /case/tree with `action` run after the step that delivers `name`.
  static int EmptyTreeInterposed(const std::string& name, std::function<void(const std::string&)> action) {
    interposed = {name, std::move(action)};
    EXPECT_EQ(DosSetCurrentDir("C:\\case\\tree"), NO_ERROR);
    const int result = EmptyCurrentDirectory();
    EXPECT_FALSE(interposed.action) << "no search step delivered " << name;
    interposed = {};
    return result;
  }

  static void SwapForLink(const std::string& path, const std::string& target) {
    ASSERT_EQ(std::rename(path.c_str(), ("/case/stash/" + path.substr(path.rfind('/') + 1)).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  }

  std::map<std::string, std::string> outside_;
};

TEST_F(AttacksTest, ANameSwappedForALinkAfterASearchDeliveredItIsNeitherFollowedNorChangedThrough) {
  struct Case {
    const char* name;
    ULONG attributes;
    const char* target;
  };
  for (const Case& item :
       {Case{"sub", 0x1010, "/case/outside/directory"}, Case{"sub", 0x1010, "../outside/locked"},
        Case{"file", 0x0027, "/case/outside/read-only"}, Case{"file", 0x0027, "/case/outside/hidden"}}) {
    SCOPED_TRACE(std::string(item.name) + " -> " + item.target);
    MakeDirectory("tree");
    MakeDirectory("tree/sub");
    MakeFile("tree/sub/inner");
    MakeFile("tree/file", 0444);
    StoreDosAttrib("tree/file", "0x6");
    MakeFile("tree/other");
    ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 entry{};
    ULONG count = 1;
    APIRET code = DosFindFirst("*.*", &handle, item.attributes, &entry, sizeof entry, &count, FIL_STANDARD);
    while (code == NO_ERROR && std::string(entry.achName) != item.name) {
      code = DosFindNext(handle, &entry, sizeof entry, &count);
    }
    ASSERT_EQ(code, NO_ERROR) << "the search never delivered " << item.name;
    SwapForLink(std::string("/case/tree/") + item.name, item.target);

    EXPECT_EQ(DosSetCurrentDir(item.name), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CurrentDirectoryText(), "case\\tree");
    EXPECT_NE(DosDeleteDir(item.name), NO_ERROR);
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(item.name, FIL_STANDARD, &status, sizeof status), NO_ERROR);
    // A file's query may be answered from the step's recent look at it.
    const ULONG delivered = std::string(item.name) == "file" ? entry.attrFile : 0U;
    EXPECT_TRUE(status.attrFile == 0U || status.attrFile == delivered)
        << "the link's own attributes, or the step's, not its target's: " << status.attrFile;
    status.attrFile = 0;
    DosSetPathInfo(item.name, FIL_STANDARD, &status, sizeof status, 0);
    EXPECT_EQ(DosDelete(item.name), NO_ERROR);
    EXPECT_FALSE(Exists(std::string("/case/tree/") + item.name));
    while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    }
    DosFindClose(handle);
    ExpectOutsideUnchanged();

    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
    RemoveTreeAt(AT_FDCWD, "tree");
    RemoveTreeAt(AT_FDCWD, "stash");
    MakeDirectory("stash");
  }
}

TEST_F(AttacksTest, TheWalkActsOnlyOnWhatIsThereWhenANameChangesAfterItsSearchStep) {
  struct Case {
    const char* label;
    const char* delivered;
    std::function<void(const std::string&)> action;
    int result;
  };
  const std::vector<Case> cases = {
      {"a directory swapped for a link to an outside directory", "sub",
       [](const std::string&) { SwapForLink("/case/tree/sub", "/case/outside/directory"); }, 0},
      {"a directory swapped for a relative link to outside", "sub",
       [](const std::string&) { SwapForLink("/case/tree/sub", "../outside"); }, 0},
      {"a directory swapped for a link to an ancestor", "sub",
       [](const std::string&) { SwapForLink("/case/tree/sub", "/case"); }, 0},
      {"a deeper directory swapped for a link", "deeper",
       [](const std::string&) { SwapForLink("/case/tree/sub/deeper", "/case/outside/locked"); }, 0},
      {"a read-only hidden file swapped for a link to a read-only file", "attributed",
       [](const std::string&) { SwapForLink("/case/tree/attributed", "/case/outside/read-only"); }, 1},
      {"a plain file swapped for a link to a hidden file", "plain",
       [](const std::string&) { SwapForLink("/case/tree/plain", "/case/outside/hidden"); }, 1},
      {"a directory that vanishes before it is entered", "sub",
       [](const std::string&) { RemoveTreeAt(AT_FDCWD, "/case/tree/sub"); }, 0},
      {"the first file of the pass vanishes before it is deleted or its attributes cleared", "",
       [](const std::string& delivered) { ASSERT_EQ(unlink(("/case/tree/" + delivered).c_str()), 0); }, 0},
      {"a file that vanishes before its attributes are cleared", "attributed",
       [](const std::string&) { ASSERT_EQ(unlink("/case/tree/attributed"), 0); }, 0},
      // Read by the search already, but gone before their own step: passed over.
      {"files that vanish before their search step", "",
       [](const std::string& delivered) {
         for (const char* name : {"attributed", "plain", "other"}) {
           if (delivered != name) {
             ASSERT_EQ(unlink((std::string("/case/tree/") + name).c_str()), 0);
           }
         }
       },
       1},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    MakeDirectory("tree");
    MakeDirectory("tree/sub");
    MakeDirectory("tree/sub/deeper");
    MakeFile("tree/sub/deeper/inner");
    MakeFile("tree/sub/inner");
    MakeFile("tree/attributed", 0444);
    StoreDosAttrib("tree/attributed", "0x6");
    MakeFile("tree/plain");
    MakeFile("tree/other");

    EXPECT_EQ(EmptyTreeInterposed(item.delivered, item.action), item.result);
    ExpectOutsideUnchanged();
    EXPECT_EQ(CurrentDirectoryText(), "case\\tree");
    EXPECT_EQ(Found("*", 0x0037), (std::vector<std::string>{".", ".."}));

    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
    RemoveTreeAt(AT_FDCWD, "tree");
    RemoveTreeAt(AT_FDCWD, "stash");
    MakeDirectory("stash");
  }
}

// A file's path information is answered from its step's look, which may be a few milliseconds old:
// what another process does to the file in between must leave every other entry as it is.
TEST_F(AttacksTest, WhatBecomesOfAFileAfterItsStepIsMetByTheServicesThatActOnIt) {
  struct Case {
    const char* label;
    std::function<void()> action;
    int result;
    std::vector<std::string> left;  // in the tree afterwards, "." and ".." aside
  };
  const std::vector<Case> cases = {
      {"swapped for a hidden directory that holds a file",
       [] {
         ASSERT_EQ(std::rename("/case/tree/attributed", "/case/stash/attributed"), 0);
         MakeDirectory("/case/tree/attributed");
         MakeFile("/case/tree/attributed/inner", 0644, "inner");
         StoreDosAttrib("/case/tree/attributed", "0x2");
       },
       0,
       {"attributed"}},
      {"given a second name elsewhere",
       [] { ASSERT_EQ(link("/case/tree/attributed", "/case/stash/attributed"), 0); },
       1,
       {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    MakeDirectory("tree");
    MakeFile("tree/attributed", 0444, "attributed");
    StoreDosAttrib("tree/attributed", "0x6");
    MakeFile("tree/plain");
    std::map<std::string, std::string> after;

    EXPECT_EQ(EmptyTreeInterposed("attributed",
                                  [&](const std::string&) {
                                    item.action();
                                    after = Snapshot("/case/tree/attributed");
                                  }),
              item.result);
    EXPECT_EQ(Metadata("/case/stash/attributed").st_mode & 07777, 0444U) << "the other name lost read-only";
    EXPECT_EQ(StoredDosAttrib("/case/stash/attributed"), "0x6");
    std::vector<std::string> left = {".", ".."};
    left.insert(left.end(), item.left.begin(), item.left.end());
    EXPECT_EQ(Found("*", 0x0037), left);
    if (!item.left.empty()) {
      EXPECT_EQ(Snapshot("/case/tree/attributed"), after) << "the directory swapped in changed";
    }
    ExpectOutsideUnchanged();

    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
    RemoveTreeAt(AT_FDCWD, "tree");
    RemoveTreeAt(AT_FDCWD, "stash");
    MakeDirectory("stash");
  }
}

// After the step that delivered the visible directory, another process renames it away and gives
// its name to a hidden sibling, which the search passed over: the walk must not enter that one.
TEST_F(AttacksTest, ADirectorySwappedInAfterItsSearchStepIsNotEntered) {
  MakeDirectory("tree");
  MakeDirectory("tree/sub");
  MakeFile("tree/sub/inner");
  MakeDirectory("tree/veiled");
  MakeFile("tree/veiled/kept", 0644, "kept");
  StoreDosAttrib("tree/veiled", "0x2");
  MakeFile("tree/file");
  std::map<std::string, std::string> swappedIn;

  EXPECT_EQ(EmptyTreeInterposed("sub",
                                [&swappedIn](const std::string&) {
                                  ASSERT_EQ(std::rename("/case/tree/sub", "/case/stash/sub"), 0);
                                  ASSERT_EQ(std::rename("/case/tree/veiled", "/case/tree/sub"), 0);
                                  swappedIn = Snapshot("/case/tree/sub");
                                }),
            0);

  EXPECT_EQ(Snapshot("/case/tree/sub"), swappedIn) << "the hidden directory was entered";
  EXPECT_TRUE(Exists("/case/stash/sub/inner"));
  EXPECT_FALSE(Exists("/case/tree/file")) << "the walk stopped";
  EXPECT_EQ(CurrentDirectoryText(), "case\\tree");
}

// Between the look at the file and the change of its attributes, its name is swapped for a hard
// link to an outside file. The change is made on the file looked at or on none; the next service
// makes it, or the deletion of the name makes it moot.
TEST_F(AttacksTest, AnAttributeChangeNeverLandsOnANameSwappedIn) {
  for (const char* outside : {"/case/outside/read-only", "/case/outside/hidden"}) {
    for (const bool deleted : {false, true}) {
      SCOPED_TRACE(std::string(outside) + (deleted ? ", then deleted" : ", then another service"));
      const mode_t mode = Metadata(outside).st_mode;
      const std::optional<std::string> stored = StoredDosAttrib(outside);
      MakeDirectory("tree");
      MakeFile("tree/file", 0444);
      StoreDosAttrib("tree/file", "0x27");
      ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
      FILESTATUS3 status{};
      ASSERT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status), NO_ERROR);
      ASSERT_EQ(status.attrFile, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
      ASSERT_EQ(std::rename("/case/tree/file", "/case/stash/file"), 0);
      ASSERT_EQ(link(outside, "/case/tree/file"), 0);
      status.attrFile = 0;

      DosSetPathInfo("file", FIL_STANDARD, &status, sizeof status, 0);
      if (deleted) {
        EXPECT_EQ(DosDelete("file"), NO_ERROR);
      } else {
        EXPECT_EQ(CurrentDirectoryText(), "case\\tree");
        ASSERT_EQ(unlink("/case/tree/file"), 0);
      }

      // Linking changed the outside file's change time; nothing else of it may change.
      EXPECT_EQ(Metadata(outside).st_mode, mode);
      EXPECT_EQ(StoredDosAttrib(outside), stored);
      EXPECT_FALSE(Exists("/case/tree/file"));
      ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
      RemoveTreeAt(AT_FDCWD, "tree");
      RemoveTreeAt(AT_FDCWD, "stash");
      MakeDirectory("stash");
    }
  }
}

// Without /proc an attribute change cannot go through the O_PATH descriptor. Its name is swapped
// for a hard link to an outside file at the last look at it before the change: just before it, or
// just after it, where a change by name would land on the outside file.
TEST_F(AttacksTest, WithoutProcAnAttributeChangeLandsOnTheFileOpenedOrOnNone) {
  if (access("/proc/self/fd", X_OK) == 0) {
    GTEST_SKIP() << "/proc is mounted in the jail";
  }
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "swapped before the last look" : "swapped after the last look");
    MakeDirectory("tree");
    MakeFile("tree/file");
    StoreDosAttrib("tree/file", "0x2");
    atLastLook = {"file", before, [] {
                    ASSERT_EQ(std::rename("/case/tree/file", "/case/stash/file"), 0);
                    ASSERT_EQ(link("/case/outside/hidden", "/case/tree/file"), 0);
                  }};
    FILESTATUS3 status{};

    const APIRET code = DosSetPathInfo("tree\\file", FIL_STANDARD, &status, sizeof status, 0);

    EXPECT_FALSE(atLastLook.action) << "the name was not looked at after it was opened";
    EXPECT_EQ(StoredDosAttrib("/case/outside/hidden"), "0x6");
    // Swapped before, the file opened is not the one looked at, and nothing changes.
    EXPECT_EQ(code == NO_ERROR, !before);
    EXPECT_EQ(StoredDosAttrib("stash/file"), before ? std::optional<std::string>("0x2") : std::nullopt);
    ASSERT_EQ(unlink("tree/file"), 0);
    RemoveTreeAt(AT_FDCWD, "tree");
    RemoveTreeAt(AT_FDCWD, "stash");
    MakeDirectory("stash");
  }
}

// A file whose deletion fails ends with the attributes that clearing them gave it, and only then
// are they changed: the clear waits for the deletion, which makes it moot when it goes through.
TEST_F(AttacksTest, AFileWhoseDeletionFailsHasItsAttributesCleared) {
  MakeDirectory("tree");
  MakeFile("tree/file", 0444);
  StoreDosAttrib("tree/file", "0x27");
  ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
  ASSERT_EQ(ClearAttributes("file"), 0);
  failNextFileDeletion = EBUSY;

  EXPECT_EQ(DosDelete("file"), ERROR_SHARING_VIOLATION);

  EXPECT_EQ(Metadata("file").st_mode & 0777, 0644U);
  EXPECT_EQ(StoredDosAttrib("file"), std::nullopt);
  EXPECT_EQ(DosDelete("file"), NO_ERROR);
}

// The directory comes to refuse deletions after the file's attributes were cleared, and before its
// deletion: made read-only by its owner, or immutable. The file keeps its attributes.
TEST_F(AttacksTest, AFileThatCannotBeDeletedOnceItsDirectoryRefusesKeepsItsAttributes) {
  constexpr uid_t kSomeoneElse = 65534;
  const struct {
    const char* label;
    bool immutable;  // else read-only, by an owner without the power to override it
  } kRefusals[] = {{"made read-only", false}, {"made immutable", true}};
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.label);
    MakeDirectory("tree");
    MakeFile("tree/file", 0444);
    StoreDosAttrib("tree/file", "0x27");
    ASSERT_EQ(chown("tree", kSomeoneElse, kSomeoneElse), 0);
    ASSERT_EQ(chown("tree/file", kSomeoneElse, kSomeoneElse), 0);
    ExpectInChild([&refusal] {
      if (!refusal.immutable) {
        ASSERT_EQ(setresuid(kSomeoneElse, kSomeoneElse, kSomeoneElse), 0);
      }
      ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
      ASSERT_EQ(ClearAttributes("file"), 0);
      beforeFileDeletion = [&refusal] {
        if (refusal.immutable) {
          SetInodeFlag(".", FS_IMMUTABLE_FL, true);
        } else {
          ASSERT_EQ(chmod(".", 0555), 0);  // the current directory, "tree"
        }
      };

      EXPECT_EQ(DosDelete("file"), ERROR_ACCESS_DENIED);

      EXPECT_FALSE(beforeFileDeletion);
      EXPECT_EQ(Metadata("file").st_mode & 07777, 0444U);
      EXPECT_EQ(StoredDosAttrib("file"), "0x27");
    });
    SetInodeFlag("tree", FS_IMMUTABLE_FL, false);
    ASSERT_EQ(chmod("tree", 0755), 0);
    RemoveTreeAt(AT_FDCWD, "tree");
  }
}

// The name of the directory just left is given to another directory between the look at it and
// its removal: the new one goes, which cannot be helped, but the one left is still there, and that
// is no success.
TEST_F(AttacksTest, ADirectoryRenamedJustBeforeItsRemovalIsNotReportedRemoved) {
  MakeDirectory("tree");
  MakeDirectory("tree/sub");
  ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir("sub"), NO_ERROR);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  beforeDirectoryRemoval = [] {
    ASSERT_EQ(std::rename("/case/tree/sub", "/case/tree/sub2"), 0);
    MakeDirectory("/case/tree/sub");
  };

  EXPECT_EQ(DosDeleteDir("sub"), ERROR_PATH_NOT_FOUND);

  EXPECT_FALSE(beforeDirectoryRemoval);
  EXPECT_TRUE(Exists("/case/tree/sub2"));
}

TEST_F(AttacksTest, ADirectoryMovedOutOfTheTreeWhileTheWalkIsInsideItStopsEveryLevelAbove) {
  MakeDirectory("tree");
  MakeDirectory("tree/a");
  MakeDirectory("tree/a/b");
  MakeFile("tree/a/b/file");
  MakeFile("tree/a/file");
  MakeFile("tree/file", 0644, "stays");
  MakeDirectory("elsewhere");
  MakeFile("elsewhere/file", 0644, "not in the tree");
  MakeDirectory("elsewhere/b");
  auto elsewhere = Snapshot("/case/elsewhere");

  // Delivered inside a: the walk is in a when a leaves the tree. It finishes a
  // where a now is; the step back to the tree then fails.
  EXPECT_EQ(EmptyTreeInterposed(
                "b", [](const std::string&) { ASSERT_EQ(std::rename("/case/tree/a", "/case/elsewhere/a"), 0); }),
            0);
  ExpectOutsideUnchanged();
  EXPECT_TRUE(Exists("/case/tree/file")) << "the level above went on";
  EXPECT_EQ(CurrentDirectoryText(), "case\\elsewhere\\a");
  auto after = Snapshot("/case/elsewhere");
  EXPECT_EQ(after.erase("./a"), 1U) << "a was removed from its new parent";
  after.erase(".");
  elsewhere.erase(".");
  EXPECT_EQ(after, elsewhere) << "a's new parent changed";

  // Until an absolute position is set, nothing relative resolves: not "..", nor a name there.
  MakeFile("/case/elsewhere/a/new");
  EXPECT_NE(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_NE(DosDelete("new"), NO_ERROR);
  EXPECT_TRUE(Exists("/case/elsewhere/a/new"));
  ASSERT_EQ(DosSetCurrentDir("C:\\case\\tree"), NO_ERROR);
  EXPECT_EQ(DosDelete("file"), NO_ERROR);
}

}  // namespace
