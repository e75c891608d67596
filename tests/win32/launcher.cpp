// Starts a program with an exact UTF-16 command line, which no Unix argument
// vector can carry into Wine: the line comes as its 16-bit units in
// hexadecimal, four digits each, and its first word names the program. The
// program gets the launcher's standard handles; the launcher waits for it and
// ends with its exit status, or 125 for a line it cannot read and 126 when
// the program cannot be started.
// Usage: launcher HEX
#include <windows.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) % 4 != 0) {
    return 125;
  }
  std::wstring line;
  for (const char* unit = argv[1]; *unit != '\0'; unit += 4) {
    char* end = nullptr;
    const std::string digits(unit, 4);
    line.push_back(static_cast<wchar_t>(std::strtoul(digits.c_str(), &end, 16)));
    if (*end != '\0') {
      return 125;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) == 0) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
