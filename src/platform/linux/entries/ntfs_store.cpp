// NTFS's own attributes, through ntfs-3g (FUSE) or the kernel's ntfs3.
//
// Assumes either driver: both show the file's attribute word as
// system.ntfs_attrib_be, in big-endian order, and take a new one there. It
// holds read-only too: ntfs-3g without its permissions option shows every
// mode as 0777.
#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/entries/word_attribute.h"

namespace {

constexpr AttributeWord kWord{kNtfsAttributeName, true};

int Read(int directory, const char* name, bool anyThread, ULONG& attributes) {
  return ReadAttributeWord(kWord, directory, name, anyThread, attributes);
}

int Change(const OpenedEntry& entry, ULONG attributes) { return ChangeAttributeWord(kWord, entry, attributes); }

}  // namespace

const AttributeStore kNtfsStore{"NTFS", true, Read, Change};
