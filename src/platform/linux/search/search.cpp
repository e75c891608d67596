// Directory searches on the Linux host.
//
// Assumes Linux (getdents64, fstatat, the d_type that most file systems give)
// and that the services run on one thread. A search holds its directory open,
// so it stays with that directory wherever the current directory moves; once
// closed, its descriptor is kept for the next search of the same directory. A
// search reads its directory through once, when it opens, into its own list of
// the names it may deliver: so it ends after the entries that were there,
// however fast other processes add new ones. The entry type in d_type passes
// over what a search's attribute word excludes by kind without a system call.
//
// A step reports what a look at its entry found: that step's own, or, for a
// file, one a helper thread made a few milliseconds before, after any
// attribute change of it made through the services. An entry gone by then is
// passed over. The step's look is remembered with the mount it lies on, so
// that the query of a file's path information that follows may be answered
// from it. The calls that change anything look for themselves, never through
// a record. "." and ".." are reported as entering the directory found
// them, when the step that delivered it had just looked. A pass that delivers
// nothing but those two hands its names on to the next search of the
// directory, which takes them when the directory's change time shows no
// change since they were read: this assumes that a local file system stamps
// every change with the coarse real-time clock or later.
#include "platform/linux/search/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/entries/attributes.h"
#include "platform/linux/entries/change_log.h"
#include "platform/linux/position/at_calls.h"
#include "platform/linux/position/names.h"
#include "platform/linux/position/position.h"
#include "platform/linux/position/recent_entry.h"
#include "platform/linux/search/listing.h"
#include "platform/linux/search/read_ahead.h"
#include "platform/out_of_memory.h"
#include "platform/records.h"
#include "platform/search_handles.h"
#include "platform/services.h"

namespace {

// The listing of the current directory that a search held when it closed, for
// the next search there: the walk's file pass after its directory pass.
struct HandedOn {
  Identity directory;
  std::string pattern;
  Listing listing;
};

std::optional<HandedOn> handedOn;

struct Search {
  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    readAhead.reset();  // before the descriptor goes
    if (currentDirectory && listing.everyKind && listing.readError == NO_ERROR) {
      handedOn.emplace(HandedOn{*currentDirectory, std::move(pattern), std::move(listing)});
    }
    if (directory >= 0 && currentDirectory) {
      KeepDirectory(directory, *currentDirectory, true);
    } else if (directory >= 0) {
      close(directory);
    }
  }

  int directory = -1;                        // open for reading; -1 for a search that looked up one name
  std::optional<Identity> currentDirectory;  // its identity, when it was the current directory at the start
  ULONG attributes = 0;
  bool directoriesOnly = false;  // the name ended in a separator
  std::string pattern;           // the last name as given
  Listing listing;               // as read when the search opened, or taken over
  std::size_t nextName = 0;      // the first name still to be examined
  // The walk ends a pass when a failed step follows a failed step, so a run of
  // entries that cannot be delivered is reported by one failed step.
  bool failureReported = false;
  ReadAheadHandle readAhead;  // empty when the search reads every entry itself
};

enum class Outcome { kDelivered, kPassedOver, kFailed };

SearchHandles<Search> searches;

// Whether being a directory, or not being one, alone keeps an entry out.
bool KindExcludes(const Search& search, bool isDirectory) {
  if (isDirectory) {
    return (MayHave(search.attributes) & FILE_DIRECTORY) == 0;
  }
  return search.directoriesOnly || (MustHave(search.attributes) & FILE_DIRECTORY) != 0;
}

// Whether an entry of the d_type `type` may be delivered, as far as its type tells.
bool MayDeliverType(const Search& search, unsigned char type) {
  return type == DT_UNKNOWN || !KindExcludes(search, type == DT_DIR);
}

// An entry as the host looks at it: `name` in `directory`.
struct HostEntry {
  int directory;
  const char* name;
};

// Delivers the entry `name`, looked at as `host`, into `entry` if the search
// admits it; its attributes are read now unless `readAhead` holds them.
Outcome Offer(const Search& search, HostEntry host, const char* name, const struct stat& metadata,
              const std::optional<ReadAheadRecord>& readAhead, FILEFINDBUF3& entry, APIRET& failure) {
  if (KindExcludes(search, S_ISDIR(metadata.st_mode))) {
    return Outcome::kPassedOver;
  }
  ULONG attributes = 0;
  int error = 0;
  if (readAhead) {
    error = AttributesOfRead(metadata, readAhead->attributesError, readAhead->stored, attributes);
  } else {
    error = ReadAttributes(host.directory, host.name, metadata, attributes);
  }
  if (error == kUnreadableDosAttrib) {
    // A directory whose attributes cannot be known: passed over, as a hidden one is, by a search
    // that passes over hidden or system ones; one that would deliver them cannot tell the caller
    // which it is, and fails.
    failure = ERROR_ACCESS_DENIED;
    constexpr ULONG kKeeping = FILE_HIDDEN | FILE_SYSTEM;
    return (MayHave(search.attributes) & kKeeping) == kKeeping ? Outcome::kFailed : Outcome::kPassedOver;
  }
  if (error != 0) {
    failure = ErrorFromErrno(error);
    return error == ENOENT ? Outcome::kPassedOver : Outcome::kFailed;  // an entry gone is passed over
  }
  if (!Admits(search.attributes, attributes)) {
    return Outcome::kPassedOver;
  }
  if (!SpellDeliveredName(name, entry.achName, sizeof entry.achName)) {
    failure = ERROR_FILENAME_EXCED_RANGE;
    return Outcome::kFailed;
  }
  entry.oNextEntryOffset = 0;
  FillStatus(metadata, attributes, entry);
  entry.cchName = static_cast<UCHAR>(std::strlen(entry.achName));
  return Outcome::kDelivered;
}

// Whether the listing holds a name that the search may deliver, "." and ".." aside.
bool DeliversBesidesDots(const Search& search) {
  const std::vector<char>& names = search.listing.names;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at + 1]) + 2) {
    if (!IsDotName(&names[at + 1]) && MayDeliverType(search, static_cast<unsigned char>(names[at]))) {
      return true;
    }
  }
  return false;
}

void DropExcludedKinds(Search& search) {
  std::vector<char>& names = search.listing.names;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t length = std::strlen(&names[at + 1]) + 2;
    if (MayDeliverType(search, static_cast<unsigned char>(names[at]))) {
      std::memmove(&names[kept], &names[at], length);
      kept += length;
    }
    at += length;
  }
  names.resize(kept);
}

// Reads the whole directory into the search's listing. Names of every kind
// are kept while the search delivers nothing but "." and "..", so that the
// next search of a directory that has not changed since may take them over.
void ReadDirectory(Search& search) {
  Listing& listing = search.listing;
  ReadListing(search.directory, search.pattern, listing);
  listing.everyKind = search.currentDirectory && !DeliversBesidesDots(search);
  if (!listing.everyKind) {
    DropExcludedKinds(search);
  }
}

// Takes over the listing that the last search of this directory handed on,
// when the directory has not changed since it was read.
bool TakeHandedOn(Search& search) {
  std::optional<HandedOn> offered = std::exchange(handedOn, std::nullopt);
  if (!offered || offered->directory != search.currentDirectory || offered->pattern != search.pattern) {
    return false;
  }
  struct stat metadata {};
  if (fstat(search.directory, &metadata) != 0 || !UnchangedSince(metadata.st_ctim, offered->listing.readStart)) {
    return false;
  }
  search.listing = std::move(offered->listing);
  return true;
}

// The parent of a searched directory is looked at through the parent's own
// open search when ".." still names it: climbing by name costs more the deeper
// the directory lies below the root of a bind mount.
HostEntry LookedAt(const Search& search, const char* name) {
  if (std::strcmp(name, "..") == 0 && search.currentDirectory) {
    const std::optional<Identity> parent = EnteredFrom(*search.currentDirectory);
    if (parent && parent->device == search.currentDirectory->device && parent->inode == search.listing.parentInode) {
      if (const int directory = SearchedDirectory(*parent); directory >= 0) {
        return {directory, "."};
      }
    }
  }
  return {search.directory, name};
}

NameList Names(const Search& search) {
  const std::vector<char>& names = search.listing.names;
  return {names.data(), names.data() + names.size(), !KindExcludes(search, false), !KindExcludes(search, true)};
}

// The record of a directory as it was entered.
std::optional<FILESTATUS3> RecordOf(const std::optional<EnteredDirectory>& entered) {
  if (!entered) {
    return std::nullopt;
  }
  FILESTATUS3 record{};
  FillStatus(entered->metadata, AttributesOf(entered->metadata, entered->delivered), record);
  return record;
}

// What entering the directory found of "." or "..", while ".." still names
// the directory it was entered from.
std::optional<FILESTATUS3> EnteredDotRecord(const Search& search, const char* name) {
  if (!search.currentDirectory) {
    return std::nullopt;
  }
  if (std::strcmp(name, ".") == 0) {
    return RecordOf(EnteredRecord(*search.currentDirectory));
  }
  const std::optional<Identity> parent = EnteredFrom(*search.currentDirectory);
  if (!parent || parent->device != search.currentDirectory->device || parent->inode != search.listing.parentInode) {
    return std::nullopt;
  }
  return RecordOf(EnteredRecord(*parent));
}

// The helper's record of the listed name, while it may stand for a look now:
// a file's, whose attributes only decide how it is deleted. A directory is
// looked at afresh, since its attributes decide whether the walk enters it.
std::optional<ReadAheadRecord> RecentRecord(Search& search, const char* listed) {
  if (!search.readAhead || !IsReadAhead(Names(search), listed)) {
    return std::nullopt;
  }
  std::optional<ReadAheadRecord> record = TakeReadAhead(*search.readAhead);  // taken in any case, in order
  const bool stands = record && IsRecent(record->taken, IdentityOf(record->metadata)) &&
                      !S_ISDIR(record->metadata.st_mode) && !record->otherFileSystem;
  return stands ? record : std::nullopt;
}

// Looks at the listed name `listed` and delivers it into `entry` if the search admits it.
Outcome Examine(Search& search, const char* listed, FILEFINDBUF3& entry, APIRET& failure) {
  const char* name = listed + 1;
  if (!MayDeliverType(search, static_cast<unsigned char>(*listed))) {
    return Outcome::kPassedOver;
  }
  if (IsDotName(name)) {
    if (const std::optional<FILESTATUS3> known = EnteredDotRecord(search, name)) {
      if (KindExcludes(search, true) || !Admits(search.attributes, known->attrFile)) {
        return Outcome::kPassedOver;
      }
      FillFound(*known, known->attrFile, name, entry);  // "." or ".."
      return Outcome::kDelivered;
    }
  }
  const std::optional<ReadAheadRecord> readAhead = RecentRecord(search, listed);
  SteppedLook look;
  std::optional<std::uint64_t> mount;
  const HostEntry host = LookedAt(search, name);
  int error = 0;
  if (readAhead) {
    look = {readAhead->metadata, readAhead->taken};
    mount = readAhead->mount;
    error = readAhead->metadataError;
  } else {
    look.taken = LookTimeNow();
    error = LookAtEntry(host.directory, host.name, look.metadata, mount);
  }
  const struct stat& metadata = look.metadata;
  if (error == ENOENT) {  // an entry removed since the read is passed over
    return Outcome::kPassedOver;
  }
  if (error != 0) {
    failure = ErrorFromErrno(error);
    return Outcome::kFailed;
  }
  const Outcome outcome = Offer(search, host, name, metadata, readAhead, entry, failure);
  if (outcome == Outcome::kDelivered && search.currentDirectory) {
    EntryLook remembered = LookOf(metadata, entry.attrFile);
    remembered.mount = mount;
    remembered.stepped = look;
    RememberEntry(*search.currentDirectory, name, remembered);
  }
  return outcome;
}

APIRET Step(Search& search, FILEFINDBUF3& entry) {
  for (;;) {
    const Listing& listing = search.listing;
    if (search.nextName == listing.names.size()) {
      return listing.readError != NO_ERROR ? listing.readError : ERROR_NO_MORE_FILES;
    }
    const char* listed = &listing.names[search.nextName];
    search.nextName += std::strlen(listed + 1) + 2;
    APIRET failure = NO_ERROR;
    const Outcome outcome = Examine(search, listed, entry, failure);
    if (outcome == Outcome::kDelivered) {
      search.failureReported = false;
      return NO_ERROR;
    }
    if (outcome == Outcome::kFailed && !search.failureReported) {
      search.failureReported = true;
      return failure;
    }
  }
}

// Delivers the one entry a name without wildcards denotes.
APIRET LookUp(const Location& location, const Search& search, FILEFINDBUF3& entry) {
  struct stat metadata {};
  if (FstatatNoFollow(location.directory(), location.name(), metadata) != 0) {
    return errno == ENOENT ? ERROR_NO_MORE_FILES : ErrorFromErrno(errno);
  }
  APIRET failure = NO_ERROR;
  switch (
      Offer(search, {location.directory(), location.name()}, location.name(), metadata, std::nullopt, entry, failure)) {
    case Outcome::kDelivered:
      return NO_ERROR;
    case Outcome::kPassedOver:
      return ERROR_NO_MORE_FILES;
    case Outcome::kFailed:
      return failure;
  }
  return failure;
}

// Opens the directory of the wildcard search and lists it, or takes over the
// listing handed on; then the helper may start reading ahead.
APIRET OpenListing(const Location& location, Search& search) {
  const bool inCurrentDirectory = location.directory() == AT_FDCWD;
  bool read = false;  // the descriptor may have been read already
  search.directory = inCurrentDirectory ? OpenCurrentDirectory(read)
                                        : openat(location.directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (search.directory < 0) {
    return errno == EMFILE || errno == ENFILE ? ERROR_NO_MORE_SEARCH_HANDLES : ErrorFromErrno(errno);
  }
  if (inCurrentDirectory) {
    search.currentDirectory = CurrentDirectoryIdentity();
  }
  if (!TakeHandedOn(search)) {
    if (read && lseek(search.directory, 0, SEEK_SET) != 0) {
      return ErrorFromErrno(errno);
    }
    ReadDirectory(search);
  }
  search.readAhead = StartReadingAhead(search.directory, Names(search));
  return NO_ERROR;
}

}  // namespace

APIRET OpenSearch(const char* fileSpec, ULONG attribute, FILEFINDBUF3& entry, HDIR& handle) {
  Location location;
  APIRET code = Locate(fileSpec, location, LastName::kPattern);
  if (code != NO_ERROR) {
    return code == ERROR_TOO_MANY_OPEN_FILES ? ERROR_NO_MORE_SEARCH_HANDLES : code;
  }
  auto search = std::make_unique<Search>();
  search->attributes = attribute;
  search->directoriesOnly = location.namesDirectory();
  if (location.pattern().empty()) {
    code = LookUp(location, *search, entry);
    if (code == NO_ERROR) {
      handle = searches.Open(std::move(search));
    }
    return code;
  }
  search->pattern = location.pattern();
  if (code = OpenListing(location, *search); code != NO_ERROR) {
    return code;
  }
  code = Step(*search, entry);
  if (code != ERROR_NO_MORE_FILES) {
    handle = searches.Open(std::move(search));
  }
  return code;
}

APIRET StepSearch(HDIR dir, FILEFINDBUF3& entry) { return Step(*searches.Find(dir), entry); }

bool SearchIsOpen(HDIR dir) { return searches.Find(dir) != nullptr; }

bool CloseSearch(HDIR dir) { return searches.Close(dir); }

int SearchedDirectory(const Identity& identity) {
  // The walk's innermost searches are the latest, so the search is found near the end.
  const Search* found = searches.Latest(
      [&identity](const Search& search) { return search.directory >= 0 && search.currentDirectory == identity; });
  return found == nullptr ? -1 : found->directory;
}
