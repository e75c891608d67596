// Allocation failures in the Windows host. Internal to the Windows host.
#pragma once

#include <new>

#include "platform/win32/windows_api.h"

// Runs the body of a service: an allocation that fails makes the service fail
// with ERROR_NOT_ENOUGH_MEMORY rather than end the process.
template <typename Body>
APIRET Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
