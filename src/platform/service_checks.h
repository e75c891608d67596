// The checks of the services' arguments that every host makes alike, before
// any work: each returns NO_ERROR or the code the service's contract gives.
// Shared by the hosts; each calls them where its services check.
#pragma once

#include "platform/services.h"

inline APIRET CheckFindFirst(HDIR dir, ULONG findBufferLength, ULONG infoLevel) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  if (dir != HDIR_CREATE) {
    return ERROR_INVALID_HANDLE;
  }
  return findBufferLength < sizeof(FILEFINDBUF3) ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

inline APIRET CheckFindNext(ULONG findBufferLength) {
  return findBufferLength < sizeof(FILEFINDBUF3) ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

inline APIRET CheckQueryPathInfo(ULONG infoLevel, ULONG infoLength) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  return infoLength < sizeof(FILESTATUS3) ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

inline APIRET CheckSetPathInfo(ULONG infoLevel, ULONG infoLength) {
  if (infoLevel != FIL_STANDARD) {
    return ERROR_INVALID_LEVEL;
  }
  return infoLength < sizeof(FILESTATUS3) ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

inline APIRET CheckKbdGetStatus(const KBDINFO* info) {
  return info == nullptr || info->cb != sizeof(KBDINFO) ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

// A mask may ask for one echo and one input mode at most.
inline APIRET CheckKbdSetStatus(const KBDINFO* info) {
  constexpr USHORT kBothEchoes = KEYBOARD_ECHO_ON | KEYBOARD_ECHO_OFF;
  constexpr USHORT kBothInputs = KEYBOARD_ASCII_MODE | KEYBOARD_BINARY_MODE;
  if (CheckKbdGetStatus(info) != NO_ERROR || (info->fsMask & kBothEchoes) == kBothEchoes ||
      (info->fsMask & kBothInputs) == kBothInputs) {
    return ERROR_INVALID_PARAMETER;
  }
  return NO_ERROR;
}

inline APIRET CheckKbdCharIn(const KBDKEYINFO* key, USHORT wait) {
  return key == nullptr || wait != IO_WAIT ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

inline APIRET CheckVioGetMode(const VIOMODEINFO* mode) {
  return mode == nullptr || mode->cb != sizeof(VIOMODEINFO) ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

inline APIRET CheckVioGetCurPos(const USHORT* row, const USHORT* column) {
  return row == nullptr || column == nullptr ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

inline APIRET CheckVioWrtCharStrAtt(const char* text, USHORT count, const BYTE* attribute) {
  return (text == nullptr && count > 0) || attribute == nullptr ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

inline APIRET CheckVioScrollUp(const BYTE* cell) { return cell == nullptr ? ERROR_INVALID_PARAMETER : NO_ERROR; }
