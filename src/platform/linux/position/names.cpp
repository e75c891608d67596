// Paths and names on the Linux host.
//
// Assumes Linux (openat with O_PATH) and one thread. "\" and "/" both separate
// names; a drive prefix is C: or nothing. Names are resolved one at a time
// with openat, so a path longer than PATH_MAX resolves too.
#include "platform/linux/position/names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/position/position.h"

namespace {

// The characters that no name on the services' side holds: "\" and "/"
// separate names, ":" ends a drive letter, and the rest are wildcards or
// refused. A host name's are delivered as stand-ins, U+F000 plus the ASCII code.
constexpr std::string_view kMappedCharacters = "\\:*?\"<>|";
constexpr std::string_view kWildcards = "*?";
constexpr std::string_view kSeparators = "\\/";
constexpr std::size_t kStandInSize = 3;  // in UTF-8

using StandIn = char[kStandInSize];

// U+F000 + c in UTF-8.
void SpellStandIn(char c, StandIn& standIn) {
  standIn[0] = '\xEF';
  standIn[1] = static_cast<char>(0x80 | (c >> 6));
  standIn[2] = static_cast<char>(0x80 | (c & 0x3F));
}

bool IsMapped(char c) { return kMappedCharacters.find(c) != std::string_view::npos; }

// Writes the host name into `spelled`, of `size` bytes, with a stand-in for
// each mapped character and no NUL. Returns its length, or npos when it does
// not fit.
std::size_t SpellWithStandIns(std::string_view hostName, char* spelled, std::size_t size) {
  std::size_t length = 0;
  for (const char& c : hostName) {
    StandIn standIn;
    std::string_view piece(&c, 1);
    if (IsMapped(c)) {
      SpellStandIn(c, standIn);
      piece = std::string_view(standIn, kStandInSize);
    }
    if (length + piece.size() > size) {
      return std::string_view::npos;
    }
    std::memcpy(spelled + length, piece.data(), piece.size());
    length += piece.size();
  }
  return length;
}

// The mapped character that `text` begins with the stand-in of, or 0.
char StandInAtStart(std::string_view text) {
  if (text.size() < kStandInSize || text[0] != '\xEF' || (text[1] != '\x80' && text[1] != '\x81') ||
      (static_cast<unsigned char>(text[2]) & 0xC0) != 0x80) {
    return 0;
  }
  const char c = static_cast<char>((text[1] & 0x01) << 6 | (text[2] & 0x3F));
  return IsMapped(c) ? c : '\0';
}

// Maps a name as the services are given it back to the host's spelling.
APIRET SpellHostName(std::string_view name, char (&hostName)[kHostNameSize]) {
  std::size_t length = 0;
  while (!name.empty()) {
    char c = StandInAtStart(name);
    std::size_t consumed = kStandInSize;
    if (c == 0) {
      c = name.front();
      consumed = 1;
      if (IsMapped(c)) {
        return ERROR_INVALID_NAME;
      }
    }
    if (length == NAME_MAX) {
      return ERROR_FILENAME_EXCED_RANGE;
    }
    hostName[length++] = c;
    name.remove_prefix(consumed);
  }
  hostName[length] = '\0';
  return NO_ERROR;
}

// A pattern may hold wildcards, but none of the other mapped characters.
bool IsPattern(std::string_view name) { return name.find_first_of(kWildcards) != std::string_view::npos; }

bool IsValidPattern(std::string_view pattern) {
  return std::none_of(pattern.begin(), pattern.end(),
                      [](char c) { return IsMapped(c) && kWildcards.find(c) == std::string_view::npos; });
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
    if (const APIRET code = SpellHostName(name, hostName); code != NO_ERROR) {
      return code;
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

std::size_t AfterCharacter(std::string_view name, std::size_t at) {
  ++at;
  while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) {
    ++at;
  }
  return at;
}

// "*" matches any run, "?" one UTF-8 character, case-sensitively.
bool MatchesSpelled(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starPattern = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = AfterCharacter(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      starName = AfterCharacter(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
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
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

bool SpellDeliveredName(std::string_view hostName, char* delivered, std::size_t size) {
  for (std::size_t at = 0; at < hostName.size(); ++at) {
    if (StandInAtStart(hostName.substr(at)) != 0) {
      return false;
    }
  }
  const std::size_t length = SpellWithStandIns(hostName, delivered, size - 1);
  if (length == std::string_view::npos) {
    return false;
  }
  delivered[length] = '\0';
  return true;
}

bool MatchesPattern(std::string_view pattern, std::string_view hostName) {
  if (pattern == "*.*") {
    return true;
  }
  // A name that holds stand-ins already matches as it would be delivered, and
  // then fails to be.
  char spelled[kStandInSize * NAME_MAX];
  const std::size_t length = SpellWithStandIns(hostName, spelled, sizeof spelled);
  return length != std::string_view::npos && MatchesSpelled(pattern, std::string_view(spelled, length));
}

Location::~Location() {
  if (directory_ != AT_FDCWD) {
    close(directory_);
  }
}

APIRET Locate(const char* path, Location& location, LastName lastName) {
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
  const std::string_view last = rest.substr(lastStart, lastEnd + 1 - lastStart);
  if (lastName == LastName::kPattern && IsPattern(last)) {
    if (!IsValidPattern(last)) {
      return ERROR_INVALID_NAME;
    }
    location.pattern_ = last;
    return NO_ERROR;
  }
  return SpellHostName(last, location.name_);
}
