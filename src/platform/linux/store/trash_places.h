// What the two halves of the undelete store share: the trash that a file
// system's files go to, found and opened by trash.cpp, and the info files and
// stores made in it by trash_files.cpp. Internal to the store.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/position/position.h"
#include "platform/services.h"

// A descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }

  [[nodiscard]] int get() const { return descriptor_; }
  [[nodiscard]] bool open() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

// What a rename stays within.
struct FileSystem {
  dev_t device = 0;
  std::uint64_t mount = 0;  // 0 where the kernel does not tell it

  bool operator==(const FileSystem&) const = default;
};

struct Look {
  Identity identity;
  FileSystem fileSystem;
  mode_t mode = 0;
  uid_t owner = 0;
};

// A look at the entry `name` of `directory`, never through a link, or at `directory` itself for "".
std::optional<Look> LookAt(int directory, const char* name);

struct Trash {
  Descriptor files;
  Descriptor info;
  // The top directory's path, to which Paths are relative; none in the home trash, whose Paths are absolute.
  std::optional<std::string> top;
};

// The kernel's path of `directory`; fails for one out of reach of the root.
APIRET PathOf(int directory, std::string& path);

// The info file's text for the entry `name` of `directory`.
APIRET InfoText(int directory, const char* name, const Trash& trash, std::string& text);

// Stores the entry `name` of `directory` in `trash` with the info file
// `text`, if the entry moved is the inode `expected`.
APIRET StoreInTrash(int directory, const char* name, const Identity& expected, const Trash& trash,
                    std::string_view text);
