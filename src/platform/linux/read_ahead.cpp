// The helper thread that looks at searched entries ahead.
//
// Assumes Linux and glibc's POSIX threads. The main thread calls everything
// here but HelperMain; the command's logic never meets the helper or its lock.
//
// One helper serves every search that reads ahead, and lives while one does.
// It changes nothing: it looks (fstatat without following links, and the
// user.DOSATTRIB read) through the search's own descriptor, which the search
// takes back before it closes or hands it on, and it blocks every signal, so
// that each still goes to the main thread. Each such search has a ring of
// records that the helper fills in the search's order, the innermost search
// first; it sleeps while no ring has room, and the main thread wakes it once
// one is half empty. Neither thread ever spins.
#include "platform/linux/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>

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

#include "platform/linux/attributes.h"
#include "platform/linux/names.h"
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

// How many attribute changes the services have made, and the entries of the
// latest: written by the main thread only, the log read by it only.
constexpr std::uint32_t kChangeLogSize = 64;
std::atomic<std::uint32_t> attributeChanges{0};
std::array<Identity, kChangeLogSize> changedEntries;

struct Slot {
  std::uint32_t ordinal = 0;  // of the name among those read ahead
  ReadAheadRecord record;
};

const char* NextListed(const char* listed) { return listed + std::strlen(listed + 1) + 2; }

}  // namespace

class ReadAhead {
 public:
  ReadAhead(int directory, const NameList& names) : cursor_(names.begin), directory_(directory), names_(names) {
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
    ReadAheadRecord& record = slot.record;
    slot.ordinal = ordinal_;
    record.changes = attributeChanges.load(std::memory_order_acquire);
    clock_gettime(CLOCK_REALTIME_COARSE, &record.lookedAt);
    const char* name = cursor_ + 1;
    record.metadataError = fstatat(directory_, name, &record.metadata, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    record.attributesError = 0;
    record.stored = 0;
    if (record.metadataError == 0 && MayStoreAttributes(record.metadata.st_mode)) {
      record.attributesError = ReadStoredAttributes(directory_, name, record.stored);
    }
    if (record.attributesError == ENOSYS) {
      cursor_ = names_.end;
      return false;
    }
    published_.store(ordinal_ + 1, std::memory_order_release);
    Advance();
    return true;
  }

  // The main thread's side.

  std::optional<ReadAheadRecord> Take() {
    const std::uint32_t ordinal = taken_++;
    std::optional<ReadAheadRecord> record;
    if (ordinal < published_.load(std::memory_order_acquire) && slots_[ordinal % kRingSize].ordinal == ordinal) {
      record = slots_[ordinal % kRingSize].record;
    }
    consumed_.store(ordinal + 1);  // the slot is the helper's again from here
    return record;
  }

  [[nodiscard]] bool WantsWaking() const { return taken_ >= wakeAt_.load(); }
  void Withdraw() { withdrawn_.store(true, std::memory_order_release); }

 private:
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
  // The main thread's: its position, and what it has taken.
  alignas(64) std::uint32_t taken_ = 0;
  std::atomic<std::uint32_t> consumed_{0};
  std::atomic<std::uint32_t> wakeAt_{kNever};
  std::atomic<bool> withdrawn_{false};
  const int directory_;
  const NameList names_;
  std::array<Slot, kRingSize> slots_{};
};

namespace {

std::mutex mutex;
std::condition_variable helperWakes;  // work came, or the helper is to end
std::condition_variable mainWakes;    // the helper let go of a search
// Guarded by the mutex:
std::vector<ReadAhead*> reading;  // in the order the searches opened
ReadAhead* busy = nullptr;        // the search the helper reads for without the lock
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

void* HelperMain(void* /*unused*/) {
  std::unique_lock lock(mutex);
  while (!ending) {
    ReadAhead* search = ChooseWork();
    if (search == nullptr) {
      helperWakes.wait(lock);
      continue;
    }
    busy = search;
    lock.unlock();
    ReadBatch(*search);
    lock.lock();
    busy = nullptr;
    mainWakes.notify_all();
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
  const auto type = static_cast<unsigned char>(*listed);
  return names.files && (type == DT_REG || type == DT_UNKNOWN);  // links and the like keep no attributes
}

ReadAheadHandle StartReadingAhead(int directory, const NameList& names) {
  if (!HasEnoughNames(names)) {
    return nullptr;
  }
  try {
    auto search = std::make_unique<ReadAhead>(directory, names);
    const std::lock_guard lock(mutex);
    ReserveRoomFor(reading, reading.size() + 1);  // so that the push cannot fail once the helper runs
    if (!helper && !StartHelper()) {
      return nullptr;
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
    mainWakes.wait(lock, [readAhead] { return busy != readAhead; });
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
