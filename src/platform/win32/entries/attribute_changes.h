// Attribute changes on the Windows host, and the change a deletion makes moot.
// Internal to the Windows host.
#pragma once

#include <string>

#include "platform/lazy_change.h"
#include "platform/win32/position/position.h"

// Gives the entry `path` the attributes `attributes`, or leaves the change
// pending for a file in a drive's current directory.
APIRET SetPathInfo(const char* path, ULONG attributes);

// A change of a file's attributes that DosSetPathInfo checked and left to be applied later.
struct AttributeChange {
  HANDLE directory;  // a directory of a drive's position, open until the next service
  std::wstring name;
  Identity file;  // the file looked at
  ULONG attributes;
};

// Makes the change if the name still leads to the file looked at.
APIRET ApplyChange(const AttributeChange& change);

using LazyAttributeChange = LazyChange<AttributeChange, ApplyChange>;

// Taken by a deletion of what `location` names: the change pending for that
// file, which the deletion makes moot, or none.
class MootChange : public LazyAttributeChange::Moot {
 public:
  explicit MootChange(const Location& location);

  // Whether the change taken over clears the read-only attribute.
  [[nodiscard]] bool ClearsReadOnly() const;
};
