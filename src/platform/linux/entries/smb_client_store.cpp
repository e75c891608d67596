// A Windows or Samba share mounted with the kernel's SMB client (cifs, smb3).
//
// Assumes the client's extended attribute user.cifs.dosattrib: the server's
// attribute word for the file, 32 bits in the CPU's order, read-only
// included; the client sends a new word to the server. A user.DOSATTRIB seen
// on such a mount is an ordinary extended attribute, never the attributes.
#include "platform/linux/entries/attribute_store.h"
#include "platform/linux/entries/word_attribute.h"

namespace {

constexpr AttributeWord kWord{"user.cifs.dosattrib", false};

int Read(int directory, const char* name, bool anyThread, ULONG& attributes) {
  return ReadAttributeWord(kWord, directory, name, anyThread, attributes);
}

int Change(const OpenedEntry& entry, ULONG attributes) { return ChangeAttributeWord(kWord, entry, attributes); }

}  // namespace

const AttributeStore kSmbClientStore{"SMB client", true, Read, Change};
