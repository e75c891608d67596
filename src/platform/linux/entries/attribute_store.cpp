// The choice of the attribute store for each mount.
//
// Assumes Linux (statx with STATX_MNT_ID, fstatfs) and that only the main
// thread chooses. The kind of file system comes from fstatfs; a FUSE file
// system is NTFS when the entry shows the attribute word that ntfs-3g gives.
// The choice is kept by mount id, which the kernel never gives to two mounts
// at once; the device of the last entry looked at stands for its mount, so
// that the entries of one file system cost no call.
#include "platform/linux/entries/attribute_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/linux/position/at_calls.h"

namespace {

// The f_type values of <linux/magic.h> and the file systems' own headers.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfs3Magic = 0x7366746e;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kFuseMagic = 0x65735546;

struct Chosen {
  std::uint64_t mount;
  const AttributeStore* store;
};

std::vector<Chosen> chosen;  // one for each mount met
dev_t lastDevice = 0;
const AttributeStore* lastStore = nullptr;

const AttributeStore& Choose(int directory, const char* name) {
  const int entry = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct statfs status {};
  const bool known = entry >= 0 && fstatfs(entry, &status) == 0;
  if (entry >= 0) {
    close(entry);
  }
  if (!known) {
    return kDosAttribStore;
  }
  switch (static_cast<long>(status.f_type)) {
    case kMsdosMagic:
    case kExfatMagic:
      return kFatStore;
    case kNtfs3Magic:
      return kNtfsStore;
    case kCifsMagic:
    case kSmb2Magic:
      return kSmbClientStore;
    case kFuseMagic: {
      unsigned char word[4];
      return GetXattrAt(directory, name, kNtfsAttributeName, word, sizeof word) == sizeof word ? kNtfsStore
                                                                                               : kDosAttribStore;
    }
    default:
      return kDosAttribStore;
  }
}

}  // namespace

const AttributeStore& StoreOf(int directory, const char* name, dev_t device) {
  if (lastStore != nullptr && device == lastDevice) {
    return *lastStore;
  }
  struct statx status {};
  if (statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) != 0 ||
      (status.stx_mask & STATX_MNT_ID) == 0) {
    return Choose(directory, name);  // chosen again at the next look
  }
  const AttributeStore* store = nullptr;
  for (const Chosen& known : chosen) {
    if (known.mount == status.stx_mnt_id) {
      store = known.store;
    }
  }
  if (store == nullptr) {
    store = &Choose(directory, name);
    try {
      chosen.push_back({status.stx_mnt_id, store});
    } catch (...) {
      return *store;  // without memory to keep it, chosen again at the next look
    }
  }
  lastDevice = device;
  lastStore = store;
  return *store;
}
