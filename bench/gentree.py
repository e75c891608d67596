#!/usr/bin/env python3
"""Makes one benchmark tree; run by hyperfine before every timed run, never timed.

    gentree.py KIND COUNT TREE [LEFTOVER_LOG]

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
"""

import os
import sys

FILES_PER_LEAF = 100
LEAVES_PER_TOP = 100
SCRATCH_MARK = "voskel2-bench."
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
    if not os.path.isdir(tree) or os.path.islink(tree):
        os.unlink(tree)
        return
    stack = [(os.open(tree, DIRECTORY_FLAGS), None)]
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
    os.rmdir(tree)


def remove_leftover(tree, log):
    if not os.path.lexists(tree):
        return
    if log:
        with open(log, "a") as out:
            out.write(tree + "\n")
    remove(tree)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    kind, count, tree = sys.argv[1], int(sys.argv[2]), os.path.abspath(sys.argv[3])
    log = sys.argv[4] if len(sys.argv) == 5 else None
    # Only ever inside a benchmark scratch directory: this removes what it finds.
    if SCRATCH_MARK not in tree or not tree.startswith(("/tmp/", "/var/tmp/")):
        sys.exit(f"gentree: refusing {tree}: not inside a {SCRATCH_MARK}* scratch directory")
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


if __name__ == "__main__":
    main()
