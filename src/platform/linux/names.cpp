// Paths and names on the Linux host.
//
// Assumes Linux (openat with O_PATH) and one thread. "\" and "/" both separate
// names; a drive prefix is C: or nothing. Names are resolved one at a time
// with openat, so a path longer than PATH_MAX resolves too.
#include "platform/linux/names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/position.h"

namespace {

// The private-use code points that stand for "\" and ":" in delivered names, in UTF-8.
constexpr std::string_view kBackslashStandIn = "\xEF\x81\x9C";  // U+F05C
constexpr std::string_view kColonStandIn = "\xEF\x80\xBA";      // U+F03A
constexpr std::string_view kSeparators = "\\/";

// Maps a name as the services are given it back to the host's spelling.
// Returns false when it is longer than a host name may be.
bool SpellHostName(std::string_view name, char (&hostName)[kHostNameSize]) {
  std::size_t length = 0;
  while (!name.empty()) {
    char c = name.front();
    std::size_t consumed = 1;
    if (name.starts_with(kBackslashStandIn)) {
      c = '\\';
      consumed = kBackslashStandIn.size();
    } else if (name.starts_with(kColonStandIn)) {
      c = ':';
      consumed = kColonStandIn.size();
    }
    if (length == NAME_MAX) {
      return false;
    }
    hostName[length++] = c;
    name.remove_prefix(consumed);
  }
  hostName[length] = '\0';
  return true;
}

// Opens each name of `names` in turn from `directory`, which then holds the last one.
APIRET Descend(std::string_view names, int& directory) {
  while (!names.empty()) {
    const std::size_t end = std::min(names.find_first_of(kSeparators), names.size());
    const std::string_view name = names.substr(0, end);
    names.remove_prefix(std::min(end + 1, names.size()));
    if (name.empty()) {
      continue;
    }
    char hostName[kHostNameSize];
    if (!SpellHostName(name, hostName)) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    const int next = openat(directory, hostName, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    }
    if (directory != AT_FDCWD) {
      close(directory);
    }
    directory = next;
  }
  return NO_ERROR;
}

}  // namespace

APIRET ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EIO:
      return ERROR_READ_FAULT;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ERANGE:
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
    case EEXIST:
      return ERROR_DIR_NOT_EMPTY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

bool SpellDeliveredName(std::string_view hostName, char* delivered, std::size_t size) {
  if (hostName.find(kBackslashStandIn) != std::string_view::npos ||
      hostName.find(kColonStandIn) != std::string_view::npos) {
    return false;
  }
  std::size_t length = 0;
  for (const char& c : hostName) {
    const std::string_view piece = c == '\\' ? kBackslashStandIn : c == ':' ? kColonStandIn : std::string_view(&c, 1);
    if (length + piece.size() >= size) {
      return false;
    }
    std::memcpy(delivered + length, piece.data(), piece.size());
    length += piece.size();
  }
  delivered[length] = '\0';
  return true;
}

Location::~Location() {
  if (directory_ != AT_FDCWD) {
    close(directory_);
  }
}

APIRET Locate(const char* path, Location& location) {
  std::string_view rest(path);
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C' && rest[0] != 'c') {
      return ERROR_INVALID_DRIVE;
    }
    rest.remove_prefix(2);
  }
  if (rest.empty()) {
    return ERROR_INVALID_NAME;
  }
  location.absolute_ = kSeparators.find(rest.front()) != std::string_view::npos;
  location.namesDirectory_ = kSeparators.find(rest.back()) != std::string_view::npos;
  if (!location.absolute_ && PositionLost()) {
    return ERROR_PATH_NOT_FOUND;
  }

  const std::size_t lastEnd = rest.find_last_not_of(kSeparators);
  if (lastEnd == std::string_view::npos) {
    std::strcpy(location.name_, "/");
    return NO_ERROR;
  }
  const std::size_t lastSeparator = rest.find_last_of(kSeparators, lastEnd);
  const std::size_t lastStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;

  if (location.absolute_) {
    location.directory_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (location.directory_ < 0) {
      location.directory_ = AT_FDCWD;
      return ErrorFromErrno(errno);
    }
  }
  if (const APIRET code = Descend(rest.substr(0, lastStart), location.directory_); code != NO_ERROR) {
    return code;
  }
  if (!SpellHostName(rest.substr(lastStart, lastEnd + 1 - lastStart), location.name_)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return NO_ERROR;
}
