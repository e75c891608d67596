// The lazy clear: a change of a file's attributes that DosSetPathInfo checked
// and left pending, and the deletion that takes it over. The walk deletes a
// file right after clearing its attributes, so the deletion of that very file
// applies the change only when the file stays; any other service applies it
// first. Shared by the hosts, each of which says what its `Change` records of
// the file and how `apply` makes the change: on the file that was looked at,
// or on none.
//
// Assumes one thread.
#pragma once

#include <optional>
#include <utility>

#include "platform/services.h"

// Applies the change of a file's attributes that DosSetPathInfo left
// pending, if there is one: each host's, through its LazyChange. The services
// call it before they do anything else, but a deletion of that very file,
// which takes the change over.
void ApplyPendingChange();

template <typename Change, APIRET (*apply)(const Change&)>
class LazyChange {
 public:
  // Leaves `change` pending, in place of none.
  static void Leave(Change change) { pending.emplace(std::move(change)); }

  // Applies the change left pending, if there is one.
  static void ApplyPending() {
    if (pending) {
      const Change change = *std::exchange(pending, std::nullopt);  // moved: nothing allocates
      apply(change);
    }
  }

  // Taken by a deletion: the change pending for the file it deletes, which the
  // deletion makes moot, or none. A change pending for another file stays
  // pending, for ApplyPending.
  class Moot {
   public:
    Moot(const Moot&) = delete;
    Moot& operator=(const Moot&) = delete;
    // Applies the change after all, unless it was dropped.
    ~Moot() {
      if (taken_ && mooted) {
        apply(*mooted);
      }
      mooted.reset();
    }

    // The change is not to be made: the file is gone, or is to keep its attributes.
    void Drop() { taken_ = false; }

    // Applies the change taken over now, before the deletion, and gives its result.
    APIRET ApplyNow() {
      taken_ = false;
      return mooted ? apply(*std::exchange(mooted, std::nullopt)) : NO_ERROR;
    }

   protected:
    // Takes the pending change over when `ofDeletedFile` holds for it.
    template <typename Predicate>
    explicit Moot(Predicate ofDeletedFile) {
      if (pending && ofDeletedFile(*pending)) {
        mooted = std::exchange(pending, std::nullopt);
        taken_ = true;
      }
    }

    // The change taken over, or null.
    [[nodiscard]] const Change* Taken() const { return taken_ && mooted ? &*mooted : nullptr; }

   private:
    bool taken_ = false;
  };

 private:
  inline static std::optional<Change> pending;
  inline static std::optional<Change> mooted;  // taken over by the deletion under way
};
