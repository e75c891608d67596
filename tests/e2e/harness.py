"""Runs the real voskel2 binary in bubblewrap sandboxes and drives it in tmux.

Every run gets a scratch directory that is bound as the sandbox's "/": it is
the only writable place. The binary, its shared libraries and the few helper
programs a test needs are bound read-only (or, for a test that runs Python
programs there, the host's whole /usr); /proc is a fresh, read-only instance
and /dev the small device set that bwrap builds.

The scratch directories lie under /tmp, or, for the runs on other file
systems, in the directory that VOSKEL2_E2E_SCRATCH_PARENT names, which
filesystems.py mounted with the file system that VOSKEL2_E2E_FILE_SYSTEM names
(tmpfs, xfs, btrfs, overlay). Trees are made there as users have them: on
btrfs, make_directory and make_tree make the directories of every other level
as subvolumes, from the second on; on overlay, each scratch directory becomes
the lower layer of an overlay mounted over it when its first sandbox starts,
as a container's image, so that what the binary removes from the trees made
before leaves whiteouts.
"""

import dataclasses
import errno
import fcntl
import os
import re
import resource
import shlex
import shutil
import stat
import struct
import subprocess
import termios
import time
import unittest

from filesystems import mounts_at_or_below
import made_directory
from made_directory import MadeDirectory

BINARY_VARIABLE = "VOSKEL2_BINARY"
FILE_SYSTEM_VARIABLE = "VOSKEL2_E2E_FILE_SYSTEM"
SCRATCH_PARENT_VARIABLE = "VOSKEL2_E2E_SCRATCH_PARENT"
SCRATCH_FILE_SYSTEM = os.environ.get(FILE_SYSTEM_VARIABLE, "")
SCRATCH_PARENT = os.environ.get(SCRATCH_PARENT_VARIABLE) or None
SANDBOX_BINARY = "/voskel2"
# The names at the root that lead into /usr on a merged-/usr system.
SYSTEM_LINKS = ("bin", "lib", "lib64", "sbin")
START_DIRECTORY = "/work"
SCRATCH_PREFIX = "voskel2-e2e-"
RUN_TIMEOUT_SECONDS = 120
SCREEN_DEADLINE_SECONDS = 20
POLL_SECONDS = 0.03
# Polls in a row that must find the binary waiting for a key, so that a short
# wait for the terminal's cursor report is not taken for it.
STEADY_POLLS = 3
DOS_ATTRIBUTES = "user.DOSATTRIB"
MOUNT_TIMEOUT_SECONDS = 60
# The file system that holds the scratch directories of each kind; an overlay's layers lie on ext4.
PARENT_FILE_SYSTEMS = {"tmpfs": "tmpfs", "xfs": "xfs", "btrfs": "btrfs", "overlay": "ext4", "ntfs-3g": "fuse"}
BTRFS_IOC_SUBVOL_CREATE = 0x5000940E  # _IOW(0x94, 14, struct btrfs_ioctl_vol_args)
BTRFS_SUBVOLUME_NAME_BYTES = 4088

FILE_READONLY = 0x01
FILE_HIDDEN = 0x02
FILE_SYSTEM = 0x04
FILE_ARCHIVED = 0x20
DOS_BITS = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED
# On NTFS the attributes are the file system's own, read-only included: ntfs-3g shows them in this
# extended attribute, big-endian, and every mode as 0777.
NATIVE_ATTRIBUTES = SCRATCH_FILE_SYSTEM == "ntfs-3g"
NTFS_ATTRIBUTES = "system.ntfs_attrib_be"

CRLF = b"\r\n"
ABNORMAL_END = b"\r\nAbnormal program termination\r\n"


def mounted_file_system(path):
    """The type of the file system that holds `path`, as findmnt names it (ext4, tmpfs, overlay...)."""
    return subprocess.run(["findmnt", "--noheadings", "--output", "FSTYPE", "--target", path], capture_output=True,
                          text=True, check=True, timeout=MOUNT_TIMEOUT_SECONDS).stdout.strip()


def check_scratch_parent():
    """Skips every test where the file system could not be mounted; fails where it is not the one named."""
    if SCRATCH_PARENT is None:
        return
    if SCRATCH_FILE_SYSTEM not in PARENT_FILE_SYSTEMS:
        raise RuntimeError(f"{FILE_SYSTEM_VARIABLE} must be one of {', '.join(PARENT_FILE_SYSTEMS)} "
                           f"(it is {SCRATCH_FILE_SYSTEM!r})")
    refused = SCRATCH_PARENT + ".refused"  # written by filesystems.py
    if os.path.exists(refused):
        with open(refused) as file:
            raise unittest.SkipTest(f"mounting refused: {file.read().strip()}")
    found = mounted_file_system(SCRATCH_PARENT) if os.path.ismount(SCRATCH_PARENT) else "nothing mounted"
    if found != PARENT_FILE_SYSTEMS[SCRATCH_FILE_SYSTEM]:
        raise RuntimeError(f"{SCRATCH_PARENT} should be a {PARENT_FILE_SYSTEMS[SCRATCH_FILE_SYSTEM]} mount, "
                           f"but is {found}; filesystems.py mounts it")


def skip_for_file_system(path, missing):
    """Skips the test where the file system of `path` cannot keep what it needs, saying which it is."""
    raise unittest.SkipTest(f"{mounted_file_system(path)} here keeps no {missing}")


def require_tool(name):
    # CI installs the tools, so a missing one is a failure, never a skip.
    if shutil.which(name) is None:
        raise RuntimeError(f"{name} is not installed; the end-to-end tests need it")


def built_binary():
    path = os.environ.get(BINARY_VARIABLE, "")
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise RuntimeError(f"{BINARY_VARIABLE} must name the built voskel2 binary (it is {path!r})")
    return os.path.realpath(path)


def shared_libraries(program):
    """The libraries that the dynamic loader maps for `program`, by the paths ldd gives."""
    listing = subprocess.run(["ldd", program], capture_output=True, text=True)
    if listing.returncode != 0:
        return []  # statically linked
    return re.findall(r"(/\S+) \(0x", listing.stdout)


def question(target):
    return f'Delete directory "{target}" and all its subdirectories? [yn] '.encode()


def progress(target_path):
    return f"Deleting {target_path}...".encode() + CRLF


@dataclasses.dataclass(frozen=True)
class Link:
    target: str


def below_scratch_parent(path):
    parent = os.path.realpath(SCRATCH_PARENT) if SCRATCH_PARENT else None
    return parent is not None and os.path.realpath(path).startswith(parent + "/")


def make_subvolume(directory, name):
    """Makes the btrfs subvolume `name` in `directory`, as `btrfs subvolume create` does."""
    arguments = bytearray(struct.pack(f"q{BTRFS_SUBVOLUME_NAME_BYTES}s", 0, os.fsencode(name)))
    descriptor = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(descriptor, BTRFS_IOC_SUBVOL_CREATE, arguments)
    finally:
        os.close(descriptor)


def make_directory(path, level):
    """Makes the directory `path`, the top of a tree being made when `level` is 0.

    In a scratch directory on btrfs the directories at odd levels, the ones
    inside the top ones and so on every other level, are subvolumes: each has
    a device of its own and inode number 256, and what it holds has low
    numbers again.
    """
    if SCRATCH_FILE_SYSTEM == "btrfs" and level % 2 == 1 and below_scratch_parent(path):
        make_subvolume(os.path.dirname(path), os.path.basename(path))
    else:
        os.mkdir(path)


def make_tree(directory, layout, level=0):
    """Creates `layout` in `directory`: each name maps to bytes (a file), a dict (a directory) or a Link.

    The directories of `layout` are made at `level` (see make_directory); those that exist are filled.
    """
    os.makedirs(directory, exist_ok=True)
    for name, item in layout.items():
        path = os.path.join(directory, name)
        if isinstance(item, dict):
            if not os.path.lexists(path):
                make_directory(path, level)
            make_tree(path, item, level + 1)
        elif isinstance(item, Link):
            os.symlink(item.target, path)
        else:
            with open(path, "wb") as file:
                file.write(item)


def read_tree(directory):
    """The tree below `directory` in the form make_tree takes; links are read, never followed."""
    layout = {}
    for entry in os.scandir(directory):
        if entry.is_symlink():
            layout[entry.name] = Link(os.readlink(entry.path))
        elif entry.is_dir(follow_symlinks=False):
            layout[entry.name] = read_tree(entry.path)
        elif not entry.is_file(follow_symlinks=False):
            layout[entry.name] = stat.filemode(entry.stat(follow_symlinks=False).st_mode)  # opening a FIFO waits
        else:
            with open(entry.path, "rb") as file:
                layout[entry.name] = file.read()
    return layout


def ntfs_attributes(path):
    return struct.unpack(">I", os.getxattr(path, NTFS_ATTRIBUTES, follow_symlinks=False))[0]


def set_ntfs_attributes(path, attributes):
    """Sets the DOS bits of the NTFS attribute word to `attributes` and keeps the others."""
    word = ntfs_attributes(path) & ~DOS_BITS | attributes
    os.setxattr(path, NTFS_ATTRIBUTES, struct.pack(">I", word), follow_symlinks=False)


def skip_on_native_attributes(reason):
    """Skips a test that needs what a file system with attributes of its own lacks (NTFS: modes, owners)."""
    if NATIVE_ATTRIBUTES:
        raise unittest.SkipTest(f"{SCRATCH_FILE_SYSTEM} {reason}")


def dos_attributes(path):
    """Hidden, system and archived as the file system keeps them: NTFS's own, or user.DOSATTRIB's text form."""
    if NATIVE_ATTRIBUTES:
        return ntfs_attributes(path) & (FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED)
    try:
        return int(os.getxattr(path, DOS_ATTRIBUTES, follow_symlinks=False).rstrip(b"\0"), 16)
    except OSError:
        return 0


def set_read_only(path):
    """Read-only as the file system keeps it: NTFS's attribute, or the mode without write permission."""
    if NATIVE_ATTRIBUTES:
        set_ntfs_attributes(path, ntfs_attributes(path) & DOS_BITS | FILE_READONLY)
    else:
        os.chmod(path, 0o555 if os.path.isdir(path) else 0o444)


def is_read_only(path):
    if NATIVE_ATTRIBUTES:
        return bool(ntfs_attributes(path) & FILE_READONLY)
    return not os.lstat(path).st_mode & 0o200


def set_dos_attributes(path, attributes):
    """Stores hidden, system and archived in the text form that Wine and Samba write, or on NTFS in its own word.

    A file system without user extended attributes (tmpfs before Linux 6.6) skips the test.
    """
    if NATIVE_ATTRIBUTES:
        set_ntfs_attributes(path, ntfs_attributes(path) & FILE_READONLY | attributes)
        return
    try:
        os.setxattr(path, DOS_ATTRIBUTES, b"0x%x" % attributes, follow_symlinks=False)
    except OSError as error:
        if error.errno == errno.ENOTSUP:
            skip_for_file_system(path, f"user extended attributes ({error.strerror}); tmpfs keeps them from "
                                       "Linux 6.6 on")
        raise


def make_chain(directory, name, depth, file_at_every_level=None):
    """Nests `depth` directories called `name` below `directory`, with a file "bottom" at the bottom,
    or, given `file_at_every_level`, a file of that name at every level.

    Each level is made relative to the one above, so the depth is not bounded by PATH_MAX.
    """
    level = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            if file_at_every_level:
                os.close(os.open(file_at_every_level, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=level))
            os.mkdir(name, dir_fd=level)
            deeper = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=level)
            os.close(level)
            level = deeper
        os.close(os.open(file_at_every_level or "bottom", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=level))
    finally:
        os.close(level)


def chain_depth(directory, name):
    """How many directories called `name` are nested below `directory`."""
    depth = 0
    level = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        while True:
            try:
                deeper = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=level)
            except FileNotFoundError:
                return depth
            os.close(level)
            level = deeper
            depth += 1
    finally:
        os.close(level)


@dataclasses.dataclass
class Result:
    status: int
    stdout: bytes
    stderr: bytes


class Scratch:
    """A scratch directory that is the root "/" of every sandbox run on it.

    It is a MadeDirectory in /tmp or in the mounted file system of its run, and so are an overlay's
    layers beside it: remove takes away those and nothing else.
    """

    def __init__(self, binary, parent=SCRATCH_PARENT):
        self.binary = binary
        self.directory = MadeDirectory(parent or "/tmp", prefix=SCRATCH_PREFIX)
        self.root = self.directory.path
        # An overlay's upper layer and work directory (MadeDirectory), once it is mounted over the root,
        # and a descriptor of the overlay's root, opened just after it was mounted.
        self.layers = None
        self.merged_fd = None
        try:
            os.mkdir(self.host(START_DIRECTORY))
            if NATIVE_ATTRIBUTES:
                set_dos_attributes(self.host(START_DIRECTORY), 0)  # NTFS marks it archived, as every new entry
        except BaseException:
            self.directory.discard()
            raise

    def fix_lower_layer(self):
        """On overlay, mounts an overlay over the root whose lower layer is the tree made so far.

        Lower directories may be renamed (redirect_dir), as the attacks do; without
        that, renaming one fails with EXDEV, and tools copy instead.
        """
        if SCRATCH_FILE_SYSTEM != "overlay" or self.layers:
            return
        if any(character in self.root for character in ",:\\"):
            raise RuntimeError(f"{self.root} cannot be named in overlay's mount options")
        parent = os.path.dirname(self.root)
        self.layers = []
        for suffix in (".upper", ".work"):
            self.layers.append(MadeDirectory(parent, name=self.directory.name + suffix))
        upper, work = [layer.path for layer in self.layers]
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={self.root},upperdir={upper},workdir={work},redirect_dir=on", self.root],
                       capture_output=True, check=True, timeout=MOUNT_TIMEOUT_SECONDS)
        self.merged_fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        merged = os.fstat(self.merged_fd)
        if mounted_file_system(self.root) != "overlay" or (merged.st_dev, merged.st_ino) == self.directory.identity:
            raise RuntimeError(f"{self.root} is not the overlay just mounted")

    def host(self, sandbox_path):
        """The host path of a path inside the sandbox."""
        return os.path.join(self.root, sandbox_path.lstrip("/"))

    def read_only_binds(self, tools):
        """(host path, sandbox path) of every file bound read-only; tools keep their own paths."""
        binds = [(self.binary, SANDBOX_BINARY)]
        binds += [(os.path.realpath(tool), tool) for tool in tools]
        libraries = set()
        for program in [self.binary, *tools]:
            libraries.update(shared_libraries(program))
        binds += [(library, library) for library in sorted(libraries)]
        return binds

    def mount_points(self, tools=()):
        """What bwrap leaves in the scratch root: the empty files and directories it mounted on."""
        layout = {"proc": {}, "dev": {}}
        for _, sandbox_path in self.read_only_binds(tools):
            *directories, file_name = sandbox_path.strip("/").split("/")
            place = layout
            for directory in directories:
                place = place.setdefault(directory, {})
            place[file_name] = b""
        return layout

    def command(self, argv, cwd=START_DIRECTORY, keep_terminal=False, tools=(), extra_read_only_binds=(),
                extra_binds=(), system=False, tmpfs=()):
        """The bwrap command line; `extra_binds` are writable mounts (host path, sandbox path) for the mount tests.

        With `system`, the host's /usr is bound read-only, with /bin, /lib, /lib64 and /sbin leading into it,
        in place of single tools, for programs that need more of the system (Python's); each path of `tmpfs`
        gets a tmpfs of its own. DELDIR, which turns the undelete store on, is never taken from outside.
        """
        self.fix_lower_layer()
        command = ["bwrap", "--bind", self.root, "/"]
        if system:
            command += ["--ro-bind", self.binary, SANDBOX_BINARY, "--ro-bind", "/usr", "/usr",
                        "--ro-bind", "/etc/ld.so.cache", "/etc/ld.so.cache"]
            for name in SYSTEM_LINKS:
                command += ["--symlink", f"usr/{name}", f"/{name}"]
        else:
            for host_path, sandbox_path in self.read_only_binds(tools):
                command += ["--ro-bind", host_path, sandbox_path]
        for host_path, sandbox_path in extra_read_only_binds:
            command += ["--ro-bind", host_path, sandbox_path]
        for host_path, sandbox_path in extra_binds:
            command += ["--bind", host_path, sandbox_path]
        for sandbox_path in tmpfs:
            command += ["--tmpfs", sandbox_path]
        command += ["--unsetenv", "DELDIR"]
        # A read-only /proc: clearing a read-only attribute there would chmod the host's entries.
        command += ["--proc", "/proc", "--remount-ro", "/proc", "--dev", "/dev"]
        command += ["--unshare-all", "--die-with-parent", "--cap-drop", "ALL"]
        if not keep_terminal:
            command.append("--new-session")
        command += ["--chdir", cwd, "--", *argv]
        return command

    def run(self, argv, cwd=START_DIRECTORY, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stack_limit=None,
            memory_limit=None, tools=(), extra_read_only_binds=(), extra_binds=(), system=False, tmpfs=()):
        """Runs `argv` in the sandbox in a session of its own, so without a controlling terminal.

        The limits, in bytes, are the soft stack limit and the address-space limit (bwrap's too).
        """

        def set_limits():
            if stack_limit:
                _, hard = resource.getrlimit(resource.RLIMIT_STACK)
                resource.setrlimit(resource.RLIMIT_STACK, (stack_limit, hard))
            if memory_limit:
                resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

        completed = subprocess.run(
            self.command(argv, cwd, tools=tools, extra_read_only_binds=extra_read_only_binds, extra_binds=extra_binds,
                         system=system, tmpfs=tmpfs),
            stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, start_new_session=True,
            preexec_fn=set_limits if stack_limit or memory_limit else None, timeout=RUN_TIMEOUT_SECONDS)
        return Result(completed.returncode, completed.stdout or b"", completed.stderr)

    def run_voskel2(self, args, **options):
        return self.run([SANDBOX_BINARY, *args], **options)

    def remove_inside(self, sandbox_path):
        """Removes what lies at a path inside the sandbox, by the descriptor of the scratch directory, or of
        the overlay over it while there is one."""
        if self.merged_fd is None:
            self.directory.remove_inside(sandbox_path)
            return
        made_directory.remove_below(self.merged_fd, sandbox_path, self.root)

    def remove(self):
        """Removes the scratch directory and the overlay's layers, each only while it is the one made."""
        if self.merged_fd is not None:
            os.close(self.merged_fd)  # it would keep the overlay busy
            self.merged_fd = None
        if self.layers and os.path.ismount(self.root):
            subprocess.run(["umount", self.root], capture_output=True, check=True, timeout=MOUNT_TIMEOUT_SECONDS)
        # Not rm's --one-file-system, which stops at btrfs subvolumes; what is mounted in there would be removed.
        if mounts_at_or_below(os.path.realpath(self.root)):
            raise RuntimeError(f"refusing to remove {self.root}, which holds mounts")
        problem = self.directory.empty()
        if problem and self.layers:
            # An immutable flag taken away through the overlay stays on the lower layer.
            self.directory.run_inside(["chattr", "-R", "-f", "-i", "-a", "."])
            problem = self.directory.empty()
        if problem:
            raise RuntimeError(f"could not remove {self.root}: {problem}")
        self.directory.remove()
        for layer in self.layers or []:
            layer.remove()


class SandboxTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        check_scratch_parent()
        require_tool("bwrap")
        cls.binary = built_binary()

    def new_scratch(self):
        scratch = Scratch(self.binary)
        self.addCleanup(scratch.remove)
        return scratch

    def assertResult(self, result, status, stdout, stderr=b""):
        self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr))


class Terminal:
    """A private tmux server with one 80x24 pane whose terminal is the controlling terminal."""

    WIDTH = 80
    HEIGHT = 24
    SESSION = "e2e"

    def __init__(self):
        self.control_directory = MadeDirectory("/tmp", prefix=SCRATCH_PREFIX + "tmux-")
        self.control = self.control_directory.path
        # A socket of its own inside the control directory, gone with it.
        self.socket = os.path.join(self.control, "tmux.socket")
        self.config = os.path.join(self.control, "tmux.conf")
        try:
            with open(self.config, "w") as file:
                file.write("set -g remain-on-exit on\nset -g status off\n")
        except BaseException:
            self.control_directory.remove()
            raise

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", self.config, *args], capture_output=True,
                              text=True, check=True, timeout=RUN_TIMEOUT_SECONDS).stdout

    def start_voskel2(self, scratch, args, stdin_file=None, stdout_file=None, lines_before=0):
        """Runs the sandboxed binary in the pane, then records the terminal's mode and reads one line.

        The pane shows `lines_before` lines "filler 1", "filler 2" and so on, then what the
        binary shows, "[exit N]" with its status, and "[done]"; a line typed afterwards comes
        back as "[read: LINE]". The redirections name files inside the sandbox.
        """
        # Job control in both shells: the binary alone is in the terminal's foreground
        # process group, so Ctrl+C reaches it and not bwrap. The inner shell dies of the
        # SIGINT that it raises on itself after its job got one, unless it traps it, and
        # fails to hand the terminal back across the pid namespace when it exits.
        redirect = f" < {shlex.quote(stdin_file)}" if stdin_file else ""
        redirect += f" > {shlex.quote(stdout_file)}" if stdout_file else ""
        inner = f'set -m; trap : INT; {SANDBOX_BINARY} "$@"{redirect}; echo "[exit $?]"; exec 2>/dev/null'
        sandbox = scratch.command(["/bin/sh", "-c", inner, "sh", *args], keep_terminal=True, tools=["/bin/sh"])
        script = "\n".join([
            "set -m",
            f"i=1; while [ $i -le {lines_before} ]; do echo \"filler $i\"; i=$((i + 1)); done",
            f"stty -g > {shlex.quote(self.mode_file('before'))}",
            shlex.join(sandbox),
            f"stty -g > {shlex.quote(self.mode_file('after'))}",
            "echo '[done]'",
            "read -r line",
            'echo "[read: $line]"',
            # tmux drops what a pane's last process wrote if it reads the exit first.
            "sleep 600",
            "",
        ])
        script_path = os.path.join(self.control, "pane.sh")
        with open(script_path, "w") as file:
            file.write(script)
        self.tmux("new-session", "-d", "-s", self.SESSION, "-x", str(self.WIDTH), "-y", str(self.HEIGHT),
                  "/bin/sh", script_path)
        self.device = self.tmux("display-message", "-p", "-t", self.SESSION, "#{pane_tty}").strip()

    def mode_file(self, when):
        return os.path.join(self.control, f"stty-{when}")

    def terminal_mode(self, when):
        with open(self.mode_file(when)) as file:
            return file.read()

    def send_keys(self, *keys):
        self.tmux("send-keys", "-t", self.SESSION, *keys)

    def type_text(self, text):
        self.tmux("send-keys", "-t", self.SESSION, "-l", text)

    def lines(self):
        captured = self.tmux("capture-pane", "-p", "-t", self.SESSION).split("\n")[:self.HEIGHT]
        return captured + [""] * (self.HEIGHT - len(captured))

    def cursor(self):
        column, row = self.tmux("display-message", "-p", "-t", self.SESSION, "#{cursor_x} #{cursor_y}").split()
        return int(column), int(row)

    def wait_until(self, condition, what):
        """Polls the screen until `condition(lines)` holds; fails after a generous deadline."""
        deadline = time.monotonic() + SCREEN_DEADLINE_SECONDS
        while True:
            lines = self.lines()
            if condition(lines):
                return lines
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} never showed; the screen:\n" + "\n".join(lines))
            time.sleep(POLL_SECONDS)

    def wait_for_text(self, text):
        return self.wait_until(lambda lines: text in "\n".join(lines), repr(text))

    def waits_for_key(self):
        """The terminal is in the prompt's key-reading mode and holds no unread input."""
        device = os.open(self.device, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            local_modes = termios.tcgetattr(device)[3]
            unread = struct.unpack("i", fcntl.ioctl(device, termios.FIONREAD, struct.pack("i", 0)))[0]
        finally:
            os.close(device)
        return local_modes & (termios.ICANON | termios.ECHO) == 0 and unread == 0

    def wait_for_key_wait(self, lines_wanted, cursor_wanted):
        """Waits until the binary waits for the next key with the screen and cursor as given.

        Keys sent at any other moment could meet the terminal in its ordinary mode,
        which echoes them itself and turns Enter into a line feed.
        """
        lines_wanted = [line.rstrip() for line in lines_wanted]
        deadline = time.monotonic() + SCREEN_DEADLINE_SECONDS
        steady = 0
        while True:
            lines = self.lines()
            cursor = self.cursor()
            ready = lines[:len(lines_wanted)] == lines_wanted and cursor == cursor_wanted and self.waits_for_key()
            steady = steady + 1 if ready else 0
            if steady == STEADY_POLLS:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"no wait for a key with {lines_wanted} and the cursor at {cursor_wanted}; "
                                     f"the cursor is at {cursor}, the screen:\n" + "\n".join(lines))
            time.sleep(POLL_SECONDS)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        self.control_directory.remove()


class TerminalTestCase(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        require_tool("tmux")

    def new_terminal(self):
        terminal = Terminal()
        self.addCleanup(terminal.close)
        return terminal
