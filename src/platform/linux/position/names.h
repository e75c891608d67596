// How the Linux host reads the paths that the services are given and spells
// the names that they deliver. Internal to the Linux host.
#pragma once

#include <fcntl.h>

#include <climits>
#include <cstddef>
#include <string_view>

#include "platform/services.h"

// The only drive: C:, the whole host file system.
constexpr ULONG kHostDrive = 3;

// Room for one host name and its NUL.
constexpr std::size_t kHostNameSize = NAME_MAX + 1;

// Whether `name` is "." or "..".
inline bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The OS/2 code for a failed host call's errno value.
APIRET ErrorFromErrno(int error);

// Spells a host name as the services deliver it, each of the characters that
// no name on the services' side holds (\ : * ? " < > |) as the private-use
// code point U+F000 plus its ASCII code (U+F05C for \), into
// `delivered` of `size` bytes with its NUL. Returns false when the name cannot
// be delivered so that it names this entry and no other: it holds one of those
// code points already, or it does not fit.
bool SpellDeliveredName(std::string_view hostName, char* delivered, std::size_t size);

// Whether the host name matches `pattern`, a search's last name as given:
// "*" matches any run, "?" one character, every other character itself as the
// name is delivered; "*.*" matches every name.
bool MatchesPattern(std::string_view pattern, std::string_view hostName);

// What the last name of a path may be.
enum class LastName {
  kName,     // a name, like every name before it
  kPattern,  // a search's: with "*" or "?" it is a pattern
};

// The directory that holds the last name of a path, and that name as the host
// spells it.
class Location {
 public:
  Location() = default;
  Location(const Location&) = delete;
  Location& operator=(const Location&) = delete;
  ~Location();

  // AT_FDCWD, or an O_PATH descriptor of the directory.
  [[nodiscard]] int directory() const { return directory_; }
  // The last name as the host spells it; "/" when the path names the root
  // itself, empty for a pattern.
  [[nodiscard]] const char* name() const { return name_; }
  // The last name as given when it is a pattern; empty otherwise.
  [[nodiscard]] std::string_view pattern() const { return pattern_; }
  [[nodiscard]] bool absolute() const { return absolute_; }
  // The path ended in a separator, so it names a directory.
  [[nodiscard]] bool namesDirectory() const { return namesDirectory_; }

 private:
  friend APIRET Locate(const char* path, Location& location, LastName lastName);

  int directory_ = AT_FDCWD;
  char name_[kHostNameSize] = {};
  std::string_view pattern_;
  bool absolute_ = false;
  bool namesDirectory_ = false;
};

// Resolves every name of `path` but the last one, following links as any path
// lookup does; the caller works on the last name and never follows it. Fails
// for a relative path while the position is lost, and with
// ERROR_INVALID_NAME for a name that holds one of : * ? " < > | (a pattern
// may hold * and ?).
APIRET Locate(const char* path, Location& location, LastName lastName = LastName::kName);
