// The info files and the stores in a trash (trash_places.h): each info file
// is made first, written whole and then given its .trashinfo name without
// replacing one: written unnamed and linked where the file system and the
// kernel allow, else written under a name of its own and renamed; then the
// entry is renamed into files/, replacing nothing either.
//
// Assumes Linux (renameat2 with RENAME_NOREPLACE; O_TMPFILE and linkat with
// AT_EMPTY_PATH where they are had), glibc and one thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/position/names.h"
#include "platform/linux/store/trash_places.h"

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";

// Path as the info file gives it: each byte but a letter, a digit and - _ . ~ / escaped as in URLs.
std::string Escaped(std::string_view path) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text;
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       std::string_view("-_./~").find(character) != std::string_view::npos;
    if (plain) {
      text += character;
    } else {
      text += '%';
      text += kHex[byte >> 4U];
      text += kHex[byte & 0xFU];
    }
  }
  return text;
}

}  // namespace

APIRET InfoText(int directory, const char* name, const Trash& trash, std::string& text) {
  std::string path;
  if (const APIRET code = PathOf(directory, path); code != NO_ERROR) {
    return code;
  }
  path += path == "/" ? name : std::string("/") + name;
  if (trash.top) {
    // Every file of the file system lies below its top; a path elsewhere stays absolute.
    const std::string& top = *trash.top;
    if (top == "/") {
      path.erase(0, 1);
    } else if (path.starts_with(top) && path[top.size()] == '/') {
      path.erase(0, top.size() + 1);
    }
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char date[32];
  if (localtime_r(&now, &local) == nullptr || std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  text = "[Trash Info]\nPath=" + Escaped(path) + "\nDeletionDate=" + date + "\n";
  return NO_ERROR;
}

namespace {

// Where a name longer than `limit` bytes is cut: before a UTF-8 character that
// a cut at `limit` would split, else at `limit`, whatever the bytes are.
std::size_t CutLength(std::string_view name, std::size_t limit) {
  const auto byte = [&name](std::size_t at) { return static_cast<unsigned char>(name[at]); };
  const auto continues = [&byte](std::size_t at) { return (byte(at) & 0xC0U) == 0x80U; };
  if (name.size() <= limit || !continues(limit)) {
    return std::min(name.size(), limit);
  }
  // The lead byte nearest before the cut, never the first byte, so that at least one byte is left.
  std::size_t start = limit - 1;
  while (start > 0 && limit - start < 4 && continues(start)) {
    --start;
  }
  const std::size_t length = byte(start) >= 0xF0U ? 4 : byte(start) >= 0xE0U ? 3 : 2;
  bool sequence = start > 0 && byte(start) >= 0xC2U && byte(start) <= 0xF4U && start + length > limit &&
                  start + length <= name.size();
  for (std::size_t at = start + 1; sequence && at < start + length; ++at) {
    sequence = continues(at);
  }
  return sequence ? start : limit;
}

// The name a stored entry `name` takes: its own, or with "_" and the number
// `variant`, cut so that its info file's name fits.
std::string StoredName(std::string_view name, std::uint64_t variant) {
  const std::string suffix = variant == 0 ? "" : "_" + std::to_string(variant);
  return std::string(name.substr(0, CutLength(name, NAME_MAX - kInfoSuffix.size() - suffix.size()))) + suffix;
}

// Writes `text` into the new file `descriptor`.
APIRET WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(descriptor, text.data(), text.size());
    if (written <= 0) {
      return ErrorFromErrno(written < 0 ? errno : ENOSPC);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return NO_ERROR;
}

// The numbers of the names taken: one count for the run, so that many files
// of one name do not try the same taken names again and again.
std::uint64_t lastVariant = 0;
// The numbers of the names that info files are written under.
std::uint64_t lastPart = 0;
// Whether the kernel names an unnamed file through its descriptor; before
// Linux 6.10 only with CAP_DAC_READ_SEARCH.
bool namesUnnamedFiles = true;

// An info file written whole: unnamed (O_TMPFILE), so that a kill leaves
// nothing, where the file system makes one; else under a name of its own in
// info/, which no reader takes for an info file, since it does not end in
// ".trashinfo". Once named, `name` is its .trashinfo name.
struct WrittenInfo {
  Descriptor unnamed;
  std::string name;
};

// Writes `text` into a new file of the info directory `info`; the file is gone again when this fails.
APIRET WriteInfo(int info, std::string_view text, WrittenInfo& written) {
  if (namesUnnamedFiles) {
    written.unnamed = Descriptor(openat(info, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (written.unnamed.open()) {
      return WriteAll(written.unnamed.get(), text);
    }
  }
  static const pid_t process = getpid();
  int descriptor = -1;
  while (descriptor < 0) {
    written.name = ".voskel2-" + std::to_string(process) + "-" + std::to_string(++lastPart) + ".part";
    descriptor = openat(info, written.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 && errno != EEXIST) {
      written.name.clear();
      return ErrorFromErrno(errno);
    }
  }
  APIRET code = WriteAll(descriptor, text);
  if (close(descriptor) != 0 && code == NO_ERROR) {
    code = ErrorFromErrno(errno);
  }
  if (code != NO_ERROR) {
    unlinkat(info, written.name.c_str(), 0);
    written.name.clear();
  }
  return code;
}

// Gives the written info file the name `infoName` of `info`, replacing
// nothing: 0, or the errno value of the failure (EEXIST where the name is
// taken). A file written unnamed that the kernel will not name is written
// again under a name of its own.
int NameInfo(int info, std::string_view text, WrittenInfo& written, const std::string& infoName) {
  if (!written.unnamed.open()) {
    if (renameat2(info, written.name.c_str(), info, infoName.c_str(), RENAME_NOREPLACE) != 0) {
      return errno;
    }
  } else if (linkat(written.unnamed.get(), "", info, infoName.c_str(), AT_EMPTY_PATH) == 0) {
    written.unnamed = Descriptor();
  } else if (errno == EEXIST) {
    return EEXIST;
  } else {
    namesUnnamedFiles = false;
    written = WrittenInfo();
    return WriteInfo(info, text, written) == NO_ERROR ? NameInfo(info, text, written, infoName) : EIO;
  }
  written.name = infoName;
  return 0;
}

}  // namespace

// Stores the entry under a name free in both of the trash's directories. The
// info file is written whole first and then given its name, replacing
// nothing, so that whatever ends the process, no reader ever finds half of
// one; then the entry is renamed into files/.
APIRET StoreInTrash(int directory, const char* name, const Identity& expected, const Trash& trash,
                    std::string_view text) {
  const int info = trash.info.get();
  WrittenInfo written;
  if (const APIRET code = WriteInfo(info, text, written); code != NO_ERROR) {
    return code;
  }
  for (std::uint64_t variant = 0;; variant = ++lastVariant) {
    const std::string stored = StoredName(name, variant);
    int error = NameInfo(info, text, written, stored + std::string(kInfoSuffix));
    if (error == 0 && renameat2(directory, name, trash.files.get(), stored.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno;
    }
    if (error == EEXIST) {
      continue;
    }
    if (error != 0) {
      if (!written.name.empty()) {
        unlinkat(info, written.name.c_str(), 0);
      }
      return ErrorFromErrno(error);
    }
    // The name may have been given to another entry, a directory even, since it was looked at: that one goes back.
    const std::optional<Look> moved = LookAt(trash.files.get(), stored.c_str());
    if (moved && moved->identity == expected) {
      return NO_ERROR;
    }
    if (renameat2(trash.files.get(), stored.c_str(), directory, name, RENAME_NOREPLACE) != 0) {
      return ERROR_SHARING_VIOLATION;  // it stays in the trash, with its info file
    }
    unlinkat(info, written.name.c_str(), 0);
    return ERROR_FILE_NOT_FOUND;
  }
}
