"""Runs the real voskel2.exe under Wine in bubblewrap sandboxes, and its prompt in tmux.

Every run gets a scratch directory under /tmp that is the sandbox's "/", which
Wine shows as drive Z:. The Wine prefix made in the build tree is bound as
/wineprefix, and its drive_c is drive C:; it and the scratch directory are the
only writable places. /usr (Wine and its libraries) and the fonts' settings are
bound read-only, /tmp is a private tmpfs for the wine server's socket, and the
wine server that a run starts ends with the sandbox.

The trees, the scratch directories and the tmux terminal are those of the Linux
end-to-end harness (tests/e2e/harness.py).
"""

import os
import shlex
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

import harness  # noqa: E402  (the Linux end-to-end harness)
from attack_tools import descendant_named  # noqa: E402
from made_directory import MadeDirectory  # noqa: E402

BINARY_VARIABLE = "VOSKEL2_EXE"
LAUNCHER_VARIABLE = "VOSKEL2_LAUNCHER"
PREFIX_VARIABLE = "VOSKEL2_WINE_PREFIX"
# Written by make-wine-prefix into the prefix it made: only such a prefix is bound writable in a sandbox.
PREFIX_MARKER = ".voskel2-test-prefix"
SANDBOX_BINARY = "/voskel2.exe"
SANDBOX_LAUNCHER = "/launcher.exe"
SANDBOX_PREFIX = "/wineprefix"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
PROGRAM_NAME = "voskel2.exe"  # what Wine names the program's process
# Polls in a row that find the program's main thread in a read: longer than its writes to the console take.
READ_WAIT_POLLS = 10
START_DIRECTORY = harness.START_DIRECTORY


def built(variable, check):
    path = os.environ.get(variable, "")
    if not check(path):
        raise RuntimeError(f"{variable} must name the built program, or the Wine prefix that make-wine-prefix made "
                           f"(it is {path!r})")
    return os.path.realpath(path)


def sleeps_in_a_read(pid):
    """Whether the main thread of process `pid` is blocked in read(2)."""
    try:
        with open(f"/proc/{pid}/syscall") as file:
            return file.read().split()[0] == "0"
    except OSError:
        return False


class WineScratch(harness.Scratch):
    """A scratch directory that is drive Z: of every Wine run on it; drive C: is the prefix's."""

    def __init__(self, binary, prefix, launcher):
        super().__init__(binary)
        self.prefix = prefix
        self.launcher = launcher
        self.tmpfs_mounts = []  # sandbox paths that get a file system of their own, another volume
        # Where the merged /usr of the machine puts programs and libraries; bwrap would refuse
        # to make these links again on the next run.
        for name in ("bin", "lib", "lib64"):
            os.symlink(f"usr/{name}", self.host(f"/{name}"))

    def drive_c(self, path):
        """The host path of a path below C:\\."""
        return os.path.join(self.prefix, "drive_c", path)

    def directory_on_c(self, name):
        """A fresh directory C:\\NAME of the prefix, which the test removes (MadeDirectory)."""
        return MadeDirectory(os.path.join(self.prefix, "drive_c"), name=name)

    def command(self, argv, cwd=START_DIRECTORY, keep_terminal=False, tools=(), extra_read_only_binds=(),
                extra_binds=(), system=False, tmpfs=()):
        """The bwrap command line: Wine needs the whole /usr, so `system` and `tools` add nothing."""
        command = ["bwrap", "--bind", self.root, "/", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc/fonts", "/etc/fonts", "--ro-bind", self.binary, SANDBOX_BINARY,
                    "--bind", self.prefix, SANDBOX_PREFIX, "--tmpfs", "/tmp"]
        for host_path, sandbox_path in extra_read_only_binds:
            command += ["--ro-bind", host_path, sandbox_path]
        for host_path, sandbox_path in extra_binds:
            command += ["--bind", host_path, sandbox_path]
        for sandbox_path in (*self.tmpfs_mounts, *tmpfs):
            command += ["--tmpfs", sandbox_path]
        command += ["--proc", "/proc", "--dev", "/dev", "--unshare-all", "--die-with-parent", "--cap-drop", "ALL"]
        if not keep_terminal:
            command.append("--new-session")
        command += ["--setenv", "WINEPREFIX", SANDBOX_PREFIX, "--setenv", "WINEDEBUG", "-all",
                    "--setenv", "XDG_CACHE_HOME", "/tmp", "--chdir", cwd, "--", *argv]
        return command

    def run_voskel2(self, args, **options):
        return self.run([WINE, SANDBOX_BINARY, *args], **options)

    def run_voskel2_line(self, arguments, **options):
        """Runs the program with exactly this UTF-16 command line after its own name; `arguments`
        may hold lone surrogates, which no Unix argument can carry into Wine."""
        line = f"Z:{SANDBOX_BINARY} {arguments}".replace("/", "\\", 1).encode("utf-16-le", "surrogatepass")
        units = "".join(f"{line[i + 1]:02X}{line[i]:02X}" for i in range(0, len(line), 2))
        return self.run([WINE, SANDBOX_LAUNCHER, units],
                        extra_read_only_binds=[(self.launcher, SANDBOX_LAUNCHER)], **options)

    def run_shell(self, script, args=(), **options):
        """Runs a shell script in the sandbox; "$VOSKEL2" in it runs the program under Wine."""
        return self.run(["/bin/sh", "-c", f"VOSKEL2='{WINE} {SANDBOX_BINARY}'; {script}", "sh", *args], **options)


class WineTestCase(harness.SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_tool("bwrap")
        cls.binary = built(BINARY_VARIABLE, os.path.isfile)
        cls.launcher = built(LAUNCHER_VARIABLE, os.path.isfile)
        cls.prefix = built(PREFIX_VARIABLE, lambda path: all(os.path.isfile(os.path.join(path, name))
                                                             for name in ("system.reg", PREFIX_MARKER)))

    def new_scratch(self):
        scratch = WineScratch(self.binary, self.prefix, self.launcher)
        self.addCleanup(scratch.remove)
        return scratch


class WineTerminal(harness.Terminal):
    """The tmux pane of the Linux harness, with voskel2.exe under Wine in it.

    Wine's console draws its screen on the pane's terminal, and keys typed there
    reach the program as console key events.
    """

    def start_wine(self, scratch, args):
        """Runs the sandboxed program in the pane: its screen, then "[exit N]" and "[done]"."""
        # Job control in both shells, as in the Linux harness: the program alone is the terminal's
        # foreground job, so Ctrl+C reaches it and not the shells.
        # Wine's console puts the terminal's mode back as it ends, after the program; the sandbox,
        # which ends with the shell, would kill it first.
        inner = (f'set -m; trap : INT; {WINE} {SANDBOX_BINARY} "$@"; echo "[exit $?]"; {WINESERVER} -w; '
                 'exec 2>/dev/null')
        sandbox = scratch.command(["/bin/sh", "-c", inner, "sh", *args], keep_terminal=True)
        script = "\n".join([
            "set -m",
            f"stty -g > {shlex.quote(self.mode_file('before'))}",
            shlex.join(sandbox),
            f"stty -g > {shlex.quote(self.mode_file('after'))}",
            "echo '[done]'",
            "sleep 600",
            "",
        ])
        script_path = os.path.join(self.control, "pane.sh")
        with open(script_path, "w") as file:
            file.write(script)
        self.tmux("new-session", "-d", "-s", self.SESSION, "-x", str(self.WIDTH), "-y", str(self.HEIGHT),
                  "/bin/sh", script_path)
        self.device = self.tmux("display-message", "-p", "-t", self.SESSION, "#{pane_tty}").strip()

    def type_keys(self, *keys):
        """Types each key while the program waits for one.

        Wine's console gives the terminal the echo and line editing of the console's mode, which
        shows that the program reads keys but stays so between them. That the program has done
        with the last key shows in its main thread, asleep in a read (Wine's wait for the console)
        for longer than a write to the console takes. Ctrl+C, a signal, would otherwise find it in
        a call of Wine's, and Wine can hang when a process ends itself then.
        """
        program = None
        for key in keys:
            steady = 0
            deadline = time.monotonic() + harness.SCREEN_DEADLINE_SECONDS
            while steady < READ_WAIT_POLLS:
                program = program or self.program_pid()
                ready = program is not None and self.waits_for_key() and sleeps_in_a_read(program)
                steady = steady + 1 if ready else 0
                if time.monotonic() > deadline:
                    raise AssertionError(f"no wait for a key before {key!r}; the screen:\n" + "\n".join(self.lines()))
                time.sleep(harness.POLL_SECONDS)
            self.send_keys(key)

    def program_pid(self):
        pane = int(self.tmux("display-message", "-p", "-t", self.SESSION, "#{pane_pid}"))
        return descendant_named(pane, PROGRAM_NAME)


class WineTerminalTestCase(WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        harness.require_tool("tmux")

    def new_terminal(self):
        terminal = WineTerminal()
        self.addCleanup(terminal.close)
        return terminal
