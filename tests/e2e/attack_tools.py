"""Tools of the attack tests: the outside area that must not change, and a gate
that holds the sandboxed binary at a chosen moment of its walk."""

import ctypes
import os
import select
import stat
import struct
import threading

from harness import make_tree, set_dos_attributes, FILE_HIDDEN, FILE_SYSTEM

# Everything the attacks aim at: files and directories, read-only, attributed, nested.
OUTSIDE = {
    "directory": {"file": b"precious", "sub": {"deep": b"deeper"}},
    "file": b"precious too",
    "read-only": b"read-only",
    "hidden": b"hidden",
    "locked": {"inner": b"in a read-only directory"},
}


def make_outside(root):
    """Creates OUTSIDE at `root` with modes and attributes that a walk would clear."""
    make_tree(root, OUTSIDE)
    os.chmod(os.path.join(root, "read-only"), 0o444)
    set_dos_attributes(os.path.join(root, "hidden"), FILE_HIDDEN | FILE_SYSTEM)
    set_dos_attributes(os.path.join(root, "directory"), FILE_HIDDEN)
    os.chmod(os.path.join(root, "locked"), 0o555)


def snapshot(root):
    """Every entry at and below `root`, links not followed: identity, metadata, content and attributes.

    A change of any name, type, mode, owner, content, extended attribute or
    modification and change time shows, and so does an entry made anew.
    """
    entries = {}

    def record(path, relative):
        metadata = os.lstat(path)
        attributes = {name: os.getxattr(path, name, follow_symlinks=False)
                      for name in sorted(os.listxattr(path, follow_symlinks=False))}
        if stat.S_ISLNK(metadata.st_mode):
            content = os.readlink(path)
        elif stat.S_ISREG(metadata.st_mode):
            with open(path, "rb") as file:
                content = file.read()
        else:
            content = None
        entries[relative] = (metadata.st_ino, metadata.st_mode, metadata.st_uid, metadata.st_gid, metadata.st_nlink,
                             metadata.st_size, metadata.st_mtime_ns, metadata.st_ctime_ns, content, attributes)
        if stat.S_ISDIR(metadata.st_mode):
            for name in sorted(os.listdir(path)):
                record(os.path.join(path, name), os.path.join(relative, name))

    record(root, ".")
    return entries


# fanotify, from <linux/fanotify.h>.
_FAN_CLOEXEC = 0x1
_FAN_CLASS_CONTENT = 0x4
_FAN_REPORT_TID = 0x100
_FAN_MARK_ADD = 0x1
_FAN_OPEN_PERM = 0x10000
_FAN_ONDIR = 0x40000000
_FAN_ALLOW = 0x1
_EVENT = struct.Struct("IBBHQii")  # event_len, vers, reserved, metadata_len, mask, fd, pid
_RESPONSE = struct.Struct("iI")  # fd, response

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
_libc.renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
_RENAME_EXCHANGE = 0x2


def exchange(first, second):
    """Swaps two entries in one atomic step (renameat2 RENAME_EXCHANGE); False when it failed."""
    return _libc.renameat2(-100, os.fsencode(first), -100, os.fsencode(second), _RENAME_EXCHANGE) == 0


_CLONE_NEWNS = 0x00020000
_MS_BIND = 0x1000
_libc.setns.argtypes = [ctypes.c_int, ctypes.c_int]
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]


def bind_in_namespace_of(pid, source, target):
    """Bind-mounts `source` over `target`, both paths as the process `pid` sees them, in its mount namespace only.

    A forked child joins the namespace: a process with threads cannot.
    """
    child = os.fork()
    if child == 0:
        try:
            namespace = os.open(f"/proc/{pid}/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)
            joined = _libc.setns(namespace, _CLONE_NEWNS) == 0
            os._exit(0 if joined and _libc.mount(os.fsencode(source), os.fsencode(target), None, _MS_BIND, None) == 0
                     else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"could not mount {source} over {target} in the namespace of {pid}")


def _process_of(tid):
    """The process of thread `tid`; None when it is gone."""
    try:
        with open(f"/proc/{tid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("Tgid:"))
    except (OSError, StopIteration):
        return None


class OpenGate:
    """Holds the first open of `directory` by another process's main thread until `action(pid)` has run.

    The binary's main thread opens a directory only to search it, right after
    entering it, so the gate stops the walk at a known point: the levels above
    have listed their entries, this level has listed nothing yet. Opens by this
    process, by other threads (the binary's helper reads directories ahead of
    the walk), and every later one, pass at once. Needs root (fanotify
    permission events).
    """

    def __init__(self, directory, action):
        self.action = action
        self.pid = None
        self.error = None
        self.fired = threading.Event()
        self._stop = threading.Event()
        self._fd = _libc.fanotify_init(_FAN_CLASS_CONTENT | _FAN_CLOEXEC | _FAN_REPORT_TID, os.O_RDONLY | os.O_CLOEXEC)
        if self._fd < 0:
            raise RuntimeError(f"fanotify_init failed ({os.strerror(ctypes.get_errno())}); the attack tests "
                               "hold the binary with fanotify permission events and need root")
        if _libc.fanotify_mark(self._fd, _FAN_MARK_ADD, _FAN_OPEN_PERM | _FAN_ONDIR, -100,
                               os.fsencode(directory)) != 0:
            error = ctypes.get_errno()
            os.close(self._fd)
            raise RuntimeError(f"fanotify_mark on {directory} failed: {os.strerror(error)}")
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            if not select.select([self._fd], [], [], 0.05)[0]:
                continue
            events = os.read(self._fd, 4096)
            offset = 0
            while offset < len(events):
                length, _, _, _, _, fd, tid = _EVENT.unpack_from(events, offset)
                offset += length
                pid = _process_of(tid)
                if not self.fired.is_set() and pid != os.getpid() and pid == tid:
                    self.pid = pid
                    try:
                        self.action(pid)
                    except Exception as error:  # reported by close(), in the test's own thread
                        self.error = error
                    self.fired.set()
                try:
                    os.write(self._fd, _RESPONSE.pack(fd, _FAN_ALLOW))
                except OSError:
                    pass  # the opener was killed meanwhile
                os.close(fd)

    def close(self):
        """Lets every open pass; raises what the action raised."""
        self._stop.set()
        self._thread.join()
        os.close(self._fd)
        if self.error is not None:
            raise self.error


def descendant_named(ancestor, name):
    """The pid of a process called `name` below process `ancestor`, or None."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                text = file.read()
        except OSError:
            continue
        command_end = text.rindex(")")
        names[int(entry)] = text[text.index("(") + 1:command_end]
        parents[int(entry)] = int(text[command_end + 2:].split()[1])
    for pid, command in names.items():
        if command != name:
            continue
        step = pid
        while step in parents and step > 1:
            step = parents[step]
            if step == ancestor:
                return pid
    return None
