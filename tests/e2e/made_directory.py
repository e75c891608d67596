"""A directory that a test makes for itself and removes again, only while it is still the one it made.

It is made by name in a descriptor of its parent, which it keeps open with a descriptor of its own, and it
remembers the device and inode of what it made. Its removal works from those descriptors alone: its content
through rm run in it (rm, because trees may be deeper than Python's recursion allows; rm never follows a
link), then the directory itself by its name in the parent's descriptor. Before each step it checks that
that name still leads to the directory it made, and refuses otherwise. Nothing is removed by a path looked
up again, nor by one taken from the environment.
"""

import os
import secrets
import stat
import subprocess

DIRECTORY_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
NAME_ATTEMPTS = 100
NAMES_PER_RM = 1000
REMOVE_TIMEOUT_SECONDS = 600
RM = "/bin/rm"  # not whichever rm the environment's PATH finds first


def remove_below(directory_fd, relative_path, label):
    """Removes the entry at `relative_path` below the directory `directory_fd`, with what it holds, if it is
    there. Each directory on the way is opened by name in the one before, never following a link."""
    *directories, name = [part for part in relative_path.split("/") if part]
    if name in (".", "..") or ".." in directories:
        raise ValueError(f"{relative_path!r} does not name an entry below {label}")
    level = os.open(".", DIRECTORY_FLAGS, dir_fd=directory_fd)
    try:
        for directory in directories:
            try:
                deeper = os.open(directory, DIRECTORY_FLAGS, dir_fd=level)
            except FileNotFoundError:
                return
            except (NotADirectoryError, OSError) as error:
                raise RuntimeError(f"not removing {relative_path} in {label}: {directory} on the way is a link or "
                                   f"no directory ({error.strerror})") from error
            os.close(level)
            level = deeper
        try:
            os.stat(name, dir_fd=level, follow_symlinks=False)
        except FileNotFoundError:
            return
        removed = subprocess.run([RM, "-rf", "--", name], preexec_fn=lambda: os.fchdir(level),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=REMOVE_TIMEOUT_SECONDS)
        if removed.returncode != 0:
            raise RuntimeError(f"could not remove {relative_path} in {label}: {removed.stderr.strip()}")
    finally:
        os.close(level)


class MadeDirectory:
    """A fresh directory in `parent`: called `name`, which must not exist, or `prefix` and random letters.

    `path` is its path, for making and reading what it holds; removal never uses it.
    """

    def __init__(self, parent, prefix="", name=None, mode=0o700):
        self.parent_fd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.fd = None
        try:
            self.name = self._make(prefix, name, mode)
            try:
                self.fd = os.open(self.name, DIRECTORY_FLAGS, dir_fd=self.parent_fd)
                made = os.fstat(self.fd)
                if not stat.S_ISDIR(made.st_mode) or made.st_uid != os.geteuid():
                    raise RuntimeError(f"{self.name} in {parent} is not the directory just made")
                self.identity = (made.st_dev, made.st_ino)
                if not self.is_intact():
                    raise RuntimeError(f"{self.name} in {parent} changed while it was opened")
            except BaseException:
                # Only the empty directory just made, and only while it is empty.
                if self.fd is not None:
                    os.close(self.fd)
                    self.fd = None
                os.rmdir(self.name, dir_fd=self.parent_fd)
                raise
        except BaseException:
            os.close(self.parent_fd)
            raise
        self.path = os.path.join(os.path.abspath(parent), self.name)

    def _make(self, prefix, name, mode):
        for _ in range(NAME_ATTEMPTS):
            candidate = name or prefix + secrets.token_hex(6)
            try:
                os.mkdir(candidate, mode, dir_fd=self.parent_fd)
                return candidate
            except FileExistsError:
                if name:
                    raise
        raise FileExistsError(f"every name tried for {prefix}... was taken")

    def is_intact(self):
        """Whether its name in the parent still leads to the directory made, held by its descriptor."""
        if self.fd is None:
            return False
        try:
            named = os.stat(self.name, dir_fd=self.parent_fd, follow_symlinks=False)
        except FileNotFoundError:
            return False
        held = os.fstat(self.fd)
        return (named.st_dev, named.st_ino) == self.identity == (held.st_dev, held.st_ino)

    def check_intact(self):
        if not self.is_intact():
            raise RuntimeError(f"not removing {self.path}: it is no longer the directory that was made")

    def run_inside(self, argv, **options):
        """Runs `argv` with the directory, reached by its descriptor, as the current directory."""
        return subprocess.run(argv, preexec_fn=lambda: os.fchdir(self.fd), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=REMOVE_TIMEOUT_SECONDS, **options)

    def remove_inside(self, relative_path):
        """Removes the entry at `relative_path` below the directory, with what it holds, if it is there."""
        self.check_intact()
        remove_below(self.fd, relative_path, self.path)

    def empty(self):
        """Removes everything in the directory; what rm said when something stays, else None."""
        self.check_intact()
        names = os.listdir(self.fd)
        for start in range(0, len(names), NAMES_PER_RM):
            removed = self.run_inside([RM, "-rf", "--", *names[start:start + NAMES_PER_RM]])
            if removed.returncode != 0:
                return removed.stderr.strip() or f"rm failed ({removed.returncode})"
        return None

    def remove(self):
        """Removes the directory and what it holds; fails, and removes nothing, where it is not the one made."""
        if self.fd is None:
            return  # removed already
        problem = self.empty()
        if problem:
            raise RuntimeError(f"could not remove {self.path}: {problem}")
        self.check_intact()
        os.rmdir(self.name, dir_fd=self.parent_fd)
        self.close()

    def discard(self):
        """After a set-up that did not finish: removes the directory only if nothing was put in it yet."""
        if self.fd is not None and self.is_intact() and not os.listdir(self.fd):
            os.rmdir(self.name, dir_fd=self.parent_fd)
        self.close()

    def close(self):
        for descriptor in (self.fd, self.parent_fd):
            if descriptor is not None:
                os.close(descriptor)
        self.fd = self.parent_fd = None
