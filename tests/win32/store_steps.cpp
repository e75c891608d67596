// One deletion by the Windows host with the store on, DosDelete(FILE), with
// one of the calls that change the disk acted on, for the end-to-end tests of
// the Recycle Bin. Those calls are the host's own NtCreateFile, NtWriteFile and
// NtSetInformationFile, linked through the wrappers below.
//   cut N    the process ends, as if killed, just before the N-th such call;
//   fail N   the N-th such call fails, as on a full disk;
//   swap 0   just before the first rename, FILE is renamed to FILE.aside and a
//            new file takes its name.
// Prints "calls C result R": how many such calls were made, and DosDelete's result.
// Usage: store-steps cut|fail|swap N FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/windows_api.h"

// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" NTSTATUS NTAPI __real_NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                              PIO_STATUS_BLOCK result, PLARGE_INTEGER size, WindowsULONG fileAttributes,
                                              WindowsULONG share, WindowsULONG disposition, WindowsULONG options,
                                              PVOID extended, WindowsULONG extendedLength);
extern "C" NTSTATUS NTAPI __real_NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE routine, PVOID context,
                                             PIO_STATUS_BLOCK result, PVOID buffer, WindowsULONG length,
                                             PLARGE_INTEGER offset, WindowsULONG* key);
extern "C" NTSTATUS NTAPI __real_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK result, PVOID information,
                                                      WindowsULONG length, FILE_INFORMATION_CLASS informationClass);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

constexpr NTSTATUS kStatusDiskFull = static_cast<NTSTATUS>(0xC000007F);
constexpr UINT kCutStatus = 99;

std::string mode;
int step = 0;
int calls = 0;
std::wstring target;

// Counts a call, ends the process before it or says it is to fail.
bool FailsNow() {
  ++calls;
  if (mode == "cut" && calls == step) {
    TerminateProcess(GetCurrentProcess(), kCutStatus);
  }
  return mode == "fail" && calls == step;
}

void SwapInAnotherFile() {
  const std::wstring aside = target + L".aside";
  const HANDLE other = MoveFileW(target.c_str(), aside.c_str()) != 0
                           ? CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)
                           : INVALID_HANDLE_VALUE;
  DWORD written = 0;
  if (other == INVALID_HANDLE_VALUE || WriteFile(other, "swapped in", 10, &written, nullptr) == 0) {
    std::puts("the swap failed");
    std::exit(2);
  }
  CloseHandle(other);
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" NTSTATUS NTAPI __wrap_NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                              PIO_STATUS_BLOCK result, PLARGE_INTEGER size, WindowsULONG fileAttributes,
                                              WindowsULONG share, WindowsULONG disposition, WindowsULONG options,
                                              PVOID extended, WindowsULONG extendedLength) {
  if (FailsNow()) {
    return kStatusDiskFull;
  }
  return __real_NtCreateFile(file, access, attributes, result, size, fileAttributes, share, disposition, options,
                             extended, extendedLength);
}

extern "C" NTSTATUS NTAPI __wrap_NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE routine, PVOID context,
                                             PIO_STATUS_BLOCK result, PVOID buffer, WindowsULONG length,
                                             PLARGE_INTEGER offset, WindowsULONG* key) {
  if (FailsNow()) {
    return kStatusDiskFull;
  }
  return __real_NtWriteFile(file, event, routine, context, result, buffer, length, offset, key);
}

extern "C" NTSTATUS NTAPI __wrap_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK result, PVOID information,
                                                      WindowsULONG length, FILE_INFORMATION_CLASS informationClass) {
  if (mode == "swap" && informationClass == FileRenameInformation) {
    mode.clear();
    SwapInAnotherFile();
  }
  if (FailsNow()) {
    return kStatusDiskFull;
  }
  return __real_NtSetInformationFile(file, result, information, length, informationClass);
}
// NOLINTEND(bugprone-reserved-identifier)

int main(int argc, char** argv) {
  if (argc != 4) {
    std::puts("usage: store-steps cut|fail|swap N FILE");
    return 2;
  }
  mode = argv[1];
  step = std::atoi(argv[2]);
  for (const char* at = argv[3]; *at != '\0'; ++at) {
    target += static_cast<wchar_t>(*at);  // the tests' paths are ASCII
  }
  SetEnvironmentVariableW(L"DELDIR", L"1");
  const APIRET code = DosDelete(argv[3]);
  std::printf("calls %d result %u\n", calls, static_cast<unsigned>(code));
  return 0;
}
