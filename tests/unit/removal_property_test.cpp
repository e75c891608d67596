// Seeded random trees removed with /Y on the fake: what remains, with its
// attributes, and the exit status must equal what a small model of the rules says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "logic_test.h"

namespace {

using fake::Service;

// mt19937's output is fixed by the standard; the std:: distributions are not, so the trees
// come from this reduction and are the same with every library.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  unsigned Below(unsigned n) { return static_cast<unsigned>(engine_() % n); }
  bool OneIn(unsigned n) { return Below(n) == 0; }

 private:
  std::mt19937 engine_;
};

enum class Fault { None, Enter, ClearAttributes, Delete };

struct Entry {
  std::string name;
  ULONG attributes = 0;  // FILE_DIRECTORY marks a directory
  Fault fault = Fault::None;
  std::vector<Entry> children;

  [[nodiscard]] bool IsDirectory() const { return (attributes & FILE_DIRECTORY) != 0; }
};

// The model of the walk: empties `directory` and returns its result. A subdirectory that is
// dot-named, hidden or system is not entered and stays; an entered one goes when it ends up
// empty, and otherwise its removal fails. Files go unless a fault keeps them.
bool Empty(Entry& directory) {
  bool ok = true;
  std::vector<Entry> kept;
  for (Entry& child : directory.children) {
    bool stays = true;
    if (child.IsDirectory()) {
      if (child.name[0] != '.' && (child.attributes & (FILE_HIDDEN | FILE_SYSTEM)) == 0) {
        const bool entered = child.fault != Fault::Enter;
        const bool emptied = entered && Empty(child);
        stays = !entered || !child.children.empty();
        ok = ok && emptied && !stays;
      }
    } else {
      if (child.fault == Fault::Delete) {
        child.attributes = 0;  // cleared before the deletion failed
      }
      stays = child.fault != Fault::None;
      ok = ok && !stays;
    }
    if (stays) {
      kept.push_back(std::move(child));
    }
  }
  directory.children = std::move(kept);
  return ok;
}

std::vector<Entry>::iterator Find(Entry& directory, const std::string& name) {
  return std::find_if(directory.children.begin(), directory.children.end(),
                      [&](const Entry& child) { return child.name == name; });
}

// The model of the driver for one target: "." is C:\WORK and "\" the root, both emptied and
// kept; a named one is skipped when missing, hidden or system, fails when it cannot be
// entered, and is otherwise emptied and removed.
bool RemoveTarget(Entry& root, const std::string& target) {
  if (target == "\\") {
    return Empty(root);
  }
  Entry& work = *Find(root, "WORK");
  if (target == ".") {
    return Empty(work);
  }
  const auto named = Find(work, target);
  if (named == work.children.end() || (named->attributes & (FILE_HIDDEN | FILE_SYSTEM)) != 0) {
    return true;
  }
  if (named->fault == Fault::Enter) {
    return false;
  }
  const bool emptied = Empty(*named);
  const bool removed = named->children.empty();
  if (removed) {
    work.children.erase(named);
  }
  return emptied && removed;
}

class TreeMaker {
 public:
  // Half of the seeds have no faults, a quarter have them anywhere, and a quarter only in the
  // entries of C:\ and C:\WORK, with no directory that the walk passes over: the only place
  // where a kept entry's failure reaches the status unmasked by its parent's.
  explicit TreeMaker(unsigned seed) : random_(seed) {
    const unsigned mode = random_.Below(4);
    faultDepth_ = mode < 2 ? -1 : mode == 2 ? kMaxDepth : 0;
    passedOver_ = mode != 3 && !random_.OneIn(3);
  }

  Random& random() { return random_; }

  // One or more of read-only, hidden, system and archived.
  ULONG SomeFileAttributes() {
    const unsigned bits = 1 + random_.Below(15);
    return (bits & 7U) | ((bits & 8U) != 0 ? FILE_ARCHIVED : 0);
  }

  // Up to four entries of every kind.
  void Fill(Entry& directory, int depth) {
    const unsigned count = random_.Below(5);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned kind = random_.Below(depth == kMaxDepth ? 4 : passedOver_ ? 10 : 7);
      if (kind < 4) {
        directory.children.push_back(File(depth, 6));
        continue;
      }
      Entry child = Directory((kind == 7 ? ".D" : "D") + std::to_string(++made_), depth);
      if (kind == 8) {
        child.attributes |= FILE_HIDDEN | (random_.OneIn(3) ? FILE_READONLY : 0);
      } else if (kind == 9) {
        child.attributes |= FILE_SYSTEM | (random_.OneIn(3) ? FILE_HIDDEN : 0);
      } else if (random_.OneIn(4)) {
        child.attributes |= random_.OneIn(2) ? FILE_READONLY : FILE_ARCHIVED;
      }
      Fill(child, depth + 1);
      directory.children.push_back(std::move(child));
    }
  }

  // A file that fails one time in `faultOneIn` where the seed has faults.
  Entry File(int depth, unsigned faultOneIn) {
    Entry file{(random_.OneIn(5) ? ".F" : "F") + std::to_string(++made_), 0, Fault::None, {}};
    file.attributes = random_.OneIn(2) ? 0 : SomeFileAttributes();
    if (depth <= faultDepth_ && random_.OneIn(faultOneIn)) {
      file.fault = file.attributes != 0 && random_.OneIn(2) ? Fault::ClearAttributes : Fault::Delete;
    }
    return file;
  }

  // A directory that cannot be entered now and then where the seed has faults.
  Entry Directory(const std::string& name, int depth) {
    Entry directory{name, FILE_DIRECTORY, Fault::None, {}};
    if (depth <= faultDepth_ && random_.OneIn(8)) {
      directory.fault = Fault::Enter;
    }
    return directory;
  }

  // A named directory, now and then hidden or system, so that the driver does not find it.
  Entry Named(const std::string& name) {
    Entry named = Directory(name, 0);
    const unsigned look = random_.Below(12);
    named.attributes |= look == 0 ? FILE_HIDDEN : look == 1 ? FILE_SYSTEM : look == 2 ? FILE_READONLY : 0;
    Fill(named, 1);
    return named;
  }

 private:
  static constexpr int kMaxDepth = 4;
  Random random_;
  int faultDepth_;
  bool passedOver_;
  int made_ = 0;
};

std::string WithAttributes(const std::string& entry, ULONG attributes) {
  char text[16];
  std::snprintf(text, sizeof text, " 0x%02lX", static_cast<unsigned long>(attributes));
  return entry + text;
}

// Every entry below `directory`, depth first in order, as the fake's Listing() spells it.
void List(const Entry& directory, const std::string& path, std::vector<std::string>& listing) {
  for (const Entry& child : directory.children) {
    const std::string childPath = path + "\\" + child.name;
    listing.push_back(WithAttributes(childPath + (child.IsDirectory() ? "\\" : ""), child.attributes));
    List(child, childPath, listing);
  }
}

class RemovalPropertyTest : public LogicTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void Build(const Entry& directory, const std::string& path) {
    for (const Entry& child : directory.children) {
      const std::string childPath = path + "\\" + child.name;
      if (child.IsDirectory()) {
        fake.fs().Dir(childPath, child.attributes);
        Build(child, childPath);
      } else {
        fake.fs().File(childPath, child.attributes);
      }
      if (child.fault == Fault::Enter) {
        fake.Fail(Service::DosSetCurrentDir, childPath, ERROR_ACCESS_DENIED);
      } else if (child.fault == Fault::ClearAttributes) {
        fake.Fail(Service::DosSetPathInfo, childPath, ERROR_ACCESS_DENIED);
      } else if (child.fault == Fault::Delete) {
        fake.Fail(Service::DosDelete, childPath, ERROR_ACCESS_DENIED);
        fake.Fail(Service::DosForceDelete, childPath, ERROR_SHARING_VIOLATION);
      }
    }
  }

  std::vector<std::string> ListingWithAttributes() {
    std::vector<std::string> listing;
    for (const std::string& entry : fake.fs().Listing()) {
      listing.push_back(WithAttributes(entry, fake.fs().Attributes(entry)));
    }
    return listing;
  }
};

// C:\KEEP lies outside every named tree but the root; C:\WORK is current and holds the
// targets T1 and T2, the bystander OTHER and a few files, which fail more often. No fault
// lies in the way of the driver's own moves to C:\WORK.
TEST_P(RemovalPropertyTest, WhatRemainsAndTheStatusMatchTheModel) {
  const unsigned seed = GetParam();
  TreeMaker maker(seed);
  Entry work{"WORK", FILE_DIRECTORY, Fault::None, {}};
  for (const char* name : {"T1", "T2", "OTHER"}) {
    work.children.push_back(maker.Named(name));
  }
  Entry root{"", FILE_DIRECTORY, Fault::None, {}};
  root.children.push_back(maker.Named("KEEP"));
  for (Entry* directory : {&root, &work}) {
    for (unsigned files = maker.random().Below(4); files > 0; --files) {
      directory->children.push_back(maker.File(0, 3));
    }
  }
  root.children.push_back(std::move(work));

  const unsigned shape = maker.random().Below(8);
  const std::vector<std::string> targets = shape < 3   ? std::vector<std::string>{"T1"}
                                           : shape < 5 ? std::vector<std::string>{"T1", "T2"}
                                           : shape < 7 ? std::vector<std::string>{"."}
                                                       : std::vector<std::string>{"\\"};
  std::vector<std::string> words = {"/Y"};
  if (maker.random().OneIn(2)) {
    words.emplace_back("/F");
  }
  words.insert(words.end(), targets.begin(), targets.end());

  Build(root, "C:");
  fake.fs().StartIn("C:\\WORK");

  bool ok = true;
  for (const std::string& target : targets) {
    ok = RemoveTarget(root, target) && ok;
  }
  std::vector<std::string> expected;
  List(root, "C:", expected);

  std::string command;
  for (const std::string& word : words) {
    command += " " + word;
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + ", VOSKEL2" + command);
  EXPECT_EQ(Run(words), ok ? 0U : 1U);
  EXPECT_EQ(ListingWithAttributes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RemovalPropertyTest, ::testing::Range(1U, 301U),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
