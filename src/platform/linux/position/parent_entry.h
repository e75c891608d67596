// The check of a directory's parent from the directory's own ".." entry.
// Internal to the position room.
#pragma once

#include "platform/linux/position/position.h"

// Whether the ".." entry that `directory` itself lists names `parent`. Read
// through a descriptor, it costs no lookup of "..", which below the root of a
// bind mount makes the kernel walk up to that root. Trusted only on the kinds
// of file system that list ".." from the directory's present parent on the
// same device, and only where the directory lies on the parent's device
// (inode numbers are unique there); everywhere else the answer is no.
bool ParentEntryNames(const LeftDirectory& directory, const Identity& parent);
