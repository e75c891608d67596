/*
 * Keeps drives as trees of nodes in memory and answers file-system calls from them. Test set-up
 * and inspection go by full paths through Existing and Create, and misuse throws. The service side
 * first turns a typed path into a Location with Locate, then hands that to methods that return an
 * error code; these do not look at the Location's own error, so the caller has to. Both sides
 * share the drives, the current drive and the lost-position flag. A directory owns its children,
 * while the link to the parent is a plain pointer.
 */
#include "platform/fake/fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/fake/fake_names.h"
#include "platform/records.h"

namespace fake {
namespace {

// The bits SetPathInfo takes from its caller. The directory bit is left out, so a file cannot be
// turned into a directory or back.
constexpr ULONG kSettableAttributes = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// Names match without regard to case. The sizes must be compared first, because std::equal reads
// as many characters of b as a has.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Empty parts are skipped, so "\a\\b\" gives "a" and "b", and a lone separator gives no names. The
// views point into the path's text, which must outlive them.
std::vector<std::string_view> SplitNames(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    // Without another separator the search gives npos, which min turns into the rest of the text.
    const std::size_t end = std::min(path.find_first_of("\\/"), path.size());
    if (end > 0) {
      names.push_back(path.substr(0, end));
    }
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return names;
}

// A root's path already ends in a backslash, so "C:\" and "a" give "C:\a", while "C:\a" and "b"
// need one added.
std::string Join(std::string directory, std::string_view name) {
  if (directory.empty() || directory.back() != '\\') {
    directory += '\\';
  }
  return directory.append(name);
}

// What no name holds, besides the separators: a drive's colon, the wildcards
// and what the system refuses.
constexpr std::string_view kNotInNames = ":*?\"<>|";

bool IsValidName(std::string_view name, LastName kind) {
  return std::none_of(name.begin(), name.end(), [kind](char c) {
    return kNotInNames.find(c) != std::string_view::npos &&
           (kind == LastName::kName || kWildcards.find(c) == std::string_view::npos);
  });
}

bool HasValidNames(const std::vector<std::string_view>& names, LastName lastName) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the last name may be a search pattern; a wildcard in an earlier name is refused
    // whatever the caller allows.
    if (!IsValidName(names[i], i + 1 == names.size() ? lastName : LastName::kName)) {
      return false;
    }
  }
  return true;
}

// Gives null when nothing matches. At most one child can match, because Create and Move refuse a
// name already taken in the directory.
std::shared_ptr<Node> Child(const Node& directory, std::string_view name) {
  for (const std::shared_ptr<Node>& child : directory.children) {
    if (SameName(child->name, name)) {
      return child;
    }
  }
  return nullptr;
}

// The node must have a parent, so roots are excluded by the callers. Erasing drops the parent's
// ownership, and the node is still written to afterwards, so the caller must hold its own shared
// pointer.
void Detach(Node& node) {
  std::vector<std::shared_ptr<Node>>& siblings = node.parent->children;
  siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                              [&](const std::shared_ptr<Node>& sibling) { return sibling.get() == &node; }));
  // A null parent on a node that is no root marks it as removed; FullPath relies on this.
  node.parent = nullptr;
}

// Demands at least "X:\" and gives 0 for A, 2 for C. Anything shorter or relative is a mistake in
// the test and throws.
int DriveIndex(std::string_view fullPath) {
  if (fullPath.size() < 3 || fullPath[1] != ':' || !IsSeparator(fullPath[2]) || Upper(fullPath[0]) < 'A' ||
      Upper(fullPath[0]) > 'Z') {
    throw std::invalid_argument("not a full path: " + std::string(fullPath));
  }
  return Upper(fullPath[0]) - 'A';
}

}  // namespace

FakeFileSystem::FakeFileSystem() {
  // The drive must exist before StartIn can find its root.
  AddDrive('C');
  StartIn("C:\\");
}

void FakeFileSystem::AddDrive(char letter) {
  Drive& drive = drives_.at(static_cast<std::size_t>(DriveIndex(std::string{letter, ':', '\\'})));
  // Adding a drive twice keeps its tree and current directory.
  if (drive.root) {
    return;
  }
  drive.root = std::make_shared<Node>();
  drive.root->rootOfDrive = Upper(letter) - 'A';
  // The attribute has to be set before Stamp, which gives a size to whatever is not a directory.
  drive.root->status.attrFile = FILE_DIRECTORY;
  Stamp(*drive.root);
  drive.current = drive.root;
}

// The tree of a drive that is not ready stays. Services report ERROR_NOT_READY, while set-up and
// inspection by full path still work.
void FakeFileSystem::SetReady(char letter, bool ready) {
  drives_.at(static_cast<std::size_t>(DriveIndex(std::string{letter, ':', '\\'}))).ready = ready;
}

void FakeFileSystem::Dir(std::string_view fullPath, ULONG attributes) { Create(fullPath, attributes | FILE_DIRECTORY); }

void FakeFileSystem::File(std::string_view fullPath, ULONG attributes) {
  if ((attributes & FILE_DIRECTORY) != 0) {
    throw std::invalid_argument("a file with the directory attribute: " + std::string(fullPath));
  }
  Create(fullPath, attributes);
}

// Unlike DeleteDir, this takes away a full directory, a read-only file or a current directory too,
// as another process might.
void FakeFileSystem::Remove(std::string_view fullPath) {
  const std::shared_ptr<Node> node = Existing(fullPath);
  if (node == nullptr || node->parent == nullptr) {
    throw std::invalid_argument("nothing to remove at " + std::string(fullPath));
  }
  Detach(*node);
}

void FakeFileSystem::Move(std::string_view fromFullPath, std::string_view toFullPath) {
  const std::shared_ptr<Node> node = Existing(fromFullPath);
  // "C:\a\b" splits into the parent "C:\a\" and the new name "b".
  const std::size_t split = toFullPath.find_last_of("\\/");
  const std::shared_ptr<Node> newParent = Existing(toFullPath.substr(0, split + 1));
  const std::string newName(toFullPath.substr(split + 1));
  // Everything is checked before the node is detached, so a refused move leaves the tree as it
  // was. A new spelling that differs only in case is refused as well, since Child finds the node
  // itself.
  if (node == nullptr || node->parent == nullptr || newParent == nullptr || !newParent->IsDirectory() ||
      newName.empty() || Child(*newParent, newName) != nullptr) {
    throw std::invalid_argument("cannot move " + std::string(fromFullPath) + " to " + std::string(toFullPath));
  }
  // A drive standing in the moved directory keeps pointing at it, but its parent may now differ
  // from the one recorded on entry; that is what the strict step back detects.
  Detach(*node);
  node->name = newName;
  node->parent = newParent.get();
  newParent->children.push_back(node);
}

void FakeFileSystem::StartIn(std::string_view fullPath) {
  const std::shared_ptr<Node> node = Existing(fullPath);
  if (node == nullptr || !node->IsDirectory()) {
    throw std::invalid_argument("no directory at " + std::string(fullPath));
  }
  currentDrive_ = DriveIndex(fullPath);
  Drive& drive = drives_.at(static_cast<std::size_t>(currentDrive_));
  drive.current = node;
  // Recorded as SetCurrentDir does, so that a strict step back from the start directory has
  // something to compare with.
  drive.parentWhenEntered = node->parent;
}

void FakeFileSystem::SetSearchLimit(int openSearches) { searchLimit_ = openSearches; }

void FakeFileSystem::SetStrictStepBack(bool strict) { strictStepBack_ = strict; }

bool FakeFileSystem::Exists(std::string_view fullPath) const { return Existing(fullPath) != nullptr; }

ULONG FakeFileSystem::Attributes(std::string_view fullPath) const { return Status(fullPath).attrFile; }

FILESTATUS3 FakeFileSystem::Status(std::string_view fullPath) const {
  const std::shared_ptr<Node> node = Existing(fullPath);
  if (node == nullptr) {
    throw std::invalid_argument("nothing at " + std::string(fullPath));
  }
  return node->status;
}

// Lists drives from A on, each directory before its contents and children in the order they were
// added. Directories end in a backslash, and roots are not listed.
std::vector<std::string> FakeFileSystem::Listing() const {
  std::vector<std::string> listing;
  // A std::function, because the lambda has to call itself by name.
  const std::function<void(const Node&)> list = [&](const Node& directory) {
    for (const std::shared_ptr<Node>& child : directory.children) {
      listing.push_back(FullPath(*child) + (child->IsDirectory() ? "\\" : ""));
      list(*child);
    }
  };
  for (const Drive& drive : drives_) {
    if (drive.root) {
      list(*drive.root);
    }
  }
  return listing;
}

char FakeFileSystem::CurrentDrive() const { return static_cast<char>('A' + currentDrive_); }

std::string FakeFileSystem::CurrentDirectory(char letter) const {
  const Drive& drive = drives_.at(static_cast<std::size_t>(DriveIndex(std::string{letter, ':', '\\'})));
  // Empty for a drive that does not exist, and also when its current directory was removed.
  return drive.current ? FullPath(*drive.current) : std::string();
}

int FakeFileSystem::OpenSearches() const { return static_cast<int>(searches_.size()); }

int FakeFileSystem::PeakOpenSearches() const { return peakOpenSearches_; }

// Resolves a path as a process would type it. A missing last name is no error here: the node is
// null, and each service chooses its own code for that.
Location FakeFileSystem::Locate(std::string_view path, LastName lastName) const {
  Location at;
  at.drive = currentDrive_;
  std::string_view rest = path;
  // A prefix selects the drive only: "C:a" starts from that drive's current directory, "C:\a" from
  // its root.
  if (rest.size() >= 2 && rest[1] == ':') {
    const char letter = Upper(rest[0]);
    if (letter < 'A' || letter > 'Z') {
      at.error = ERROR_INVALID_DRIVE;
      return at;
    }
    at.drive = letter - 'A';
    rest.remove_prefix(2);
  }
  const Drive& drive = drives_.at(static_cast<std::size_t>(at.drive));
  if (!drive.root) {
    at.error = ERROR_INVALID_DRIVE;
    at.fullPath = std::string{static_cast<char>('A' + at.drive), ':'}.append(rest);
    return at;
  }
  at.relative = rest.empty() || !IsSeparator(rest[0]);
  const std::vector<std::string_view> names = SplitNames(rest);
  // The walk comes before the checks, so the full path is filled in even when the call fails. The
  // checks then replace the walk's error: a bad name outranks a drive that is not ready, which
  // outranks a lost position.
  Follow(at.relative ? drive.current : drive.root, names, at);
  if (path.empty() || !HasValidNames(names, lastName)) {
    at.error = ERROR_INVALID_NAME;
  } else if (!drive.ready) {
    at.error = ERROR_NOT_READY;
  } else if (at.relative && positionLost_) {
    at.error = ERROR_PATH_NOT_FOUND;
  }
  return at;
}

// Walks the names from the directory: every name but the last must lead to a directory.
void FakeFileSystem::Follow(std::shared_ptr<Node> directory, const std::vector<std::string_view>& names,
                            Location& at) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    std::shared_ptr<Node> next;
    if (name == ".") {
      next = directory;
    } else if (name == "..") {
      // The plain parent pointer is turned back into a shared one. A root has no parent, so ".."
      // from it ends as a path not found.
      next = directory->parent != nullptr ? directory->parent->shared_from_this() : nullptr;
    } else if (i + 1 == names.size()) {
      at.directory = directory;
      at.lastName = name;
      at.node = Child(*directory, name);
      // An existing entry is reported in its stored spelling, a missing one as typed.
      at.fullPath = at.node != nullptr ? FullPath(*at.node) : Join(FullPath(*directory), name);
      return;
    } else {
      next = Child(*directory, name);
    }
    if (next == nullptr || !next->IsDirectory()) {
      at.error = ERROR_PATH_NOT_FOUND;
      at.fullPath = FullPath(*directory);
      // The names from the failing one on are appended as typed: if "x" is missing in "C:\a", the
      // path "x\y" is reported as "C:\a\x\y".
      for (std::size_t j = i; j < names.size(); ++j) {
        at.fullPath = Join(at.fullPath, names[j]);
      }
      return;
    }
    directory = next;
  }
  at.node = directory;  // the path ends at a directory: a root, "." or ".."
  at.fullPath = FullPath(*directory);
}

// Changes the directory of the path's own drive; the current drive stays.
APIRET FakeFileSystem::SetCurrentDir(const Location& at, bool stepBack) {
  if (at.node == nullptr || !at.node->IsDirectory()) {
    return ERROR_PATH_NOT_FOUND;
  }
  Drive& drive = drives_.at(static_cast<std::size_t>(at.drive));
  // In strict mode ".." fails once the directory has been moved to another parent since it was
  // entered.
  if (strictStepBack_ && stepBack && drive.current->parent != drive.parentWhenEntered) {
    return ERROR_PATH_NOT_FOUND;  // ".." no longer leads where the walk came from
  }
  drive.current = at.node;
  drive.parentWhenEntered = at.node->parent;
  // Only a path from a root gives a lost position back, since relative ones are refused by Locate
  // until then.
  if (!at.relative) {
    positionLost_ = false;
  }
  return NO_ERROR;
}

void FakeFileSystem::StepBackFailed() {
  if (strictStepBack_) {
    positionLost_ = true;
  }
}

APIRET FakeFileSystem::QueryCurrentDir(ULONG driveNumber, char* buffer, ULONG* length) const {
  // 0 means the current drive, 1 is A.
  const int index = driveNumber == 0 ? currentDrive_ : static_cast<int>(driveNumber) - 1;
  if (index < 0 || index >= static_cast<int>(drives_.size()) || !drives_.at(static_cast<std::size_t>(index)).root) {
    return ERROR_INVALID_DRIVE;
  }
  const Drive& drive = drives_.at(static_cast<std::size_t>(index));
  if (!drive.ready) {
    return ERROR_NOT_READY;
  }
  const std::string fullPath = FullPath(*drive.current);
  if (fullPath.empty()) {
    return ERROR_PATH_NOT_FOUND;  // removed behind the process's back
  }
  // Drops "X:\", so "C:\a\b" gives "a\b" and a root gives an empty text.
  const std::string text = fullPath.substr(3);
  return CopyOutText(text, buffer, *length);
}

APIRET FakeFileSystem::QueryCurrentDisk(ULONG* driveNumber, ULONG* driveMap) const {
  *driveNumber = static_cast<ULONG>(currentDrive_ + 1);
  *driveMap = 0;
  // Bit 0 stands for A: with C alone the map is 4, and the drive number is 3.
  for (std::size_t d = 0; d < drives_.size(); ++d) {
    if (drives_.at(d).root) {
      *driveMap |= 1U << d;
    }
  }
  return NO_ERROR;
}

// A drive that is not ready can still be made current.
APIRET FakeFileSystem::SetDefaultDisk(ULONG driveNumber) {
  if (driveNumber < 1 || driveNumber > drives_.size() || !drives_.at(driveNumber - 1).root) {
    return ERROR_INVALID_DRIVE;
  }
  currentDrive_ = static_cast<int>(driveNumber) - 1;
  return NO_ERROR;
}

APIRET FakeFileSystem::DeleteDir(const Location& at) {
  if (at.node == nullptr) {
    return ERROR_PATH_NOT_FOUND;
  }
  // This test comes before the next one, so a current directory that still has entries gives
  // ERROR_ACCESS_DENIED. A root is refused here because Detach needs a parent.
  if (!at.node->IsDirectory() || at.node->parent == nullptr || !at.node->children.empty()) {
    return ERROR_ACCESS_DENIED;
  }
  // The current directory of any drive counts, so a walk has to step out before it deletes the
  // directory it emptied.
  if (IsCurrentDirectory(*at.node)) {
    return ERROR_CURRENT_DIRECTORY;
  }
  Detach(*at.node);
  return NO_ERROR;
}

APIRET FakeFileSystem::DeleteFile(const Location& at) {
  if (at.node == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  // A read-only file goes only after SetPathInfo has cleared that attribute.
  if (at.node->IsDirectory() || (at.node->status.attrFile & FILE_READONLY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  Detach(*at.node);
  return NO_ERROR;
}

APIRET FakeFileSystem::QueryPathInfo(const Location& at, FILESTATUS3* status) {
  if (at.node == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  *status = at.node->status;
  return NO_ERROR;
}

// Applies the dates and times as given, so a caller that does not write back what it read changes them.
APIRET FakeFileSystem::SetPathInfo(const Location& at, const FILESTATUS3& status) {
  if (at.node == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  FILESTATUS3& own = at.node->status;
  own.fdateCreation = status.fdateCreation;
  own.ftimeCreation = status.ftimeCreation;
  own.fdateLastAccess = status.fdateLastAccess;
  own.ftimeLastAccess = status.ftimeLastAccess;
  own.fdateLastWrite = status.fdateLastWrite;
  own.ftimeLastWrite = status.ftimeLastWrite;
  // The directory bit comes from the entry and the settable bits from the caller: a directory
  // given FILE_HIDDEN alone becomes a hidden directory.
  own.attrFile = (status.attrFile & kSettableAttributes) | (own.attrFile & FILE_DIRECTORY);
  return NO_ERROR;
}

std::shared_ptr<Node> FakeFileSystem::Existing(std::string_view fullPath) const {
  std::shared_ptr<Node> node = drives_.at(static_cast<std::size_t>(DriveIndex(fullPath))).root;
  // Without the drive letter and colon, "C:\" leaves no names and gives the root. "." and ".." are
  // looked up as ordinary names here, so they find nothing.
  for (const std::string_view name : SplitNames(fullPath.substr(2))) {
    if (node == nullptr) {
      break;
    }
    node = Child(*node, name);
  }
  return node;
}

std::shared_ptr<Node> FakeFileSystem::Create(std::string_view fullPath, ULONG attributes) {
  std::shared_ptr<Node> directory = drives_.at(static_cast<std::size_t>(DriveIndex(fullPath))).root;
  const std::vector<std::string_view> names = SplitNames(fullPath.substr(2));
  if (directory == nullptr || names.empty()) {
    throw std::invalid_argument("cannot create " + std::string(fullPath));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::shared_ptr<Node> child = Child(*directory, names[i]);
    // Directories on the way are reused, but the last name must be new and a file cannot be passed
    // through. Creating "C:\a\b" makes "C:\a" too, so "C:\a" can no longer be created afterwards.
    if (child != nullptr && (last || !child->IsDirectory())) {
      throw std::invalid_argument("already there: " + std::string(fullPath));
    }
    if (child == nullptr) {
      // "." and ".." hold no forbidden character, so they need their own test; Follow would never
      // reach an entry of that name.
      if (names[i].size() >= CCHMAXPATHCOMP || names[i] == "." || names[i] == ".." ||
          !IsValidName(names[i], LastName::kName)) {
        throw std::invalid_argument("not a name: " + std::string(names[i]));
      }
      child = std::make_shared<Node>();
      child->name = names[i];
      child->parent = directory.get();
      child->status.attrFile = last ? attributes : FILE_DIRECTORY;
      Stamp(*child);
      directory->children.push_back(child);
    }
    directory = child;
  }
  return directory;
}

std::string FakeFileSystem::FullPath(const Node& node) const {
  // Must be tested before the parent, because a root has none either and would pass for removed.
  if (node.rootOfDrive >= 0) {
    return {static_cast<char>('A' + node.rootOfDrive), ':', '\\'};
  }
  if (node.parent == nullptr) {
    return {};  // removed
  }
  const std::string parent = FullPath(*node.parent);
  // An empty parent path is passed down, so everything below a removed directory has no path
  // either.
  return parent.empty() ? parent : Join(parent, node.name);
}

bool FakeFileSystem::IsCurrentDirectory(const Node& node) const {
  return std::any_of(drives_.begin(), drives_.end(), [&](const Drive& drive) { return drive.current.get() == &node; });
}

// Distinct dates and times for every entry, so a test sees whether they survive.
void FakeFileSystem::Stamp(Node& node) {
  const int n = entriesCreated_++;
  // Entry 0 gets month 1 and day 1, entry 13 month 2 and day 14. Days end at 28, so the 1 and 2
  // added below never carry into the month.
  node.status.fdateCreation = static_cast<FDATE>((41 << 9) | (1 + n % 12) << 5 | (1 + n % 28));
  node.status.ftimeCreation = static_cast<FTIME>((n % 24) << 11 | (n % 60) << 5 | (n % 30));
  node.status.fdateLastAccess = static_cast<FDATE>(node.status.fdateCreation + 1);
  node.status.ftimeLastAccess = static_cast<FTIME>(node.status.ftimeCreation + 1);
  node.status.fdateLastWrite = static_cast<FDATE>(node.status.fdateCreation + 2);
  node.status.ftimeLastWrite = static_cast<FTIME>(node.status.ftimeCreation + 2);
  if (!node.IsDirectory()) {
    // The size varies with the entry number too: entry 5, if a file, has 105 bytes.
    node.status.cbFile = static_cast<ULONG>(100 + n);
    node.status.cbFileAlloc = 4096;
  }
}

}  // namespace fake
