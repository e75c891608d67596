/* The least a tree remover can do, as a yardstick for voskel2.
 *
 *     floor unlink TREE       removes TREE as rm -rf does: one unlinkat per entry
 *     floor attributes TREE   also reads each entry's metadata and its
 *                             user.DOSATTRIB first, as any remover must that
 *                             knows each file's DOS attributes
 *
 * Descriptor-relative, links never followed, single-threaded; no error
 * handling beyond the exit status. Needs Linux 6.13 for getxattrat. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

struct xattr_args {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

static int readAttributes;
static int failed;

static void look_at(int directory, const char *name) {
  struct stat metadata;
  char value[256];
  struct xattr_args args = {(uint64_t)(uintptr_t)value, sizeof value, 0};
  if (fstatat(directory, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) failed = 1;
  syscall(SYS_getxattrat, directory, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args, sizeof args);
}

static void empty(int directory) {
  char buffer[32768];
  long length;
  while ((length = syscall(SYS_getdents64, directory, buffer, sizeof buffer)) > 0) {
    for (long offset = 0; offset < length;) {
      const struct dirent64 *entry = (const struct dirent64 *)(buffer + offset);
      offset += entry->d_reclen;
      const char *name = entry->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (readAttributes) look_at(directory, name);
      if (entry->d_type == DT_DIR) {
        const int inner = openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
          failed = 1;
          continue;
        }
        empty(inner);
        close(inner);
      }
      if (unlinkat(directory, name, entry->d_type == DT_DIR ? AT_REMOVEDIR : 0) != 0) failed = 1;
    }
  }
  if (length < 0) failed = 1;
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "unlink") != 0 && strcmp(argv[1], "attributes") != 0)) return 2;
  readAttributes = strcmp(argv[1], "attributes") == 0;
  const int tree = open(argv[2], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (tree < 0) return 1;
  empty(tree);
  close(tree);
  if (rmdir(argv[2]) != 0) failed = 1;
  return failed;
}
