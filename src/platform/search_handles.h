// The open searches of a host behind the handles that DosFindFirst gives out
// and DosFindClose takes back. Shared by the hosts, each with its own kind of
// search.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/services.h"

template <typename Search>
class SearchHandles {
 public:
  // Gives `search` a handle. The memory for it, and for its return, is taken
  // first: on std::bad_alloc nothing has changed, and Close needs none.
  HDIR Open(std::unique_ptr<Search> search) {
    if (free_.empty()) {
      ReserveRoomFor(free_, searches_.size() + 1);
      searches_.push_back(std::move(search));
      return static_cast<HDIR>(searches_.size());
    }
    const HDIR handle = free_.back();
    free_.pop_back();
    searches_[handle - 1] = std::move(search);
    return handle;
  }

  // The search of `handle`, or null when none is open under it.
  [[nodiscard]] Search* Find(HDIR handle) const {
    return handle == 0 || handle > searches_.size() ? nullptr : searches_[handle - 1].get();
  }

  // Ends the search of `handle`; false when none is open under it.
  bool Close(HDIR handle) {
    if (Find(handle) == nullptr) {
      return false;
    }
    searches_[handle - 1].reset();
    free_.push_back(handle);
    return true;
  }

  // The latest opened search for which `matches` holds, or null.
  template <typename Predicate>
  [[nodiscard]] Search* Latest(Predicate matches) const {
    const auto found = std::find_if(searches_.rbegin(), searches_.rend(),
                                    [&matches](const auto& search) { return search && matches(*search); });
    return found == searches_.rend() ? nullptr : found->get();
  }

 private:
  std::vector<std::unique_ptr<Search>> searches_;  // handle h is searches_[h - 1]
  std::vector<HDIR> free_;
};
