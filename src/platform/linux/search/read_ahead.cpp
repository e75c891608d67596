// The helper thread that looks at searched entries ahead.
//
// Assumes Linux and glibc's POSIX threads. The main thread calls everything
// here but HelperMain; the command's logic never meets the helper or its lock.
//
// One helper serves every search that reads ahead, and lives while one does.
// It changes nothing: it looks (statx without following links, and the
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
#include "platform/linux/search/read_ahead.h"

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

#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/entries/attributes.h"
#include "platform/linux/entries/change_log.h"
#include "platform/linux/position/names.h"
#include "platform/linux/position/position.h"
#include "platform/linux/search/read_ahead_ring.h"
#include "platform/out_of_memory.h"

bool LookAhead(int directory, const char* name, const SearchedStore& searched, ReadAheadRecord& record) {
  record.taken = LookTimeNow();
  record.metadataError = LookAtEntry(directory, name, record.metadata, record.mount);
  record.attributesError = 0;
  record.stored = 0;
  record.otherFileSystem = record.metadataError == 0 && record.metadata.st_dev != searched.device;
  if (record.metadataError == 0 && !record.otherFileSystem && MayStoreAttributes(record.metadata.st_mode)) {
    record.attributesError = ReadStoredAttributes(*searched.store, directory, name, record.stored);
  }
  return record.attributesError != ENOSYS;
}

namespace {

constexpr std::uint32_t kBatch = 16;  // records between two looks at the other searches
// With fewer names the main thread is through before the helper could start.
constexpr std::size_t kLeastNames = 16;
// The helper's calls are shallow; a small stack keeps it cheap in address space.
constexpr std::size_t kHelperStackSize = std::size_t{64} * 1024;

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
    if (!LookAhead(preview.descriptor, entry->d_name, preview.owner->searched(), preview.records[preview.looked])) {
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
