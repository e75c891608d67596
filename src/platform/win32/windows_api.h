// The Windows headers, for a file of the Windows host that also includes the
// service API. Internal to the Windows host.
//
// Windows declares ULONG and HFILE as types of its own, and the error codes
// that the service API declares as constants as macros, with the same values.
// Windows' two types are renamed while its headers are read, and the macros
// are dropped, so that the service API's names keep their meaning; Windows'
// ULONG is `unsigned long`, the same size as the service API's.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define ULONG WindowsULONG
#define HFILE WindowsHFILE
#include <windows.h>
#include <winternl.h>
// The security calls of the Recycle Bin.
#include <aclapi.h>
#include <sddl.h>
#undef ULONG
#undef HFILE

#undef NO_ERROR
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_TOO_MANY_OPEN_FILES
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_INVALID_DRIVE
#undef ERROR_CURRENT_DIRECTORY
#undef ERROR_NOT_SAME_DEVICE
#undef ERROR_NO_MORE_FILES
#undef ERROR_WRITE_PROTECT
#undef ERROR_NOT_READY
#undef ERROR_WRITE_FAULT
#undef ERROR_READ_FAULT
#undef ERROR_SHARING_VIOLATION
#undef ERROR_INVALID_PARAMETER
#undef ERROR_BUFFER_OVERFLOW
#undef ERROR_DISK_FULL
#undef ERROR_NO_MORE_SEARCH_HANDLES
#undef ERROR_INVALID_NAME
#undef ERROR_INVALID_LEVEL
#undef ERROR_DIR_NOT_EMPTY
#undef ERROR_FILENAME_EXCED_RANGE

#include "platform/services.h"
