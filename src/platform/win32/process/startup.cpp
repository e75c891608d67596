// Start-up of the shipped program on Windows.
//
// Assumes Windows Vista or later on x86-64, and that it runs on the main
// thread before the command's logic. The stack's last pages are kept in
// reserve (SetThreadStackGuarantee), so that the handler for the system's
// stack overflow exception has room to write the report.
#include "platform/win32/process/startup.h"

#include <cstring>

#include "platform/win32/windows_api.h"

namespace {

constexpr WindowsULONG kReserveForReport = 64 * 1024;

void (*stackOverflowReport)() = nullptr;

LONG CALLBACK HandleException(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    stackOverflowReport();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void WriteError(const char* text) {
  ULONG written = 0;
  DosWrite(STDERR_HANDLE, text, static_cast<ULONG>(std::strlen(text)), &written);
}

}  // namespace

void InstallStackOverflowHandler(void (*report)()) {
  stackOverflowReport = report;
  WindowsULONG reserve = kReserveForReport;
  SetThreadStackGuarantee(&reserve);
  AddVectoredExceptionHandler(1, HandleException);
}

void ReportStartupFailure(const char* text) {
  WriteError("\r\n");
  WriteError(text);
  WriteError("\r\n");
  DosExit(EXIT_PROCESS, 1);
}
