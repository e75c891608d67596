// Kernels without getxattrat, setxattrat and removexattrat: the same attributes,
// read by bare name from within the directory.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "host_test.h"

namespace {

constexpr unsigned kSetxattrat = 463;
constexpr unsigned kGetxattrat = 464;
constexpr unsigned kRemovexattrat = 466;

// Makes the three calls fail with ENOSYS, as a kernel without them does.
void WithdrawXattrAtCalls() {
  // A jump's first offset is the number of instructions skipped on a match. From the first
  // comparison 3, from the second 2 and from the third 1 all land on the last instruction, which
  // returns ENOSYS; any other call falls through to ALLOW. Adding or moving an instruction means
  // recounting these offsets.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSetxattrat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kGetxattrat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRemovexattrat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without this an unprivileged process may not install a filter. Neither step can be undone, so
  // this function belongs in a child process.
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter), 0);
  ASSERT_EQ(syscall(kGetxattrat, AT_FDCWD, ".", 0, "user.DOSATTRIB", nullptr, 0), -1);
  // The -1 alone would prove little, since a missing attribute gives it too.
  ASSERT_EQ(errno, ENOSYS);
}

using FallbackTest = HostTest;

TEST_F(FallbackTest, AttributesAreTheSameWithoutTheXattrAtCalls) {
  MakeDirectory("A");
  MakeDirectory("B");
  // Both directories hold the same names, but only those in A are hidden. A bare name looked up in
  // the wrong directory therefore shows as a wrong attribute, not as an error.
  for (int i = 0; i < 10; ++i) {
    MakeFile("A/x" + std::to_string(i));
    StoreDosAttrib("A/x" + std::to_string(i), "0x2");
    MakeFile("B/x" + std::to_string(i));
  }
  ExpectInChild([] {
    WithdrawXattrAtCalls();
    // In the current directory, and in a directory left behind.
    ASSERT_EQ(DosSetCurrentDir("A"), NO_ERROR);
    HDIR handle = HDIR_CREATE;
    FILEFINDBUF3 entry{};
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("*", &handle, 0x0027, &entry, sizeof entry, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_EQ(entry.attrFile, FILE_HIDDEN);
    ASSERT_EQ(DosSetCurrentDir("C:\\case\\B"), NO_ERROR);
    // The search still belongs to A although B is now current, so reading x3 in B would give 0
    // here.
    while (DosFindNext(handle, &entry, sizeof entry, &count) == NO_ERROR) {
      EXPECT_EQ(entry.attrFile, FILE_HIDDEN) << entry.achName;
    }
    DosFindClose(handle);

    FILESTATUS3 status{};
    ASSERT_EQ(DosQueryPathInfo("C:\\case\\A\\x0", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    EXPECT_EQ(status.attrFile, FILE_HIDDEN);
    status.attrFile = 0;
    ASSERT_EQ(DosSetPathInfo("../A/x0", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    // Clearing the attributes must remove the stored value altogether, not leave a zero behind.
    EXPECT_EQ(StoredDosAttrib("/case/A/x0"), std::nullopt);
    status.attrFile = FILE_SYSTEM | FILE_ARCHIVED;
    ASSERT_EQ(DosSetPathInfo("x1", FIL_STANDARD, &status, sizeof status, 0), NO_ERROR);
    EXPECT_EQ(CurrentDirectoryText(), "case\\B");  // a service, which makes the change by then
    EXPECT_EQ(StoredDosAttrib("/case/B/x1"), "0x24");
    EXPECT_EQ(StoredDosAttrib("/case/A/x1"), "0x2");
  });
}

}  // namespace
