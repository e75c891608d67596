/* The least a tree remover can do, as a yardstick for voskel2.
 *
 *     floor unlink TREE       removes TREE as rm -rf does: one unlinkat per entry
 *     floor attributes TREE   also reads each entry's metadata and its
 *                             user.DOSATTRIB first, as any remover must that
 *                             knows each file's DOS attributes
 *
 * Descriptor-relative, links never followed, single-threaded; no error
 * handling beyond the exit status. Every level keeps its directory open and
 * its read buffer on the heap, so the soft open-file limit is raised to the
 * hard one and a deep chain does not run out of stack. Needs Linux 6.13 for
 * getxattrat. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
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

enum { BUFFER_SIZE = 32768 };

static void empty(int directory) {
  char *buffer = malloc(BUFFER_SIZE);
  long length;
  if (buffer == NULL) {
    failed = 1;
    return;
  }
  while ((length = syscall(SYS_getdents64, directory, buffer, BUFFER_SIZE)) > 0) {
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
  free(buffer);
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "unlink") != 0 && strcmp(argv[1], "attributes") != 0)) return 2;
  readAttributes = strcmp(argv[1], "attributes") == 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const int tree = open(argv[2], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (tree < 0) return 1;
  empty(tree);
  close(tree);
  if (rmdir(argv[2]) != 0) failed = 1;
  return failed;
}
