#!/usr/bin/env python3
"""Makes one benchmark tree; run by hyperfine before every timed run, never timed.

    gentree.py KIND COUNT TREE [LEFTOVER_LOG] [--cold COUNTERS_LOG] [--trash TRASH]

KIND is one of
  twolevel  COUNT empty files, 100 per leaf directory, 100 leaf directories per
            top directory (10,000 files per top directory)
  attrs     the same shape, every file read-only (a-w) and user.DOSATTRIB "0x20"
  flat      COUNT empty files in TREE itself
  chain     COUNT directories nested below TREE, one empty file in each
  empty     TREE alone

Whatever is still at TREE (the previous run left it) is counted in
LEFTOVER_LOG and removed first. Every name is made relative to an open
directory, so the work is one system call per file and no path is resolved
twice. The tree is synced before the run so that no tool pays for writing back
the previous one.

With --cold (as root), the kernel's caches are dropped once the tree is made
and synced, so that the run finds nothing of it in memory; the read counters of
the tree's disk (/proc/diskstats) are logged to COUNTERS_LOG first thing, as
"after" (they end the previous run), and after the drop, as "before".

With --trash, the directory TRASH, where voskel2 with the undelete store on put
the previous run's files, is taken away first.

TREE and TRASH must lie inside a scratch directory that bench/run made, named
by a path without links: /tmp/voskel2-bench.* or /var/tmp/voskel2-bench.*,
this user's, holding bench/run's mark. Anything else is refused, and nothing
is removed.
"""

import os
import stat
import sys

DROP_CACHES = "/proc/sys/vm/drop_caches"

FILES_PER_LEAF = 100
LEAVES_PER_TOP = 100
SCRATCH_MARK = "voskel2-bench."
# The file that bench/run puts in each scratch directory it makes.
SCRATCH_MARK_FILE = ".voskel2-bench-scratch"
SCRATCH_BASES = ("/tmp", "/var/tmp")
DIRECTORY_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW


def subdirectory(parent_fd, name):
    os.mkdir(name, 0o755, dir_fd=parent_fd)
    return os.open(name, DIRECTORY_FLAGS, dir_fd=parent_fd)


def plain_file(directory_fd, name):
    os.mknod(name, 0o100644, dir_fd=directory_fd)


def attributed_file(directory_fd, name):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=directory_fd)
    try:
        os.setxattr(fd, "user.DOSATTRIB", b"0x20")
        os.fchmod(fd, 0o444)
    finally:
        os.close(fd)


def two_levels(tree_fd, count, make_file):
    made = 0
    top = 0
    while made < count:
        top_fd = subdirectory(tree_fd, f"t{top:03d}")
        try:
            for leaf in range(LEAVES_PER_TOP):
                if made >= count:
                    break
                leaf_fd = subdirectory(top_fd, f"d{leaf:02d}")
                try:
                    for index in range(min(FILES_PER_LEAF, count - made)):
                        make_file(leaf_fd, f"f{index:02d}")
                    made += min(FILES_PER_LEAF, count - made)
                finally:
                    os.close(leaf_fd)
        finally:
            os.close(top_fd)
        top += 1


def flat(tree_fd, count):
    for index in range(count):
        plain_file(tree_fd, f"f{index:06d}")


def chain(tree_fd, depth):
    level_fd = os.dup(tree_fd)
    try:
        for _ in range(depth):
            deeper = subdirectory(level_fd, "d")
            os.close(level_fd)
            level_fd = deeper
            plain_file(level_fd, "f")
    finally:
        os.close(level_fd)


def remove(tree):
    """Removes TREE without recursion: a chain may be deeper than Python's stack."""
    parent_fd = os.open(os.path.dirname(tree), DIRECTORY_FLAGS)
    try:
        remove_at(parent_fd, os.path.basename(tree))
    finally:
        os.close(parent_fd)


def remove_at(parent_fd, top):
    """Removes `top` in the directory `parent_fd` and all below it, by descriptors, never following a link."""
    if not stat.S_ISDIR(os.stat(top, dir_fd=parent_fd, follow_symlinks=False).st_mode):
        os.unlink(top, dir_fd=parent_fd)
        return
    stack = [(os.open(top, DIRECTORY_FLAGS, dir_fd=parent_fd), None)]
    while stack:
        fd, name = stack[-1]
        deeper = None
        for entry in os.scandir(fd):
            if entry.is_dir(follow_symlinks=False):
                deeper = entry.name
                break
            os.unlink(entry.name, dir_fd=fd)
        if deeper is not None:
            try:
                os.chmod(deeper, 0o755, dir_fd=fd, follow_symlinks=False)
            except OSError:
                pass
            stack.append((os.open(deeper, DIRECTORY_FLAGS, dir_fd=fd), deeper))
            continue
        os.close(fd)
        stack.pop()
        if stack:
            os.rmdir(name, dir_fd=stack[-1][0])
    os.rmdir(top, dir_fd=parent_fd)


def remove_leftover(tree, log):
    if not os.path.lexists(tree):
        return
    if log:
        with open(log, "a") as out:
            out.write(tree + "\n")
    remove(tree)


def disk_counters(path):
    """Completed reads and sectors read of the disk that holds `path` (its partition's line)."""
    device = os.stat(path).st_dev
    with open("/proc/diskstats") as stats:
        for line in stats:
            fields = line.split()
            if int(fields[0]) == os.major(device) and int(fields[1]) == os.minor(device):
                return int(fields[3]), int(fields[5])
    return 0, 0


def log_disk_counters(tree, log, label):
    """Appends "LABEL READS SECTORS" for the disk of TREE's parent to LOG."""
    reads, sectors = disk_counters(os.path.dirname(tree))
    with open(log, "a") as out:
        out.write(f"{label} {reads} {sectors}\n")


def inside_a_scratch_directory(path):
    """Whether `path` lies strictly below a scratch directory that bench/run made (see the text above)."""
    if os.path.realpath(path) != path:
        return False
    for base in SCRATCH_BASES:
        if path.startswith(base + "/" + SCRATCH_MARK):
            scratch, _, below = path[len(base) + 1:].partition("/")
            if not below:
                return False
            scratch = os.path.join(base, scratch)
            try:
                metadata = os.lstat(scratch)
                marked = stat.S_ISREG(os.lstat(os.path.join(scratch, SCRATCH_MARK_FILE)).st_mode)
            except FileNotFoundError:
                return False
            return stat.S_ISDIR(metadata.st_mode) and metadata.st_uid == os.geteuid() and marked
    return False


def drop_caches():
    os.sync()
    with open(DROP_CACHES, "w") as control:
        control.write("3\n")


def main():
    arguments = sys.argv[1:]
    options = {}
    for option in ("--cold", "--trash"):
        if option in arguments:
            at = arguments.index(option)
            options[option] = arguments[at + 1]
            del arguments[at:at + 2]
    counters_log = options.get("--cold")
    trash = os.path.abspath(options["--trash"]) if "--trash" in options else None
    if len(arguments) not in (3, 4):
        sys.exit(__doc__)
    kind, count, tree = arguments[0], int(arguments[1]), os.path.abspath(arguments[2])
    log = arguments[3] if len(arguments) == 4 else None
    # Only ever inside a benchmark scratch directory: this removes what it finds.
    for path in (tree, trash or tree):
        if not inside_a_scratch_directory(path):
            sys.exit(f"gentree: refusing {path}: not inside a {SCRATCH_MARK}* scratch directory that bench/run made")
    if trash and os.path.lexists(trash):
        remove(trash)
    if counters_log:
        log_disk_counters(tree, counters_log, "after")
    remove_leftover(tree, log)
    os.mkdir(tree, 0o755)
    tree_fd = os.open(tree, DIRECTORY_FLAGS)
    try:
        if kind == "twolevel":
            two_levels(tree_fd, count, plain_file)
        elif kind == "attrs":
            two_levels(tree_fd, count, attributed_file)
        elif kind == "flat":
            flat(tree_fd, count)
        elif kind == "chain":
            chain(tree_fd, count)
        elif kind != "empty":
            sys.exit(f"gentree: unknown kind {kind}")
    finally:
        os.close(tree_fd)
    os.sync()
    if counters_log:
        drop_caches()
        log_disk_counters(tree, counters_log, "before")


if __name__ == "__main__":
    main()
