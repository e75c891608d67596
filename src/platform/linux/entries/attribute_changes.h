// Attribute changes on the Linux host, and the change a deletion makes moot.
// Internal to the Linux host.
#pragma once

#include "platform/linux/position/names.h"

// Applies the change of a file's attributes that DosSetPathInfo left
// pending, if there is one. The services call it before they do anything
// else, but a deletion of that very file, which takes the change over.
void ApplyPendingChange();

// Gives the entry `path` the attributes `attributes`, or checks the change
// and leaves it pending for a file of the current directory.
APIRET SetPathInfo(const char* path, ULONG attributes);

// Taken by a deletion of the file `location`: the change pending for that
// file, which the deletion makes moot, or none. A change pending for another
// entry stays pending, for ApplyPendingChange.
class MootChange {
 public:
  explicit MootChange(const Location& location);
  MootChange(const MootChange&) = delete;
  MootChange& operator=(const MootChange&) = delete;
  // Applies the change after all, unless the file was deleted.
  ~MootChange();

  // The file is gone: its change is dropped.
  void Deleted();
  // The system refused the deletion: when its directory has come to refuse
  // deletions since the change was checked, the file keeps its attributes,
  // as it would have if the change had been refused then.
  void Refused();

 private:
  bool taken_ = false;
};
