// The jail of the host tests, made in main() before any test runs and taken
// away after the last one. It fails closed: where the scratch directory cannot
// be made the root, the binary ends at once with kNotRunStatus and the reason,
// having removed only the directory it made, and no test runs. Every removal
// works from the descriptors that the set-up opened: the scratch directory's
// and that of /tmp, which holds it.
#include "scratch_jail.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The status of a run whose jail could not be made: ctest's SKIP_RETURN_CODE
// for the host tests (tests/host/CMakeLists.txt).
constexpr int kNotRunStatus = 77;
// Where set, the file to which a run that cannot make its jail appends the
// reason, one line; scripts/test names a fresh one and shows what it holds.
constexpr const char* kReasonVariable = "VOSKEL2_HOST_NOT_RUN";
constexpr const char* kScratchPrefix = "voskel2-host.";
constexpr int kNameAttempts = 100;

int nullDevice = -1;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};

Identity IdentityOf(const struct stat& metadata) { return {metadata.st_dev, metadata.st_ino}; }

bool DescriptorIs(int descriptor, const Identity& identity) {
  struct stat metadata {};
  return descriptor >= 0 && fstat(descriptor, &metadata) == 0 && IdentityOf(metadata) == identity;
}

// What the set-up made and opened; each part is set once it exists.
struct Jail {
  pid_t owner = 0;  // the process that made it: a forked child never takes it away
  int tmp = -1;     // /tmp outside the jail (O_PATH)
  Identity tmpIdentity;
  std::string name;         // of the scratch directory in /tmp; empty until it is made
  bool identified = false;  // its identity is known
  Identity scratchIdentity;
  int scratch = -1;           // the scratch directory
  bool madeInnerTmp = false;  // its "tmp", for the death tests' captured output
  int outsideRoot = -1;       // "/" outside, to leave the jail for what runs at exit
  bool rooted = false;        // the scratch directory is the root
};

std::string ErrorText(int error) { return std::strerror(error); }

// unlinkat itself: some test binaries route the unlinkat symbol through a
// test's hook (attacks_test.cpp), which must never act on the jail's removal.
int RawUnlinkAt(int directory, const char* name, int flags) {
  return static_cast<int>(syscall(SYS_unlinkat, directory, name, flags));
}

// The names in `directory` but "." and "..", read through a descriptor of
// their own; none where it cannot be read.
std::vector<std::string> EntryNames(int directory) {
  std::vector<std::string> names;
  const int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) {
      close(listed);
    }
    return names;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(listing);
  return names;
}

// Removes `name` in `directory` and everything below it, never following a
// link; false when anything stays.
template <typename Unlink>
bool RemoveTreeWith(int directory, const char* name, Unlink unlink) {
  struct stat metadata {};
  if (fstatat(directory, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!S_ISDIR(metadata.st_mode)) {
    return unlink(directory, name, 0) == 0;
  }
  bool removed = true;
  const int inner = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner >= 0) {
    for (const std::string& entryName : EntryNames(inner)) {
      removed = RemoveTreeWith(inner, entryName.c_str(), unlink) && removed;
    }
    close(inner);
  }
  return unlink(directory, name, AT_REMOVEDIR) == 0 && removed;
}

bool WriteProcFile(const char* path, const std::string& text, std::string& failure) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!written) {
    failure = std::string("writing ") + path + ": " + ErrorText(errno);
  }
  if (fd >= 0) {
    close(fd);
  }
  return written;
}

// Makes the current directory the root: chroot needs CAP_SYS_CHROOT; without
// it, a user namespace in which this user is root will do. Says why not.
bool ChangeRootToCurrentDirectory(std::string& reason) {
  if (chroot(".") == 0) {
    return true;
  }
  if (errno != EPERM) {
    reason = "chroot failed (" + ErrorText(errno) + ")";
    return false;
  }
  const std::string refused = "chroot refused (no CAP_SYS_CHROOT) and no user namespace";
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER) != 0) {
    reason = refused + " (unshare(CLONE_NEWUSER): " + ErrorText(errno) + ")";
    return false;
  }
  std::string failure;
  if (!WriteProcFile("/proc/self/setgroups", "deny", failure) ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", failure) ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", failure)) {
    reason = refused + " in which this user is root (" + failure + ")";
    return false;
  }
  if (chroot(".") != 0) {
    reason = "chroot refused, also in a user namespace (" + ErrorText(errno) + ")";
    return false;
  }
  return true;
}

// A fresh directory in /tmp, made by name relative to /tmp's descriptor.
bool MakeScratchDirectory(Jail& jail, std::string& reason) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      reason = "cannot name a scratch directory: getrandom: " + ErrorText(errno);
      return false;
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = kScratchPrefix;
    for (const unsigned char byte : random) {
      name += kLetters[byte % (sizeof kLetters - 1)];
    }
    if (mkdirat(jail.tmp, name.c_str(), 0700) == 0) {
      jail.name = name;
      return true;
    }
    if (errno != EEXIST) {
      reason = "cannot make a scratch directory in /tmp: " + ErrorText(errno);
      return false;
    }
  }
  reason = "cannot make a scratch directory in /tmp: every name tried was taken";
  return false;
}

// Makes the jail, step by step; on failure, `jail` holds what was made so far.
bool MakeJail(Jail& jail, std::string& reason) {
  jail.owner = getpid();
  struct stat metadata {};
  jail.tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (jail.tmp < 0 || fstat(jail.tmp, &metadata) != 0) {
    reason = "cannot open /tmp, where the scratch directory would be made: " + ErrorText(errno);
    return false;
  }
  jail.tmpIdentity = IdentityOf(metadata);
  if (!MakeScratchDirectory(jail, reason)) {
    return false;
  }
  if (fstatat(jail.tmp, jail.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    reason = "cannot look at the scratch directory /tmp/" + jail.name + ": " + ErrorText(errno);
    return false;
  }
  jail.scratchIdentity = IdentityOf(metadata);
  jail.identified = true;
  if (!S_ISDIR(metadata.st_mode) || metadata.st_uid != geteuid() || (metadata.st_mode & 077) != 0) {
    reason = "/tmp/" + jail.name + " is not the private directory just made";
    return false;
  }
  jail.scratch = openat(jail.tmp, jail.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (jail.scratch < 0) {
    reason = "cannot open the scratch directory /tmp/" + jail.name + ": " + ErrorText(errno);
    return false;
  }
  if (!DescriptorIs(jail.scratch, jail.scratchIdentity)) {
    reason = "/tmp/" + jail.name + " changed while it was opened";
    return false;
  }
  // Where death tests keep what their children write.
  if (mkdirat(jail.scratch, "tmp", 01777) != 0) {
    reason = "cannot make tmp in the scratch directory: " + ErrorText(errno);
    return false;
  }
  jail.madeInnerTmp = true;
  nullDevice = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nullDevice < 0) {
    reason = "cannot open /dev/null: " + ErrorText(errno);
    return false;
  }
  jail.outsideRoot = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (jail.outsideRoot < 0) {
    reason = "cannot open /: " + ErrorText(errno);
    return false;
  }
  if (fchdir(jail.scratch) != 0) {
    reason = "cannot enter the scratch directory: " + ErrorText(errno);
    return false;
  }
  std::string why;
  if (!ChangeRootToCurrentDirectory(why)) {
    reason = "cannot make the scratch directory the root: " + why;
    return false;
  }
  jail.rooted = true;
  if (chdir("/") != 0 || stat("/", &metadata) != 0 || !(IdentityOf(metadata) == jail.scratchIdentity)) {
    reason = "the root is not the scratch directory after chroot";
    return false;
  }
  if (unsetenv("DELDIR") != 0) {  // deletions are final unless a test turns the store on
    reason = "cannot unset DELDIR: " + ErrorText(errno);
    return false;
  }
  return true;
}

// Back to the root outside, for what runs at exit (the leak checker reads /proc).
void LeaveJail(Jail& jail) {
  if (jail.rooted && jail.outsideRoot >= 0 && fchdir(jail.outsideRoot) == 0 && chroot(".") == 0 && chdir("/") == 0) {
    jail.rooted = false;
  }
}

// Removes what the set-up made, and only that, by its descriptors; nothing
// when they no longer name what it made. Says what stays.
bool TakeAway(Jail& jail, std::string& problem) {
  if (jail.name.empty()) {
    return true;  // no scratch directory was made
  }
  const std::string path = "/tmp/" + jail.name;
  if (!DescriptorIs(jail.tmp, jail.tmpIdentity) || jail.scratch < 0 ||
      !DescriptorIs(jail.scratch, jail.scratchIdentity)) {
    problem = path + " is left: the descriptors opened on it are no longer its own";
    return false;
  }
  bool emptied = true;
  for (const std::string& name : EntryNames(jail.scratch)) {
    emptied = RemoveTreeWith(jail.scratch, name.c_str(), RawUnlinkAt) && emptied;
  }
  struct stat metadata {};
  if (fstatat(jail.tmp, jail.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(IdentityOf(metadata) == jail.scratchIdentity)) {
    problem = path + " is no longer the scratch directory that was made; left as it is";
    return false;
  }
  if (RawUnlinkAt(jail.tmp, jail.name.c_str(), AT_REMOVEDIR) != 0) {
    problem = path + (emptied ? "" : " could not be emptied and") + " could not be removed: " + ErrorText(errno);
    return false;
  }
  return true;
}

// After a set-up that did not finish: removes the two empty directories it
// made, if they are still the ones it made, and nothing else.
bool Undo(Jail& jail, std::string& problem) {
  if (jail.name.empty()) {
    return true;
  }
  const std::string path = "/tmp/" + jail.name;
  struct stat metadata {};
  if (!jail.identified || !DescriptorIs(jail.tmp, jail.tmpIdentity) ||
      fstatat(jail.tmp, jail.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(IdentityOf(metadata) == jail.scratchIdentity)) {
    problem = path + " is left as it is: it cannot be told to be the scratch directory that was made";
    return false;
  }
  if (jail.madeInnerTmp &&
      (!DescriptorIs(jail.scratch, jail.scratchIdentity) || RawUnlinkAt(jail.scratch, "tmp", AT_REMOVEDIR) != 0)) {
    problem = path + " is left: its tmp could not be removed: " + ErrorText(errno);
    return false;
  }
  if (RawUnlinkAt(jail.tmp, jail.name.c_str(), AT_REMOVEDIR) != 0) {
    problem = path + " is left: " + ErrorText(errno);
    return false;
  }
  return true;
}

// Where the environment names a reason file, appends the reason to it: one
// line, in one write, so that the runs of a parallel ctest never mix theirs.
void RecordReason(const std::string& reason) {
  const char* file = std::getenv(kReasonVariable);
  if (file == nullptr || *file == '\0') {
    return;
  }
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  const std::string line = "host tests: " + reason + "\n";
  if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::fprintf(stderr, "cannot write the reason to %s: %s\n", file, std::strerror(errno));
  }
  if (fd >= 0) {
    close(fd);
  }
}

}  // namespace

int NullDevice() { return nullDevice; }

void RemoveTreeAt(int directory, const char* name) { RemoveTreeWith(directory, name, unlinkat); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Child processes fork and see the test's own tree; re-running the binary would jail them elsewhere.
  GTEST_FLAG_SET(death_test_style, "fast");
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();  // lists the names and runs nothing: no jail is needed
  }
  Jail jail;
  std::string reason;
  if (!MakeJail(jail, reason)) {
    LeaveJail(jail);
    std::string problem;
    const bool undone = Undo(jail, problem);
    std::fprintf(stderr, "%s: not run: %s\n", argv[0], reason.c_str());
    if (!undone) {
      std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    }
    RecordReason(reason);
    return kNotRunStatus;
  }
  const int status = RUN_ALL_TESTS();
  if (getpid() != jail.owner) {
    std::_Exit(status);  // a test's child that came back this far leaves the jail to its parent
  }
  std::string problem;
  const bool removed = TakeAway(jail, problem);
  LeaveJail(jail);
  if (!removed) {
    std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    return status == 0 ? 1 : status;
  }
  return status;
}
