// The in-memory file system behind the fake services: drives A: to Z:, each a
// tree of directories and files, per-drive current directories and searches.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace fake {

struct Node : std::enable_shared_from_this<Node> {
  std::string name;                             // as created; empty for a root
  int rootOfDrive = -1;                         // 0 is A; -1 for every entry below a root
  FILESTATUS3 status{};                         // attributes, dates, times and sizes
  Node* parent = nullptr;                       // null for a root and for an entry that was removed
  std::vector<std::shared_ptr<Node>> children;  // in creation order, which is the search order

  bool IsDirectory() const { return (status.attrFile & FILE_DIRECTORY) != 0; }
};

// What the last name of a path handed to a service may be.
enum class LastName {
  kName,     // a name, like every name before it
  kPattern,  // a search's: with "*" or "?" it is a pattern
};

// What a path handed to a service names.
struct Location {
  APIRET error = NO_ERROR;  // the path cannot be followed, or may not be resolved at all
  int drive = 0;            // 0 is A
  bool relative = false;    // resolved from a current directory
  // Set when the path ends in a name: the directory it is looked up in, and the name as passed.
  std::shared_ptr<Node> directory;
  std::string lastName;
  std::shared_ptr<Node> node;  // the entry named; null when there is none
  std::string fullPath;        // "X:\" and the names below, the entry's own spelling where it exists
};

class FakeFileSystem {
 public:
  // Drive C: is present, current and at its root.
  FakeFileSystem();

  // Builders for tests, taking full paths ("C:\WORK\OLD"); they neither log nor fail.
  void AddDrive(char letter);
  void SetReady(char letter, bool ready);
  // Creates the directory and any missing parent.
  void Dir(std::string_view fullPath, ULONG attributes = 0);
  void File(std::string_view fullPath, ULONG attributes = 0);
  // Takes an entry away with everything below it.
  void Remove(std::string_view fullPath);
  // Gives an entry a new place and name; a current directory inside it goes along.
  void Move(std::string_view fromFullPath, std::string_view toFullPath);
  // Makes the directory its drive's current directory and the drive the current drive.
  void StartIn(std::string_view fullPath);
  // Every later DosFindFirst beyond this many open searches fails.
  void SetSearchLimit(int openSearches);
  // The host's model of a step back: ".." must lead to the directory that the current one
  // was entered from, and after a failed ".." every relative name fails until an absolute
  // DosSetCurrentDir succeeds. Off: a failed ".." leaves the current directory where it is.
  void SetStrictStepBack(bool strict);

  // Queries for tests.
  [[nodiscard]] bool Exists(std::string_view fullPath) const;
  [[nodiscard]] ULONG Attributes(std::string_view fullPath) const;
  [[nodiscard]] FILESTATUS3 Status(std::string_view fullPath) const;
  // Every entry below the roots, depth first in creation order; directories end in "\".
  [[nodiscard]] std::vector<std::string> Listing() const;
  [[nodiscard]] char CurrentDrive() const;
  [[nodiscard]] std::string CurrentDirectory(char letter) const;
  [[nodiscard]] int OpenSearches() const;
  [[nodiscard]] int PeakOpenSearches() const;

  // The services' work, on a located path; each returns an OS/2 code. No name
  // holds : * ? " < > |: a path with one in a name fails with
  // ERROR_INVALID_NAME, but for "*" and "?" in a pattern.
  [[nodiscard]] Location Locate(std::string_view path, LastName lastName) const;
  APIRET FindFirst(const Location& at, ULONG attribute, HDIR* handle, FILEFINDBUF3* entry);
  APIRET FindNext(HDIR handle, FILEFINDBUF3* entry);
  APIRET FindClose(HDIR handle);
  [[nodiscard]] std::string SearchDirectory(HDIR handle) const;
  APIRET SetCurrentDir(const Location& at, bool stepBack);
  // A ".." that failed, for whatever reason.
  void StepBackFailed();
  APIRET QueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* length) const;
  APIRET QueryCurrentDisk(ULONG* driveNumber, ULONG* driveMap) const;
  APIRET SetDefaultDisk(ULONG driveNumber);
  APIRET DeleteDir(const Location& at);
  static APIRET DeleteFile(const Location& at);
  static APIRET QueryPathInfo(const Location& at, FILESTATUS3* status);
  static APIRET SetPathInfo(const Location& at, const FILESTATUS3& status);

 private:
  struct Drive {
    std::shared_ptr<Node> root;  // null: no such drive
    bool ready = true;
    std::shared_ptr<Node> current;
    const Node* parentWhenEntered = nullptr;
  };
  struct SearchEntry {
    std::string name;
    std::shared_ptr<Node> node;
    bool dotEntry = false;  // "." or "..", which are never removed
  };
  struct Search {
    std::shared_ptr<Node> directory;
    ULONG attribute = 0;
    std::vector<SearchEntry> entries;  // taken when the search opened
    std::size_t next = 0;
  };

  void Follow(std::shared_ptr<Node> directory, const std::vector<std::string_view>& names, Location& at) const;
  [[nodiscard]] std::shared_ptr<Node> Existing(std::string_view fullPath) const;
  std::shared_ptr<Node> Create(std::string_view fullPath, ULONG attributes);
  [[nodiscard]] std::string FullPath(const Node& node) const;
  [[nodiscard]] bool IsCurrentDirectory(const Node& node) const;
  static bool Deliver(Search& search, FILEFINDBUF3* entry);
  void Stamp(Node& node);

  std::array<Drive, 26> drives_;
  int currentDrive_ = 2;
  std::map<HDIR, Search> searches_;
  HDIR nextHandle_ = 1;
  int searchLimit_ = 1000;
  int peakOpenSearches_ = 0;
  bool strictStepBack_ = false;
  bool positionLost_ = false;
  int entriesCreated_ = 0;
};

}  // namespace fake
