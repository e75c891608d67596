// The searches' helper thread: records of entries that change after the
// helper looked, in the searched directory or in one it looked into before the
// walk entered it, a search closed while the helper looks, and the walk with
// many searches open at the open-file limit, with and without the helper.
//
// Built into its own executable, linked with --wrap on pthread_create, on the
// attribute reads and on clock_gettime, so that a test can refuse the thread,
// hold the helper in the middle of a look, count the main thread's reads or
// stop the clock that dates the helper's records.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"
#include "scratch_jail.h"
#include "tree/empty_directory.h"

struct AttributeStore;

// NOLINTBEGIN(bugprone-reserved-identifier)
// The mangled name of ReadStoredAttributes (ULONG is unsigned int).
extern "C" {
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);
int __real_clock_gettime(clockid_t clock, timespec* time);
int __real__Z20ReadStoredAttributesRK14AttributeStoreiPKcRj(const AttributeStore& store, int directory,
                                                            const char* name, ULONG& stored);
ssize_t __real__Z10GetXattrAtiPKcS0_Pvm(int directory, const char* name, const char* attribute, void* value,
                                        std::size_t size);
}

namespace {

std::atomic<bool> refuseThreads{false};
std::atomic<int> threadsStarted{0};
std::atomic<int> helperLooks{0};
int ownAttributeReads = 0;  // by the main thread, by name

// While set, the coarse clock that dates the helper's records stands still, so
// that no record ages past its use however slowly a loaded machine runs.
std::atomic<bool> clockStandsStill{false};
timespec stillTime{};

// Holds the helper in its first look at a name beginning with `heldInitial`,
// until released.
struct Gate {
  char heldInitial = '\0';  // none
  bool entered = false;
  bool released = false;
  bool descriptorStayedOpen = false;
};

std::mutex gateMutex;
std::condition_variable gateChanged;
Gate gate;

constexpr auto kPatience = std::chrono::seconds(10);

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                                     void* argument) {
  if (refuseThreads) {
    return EAGAIN;
  }
  ++threadsStarted;
  return __real_pthread_create(thread, attributes, start, argument);
}

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* time) {
  if (clock == CLOCK_REALTIME_COARSE && clockStandsStill) {
    *time = stillTime;
    return 0;
  }
  return __real_clock_gettime(clock, time);
}

extern "C" int __wrap__Z20ReadStoredAttributesRK14AttributeStoreiPKcRj(const AttributeStore& store, int directory,
                                                                       const char* name, ULONG& stored) {
  ++helperLooks;
  std::unique_lock lock(gateMutex);
  if (name[0] == gate.heldInitial && !gate.entered) {
    struct stat before {};
    fstat(directory, &before);
    gate.entered = true;
    gateChanged.notify_all();
    gateChanged.wait_for(lock, kPatience, [] { return gate.released; });
    struct stat after {};
    gate.descriptorStayedOpen = fstat(directory, &after) == 0 && after.st_ino == before.st_ino;
  }
  lock.unlock();
  return __real__Z20ReadStoredAttributesRK14AttributeStoreiPKcRj(store, directory, name, stored);
}

extern "C" ssize_t __wrap__Z10GetXattrAtiPKcS0_Pvm(int directory, const char* name, const char* attribute, void* value,
                                                   std::size_t size) {
  ++ownAttributeReads;
  return __real__Z10GetXattrAtiPKcS0_Pvm(directory, name, attribute, value, size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

class ReadAheadTest : public HostTest {
 protected:
  void TearDown() override {
    refuseThreads = false;
    clockStandsStill = false;
    HostTest::TearDown();
  }

  static void MakeFiles(const std::string& directory, char initial, int count) {
    for (int i = 0; i < count; ++i) {
      MakeFile(directory + "/" + initial + std::to_string(i));
    }
  }

  static void MakeReadOnly(const std::string& name) {
    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status), NO_ERROR);
    status.attrFile = FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
  }

  // Opens a file search in the current directory and waits until the helper
  // has looked at `looks` entries after the first.
  static HDIR OpenAndWaitForTheHelper(int looks, FILEFINDBUF3& entry) {
    helperLooks = 0;
    HDIR handle = HDIR_CREATE;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (helperLooks < looks && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(helperLooks, looks) << "the helper did not look ahead";
    return handle;
  }

  // A chain of levels, each with enough subdirectories and files for both of
  // its passes to read ahead: at 64 descriptors the walk stops part way down.
  static void MakeWideChain(int depth) {
    std::string path = "tree";
    MakeDirectory(path);
    for (int level = 0; level < depth; ++level) {
      for (int i = 0; i < 20; ++i) {
        MakeDirectory(path + "/s" + std::to_string(i));
        MakeFile(path + "/f" + std::to_string(i));
      }
      path += "/s0";
    }
  }

  static constexpr int kSubdirectories = 20;
  static constexpr int kFilesEach = 40;

  // Makes "o" with kSubdirectories directories, "A" on, of kFilesEach files,
  // "f0" on, and enters it. Returns its directories as getdents lists them.
  static std::vector<std::string> MakeAndEnterOuter() {
    MakeDirectory("o");
    for (int i = 0; i < kSubdirectories; ++i) {
      const std::string directory = "o/" + std::string(1, static_cast<char>('A' + i));
      MakeDirectory(directory);
      MakeFiles(directory, 'f', kFilesEach);
    }
    std::vector<std::string> order;
    if (DIR* listing = opendir("o")) {
      while (const dirent* found = readdir(listing)) {
        if (found->d_name[0] != '.') {
          order.emplace_back(found->d_name);
        }
      }
      closedir(listing);
    }
    EXPECT_EQ(DosSetCurrentDir("o"), NO_ERROR);
    return order;
  }

  // Opens a search for the directories of the current directory and steps it
  // up to `first`.
  static HDIR OpenAndStepTo(const std::string& first) {
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 entry{};
    ULONG count = 1;
    APIRET code =
        DosFindFirst("*", &handle, MUST_HAVE_DIRECTORY | FILE_DIRECTORY, &entry, sizeof entry, &count, FIL_STANDARD);
    while (code == NO_ERROR && entry.achName != first) {
      code = DosFindNext(handle, &entry, sizeof entry, &count);
    }
    EXPECT_EQ(code, NO_ERROR);
    return handle;
  }

  // Waits until the helper has looked at every directory of "o" but perhaps
  // the first and at the files of the next two, which it looks into.
  static void WaitForTheLooksInto() {
    const int looks = kSubdirectories - 1 + 2 * kFilesEach;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (helperLooks < looks && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(helperLooks, looks) << "the helper did not look into the next directories";
  }

  // Makes "o", enters it and steps a search for its directories up to the
  // first one; then waits until the helper has looked into the next two.
  // Returns the search and the directory it delivers next.
  static HDIR OpenPastTheFirstDirectory(std::string& next) {
    const std::vector<std::string> order = MakeAndEnterOuter();
    helperLooks = 0;
    const HDIR handle = OpenAndStepTo(order[0]);
    next = order[1];
    WaitForTheLooksInto();
    return handle;
  }

  // Steps `handle` to the directory `name` and enters it.
  static void EnterNext(HDIR handle, const std::string& name) {
    FILEFINDBUF3 entry{};
    ULONG count = 1;
    ASSERT_EQ(DosFindNext(handle, &entry, sizeof entry, &count), NO_ERROR);
    ASSERT_EQ(std::string(entry.achName), name);
    ASSERT_EQ(DosSetCurrentDir(entry.achName), NO_ERROR);
  }

  // Searches the directory entered from `outer`, expecting each of its
  // kFilesEach files to show `attributes` and, when asked, its deletion to end
  // with `deletion`; then goes back up and closes `outer`.
  static void ExpectEveryFile(HDIR outer, ULONG attributes, std::optional<APIRET> deletion = std::nullopt) {
    int seen = 0;
    for (const SearchStep& step : Search("*", 0x0027)) {
      if (step.code == ERROR_NO_MORE_FILES) {
        break;
      }
      ASSERT_EQ(step.code, NO_ERROR) << step.name;
      EXPECT_EQ(step.attributes, attributes) << step.name;
      if (deletion) {
        EXPECT_EQ(DosDelete(step.name.c_str()), *deletion) << step.name;
      }
      ++seen;
    }
    EXPECT_EQ(seen, kFilesEach);
    ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
    EXPECT_EQ(DosFindClose(outer), NO_ERROR);
  }

  static int TasksOfTheProcess() {
    int tasks = 0;
    if (DIR* listing = opendir("/proc/self/task")) {
      while (const dirent* found = readdir(listing)) {
        tasks += found->d_name[0] != '.' ? 1 : 0;
      }
      closedir(listing);
    }
    return tasks;
  }
};

// Each entry as a look at it now finds it, by name: its attributes, or gone.
std::map<std::string, ULONG> LookedAtNow(const std::vector<std::string>& names) {
  std::map<std::string, ULONG> found;
  for (const std::string& name : names) {
    FILESTATUS3 status{};
    if (DosQueryPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status) == NO_ERROR) {
      found[name] = status.attrFile;
    }
  }
  return found;
}

std::vector<std::string> Remaining(const std::string& path) {
  std::vector<std::string> names;
  std::vector<std::string> children;
  if (DIR* listing = opendir(path.c_str())) {
    while (const dirent* found = readdir(listing)) {
      if (found->d_name[0] != '.') {
        children.emplace_back(found->d_name);
      }
    }
    closedir(listing);
  }
  for (const std::string& child : children) {
    names.push_back(path + "/" + child);
    for (const std::string& below : Remaining(path + "/" + child)) {
      names.push_back(below);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ReadAheadTest, RecordsOfEntriesChangedAfterTheHelperLookedMatchAFreshLook) {
  constexpr int kFiles = 40;
  MakeDirectory("d");
  MakeFiles("d", 'f', kFiles);
  MakeFile("outside", 0444);
  ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
  FILEFINDBUF3 entry{};
  const HDIR handle = OpenAndWaitForTheHelper(kFiles - 1, entry);
  std::vector<std::string> names;  // every file but the one delivered already
  for (int i = 0; i < kFiles; ++i) {
    if ("f" + std::to_string(i) != entry.achName) {
      names.push_back("f" + std::to_string(i));
    }
  }
  const std::string& removed = names[0];
  const std::string& linked = names[1];
  const std::string& madeReadOnly = names[2];
  const std::string& madeHidden = names[3];

  ASSERT_EQ(unlink(removed.c_str()), 0);
  ASSERT_EQ(unlink(linked.c_str()), 0);
  ASSERT_EQ(symlink("../outside", linked.c_str()), 0);
  ASSERT_EQ(chmod(madeReadOnly.c_str(), 0444), 0);
  StoreDosAttrib(madeHidden, "0x2");
  const std::map<std::string, ULONG> expected = LookedAtNow(names);
  // Older than a step takes as its look: looked at again.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  std::map<std::string, ULONG> delivered;
  ULONG count = 1;
  while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    delivered[entry.achName] = entry.attrFile;
    if (entry.achName == linked || entry.achName == madeReadOnly) {
      EXPECT_EQ(DosDelete(entry.achName), entry.achName == linked ? NO_ERROR : ERROR_ACCESS_DENIED);
    }
  }
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(delivered.count(removed), 0U);
  EXPECT_EQ(delivered[madeReadOnly], ULONG{FILE_READONLY});
  EXPECT_EQ(delivered[madeHidden], ULONG{FILE_HIDDEN});
  EXPECT_FALSE(Exists(linked)) << "the link was deleted as the link";
  EXPECT_EQ(Metadata("../outside").st_mode & 0777, 0444U);
  EXPECT_TRUE(Exists(madeReadOnly));
}

// The walk clears a file's attributes and deletes it, or keeps it when the
// deletion fails. Neither the query nor the steps after a change look at a
// file's attributes again while the helper's look stands: a change makes
// stale only the records of the file it changed.
TEST_F(ReadAheadTest, ClearingFilesReadsNoAttributesThatTheHelperRead) {
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "deleted" : "kept");
    constexpr int kFiles = 40;
    MakeDirectory("d");
    for (int i = 0; i < kFiles; ++i) {
      MakeFile("d/f" + std::to_string(i), 0444);
      StoreDosAttrib("d/f" + std::to_string(i), "0x20");
    }
    ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
    __real_clock_gettime(CLOCK_REALTIME_COARSE, &stillTime);
    clockStandsStill = true;
    FILEFINDBUF3 entry{};
    const HDIR handle = OpenAndWaitForTheHelper(kFiles - 1, entry);
    ownAttributeReads = 0;
    ULONG count = 1;
    int files = 0;
    do {
      ++files;
      EXPECT_EQ(entry.attrFile, ULONG{FILE_READONLY | FILE_ARCHIVED}) << entry.achName;
      EXPECT_EQ(ClearAttributes(entry.achName), 0) << entry.achName;
      if (deleted) {
        EXPECT_EQ(DosDelete(entry.achName), NO_ERROR) << entry.achName;
      }
    } while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR);
    EXPECT_EQ(DosFindClose(handle), NO_ERROR);
    clockStandsStill = false;
    EXPECT_EQ(files, kFiles);
    EXPECT_EQ(ownAttributeReads, 0);
    EXPECT_EQ(Found("*", 0x0027).size(), deleted ? 0U : static_cast<std::size_t>(kFiles));
    for (const std::string& name : Found("*", 0x0027)) {
      EXPECT_EQ(Metadata(name).st_mode & 0777, 0644U) << name;
      EXPECT_EQ(StoredDosAttrib(name), std::nullopt) << name;
    }
    ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
    RemoveTreeAt(AT_FDCWD, "d");
  }
}

// A directory made hidden a moment before its step is passed over, however
// recently the helper could have looked at it: its attributes decide whether
// the walk enters it.
TEST_F(ReadAheadTest, ADirectoryMadeHiddenJustBeforeItsStepIsNotDelivered) {
  constexpr int kDirectories = 40;
  MakeDirectory("d");
  for (int i = 0; i < kDirectories; ++i) {
    MakeDirectory("d/s" + std::to_string(i));
  }
  ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  ASSERT_EQ(DosFindFirst("*", &handle, 0x1010, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // room for the helper to look ahead, were it to
  for (int i = 0; i < kDirectories; ++i) {
    StoreDosAttrib("s" + std::to_string(i), "0x2");
  }
  std::vector<std::string> delivered = {entry.achName};
  while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    delivered.emplace_back(entry.achName);
  }
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  std::erase_if(delivered, [](const std::string& name) { return name == "." || name == ".."; });
  EXPECT_LE(delivered.size(), 1U) << "a hidden directory was delivered";
}

// However recent the helper's record, a change made through the services is
// seen, and the deletion that follows is refused.
TEST_F(ReadAheadTest, AnAttributeChangeThroughTheServicesIsSeenAtOnce) {
  MakeDirectory("d");
  MakeFiles("d", 'f', 40);
  ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
  FILEFINDBUF3 entry{};
  const HDIR handle = OpenAndWaitForTheHelper(39, entry);
  const std::string first = entry.achName;
  for (int i = 0; i < 40; ++i) {
    if ("f" + std::to_string(i) != first) {
      MakeReadOnly("f" + std::to_string(i));
    }
  }
  ULONG count = 1;
  while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
    EXPECT_EQ(entry.attrFile, ULONG{FILE_READONLY}) << entry.achName;
    EXPECT_EQ(DosDelete(entry.achName), ERROR_ACCESS_DENIED) << entry.achName;
  }
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

TEST_F(ReadAheadTest, RecordsOfADirectoryLookedIntoAheadThatChangedSinceMatchAFreshLook) {
  MakeFile("outside", 0444);
  std::string next;
  const HDIR outer = OpenPastTheFirstDirectory(next);
  const std::string removed = next + "/f0";
  const std::string linked = next + "/f1";
  const std::string madeReadOnly = next + "/f2";
  const std::string madeHidden = next + "/f3";
  ASSERT_EQ(unlink(removed.c_str()), 0);
  ASSERT_EQ(unlink(linked.c_str()), 0);
  ASSERT_EQ(symlink("../../outside", linked.c_str()), 0);
  ASSERT_EQ(chmod(madeReadOnly.c_str(), 0444), 0);
  StoreDosAttrib(madeHidden, "0x2");
  std::vector<std::string> names;
  for (int i = 0; i < kFilesEach; ++i) {
    names.push_back(next + "/f" + std::to_string(i));
  }
  std::map<std::string, ULONG> expected;
  for (const auto& [path, attributes] : LookedAtNow(names)) {
    expected[path.substr(next.size() + 1)] = attributes;
  }
  // Older than a step takes as its look: looked at again.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  EnterNext(outer, next);
  std::map<std::string, ULONG> delivered;
  for (const SearchStep& step : Search("*", 0x0027)) {
    if (step.code == ERROR_NO_MORE_FILES) {
      break;
    }
    ASSERT_EQ(step.code, NO_ERROR) << step.name;
    delivered[step.name] = step.attributes;
    if (step.name == "f1" || step.name == "f2") {
      EXPECT_EQ(DosDelete(step.name.c_str()), step.name == "f1" ? NO_ERROR : ERROR_ACCESS_DENIED);
    }
  }
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(delivered.count("f0"), 0U);
  EXPECT_EQ(delivered["f2"], ULONG{FILE_READONLY});
  EXPECT_EQ(delivered["f3"], ULONG{FILE_HIDDEN});
  EXPECT_FALSE(Exists("f1")) << "the link was deleted as the link";
  EXPECT_EQ(Metadata("../../outside").st_mode & 0777, 0444U);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosFindClose(outer), NO_ERROR);
}

// However recent the records of a directory looked into ahead, a change made
// through the services is seen there, and the deletion that follows is refused.
TEST_F(ReadAheadTest, AnAttributeChangeThroughTheServicesIsSeenInADirectoryLookedIntoAhead) {
  std::string next;
  const HDIR outer = OpenPastTheFirstDirectory(next);
  for (int i = 0; i < kFilesEach; ++i) {
    MakeReadOnly(next + "/f" + std::to_string(i));
  }
  EnterNext(outer, next);
  ExpectEveryFile(outer, FILE_READONLY, ERROR_ACCESS_DENIED);
}

// The names are the same, the directory is not: its search looks for itself.
TEST_F(ReadAheadTest, ADirectoryExchangedAfterTheHelperLookedIntoItIsLookedAtAfresh) {
  MakeDirectory("spare");
  for (int i = 0; i < kFilesEach; ++i) {
    MakeFile("spare/f" + std::to_string(i));
    StoreDosAttrib("spare/f" + std::to_string(i), "0x2");
  }
  std::string next;
  const HDIR outer = OpenPastTheFirstDirectory(next);
  ASSERT_EQ(renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, "../spare", RENAME_EXCHANGE), 0);
  EnterNext(outer, next);
  ExpectEveryFile(outer, FILE_HIDDEN);
}

// Exchanged while the helper looks at it, and back once the helper looked
// into what stood there: the helper's records are not of this directory.
TEST_F(ReadAheadTest, ADirectoryExchangedWhileTheHelperLookedAtItIsNotLookedIntoUnderItsName) {
  MakeDirectory("spare");
  for (int i = 0; i < kFilesEach; ++i) {
    MakeFile("spare/f" + std::to_string(i));
    StoreDosAttrib("spare/f" + std::to_string(i), "0x2");
  }
  const std::vector<std::string> order = MakeAndEnterOuter();
  const std::string& next = order[1];
  {
    const std::lock_guard lock(gateMutex);
    gate = {.heldInitial = next[0]};
  }
  helperLooks = 0;
  const HDIR outer = OpenAndStepTo(order[0]);
  {
    std::unique_lock lock(gateMutex);
    ASSERT_TRUE(gateChanged.wait_for(lock, kPatience, [] { return gate.entered; })) << "the helper never got there";
    ASSERT_EQ(renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, "../spare", RENAME_EXCHANGE), 0);
    gate.released = true;
    gateChanged.notify_all();
  }
  // The next directory but one is looked into after the next.
  const int looks = kSubdirectories - 1 + kFilesEach;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (helperLooks < looks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, "../spare", RENAME_EXCHANGE), 0);
  EnterNext(outer, next);
  ExpectEveryFile(outer, 0);
}

TEST_F(ReadAheadTest, ASearchClosedWhileTheHelperLooksTakesItsDescriptorBackFirst) {
  MakeDirectory("d");
  MakeFiles("d", 'f', 40);
  MakeDirectory("d/inner");
  MakeFiles("d/inner", 'g', 40);
  ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
  FILEFINDBUF3 entry{};
  const HDIR outer = OpenAndWaitForTheHelper(39, entry);  // keeps the helper running past the inner search
  {
    const std::lock_guard lock(gateMutex);
    gate = {.heldInitial = 'g'};
  }
  ASSERT_EQ(DosSetCurrentDir("inner"), NO_ERROR);
  const HDIR inner = OpenAndWaitForTheHelper(0, entry);
  {
    std::unique_lock lock(gateMutex);
    ASSERT_TRUE(gateChanged.wait_for(lock, kPatience, [] { return gate.entered; })) << "the helper never got there";
  }
  std::atomic<bool> closed{false};
  bool closedBeforeRelease = true;
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::lock_guard lock(gateMutex);
    closedBeforeRelease = closed;
    gate.released = true;
    gateChanged.notify_all();
  });
  EXPECT_EQ(DosFindClose(inner), NO_ERROR);
  closed = true;
  releaser.join();
  EXPECT_FALSE(closedBeforeRelease) << "the search closed while the helper still used its descriptor";
  EXPECT_TRUE(gate.descriptorStayedOpen);
  // The descriptor went back to the directory it was open on: the next search there reads it through.
  EXPECT_EQ(Found("*", 0x0027).size(), 40U);
  ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
  EXPECT_EQ(DosFindClose(outer), NO_ERROR);
}

TEST_F(ReadAheadTest, AtTheOpenFileLimitTheWalkGoesAsFarWithTheHelperAsWithout) {
  ExpectInChild([] {
    const int tasks = TasksOfTheProcess();
    struct Run {
      int result = 0;
      std::vector<std::string> remaining;
      int firstFreeDescriptor = 0;  // after the walk: one stays kept for the next search
    };
    std::map<bool, Run> runs;
    for (const bool helper : {true, false}) {
      SCOPED_TRACE(helper ? "with the helper" : "without it");
      MakeWideChain(100);
      refuseThreads = !helper;
      threadsStarted = 0;
      struct rlimit limit {};
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
      const rlim_t usual = limit.rlim_cur;
      limit.rlim_cur = 64;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
      ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
      Run& run = runs[helper];
      run.result = EmptyCurrentDirectory();
      ASSERT_EQ(DosSetCurrentDir("C:\\case"), NO_ERROR);
      run.firstFreeDescriptor = dup(0);
      close(run.firstFreeDescriptor);
      limit.rlim_cur = usual;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
      EXPECT_EQ(threadsStarted > 0, helper);
      EXPECT_EQ(TasksOfTheProcess(), tasks) << "a helper outlived its searches";
      run.remaining = Remaining("tree");
      RemoveTreeAt(AT_FDCWD, "tree");
    }
    EXPECT_EQ(runs[false].result, 0);
    EXPECT_FALSE(runs[false].remaining.empty());
    EXPECT_EQ(runs[true].result, runs[false].result);
    EXPECT_EQ(runs[true].remaining, runs[false].remaining);
    EXPECT_EQ(runs[true].firstFreeDescriptor, runs[false].firstFreeDescriptor) << "a descriptor was left open";
  });
}

// Samba's version 5 with an unknown version number, and with its attribute word not marked set.
const std::string kUnknownVersion("\0\0\x06\0\x06\0\0\0\x11\0\0\0\x12\0\0\0\0\0\0\0\0\0\0\0", 24);
const std::string kAttributesNotSet("\0\0\x05\0\x05\0\0\0\x10\0\0\0\x12\0\0\0\0\0\0\0\0\0\0\0", 24);

// The helper's records give what a search's own look gives: a directory whose
// user.DOSATTRIB cannot be read stays with what it holds, a file with such a
// value goes.
TEST_F(ReadAheadTest, AnUnreadableValueIsTakenAlikeWithTheHelperAndWithout) {
  std::map<bool, std::vector<std::string>> remaining;
  for (const bool helper : {true, false}) {
    SCOPED_TRACE(helper ? "with the helper" : "without it");
    MakeDirectory("tree");
    for (int i = 0; i < 20; ++i) {
      const std::string directory = "tree/d" + std::to_string(i);
      MakeDirectory(directory);
      MakeFile(directory + "/f");
      if (i % 4 == 1) {
        StoreDosAttrib(directory, i % 8 == 1 ? kUnknownVersion : kAttributesNotSet);
      }
      MakeFile("tree/f" + std::to_string(i));
      StoreDosAttrib("tree/f" + std::to_string(i), i % 2 == 0 ? kUnknownVersion : kAttributesNotSet);
    }
    refuseThreads = !helper;
    threadsStarted = 0;
    ASSERT_EQ(DosSetCurrentDir("tree"), NO_ERROR);
    EXPECT_EQ(EmptyCurrentDirectory(), 1);
    ASSERT_EQ(DosSetCurrentDir(".."), NO_ERROR);
    EXPECT_EQ(threadsStarted > 0, helper);
    remaining[helper] = Remaining("tree");
    RemoveTreeAt(AT_FDCWD, "tree");
  }
  const std::vector<std::string> kept = {"tree/d1",    "tree/d1/f", "tree/d13",  "tree/d13/f", "tree/d17",
                                         "tree/d17/f", "tree/d5",   "tree/d5/f", "tree/d9",    "tree/d9/f"};
  EXPECT_EQ(remaining[false], kept);
  EXPECT_EQ(remaining[true], kept);
}

TEST_F(ReadAheadTest, WithoutTheHelperEverySearchLooksAtItsEntriesItself) {
  MakeDirectory("d");
  MakeFiles("d", 'f', 40);
  StoreDosAttrib("d/f7", "0x2");
  refuseThreads = true;
  threadsStarted = 0;
  helperLooks = 0;
  ASSERT_EQ(DosSetCurrentDir("d"), NO_ERROR);
  const std::vector<SearchStep> steps = Search("*", 0x0027);
  EXPECT_EQ(steps.size(), 41U);
  for (const SearchStep& step : steps) {
    if (step.code == NO_ERROR) {
      EXPECT_EQ(step.attributes, step.name == "f7" ? ULONG{FILE_HIDDEN} : ULONG{0}) << step.name;
    }
  }
  EXPECT_EQ(threadsStarted, 0);
  EXPECT_EQ(helperLooks, 0);
}

}  // namespace
