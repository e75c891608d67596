// Directory searches on the Windows host.
//
// Assumes Windows and one thread. DosFindFirst reads the whole directory at
// once and keeps the entries that the search admits, so a search ends after
// the entries that were there when it began, whatever is created meanwhile,
// and stays with its directory wherever the current directory moves. The
// file system matches the name against the pattern, in its own letter case
// rules; "*.*" matches every name. Wine lists a Unix name as it is, "\" and
// ":" included: a name that every service would read as a path is never
// delivered, and its step fails instead. The entry that a step delivered last
// is remembered, so that the directory it names is entered only while the
// search would still deliver it.
#include "platform/win32/search/search.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/search_handles.h"
#include "platform/win32/entries/records.h"
#include "platform/win32/position/position.h"
#include "platform/win32/position/unicode.h"

namespace {

struct Found {
  FileStatus status;
  std::size_t nameOffset = 0;  // in the search's names; the name ends with a NUL
  APIRET refusal = NO_ERROR;   // why the name cannot be delivered
};

struct Search {
  Identity directory;  // the directory read
  ULONG searchAttributes = 0;
  std::vector<Found> found;
  std::string names;
  std::size_t next = 0;
  APIRET readError = NO_ERROR;  // reported once, after the entries read before it
  // The walk ends a pass when a failed step follows a failed step, so a run of
  // entries that cannot be delivered is reported by one failed step.
  bool failureReported = false;
};

SearchHandles<Search> searches;

// The entry that the last step of a search delivered, and what that search admits.
struct Delivery {
  bool made = false;
  Identity directory;
  ULONG searchAttributes = 0;
  char name[CCHMAXPATHCOMP];
};

Delivery lastDelivery;

// Keeps an entry found by `name`, or, with `refusal`, an entry that cannot be delivered.
void Keep(Search& search, const FileStatus& status, std::wstring_view name, APIRET refusal) {
  std::string spelled;
  Found& found = search.found.emplace_back();
  found.status = status;
  found.nameOffset = search.names.size();
  ToWtf8(name, spelled);
  found.refusal = refusal == NO_ERROR && spelled.size() >= CCHMAXPATHCOMP ? ERROR_FILENAME_EXCED_RANGE : refusal;
  if (found.refusal == NO_ERROR) {
    search.names.append(spelled);
    search.names.push_back('\0');
  }
}

// Reads the entries that the location names and the search admits.
APIRET Read(const Location& location, ULONG searchAttributes, Search& search) {
  const auto admitted = [&location, searchAttributes](DWORD windowsAttributes) {
    const ULONG attributes = AttributesOf(windowsAttributes);
    return Admits(searchAttributes, attributes) && (!location.namesDirectory || (attributes & FILE_DIRECTORY) != 0);
  };
  if (location.name.empty()) {
    // The path names a directory itself: that directory is the one entry.
    FILE_NETWORK_OPEN_INFORMATION information;
    IO_STATUS_BLOCK result;
    const NTSTATUS status = NtQueryInformationFile(location.directory(), &result, &information, sizeof information,
                                                   FileNetworkOpenInformation);
    if (!Succeeded(status)) {
      return ErrorFromStatus(status);
    }
    if (admitted(information.FileAttributes)) {
      std::wstring name;
      ToWide(location.lastName, name);
      Keep(search,
           {information.CreationTime, information.LastAccessTime, information.LastWriteTime,
            information.EndOfFile.QuadPart, information.AllocationSize.QuadPart, information.FileAttributes},
           name, NO_ERROR);
    }
    return NO_ERROR;
  }
  const std::wstring_view mask = location.name == L"*.*" ? L"*" : std::wstring_view{location.name};
  const NTSTATUS status = ListDirectory(location.directory(), mask, [&](const FILE_DIRECTORY_INFORMATION& entry) {
    if (admitted(entry.FileAttributes)) {
      const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
      Keep(search,
           {entry.CreationTime, entry.LastAccessTime, entry.LastWriteTime, entry.EndOfFile.QuadPart,
            entry.AllocationSize.QuadPart, entry.FileAttributes},
           name, IsBareName(name) ? NO_ERROR : ERROR_INVALID_NAME);
    }
  });
  if (!Succeeded(status)) {
    if (search.found.empty()) {
      return ErrorFromStatus(status);
    }
    search.readError = ErrorFromStatus(status);
  }
  return NO_ERROR;
}

APIRET Step(Search& search, FILEFINDBUF3& entry) {
  while (search.next < search.found.size()) {
    const Found& found = search.found[search.next++];
    if (found.refusal == NO_ERROR) {
      search.failureReported = false;
      entry.oNextEntryOffset = 0;
      FillStatus(found.status, entry);
      const char* name = &search.names[found.nameOffset];
      const std::size_t length = std::strlen(name);
      std::memcpy(entry.achName, name, length + 1);
      entry.cchName = static_cast<UCHAR>(length);
      lastDelivery.made = true;
      lastDelivery.directory = search.directory;
      lastDelivery.searchAttributes = search.searchAttributes;
      std::memcpy(lastDelivery.name, name, length + 1);
      return NO_ERROR;
    }
    if (!search.failureReported) {
      search.failureReported = true;
      return found.refusal;
    }
  }
  if (search.readError != NO_ERROR) {
    return std::exchange(search.readError, NO_ERROR);
  }
  return ERROR_NO_MORE_FILES;
}

}  // namespace

bool WouldStillDeliver(const Identity& directory, std::wstring_view name, DWORD attributes) {
  std::wstring delivered;
  if (!lastDelivery.made || lastDelivery.directory != directory || !ToWide(lastDelivery.name, delivered) ||
      CompareStringOrdinal(delivered.data(), static_cast<int>(delivered.size()), name.data(),
                           static_cast<int>(name.size()), TRUE) != CSTR_EQUAL) {
    return true;
  }
  return Admits(lastDelivery.searchAttributes, AttributesOf(attributes));
}

APIRET OpenSearch(const char* fileSpec, ULONG attribute, FILEFINDBUF3& entry, HDIR& handle) {
  Location location;
  if (const APIRET code = Locate(fileSpec, location); code != NO_ERROR) {
    return code;
  }
  auto search = std::make_unique<Search>();
  search->directory = location.Top().identity;
  search->searchAttributes = attribute;
  if (const APIRET code = Read(location, attribute, *search); code != NO_ERROR) {
    return code;
  }
  const APIRET code = Step(*search, entry);
  if (code == ERROR_NO_MORE_FILES) {
    return code;
  }
  handle = searches.Open(std::move(search));
  return code;
}

bool SearchIsOpen(HDIR dir) { return searches.Find(dir) != nullptr; }

APIRET StepSearch(HDIR dir, FILEFINDBUF3& entry) { return Step(*searches.Find(dir), entry); }

bool CloseSearch(HDIR dir) { return searches.Close(dir); }
