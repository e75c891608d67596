// The directory searches of the fake.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/fake/fake_file_system.h"
#include "platform/fake/fake_names.h"
#include "platform/records.h"

namespace fake {
namespace {

// "*.*" matches every name; otherwise "*" and "?" match as usual, ignoring case.
bool Matches(std::string_view pattern, std::string_view name) {
  // Without this shortcut "*.*" would demand a dot and miss a name such as README. Because the
  // function calls itself on the rest of the pattern, a tail counts too: "A*.*" matches "ABC" once
  // the A is used up.
  if (pattern == "*.*") {
    return true;
  }
  if (pattern.empty()) {
    return name.empty();
  }
  if (pattern[0] == '*') {
    // The star may take nothing or the whole rest of the name, hence the "<=": "*" matches "AB" at
    // skip 2, where pattern and name are both empty.
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (Matches(pattern.substr(1), name.substr(skip))) {
        return true;
      }
    }
    return false;
  }
  // A "?" needs one character, so "A?" does not match "A". The test for an empty name comes first
  // because name[0] is read after it.
  return !name.empty() && (pattern[0] == '?' || Upper(pattern[0]) == Upper(name[0])) &&
         Matches(pattern.substr(1), name.substr(1));
}

}  // namespace

APIRET FakeFileSystem::FindFirst(const Location& at, ULONG attribute, HDIR* handle, FILEFINDBUF3* entry) {
  // Checked before any matching, so at the limit even a pattern that matches nothing gets this
  // code. With a limit of 1, the second search fails while the first is open.
  if (OpenSearches() >= searchLimit_) {
    return ERROR_NO_MORE_SEARCH_HANDLES;
  }
  Search search;
  search.attribute = attribute;
  if (at.directory == nullptr) {
    search.directory = at.node;  // a name for a directory itself, found as that directory
    // Marked as a dot entry because Deliver would otherwise drop it: the node is the search's
    // directory itself, so its parent can never equal that directory.
    search.entries.push_back({at.node->parent == nullptr ? "\\" : at.node->name, at.node, true});
  } else if (HasWildcard(at.lastName)) {
    search.directory = at.directory;
    // A root has no dot entries. Below a root both carry the searched directory's own node, so
    // ".." reports the same dates as ".".
    if (at.directory->parent != nullptr) {
      for (const char* dots : {".", ".."}) {
        if (Matches(at.lastName, dots)) {
          search.entries.push_back({dots, at.directory, true});
        }
      }
    }
    for (const std::shared_ptr<Node>& child : at.directory->children) {
      if (Matches(at.lastName, child->name)) {
        search.entries.push_back({child->name, child, false});
      }
    }
  } else if (at.node != nullptr) {
    search.directory = at.directory;
    search.entries.push_back({at.node->name, at.node, false});
  }
  // The first entry is delivered before a handle is given out, so a search that finds nothing
  // leaves *handle alone and needs no DosFindClose.
  if (!Deliver(search, entry)) {
    return ERROR_NO_MORE_FILES;
  }
  *handle = nextHandle_++;
  searches_.emplace(*handle, std::move(search));
  peakOpenSearches_ = std::max(peakOpenSearches_, OpenSearches());
  return NO_ERROR;
}

APIRET FakeFileSystem::FindNext(HDIR handle, FILEFINDBUF3* entry) {
  const auto search = searches_.find(handle);
  if (search == searches_.end()) {
    return ERROR_INVALID_HANDLE;
  }
  // Running out of entries does not close the search; it counts against the limit until FindClose
  // erases it.
  return Deliver(search->second, entry) ? NO_ERROR : ERROR_NO_MORE_FILES;
}

APIRET FakeFileSystem::FindClose(HDIR handle) { return searches_.erase(handle) == 1 ? NO_ERROR : ERROR_INVALID_HANDLE; }

std::string FakeFileSystem::SearchDirectory(HDIR handle) const {
  const auto search = searches_.find(handle);
  return search == searches_.end() || search->second.directory == nullptr ? std::string()
                                                                          : FullPath(*search->second.directory);
}

// Fills the record with the next entry still in the search's directory that the attribute admits.
bool FakeFileSystem::Deliver(Search& search, FILEFINDBUF3* entry) {
  while (search.next < search.entries.size()) {
    const SearchEntry& candidate = search.entries[search.next++];
    const ULONG attributes = candidate.dotEntry ? FILE_DIRECTORY : candidate.node->status.attrFile;
    // The entries were listed when the search opened, so one deleted or moved elsewhere since then
    // is skipped here. One renamed in place is still delivered, under its old name.
    const bool stillThere = candidate.dotEntry || candidate.node->parent == search.directory.get();
    if (!stillThere || !Admits(search.attribute, attributes)) {
      continue;
    }
    std::memset(entry, 0, sizeof *entry);
    FillFound(candidate.node->status, attributes, candidate.name, *entry);
    return true;
  }
  return false;
}

}  // namespace fake
