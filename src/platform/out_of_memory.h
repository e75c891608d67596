// Host services whose work takes memory from the heap answer an exhausted heap
// with ERROR_NOT_ENOUGH_MEMORY instead of ending the process, and take the
// memory that a later step will need before they change anything. Shared by
// the hosts; the command's logic allocates nothing.
#pragma once

#include <algorithm>
#include <cstddef>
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

// Makes room in `vector` for `size` elements, so that adding up to them later
// cannot fail; the room doubles, so that growing one at a time stays linear.
template <typename Vector>
void ReserveRoomFor(Vector& vector, std::size_t size) {
  if (vector.capacity() < size) {
    vector.reserve(std::max(size, 2 * vector.capacity()));
  }
}
