// Services whose work takes memory from the heap answer an exhausted heap with
// ERROR_NOT_ENOUGH_MEMORY instead of ending the process. Internal to the Linux
// host.
#pragma once

#include <new>

#include "platform/services.h"

template <typename Work>
APIRET AnsweringOutOfMemory(Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
