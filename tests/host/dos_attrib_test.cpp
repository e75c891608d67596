// Reading user.DOSATTRIB in every form that Samba and Wine write. The binary
// values are Samba's own: those marked smbd 4.17 were captured from Debian
// 12's smbd after a client's setmode; the other versions were written by
// Samba's NDR library (python3-samba), and the rows changed by hand after it
// are read by that library as given here (and by its ndrdump, for the names of
// version 2, whose every form the Samba end-to-end tests compare with
// ndrdump's reading). A value that cannot be read leaves
// a file with no attributes and keeps a directory out of every search.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_test.h"

namespace {

using DosAttribTest = HostTest;

// Bytes written as hex pairs separated by blanks.
std::string Hex(std::string_view pairs) {
  std::string bytes;
  // Each step covers two digits and one separator, which is passed over without being looked at.
  // "30 78 36 00" has 11 characters, so the index takes the values 0, 3, 6 and 9 and four bytes
  // result. An empty text gives no bytes, and a lone digit at the end would be dropped. Where a
  // row is split over two literals, the first must keep its blank at the end, or the digits after
  // the join would be read out of step.
  for (std::size_t at = 0; at + 1 < pairs.size(); at += 3) {
    // Two hex digits give 0 to 255, and the cast keeps the bits of a byte such as ff where char is
    // signed. A pair without any hex digit makes std::stoi throw.
    bytes.push_back(static_cast<char>(std::stoi(std::string(pairs.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

// Samba's version 2 with a name of 250 bytes: longer than Samba reads back.
std::string VersionTwoWithALongName() {
  // The closing NUL is appended as a character, because appending the literal "\0" as a C string
  // would add nothing.
  return Hex("30 78 32 00 02 00 02 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
             "00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") +
         std::string(250, 'n') + '\0';
}

// One value and the reading expected of it. The test stores it on a file and on a directory alike,
// whichever of the two the label speaks of.
struct DosAttribValue {
  const char* label;
  // A std::string carries its own length, which the binary forms need because they contain NUL
  // bytes. A row given as a plain literal ends before the literal's NUL, so the text form with a
  // stored NUL goes through Hex.
  std::string value;
  // Zero and none are different results: 0x11 is read and holds none of the three bits, so it
  // expects zero, while 0x2g cannot be read at all. A file shows no attributes in both cases; only
  // the directory tells them apart.
  std::optional<ULONG> stored;  // hidden, system and archived as read; none when the value cannot be read
};

// The sum is 0x2 + 0x4 + 0x20 = 0x26, so the row 0X26 expects exactly this, and 0xffffffff is
// expected to be cut down to it.
constexpr ULONG kHiddenSystemArchived = FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// Readable values stand before the blank line, unreadable ones after it. The table is built before
// main runs, so a pair that Hex cannot parse would end the whole test program instead of failing
// one row.
const DosAttribValue kValues[] = {
    {"smbd 4.17: a hidden directory", Hex("00 00 05 00 05 00 00 00 11 00 00 00 12 00 00 00 38 39 86 45 92 91 dd 01"),
     FILE_HIDDEN},
    {"smbd 4.17: a system directory", Hex("00 00 05 00 05 00 00 00 11 00 00 00 14 00 00 00 82 a5 86 45 92 91 dd 01"),
     FILE_SYSTEM},
    {"smbd 4.17: a plain directory", Hex("00 00 05 00 05 00 00 00 11 00 00 00 10 00 00 00 4b 4d 87 45 92 91 dd 01"), 0},
    {"smbd 4.17: a read-only, hidden and archived file",
     Hex("00 00 05 00 05 00 00 00 11 00 00 00 23 00 00 00 0b 22 89 45 92 91 dd 01"), FILE_HIDDEN | FILE_ARCHIVED},
    {"version 1",
     Hex("30 78 32 32 00 00 01 00 01 00 00 00 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00"),
     FILE_HIDDEN | FILE_ARCHIVED},
    {"version 2",
     Hex("30 78 32 36 00 00 02 00 02 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6e 00"),
     kHiddenSystemArchived},
    {"version 3",
     Hex("30 78 32 34 00 00 03 00 03 00 00 00 11 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00"),
     FILE_SYSTEM | FILE_ARCHIVED},
    {"version 3 after a text of three characters",
     Hex("30 78 32 00 03 00 03 00 11 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00"),
     FILE_HIDDEN},
    {"version 3 after a text of ten characters",
     Hex("30 78 31 32 33 34 35 36 32 36 00 00 03 00 03 00 11 00 00 00 26 56 34 12 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00"),
     kHiddenSystemArchived},
    {"version 4 with an itime",
     Hex("00 00 04 00 04 00 00 00 51 00 00 00 02 00 00 00 3a 35 89 45 92 91 dd 01 22 39 89 45 92 91 dd 01"),
     FILE_HIDDEN},
    {"version 5", Hex("00 00 05 00 05 00 00 00 11 00 00 00 04 00 00 00 22 39 89 45 92 91 dd 01"), FILE_SYSTEM},
    {"the text form with its NUL", Hex("30 78 36 00"), FILE_HIDDEN | FILE_SYSTEM},
    {"the record counts, not the text before it",
     Hex("30 78 32 34 00 00 03 00 03 00 00 00 11 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00"),
     FILE_HIDDEN},
    {"bytes after the record", Hex("00 00 05 00 05 00 00 00 11 00 00 00 04 00 00 00 22 39 89 45 92 91 dd 01 78 79 7a"),
     FILE_SYSTEM},
    {"version 2 with a name that lacks its NUL",
     Hex("30 78 32 36 00 00 02 00 02 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6e"),
     kHiddenSystemArchived},
    {"text: hidden", "0x2", FILE_HIDDEN},
    {"text: archived", "0x20", FILE_ARCHIVED},
    {"text: upper-case prefix", "0X26", kHiddenSystemArchived},
    {"text: read-only and directory bits are not taken", "0x11", 0},
    {"text: every bit", "0xffffffff", kHiddenSystemArchived},

    {"version 3 without the attribute word marked set",
     Hex("00 00 03 00 03 00 00 00 10 00 00 00 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00"),
     std::nullopt},
    {"version 4 without the attribute word marked set",
     Hex("00 00 04 00 04 00 00 00 10 00 00 00 22 00 00 00 00 00 00 00 00 00 00 00 22 39 89 45 92 91 dd 01"),
     std::nullopt},
    {"version 5 without the attribute word marked set",
     Hex("00 00 05 00 05 00 00 00 10 00 00 00 12 00 00 00 22 39 89 45 92 91 dd 01"), std::nullopt},
    {"version and level differ", Hex("00 00 05 00 04 00 00 00 11 00 00 00 12 00 00 00 22 39 89 45 92 91 dd 01"),
     std::nullopt},
    {"level 0xFFFF stored", Hex("00 00 ff ff ff ff 00 00 11 00 00 00 12 00 00 00 22 39 89 45 92 91 dd 01"),
     std::nullopt},
    {"version 6", Hex("00 00 06 00 06 00 00 00 11 00 00 00 12 00 00 00 22 39 89 45 92 91 dd 01"), std::nullopt},
    {"version 0", Hex("00 00 00 00 00 00 00 00 11 00 00 00 12 00 00 00 22 39 89 45 92 91 dd 01"), std::nullopt},
    {"version 5 a byte short", Hex("00 00 05 00 05 00 00 00 11 00 00 00 12 00 00 00 22 39 89 45 92 91 dd"),
     std::nullopt},
    {"version 1 a byte short",
     Hex("30 78 32 32 00 00 01 00 01 00 00 00 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00"),
     std::nullopt},
    {"version 2 without a name",
     Hex("30 78 32 36 00 00 02 00 02 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
     std::nullopt},
    {"version 2 with a name that is not UTF-8",
     Hex("30 78 32 36 00 00 02 00 02 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 6e ff 00"),
     std::nullopt},
    {"version 2 with a surrogate in its name, and no NUL",
     Hex("30 78 32 36 00 00 02 00 02 00 00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 22 39 89 45 92 91 dd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ed a0 80"),
     std::nullopt},
    {"longer than Samba reads", VersionTwoWithALongName(), std::nullopt},
    {"a stray byte after the text", Hex("30 78 32 00 78"), std::nullopt},
    {"empty", "", std::nullopt},
    {"NUL alone", Hex("00"), std::nullopt},
    {"text: prefix alone", "0x", std::nullopt},
    {"text: not hex", "0x2g", std::nullopt},
    {"text: more than eight digits", "0x123456789", std::nullopt},
    {"text: no prefix", "2", std::nullopt},
    {"text: leading blank", " 0x2", std::nullopt},
    {"text: words", "hidden", std::nullopt},
};

TEST_F(DosAttribTest, EveryFormSambaWritesIsReadAndAnUnreadableValueKeepsADirectoryOutOfSearches) {
  for (const DosAttribValue& row : kValues) {
    // A failed EXPECT does not stop the loop, so several rows can fail in one run and the label
    // tells them apart.
    SCOPED_TRACE(row.label);
    MakeFile("file");
    StoreDosAttrib("file", row.value);
    MakeDirectory("dir");
    StoreDosAttrib("dir", row.value);

    FILESTATUS3 status{};
    // The query of a file must succeed even when its value cannot be read, unlike that of the
    // directory further down.
    ASSERT_EQ(DosQueryPathInfo("file", FIL_STANDARD, &status, sizeof status), NO_ERROR);
    // A read-only bit in the value is not expected here: the row for a read-only, hidden and
    // archived file expects only the last two.
    EXPECT_EQ(status.attrFile, row.stored.value_or(0));

    // A directory whose attributes are unknown is passed over as a hidden one is; a search that
    // would deliver hidden and system ones cannot say which it is, and fails.
    const std::vector<SearchStep> steps =
        Search("dir", MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM);
    EXPECT_EQ(steps.front().code, row.stored ? NO_ERROR : ERROR_ACCESS_DENIED);
    // Dereferencing an empty optional is undefined, and the attributes of a step that failed mean
    // nothing; such a failure is already reported by the check above.
    if (row.stored && steps.front().code == NO_ERROR) {
      // The directory bit is expected whatever the value says, so 0x20 gives FILE_DIRECTORY |
      // FILE_ARCHIVED although 0x10 is not in it.
      EXPECT_EQ(steps.front().attributes, FILE_DIRECTORY | *row.stored);
    }
    // A readable directory is followed by the regular end of the search. For an unreadable one the
    // last step must carry the same error as the first.
    EXPECT_EQ(steps.back().code, row.stored ? ERROR_NO_MORE_FILES : ERROR_ACCESS_DENIED);
    const std::vector<std::string> plain = Found("*", MUST_HAVE_DIRECTORY | FILE_DIRECTORY);
    // Only hidden and system keep a directory out of this search. Archived does not: 0x20 & (0x2 |
    // 0x4) is 0, so that directory must be found, while 0x26 leaves 0x6 and must not be.
    const bool plainDirectory = row.stored && (*row.stored & (FILE_HIDDEN | FILE_SYSTEM)) == 0;
    // Counting, rather than looking for the name, also catches a directory delivered twice.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "dir"), plainDirectory ? 1 : 0);
    EXPECT_EQ(DosQueryPathInfo("dir", FIL_STANDARD, &status, sizeof status) == NO_ERROR, row.stored.has_value());

    // Both entries go before the next row, so that each value meets a new file and directory.
    // Plain system calls do this, which keeps the cleanup independent of how the stored value is
    // read.
    ASSERT_EQ(unlink("file"), 0);
    ASSERT_EQ(rmdir("dir"), 0);
  }
}

}  // namespace
