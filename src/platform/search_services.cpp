// The directory searches' services, the same door on every host: each checks
// its arguments as its contract says and applies the attribute change left
// pending, then the host's search room does the work.
#include "platform/lazy_change.h"
#include "platform/out_of_memory.h"
#include "platform/search_room.h"
#include "platform/service_checks.h"
#include "platform/services.h"

// Each step delivers one entry at most, so the count asked for does not matter:
// after a failed step it is 0, and the next step must still deliver.
APIRET DosFindFirst(const char* fileSpec, HDIR* dir, ULONG attribute, void* findBuffer, ULONG findBufferLength,
                    ULONG* searchCount, ULONG infoLevel) {
  if (const APIRET code = CheckFindFirst(*dir, findBufferLength, infoLevel); code != NO_ERROR) {
    return code;
  }
  ApplyPendingChange();
  *searchCount = 0;
  return AnsweringOutOfMemory([&] {
    const APIRET code = OpenSearch(fileSpec, attribute, *static_cast<FILEFINDBUF3*>(findBuffer), *dir);
    if (code == NO_ERROR) {
      *searchCount = 1;
    }
    return code;
  });
}

APIRET DosFindNext(HDIR dir, void* findBuffer, ULONG findBufferLength, ULONG* searchCount) {
  ApplyPendingChange();
  if (!SearchIsOpen(dir)) {
    return ERROR_INVALID_HANDLE;
  }
  if (const APIRET code = CheckFindNext(findBufferLength); code != NO_ERROR) {
    return code;
  }
  *searchCount = 0;
  const APIRET code = StepSearch(dir, *static_cast<FILEFINDBUF3*>(findBuffer));
  if (code == NO_ERROR) {
    *searchCount = 1;
  }
  return code;
}

APIRET DosFindClose(HDIR dir) {
  ApplyPendingChange();
  return CloseSearch(dir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
