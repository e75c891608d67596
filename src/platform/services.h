// The operating-system services the command is written against: the records,
// flags and calls of a 32-bit OS/2-style kernel, keyboard and video API.
//
// The logic includes only this header. Exactly one implementation is linked
// into each program: the Linux host (platform/linux) into the shipped binary,
// the in-memory fake (platform/fake) into the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>

using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;
using BYTE = std::uint8_t;
using APIRET = ULONG;
using HDIR = ULONG;
using HFILE = ULONG;
using FDATE = USHORT;  // day 0-4, month 5-8, years since 1980 9-15
using FTIME = USHORT;  // two-second units 0-4, minutes 5-10, hours 11-15

// Return codes. Callers test for NO_ERROR, and searches for ERROR_NO_MORE_FILES;
// the others only tell the tests and the reader why a call failed.
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_INVALID_DRIVE = 15;
constexpr APIRET ERROR_CURRENT_DIRECTORY = 16;
constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
constexpr APIRET ERROR_NO_MORE_FILES = 18;
constexpr APIRET ERROR_WRITE_PROTECT = 19;
constexpr APIRET ERROR_NOT_READY = 21;
constexpr APIRET ERROR_WRITE_FAULT = 29;
constexpr APIRET ERROR_READ_FAULT = 30;
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERROR_DISK_FULL = 112;
constexpr APIRET ERROR_NO_MORE_SEARCH_HANDLES = 113;
constexpr APIRET ERROR_INVALID_NAME = 123;
constexpr APIRET ERROR_INVALID_LEVEL = 124;
constexpr APIRET ERROR_DIR_NOT_EMPTY = 145;
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// Attribute flags.
constexpr ULONG FILE_READONLY = 0x0001;
constexpr ULONG FILE_HIDDEN = 0x0002;
constexpr ULONG FILE_SYSTEM = 0x0004;
constexpr ULONG FILE_DIRECTORY = 0x0010;
constexpr ULONG FILE_ARCHIVED = 0x0020;
// Search attribute word: the low byte holds may-have bits, the second byte
// the same flags as must-have bits.
constexpr ULONG MUST_HAVE_DIRECTORY = FILE_DIRECTORY << 8;

constexpr HDIR HDIR_CREATE = 0xFFFFFFFF;
constexpr ULONG FIL_STANDARD = 1;
constexpr std::size_t CCHMAXPATHCOMP = 256;  // a bare name and its NUL
constexpr std::size_t MAXPATH = 260;

constexpr ULONG FERR_DISABLEHARDERR = 0;
constexpr ULONG EXIT_PROCESS = 1;
constexpr HFILE STDOUT_HANDLE = 1;
constexpr HFILE STDERR_HANDLE = 2;
constexpr ULONG HANDTYPE_FILE = 0x0000;
constexpr ULONG HANDTYPE_DEVICE = 0x0001;
constexpr ULONG HANDTYPE_PIPE = 0x0002;

constexpr USHORT IO_WAIT = 0;
constexpr USHORT KEYBOARD_ECHO_ON = 0x0001;
constexpr USHORT KEYBOARD_ECHO_OFF = 0x0002;
constexpr USHORT KEYBOARD_BINARY_MODE = 0x0004;
constexpr USHORT KEYBOARD_ASCII_MODE = 0x0008;

#pragma pack(push, 2)

struct FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  char achName[CCHMAXPATHCOMP];
};

struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
};

struct KBDINFO {
  USHORT cb;
  USHORT fsMask;
  USHORT chTurnAround;
  USHORT fsInterim;
  USHORT fsState;
};

struct KBDKEYINFO {
  UCHAR chChar;
  UCHAR chScan;
  UCHAR fbStatus;
  UCHAR bNlsShift;
  USHORT fsState;
  ULONG time;
};

struct VIOMODEINFO {
  USHORT cb;
  UCHAR fbType;
  UCHAR color;
  USHORT col;
  USHORT row;
  USHORT hres;
  USHORT vres;
  UCHAR fmt_ID;
  UCHAR attrib;
  ULONG buf_addr;
  ULONG buf_length;
  ULONG full_length;
  ULONG partial_length;
  ULONG ext_data_addr;
};

#pragma pack(pop)

static_assert(offsetof(FILEFINDBUF3, fdateCreation) == 4);
static_assert(offsetof(FILEFINDBUF3, cbFile) == 16);
static_assert(offsetof(FILEFINDBUF3, attrFile) == 24);
static_assert(offsetof(FILEFINDBUF3, cchName) == 28);
static_assert(offsetof(FILEFINDBUF3, achName) == 29);
static_assert(sizeof(FILEFINDBUF3) == 286);
static_assert(sizeof(FILESTATUS3) == 24);
static_assert(sizeof(KBDINFO) == 10);
static_assert(sizeof(VIOMODEINFO) == 34);

// Kernel services.
APIRET DosFindFirst(const char* fileSpec, HDIR* dir, ULONG attribute, void* findBuffer, ULONG findBufferLength,
                    ULONG* searchCount, ULONG infoLevel);
APIRET DosFindNext(HDIR dir, void* findBuffer, ULONG findBufferLength, ULONG* searchCount);
APIRET DosFindClose(HDIR dir);
APIRET DosSetCurrentDir(const char* dir);
APIRET DosQueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* bufferLength);
APIRET DosQueryCurrentDisk(ULONG* driveNumber, ULONG* logicalDriveMap);
APIRET DosSetDefaultDisk(ULONG driveNumber);
APIRET DosDeleteDir(const char* dir);
APIRET DosDelete(const char* file);
APIRET DosForceDelete(const char* file);
APIRET DosQueryPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength);
APIRET DosSetPathInfo(const char* path, ULONG infoLevel, void* info, ULONG infoLength, ULONG options);
APIRET DosError(ULONG error);
APIRET DosWrite(HFILE file, const void* buffer, ULONG length, ULONG* written);
APIRET DosQueryHType(HFILE file, ULONG* type, ULONG* attributes);
[[noreturn]] void DosExit(ULONG action, ULONG result);

// Keyboard services; handle 0 is the process's own keyboard.
APIRET KbdGetStatus(KBDINFO* info, USHORT keyboard);
APIRET KbdSetStatus(KBDINFO* info, USHORT keyboard);
APIRET KbdCharIn(KBDKEYINFO* key, USHORT wait, USHORT keyboard);

// Video services; handle 0 is the process's own screen. Rows and columns count from 0.
APIRET VioGetMode(VIOMODEINFO* mode, USHORT screen);
APIRET VioGetCurPos(USHORT* row, USHORT* column, USHORT screen);
APIRET VioSetCurPos(USHORT row, USHORT column, USHORT screen);
APIRET VioWrtCharStrAtt(const char* text, USHORT count, USHORT row, USHORT column, const BYTE* attribute,
                        USHORT screen);
APIRET VioScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, const BYTE* cell, USHORT screen);
APIRET VioReadCellStr(char* cells, USHORT* length, USHORT row, USHORT column, USHORT screen);
