// The records that the searches' helper thread makes for one search: the
// ring that it fills in the search's order, and what it found in a directory
// before the walk entered it. Internal to the helper (read_ahead.cpp), which
// says how the two threads share them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/position/position.h"
#include "platform/linux/search/read_ahead.h"

constexpr std::uint32_t kRingSize = 64;
constexpr std::uint32_t kNever = UINT32_MAX;
// How many of the entries that a search delivers next the helper looks into,
// when they are directories: enough to stay one directory ahead of the walk.
constexpr std::uint32_t kPreviewAhead = 2;
// Of a directory looked into, the helper looks at the names of one read of at
// most this size, and at this many names at most; a search there reads ahead
// for the rest as usual.
constexpr std::size_t kPreviewListingSize = std::size_t{8} * 1024;
constexpr std::uint32_t kPreviewNames = 128;

struct Slot {
  std::uint32_t ordinal = 0;  // of the name among those read ahead
  const char* name = nullptr;
  ReadAheadRecord record;
};

inline const char* NextListed(const char* listed) { return listed + std::strlen(listed + 1) + 2; }

// The store of the searched file system, as the main thread chose it: entries
// of another file system, mounted on the searched one, are left to the steps.
struct SearchedStore {
  const AttributeStore* store;
  dev_t device;
};

// Looks at `name` in the open `directory` as a step would, into `record`.
// Returns false when the kernel cannot read the stored attributes without
// moving the current directory.
bool LookAhead(int directory, const char* name, const SearchedStore& searched, ReadAheadRecord& record);

// What the helper found in a directory before the walk entered it: its
// entries in the order one read of the directory listed them, each with its
// record. The helper's until a search of that directory takes it over.
struct Preview {
  ReadAhead* owner = nullptr;                         // the search that delivers the directory
  std::uint32_t ordinal = 0;                          // of the directory among the owner's names read ahead
  const char* name = nullptr;                         // its name, in the owner's names
  Identity directory;                                 // as the owner's record found it
  int descriptor = -1;                                // open on it while the helper looks at its entries
  bool complete = false;                              // nothing more to look at
  std::atomic<bool> claimed{false};                   // a search of the directory is taking it over
  long listed = 0;                                    // the bytes of the listing read
  long next = 0;                                      // the offset of the next entry in it
  std::uint32_t looked = 0;                           // entries with a record
  std::array<std::uint16_t, kPreviewNames> nameAt{};  // each looked-at entry's name in the listing
  std::array<ReadAheadRecord, kPreviewNames> records{};
  // The looked-at entry for each name that the search taking it over reads ahead.
  std::array<std::uint16_t, kPreviewNames> forOrdinal{};
  alignas(dirent64) std::array<char, kPreviewListingSize> listing{};

  Preview() = default;
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;
  ~Preview() { Finish(); }

  [[nodiscard]] const char* NameOf(std::uint32_t entry) const { return &listing[nameAt[entry]]; }

  void Finish() {
    if (descriptor >= 0) {
      close(descriptor);
      descriptor = -1;
    }
    complete = true;
  }
};

class ReadAhead {
 public:
  ReadAhead(int directory, const NameList& names, const SearchedStore& searched)
      : cursor_(names.begin), searched_(searched), directory_(directory), names_(names) {
    SkipToReadAhead();
  }

  // The helper's side.

  // Moves on to the name the main thread takes next, if the helper fell behind.
  void CatchUp() {
    const std::uint32_t taken = consumed_.load(std::memory_order_acquire);
    while (cursor_ != names_.end && ordinal_ < taken) {
      Advance();
    }
  }

  [[nodiscard]] bool Finished() const { return cursor_ == names_.end; }
  [[nodiscard]] bool Full() const { return ordinal_ >= consumed_.load() + kRingSize; }
  [[nodiscard]] bool Withdrawn() const { return withdrawn_.load(std::memory_order_acquire); }

  // Asks to be woken once the main thread has taken half the ring.
  void WakeWhenHalfEmpty() { wakeAt_.store(ordinal_ - kRingSize / 2); }
  void StayAwake() { wakeAt_.store(kNever); }

  // Looks at the next name into its slot. Returns false when the kernel
  // cannot read user.DOSATTRIB without moving the current directory: the
  // search then looks at the rest itself.
  bool ReadNext() {
    Slot& slot = slots_[ordinal_ % kRingSize];
    slot.ordinal = ordinal_;
    slot.name = cursor_ + 1;
    if (!LookAhead(directory_, slot.name, searched_, slot.record)) {
      cursor_ = names_.end;
      return false;
    }
    published_.store(ordinal_ + 1, std::memory_order_release);
    Advance();
    return true;
  }

  // The next entry that the main thread takes soon, found to be a directory,
  // that the helper has not yet considered looking into: its ordinal, name and
  // identity. False when there is none.
  bool NextToLookInto(std::uint32_t& ordinal, const char*& name, Identity& identity) {
    const std::uint32_t taken = consumed_.load(std::memory_order_acquire);
    const std::uint32_t published = published_.load(std::memory_order_relaxed);
    lookedInto_ = std::max(lookedInto_, taken);
    while (lookedInto_ < published && lookedInto_ < taken + kPreviewAhead) {
      ordinal = lookedInto_++;
      const ReadAheadRecord* record = RecordOf(ordinal, name);
      if (record != nullptr && record->metadataError == 0 && S_ISDIR(record->metadata.st_mode)) {
        identity = IdentityOf(record->metadata);
        return true;
      }
    }
    return false;
  }

  // Whether the main thread has taken the entry after the one at `ordinal`:
  // the walk is past that directory.
  [[nodiscard]] bool IsPast(std::uint32_t ordinal) const { return consumed_.load() > ordinal + 1; }

  [[nodiscard]] int directory() const { return directory_; }
  [[nodiscard]] const SearchedStore& searched() const { return searched_; }

  // The main thread's side.

  std::optional<ReadAheadRecord> Take() {
    const std::uint32_t ordinal = taken_++;
    std::optional<ReadAheadRecord> record;
    if (ordinal < covered_) {
      record = preview_->records[preview_->forOrdinal[ordinal]];
    } else if (ordinal < published_.load(std::memory_order_acquire) && slots_[ordinal % kRingSize].ordinal == ordinal) {
      record = slots_[ordinal % kRingSize].record;
    }
    consumed_.store(ordinal + 1);  // the slot is the helper's again from here
    return record;
  }

  // Takes over what the helper found in this search's directory, before the
  // helper serves the search: the records of the names read ahead, from the
  // first on, as long as the helper looked at each in the same order; the
  // helper reads ahead from the first name without one.
  void TakeOver(std::unique_ptr<Preview> preview) {
    std::uint32_t entry = 0;
    while (cursor_ != names_.end) {
      const char* name = cursor_ + 1;
      while (entry < preview->looked && std::strcmp(preview->NameOf(entry), name) != 0) {
        ++entry;
      }
      if (entry == preview->looked) {
        break;
      }
      preview->forOrdinal[covered_++] = static_cast<std::uint16_t>(entry++);
      Advance();
    }
    published_.store(covered_);
    preview_ = std::move(preview);
  }

  [[nodiscard]] bool WantsWaking() const { return taken_ >= wakeAt_.load(); }
  void Withdraw() { withdrawn_.store(true, std::memory_order_release); }

 private:
  // The record of the name at `ordinal`, and the name, if the helper made it
  // and still holds it. The helper's side.
  const ReadAheadRecord* RecordOf(std::uint32_t ordinal, const char*& name) const {
    if (ordinal < covered_) {
      const std::uint32_t entry = preview_->forOrdinal[ordinal];
      name = preview_->NameOf(entry);
      return &preview_->records[entry];
    }
    const Slot& slot = slots_[ordinal % kRingSize];
    name = slot.name;
    return slot.ordinal == ordinal ? &slot.record : nullptr;
  }

  void SkipToReadAhead() {
    while (cursor_ != names_.end && !IsReadAhead(names_, cursor_)) {
      cursor_ = NextListed(cursor_);
    }
  }

  void Advance() {
    cursor_ = NextListed(cursor_);
    ++ordinal_;
    SkipToReadAhead();
  }

  // Each thread's side on a cache line of its own: they write them in turn.
  // The helper's: its position (the listed name and its ordinal), and the
  // slots below `published_`, which hold their records.
  alignas(64) const char* cursor_;
  std::uint32_t ordinal_ = 0;
  std::atomic<std::uint32_t> published_{0};
  std::uint32_t lookedInto_ = 0;  // entries before it were considered for a look into them
  const SearchedStore searched_;
  // The main thread's: its position, and what it has taken.
  alignas(64) std::uint32_t taken_ = 0;
  std::atomic<std::uint32_t> consumed_{0};
  std::atomic<std::uint32_t> wakeAt_{kNever};
  std::atomic<bool> withdrawn_{false};
  const int directory_;
  const NameList names_;
  // What the helper found in the directory before the search opened, set
  // before the helper serves the search: the records of the first names.
  std::unique_ptr<Preview> preview_;
  std::uint32_t covered_ = 0;
  std::array<Slot, kRingSize> slots_{};
};
