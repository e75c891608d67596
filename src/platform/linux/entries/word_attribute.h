// The stores that keep the attributes as a 32-bit word in an extended
// attribute, the file system's own. Internal to the Linux host.
#pragma once

#include "platform/linux/position/at_calls.h"
#include "platform/services.h"

// How a store's word is kept.
struct AttributeWord {
  const char* attribute;  // the extended attribute's name
  bool bigEndian;         // else in the CPU's order
};

// Reads the word of `name` in the open `directory`, as AttributeStore::read
// does: the bits of FILE_READONLY and kStoredAttributes, which are those of
// the Windows attribute word.
int ReadAttributeWord(const AttributeWord& word, int directory, const char* name, bool anyThread, ULONG& attributes);

// Sets those bits of the opened entry's word to `attributes` and keeps the
// others, as AttributeStore::change does.
int ChangeAttributeWord(const AttributeWord& word, const OpenedEntry& entry, ULONG attributes);
