// The helper thread that looks at searched entries ahead.
//
// Assumes Linux and glibc's POSIX threads. The main thread calls everything
// here but HelperMain; the command's logic never meets the helper or its lock.
//
// One helper serves every search that reads ahead, and lives while one does.
// It changes nothing: it looks (fstatat without following links, and the
// read of the attribute store that the main thread chose for the searched
// file system) through the search's own descriptor, which the search
// takes back before it closes or hands it on, and it blocks every signal, so
// that each still goes to the main thread. Each such search has a ring of
// records that the helper fills in the search's order, the innermost search
// first; it sleeps while no ring has room and no look into a directory is due,
// and the main thread wakes it once one is half empty. Neither thread ever
// spins.
//
// When the rings are full, the helper looks into the next directories that a
// search delivers, before the walk enters them: it lists one, through a
// descriptor of its own opened without following links, and looks at its
// entries as it would for a search there. The search of that directory, once
// it opens, takes those records over, name by name, when the directory is
// still the one the helper looked into. So the disk's latency and the
// kernel's first lookup of each name fall on the helper, in a directory where
// the walk deletes nothing yet, instead of on the walk, or on both threads at
// once in one directory, where each waits for the other's hold on it.
#include "platform/linux/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/linux/attribute_store.h"
#include "platform/linux/attributes.h"
#include "platform/linux/names.h"
#include "platform/linux/position.h"
#include "platform/out_of_memory.h"

namespace {

constexpr std::uint32_t kRingSize = 64;
constexpr std::uint32_t kBatch = 16;  // records between two looks at the other searches
// With fewer names the main thread is through before the helper could start.
constexpr std::size_t kLeastNames = 16;
// The helper's calls are shallow; a small stack keeps it cheap in address space.
constexpr std::size_t kHelperStackSize = std::size_t{64} * 1024;
constexpr std::uint32_t kNever = UINT32_MAX;
// How old a record may be for its step to take it instead of looking itself.
constexpr long kRecentNanoseconds = 10'000'000;
// How many of the entries that a search delivers next the helper looks into,
// when they are directories: enough to stay one directory ahead of the walk.
constexpr std::uint32_t kPreviewAhead = 2;
// Of a directory looked into, the helper looks at the names of one read of at
// most this size, and at this many names at most; a search there reads ahead
// for the rest as usual.
constexpr std::size_t kPreviewListingSize = std::size_t{8} * 1024;
constexpr std::uint32_t kPreviewNames = 128;

// How many attribute changes the services have made, and the entries of the
// latest: written by the main thread only, the log read by it only.
constexpr std::uint32_t kChangeLogSize = 64;
std::atomic<std::uint32_t> attributeChanges{0};
std::array<Identity, kChangeLogSize> changedEntries;

struct Slot {
  std::uint32_t ordinal = 0;  // of the name among those read ahead
  const char* name = nullptr;
  ReadAheadRecord record;
};

const char* NextListed(const char* listed) { return listed + std::strlen(listed + 1) + 2; }

// The store of the searched file system, as the main thread chose it: entries
// of another file system, mounted on the searched one, are left to the steps.
struct SearchedStore {
  const AttributeStore* store;
  dev_t device;
};

// Looks at `name` in the open `directory` as a step would, into `record`.
// Returns false when the kernel cannot read the stored attributes without
// moving the current directory.
bool Look(int directory, const char* name, const SearchedStore& searched, ReadAheadRecord& record) {
  record.changes = attributeChanges.load(std::memory_order_acquire);
  clock_gettime(CLOCK_REALTIME_COARSE, &record.lookedAt);
  record.metadataError = fstatat(directory, name, &record.metadata, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  record.attributesError = 0;
  record.stored = 0;
  record.otherFileSystem = record.metadataError == 0 && record.metadata.st_dev != searched.device;
  if (record.metadataError == 0 && !record.otherFileSystem && MayStoreAttributes(record.metadata.st_mode)) {
    record.attributesError = ReadStoredAttributes(*searched.store, directory, name, record.stored);
  }
  return record.attributesError != ENOSYS;
}

}  // namespace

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
    if (!Look(directory_, slot.name, searched_, slot.record)) {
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

namespace {

std::mutex mutex;
std::condition_variable helperWakes;  // work came, or the helper is to end
std::condition_variable mainWakes;    // the helper let go of a search
// Guarded by the mutex:
std::vector<ReadAhead*> reading;  // in the order the searches opened
ReadAhead* busy = nullptr;        // the search the helper reads for without the lock
// The directories the helper looks into, before the searches there open.
std::array<std::unique_ptr<Preview>, kPreviewAhead> previews;
Preview* busyPreview = nullptr;  // the one the helper looks into without the lock
bool ending = false;
// The main thread's own:
std::optional<pthread_t> helper;

// The innermost search whose ring has room, if any.
ReadAhead* ChooseWork() {
  for (std::size_t index = reading.size(); index-- > 0;) {
    ReadAhead& candidate = *reading[index];
    candidate.CatchUp();
    if (candidate.Finished()) {
      continue;
    }
    if (!candidate.Full()) {
      return &candidate;
    }
    // Asked before the last look, so that a take in between either sees the
    // wish or frees the room that the last look sees.
    candidate.WakeWhenHalfEmpty();
    if (!candidate.Full()) {
      candidate.StayAwake();
      return &candidate;
    }
  }
  return nullptr;
}

void ReadBatch(ReadAhead& search) {
  for (std::uint32_t read = 0; read < kBatch && !search.Withdrawn(); ++read) {
    search.CatchUp();
    if (search.Finished() || search.Full() || !search.ReadNext()) {
      return;
    }
  }
}

// Whether `descriptor` lies in the lower half below the open-file limit. The
// helper holds a descriptor of its own only while the walk's newest search's
// and its own do: the walk, which opens a descriptor or two a level, would
// have to open the whole upper half meanwhile to find none left.
bool IsFarBelowTheLimit(int descriptor) {
  struct rlimit limit {};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && static_cast<rlim_t>(descriptor) < limit.rlim_cur / 2;
}

// A directory to look into: one begun already, or the first directory that
// the innermost search delivers soon; nullptr for none. Drops what the walk
// is past.
Preview* ChoosePreview() {
  for (std::unique_ptr<Preview>& preview : previews) {
    if (preview && !preview->claimed.load(std::memory_order_relaxed) && preview->owner->IsPast(preview->ordinal)) {
      preview.reset();
    }
  }
  // One that a search takes over, or whose owner stops, is let go.
  for (const std::unique_ptr<Preview>& preview : previews) {
    if (preview && !preview->complete && !preview->claimed.load(std::memory_order_relaxed) &&
        !preview->owner->Withdrawn()) {
      return preview.get();
    }
  }
  auto* const room = std::find(previews.begin(), previews.end(), nullptr);
  if (room == previews.end() || reading.empty() || !IsFarBelowTheLimit(reading.back()->directory())) {
    return nullptr;
  }
  for (std::size_t index = reading.size(); index-- > 0;) {
    std::uint32_t ordinal = 0;
    const char* name = nullptr;
    Identity identity;
    if (reading[index]->NextToLookInto(ordinal, name, identity)) {
      auto* preview = new (std::nothrow) Preview;
      if (preview == nullptr) {
        return nullptr;
      }
      room->reset(preview);
      preview->owner = reading[index];
      preview->ordinal = ordinal;
      preview->name = name;
      preview->directory = identity;
      return preview;
    }
  }
  return nullptr;
}

// Opens the directory to look into, as the owner's record found it.
void OpenPreview(Preview& preview) {
  preview.descriptor =
      openat(preview.owner->directory(), preview.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat metadata {};
  if (preview.descriptor < 0 || !IsFarBelowTheLimit(preview.descriptor) || fstat(preview.descriptor, &metadata) != 0 ||
      IdentityOf(metadata) != preview.directory) {
    preview.Finish();
  }
}

// Looks at the entries of the directory looked into, all in one go, unless
// the main thread takes the directory over or drops it meanwhile.
void LookInto(Preview& preview) {
  if (preview.descriptor < 0) {
    OpenPreview(preview);
  }
  while (!preview.complete) {
    if (preview.claimed.load(std::memory_order_acquire) || preview.owner->Withdrawn()) {
      return;
    }
    if (preview.next == preview.listed) {
      if (preview.listed > 0) {
        preview.Finish();  // one read only
        return;
      }
      preview.listed = getdents64(preview.descriptor, preview.listing.data(), preview.listing.size());
      if (preview.listed <= 0) {
        preview.Finish();
        return;
      }
    }
    const auto* entry = reinterpret_cast<const dirent64*>(&preview.listing[preview.next]);
    preview.next += entry->d_reclen;
    const unsigned char type = entry->d_type;
    if (IsDotName(entry->d_name) || (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN)) {
      continue;
    }
    preview.nameAt[preview.looked] = static_cast<std::uint16_t>(entry->d_name - preview.listing.data());
    if (!Look(preview.descriptor, entry->d_name, preview.owner->searched(), preview.records[preview.looked])) {
      preview.Finish();
      return;
    }
    if (++preview.looked == kPreviewNames) {
      preview.Finish();
    }
  }
}

void* HelperMain(void* /*unused*/) {
  std::unique_lock lock(mutex);
  while (!ending) {
    if (ReadAhead* search = ChooseWork()) {
      busy = search;
      lock.unlock();
      ReadBatch(*search);
    } else if (Preview* preview = ChoosePreview()) {
      busyPreview = preview;
      lock.unlock();
      LookInto(*preview);
    } else {
      helperWakes.wait(lock);
      continue;
    }
    lock.lock();
    busy = nullptr;
    busyPreview = nullptr;
    mainWakes.notify_all();
  }
  return nullptr;
}

// Takes over what the helper found in the directory `identity`, if it looked
// into it, once it no longer looks there.
std::unique_ptr<Preview> TakePreview(std::unique_lock<std::mutex>& lock, const Identity& identity) {
  for (std::unique_ptr<Preview>& preview : previews) {
    if (preview && preview->directory == identity) {
      preview->claimed.store(true, std::memory_order_release);
      Preview* const claimed = preview.get();
      mainWakes.wait(lock, [claimed] { return busyPreview != claimed; });
      claimed->Finish();
      return std::move(preview);
    }
  }
  return nullptr;
}

// Starts the helper with every signal blocked, which it keeps.
bool StartHelper() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return false;
  }
  pthread_attr_setstacksize(&attributes, kHelperStackSize);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread{};
  const bool started = pthread_create(&thread, &attributes, HelperMain, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (started) {
    helper = thread;
  }
  return started;
}

bool HasEnoughNames(const NameList& names) {
  std::size_t count = 0;
  for (const char* listed = names.begin; listed != names.end && count < kLeastNames; listed = NextListed(listed)) {
    count += IsReadAhead(names, listed) ? 1 : 0;
  }
  return count >= kLeastNames;
}

}  // namespace

bool IsReadAhead(const NameList& names, const char* listed) {
  if (IsDotName(listed + 1)) {
    return false;
  }
  switch (static_cast<unsigned char>(*listed)) {
    case DT_REG:
      return names.files;
    case DT_DIR:
      return names.directories;
    case DT_UNKNOWN:
      return names.files || names.directories;
    default:
      return false;  // links and the like keep no attributes
  }
}

ReadAheadHandle StartReadingAhead(int directory, const NameList& names) {
  if (!HasEnoughNames(names)) {
    return nullptr;
  }
  struct stat metadata {};
  if (fstat(directory, &metadata) != 0) {
    return nullptr;
  }
  try {
    const SearchedStore searched{&StoreOf(directory, ".", metadata.st_dev), metadata.st_dev};
    auto search = std::make_unique<ReadAhead>(directory, names, searched);
    const bool known = helper.has_value();  // only a running helper looked into any
    std::unique_lock lock(mutex);
    ReserveRoomFor(reading, reading.size() + 1);  // so that the push cannot fail once the helper runs
    if (!helper && !StartHelper()) {
      return nullptr;
    }
    if (known) {
      if (std::unique_ptr<Preview> preview = TakePreview(lock, IdentityOf(metadata))) {
        search->TakeOver(std::move(preview));
      }
    }
    reading.push_back(search.get());
    helperWakes.notify_one();
    return ReadAheadHandle(search.release());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::optional<ReadAheadRecord> TakeReadAhead(ReadAhead& readAhead) {
  std::optional<ReadAheadRecord> record = readAhead.Take();
  if (readAhead.WantsWaking()) {
    const std::lock_guard lock(mutex);
    readAhead.StayAwake();
    helperWakes.notify_one();
  }
  return record;
}

void StopReadingAhead::operator()(ReadAhead* readAhead) const {
  bool last = false;
  {
    std::unique_lock lock(mutex);
    readAhead->Withdraw();
    reading.erase(std::find(reading.begin(), reading.end(), readAhead));
    mainWakes.wait(
        lock, [readAhead] { return busy != readAhead && (busyPreview == nullptr || busyPreview->owner != readAhead); });
    for (std::unique_ptr<Preview>& preview : previews) {
      if (preview && preview->owner == readAhead) {
        preview.reset();
      }
    }
    last = reading.empty();
    if (last) {
      ending = true;
      helperWakes.notify_one();
    }
  }
  if (last) {
    pthread_join(*helper, nullptr);
    helper.reset();
    ending = false;
  }
  delete readAhead;
}

bool IsRecent(const ReadAheadRecord& record) {
  const std::uint32_t changes = attributeChanges.load(std::memory_order_relaxed);
  if (changes - record.changes > kChangeLogSize) {
    return false;  // the log no longer reaches back to the look
  }
  const Identity looked = IdentityOf(record.metadata);
  for (std::uint32_t change = record.changes; change != changes; ++change) {
    if (changedEntries[change % kChangeLogSize] == looked) {
      return false;
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const long long age = (static_cast<long long>(now.tv_sec) - record.lookedAt.tv_sec) * 1'000'000'000LL +
                        (now.tv_nsec - record.lookedAt.tv_nsec);
  return age >= 0 && age <= kRecentNanoseconds;
}

void NoteAttributeChange(const Identity& identity) {
  const std::uint32_t changes = attributeChanges.load(std::memory_order_relaxed);
  changedEntries[changes % kChangeLogSize] = identity;
  attributeChanges.store(changes + 1, std::memory_order_release);
}
