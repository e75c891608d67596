// Attribute changes on the Linux host, and the change a deletion makes moot.
// Internal to the Linux host.
#pragma once

#include "platform/lazy_change.h"
#include "platform/linux/position/names.h"
#include "platform/linux/position/position.h"

// Gives the entry `path` the attributes `attributes`, or checks the change
// and leaves it pending for a file of the current directory.
APIRET SetPathInfo(const char* path, ULONG attributes);

struct AttributeStore;

// A change of a file's attributes that DosSetPathInfo checked and left to be applied later.
struct AttributeChange {
  Identity directory;  // the current directory when it was asked for
  char name[kHostNameSize];
  Identity entry;  // the file looked at
  const AttributeStore* store;
  ULONG attributes;
};

// Makes the change if the current directory is still the one it was asked
// in and its name still leads to the file looked at.
APIRET ApplyChange(const AttributeChange& change);

using LazyAttributeChange = LazyChange<AttributeChange, ApplyChange>;

// Taken by a deletion of the file `location`: the change pending for that
// file, which the deletion makes moot, or none.
class MootChange : public LazyAttributeChange::Moot {
 public:
  explicit MootChange(const Location& location);

  // The system refused the deletion: when its directory has come to refuse
  // deletions since the change was checked, the file keeps its attributes,
  // as it would have if the change had been refused then.
  void Refused();
};
