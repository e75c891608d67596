// Attribute changes on the Windows host, and the change a deletion makes moot.
// Internal to the Windows host.
#pragma once

#include "platform/win32/position/position.h"

// Applies the change of a file's attributes that DosSetPathInfo left
// pending, if there is one. The services call it before they do anything
// else, but a deletion of that very file, which takes the change over.
void ApplyPendingChange();

// Gives the entry `path` the attributes `attributes`, or leaves the change
// pending for a file in a drive's current directory.
APIRET SetPathInfo(const char* path, ULONG attributes);

// Taken by a deletion of what `location` names: the change pending for that
// file, which the deletion makes moot, or none. A change pending for another
// entry stays pending, for ApplyPendingChange.
class MootChange {
 public:
  explicit MootChange(const Location& location);
  MootChange(const MootChange&) = delete;
  MootChange& operator=(const MootChange&) = delete;
  // Applies the change after all, unless the file was deleted.
  ~MootChange();

  // Whether the change taken over clears the read-only attribute.
  [[nodiscard]] bool ClearsReadOnly() const;
  // Applies the change taken over now, as a file that is read-only cannot be deleted before.
  APIRET ApplyNow();
  // The file is gone: its change is dropped.
  void Deleted();

 private:
  bool taken_ = false;
};
