"""The command on a Samba share, with Samba itself: smbd, started here on 127.0.0.1, keeps the DOS
attributes that a client sets in user.DOSATTRIB; smbclient makes the tree and sets them as a Windows
client does. Afterwards the tree on disk and Samba's own listing agree with what the command promises.
"""

import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import harness
from harness import DOS_ATTRIBUTES, progress
from made_directory import MadeDirectory

SERVER_START_SECONDS = 30
CLIENT_SECONDS = 60
SERVER_STOP_SECONDS = 10
START_ATTEMPTS = 3  # a free port may be taken before smbd binds it
# Samba's binary form at version 5 with an empty text, as Debian 12's smbd writes it.
VERSION_5_OPENING = b"\0\0\x05\0\x05\0"
# A version that Samba does not define, with the hidden bit in the place of version 5's.
UNKNOWN_VERSION = b"\0\0\x06\0\x06\0\0\0\x11\0\0\0\x12\0\0\0" + bytes(8)
# One entry of smbclient's "ls": the name (blanks too), its attribute letters, the size and the date.
LISTED_ENTRY = re.compile(r"^  (.+?)\s+([A-Z]*)\s+\d+  \w{3} \w{3} [ \d]\d [\d:]{8} \d{4}$")


def setUpModule():
    harness.skip_on_native_attributes("keeps DOS attributes of its own: user.DOSATTRIB is not where they are there")



def system_tool(name):
    """The path of a tool, also from the system directories that a user's PATH may lack."""
    path = shutil.which(name, path=os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"]))
    if path is None:
        raise RuntimeError(f"{name} is not installed; the Samba tests need it")
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SambaServer:
    """smbd in the foreground on 127.0.0.1, with its configuration and state in `directory` and one
    share, "share", at `share_path`, reached by the user root with a password of its own. Its
    sockets are in `sockets`, whose path must be short: smbd cannot bind a socket whose path is
    longer than a socket address holds, and a scratch directory may lie deep."""

    def __init__(self, directory, share_path, sockets):
        self.directory = directory
        self.share_path = share_path
        self.sockets = sockets
        self.state = os.path.join(directory, "state")
        self.config = os.path.join(directory, "smb.conf")
        self.credentials = os.path.join(directory, "credentials")
        self.log = os.path.join(directory, "smbd.log")
        self.process = None
        self.port = None

    def write_config(self):
        state = self.state
        with open(self.config, "w") as file:
            file.write(f"""[global]
server role = standalone server
smb ports = {self.port}
interfaces = 127.0.0.1
bind interfaces only = yes
disable netbios = yes
lock directory = {self.sockets}
state directory = {state}
cache directory = {state}
private dir = {state}
pid directory = {state}
ncalrpc dir = {self.sockets}/ncalrpc
binddns dir = {state}
log file = {state}/log.%m
passdb backend = tdbsam:{state}/passdb.tdb
load printers = no
printing = bsd
printcap name = /dev/null
disable spoolss = yes

[share]
path = {self.share_path}
read only = no
valid users = root
store dos attributes = yes
""")

    def add_user(self):
        password = secrets.token_hex(16)
        subprocess.run([system_tool("smbpasswd"), "-c", self.config, "-s", "-a", "root"],
                       input=f"{password}\n{password}\n", text=True, capture_output=True, check=True,
                       timeout=CLIENT_SECONDS)
        with open(os.open(self.credentials, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as file:
            # Without blanks around "=": mount.cifs reads them as part of the name and the password.
            file.write(f"username=root\npassword={password}\n")

    def start(self):
        os.makedirs(self.state)
        for _ in range(START_ATTEMPTS):
            self.port = free_port()
            self.write_config()
            if self.launch():
                self.add_user()
                return
        raise RuntimeError(f"smbd did not start; its log:\n{self.read_log()}")

    def launch(self):
        """Starts smbd in a process group of its own; whether it listens before the deadline."""
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [system_tool("smbd"), "--foreground", "--no-process-group", "--debug-stdout", "--debuglevel=1",
                 f"--configfile={self.config}"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + SERVER_START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.process = None
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        self.stop()
        return False

    def stop(self):
        """Ends smbd and every process it started, at once if it does not end when asked."""
        if self.process is None:
            return
        process, self.process = self.process, None
        os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + SERVER_STOP_SECONDS
        while (time.monotonic() < deadline and
               os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None):
            time.sleep(0.05)
        # smbd is not reaped yet, so its group's id names no other process: whatever is left of it ends.
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=SERVER_STOP_SECONDS)

    def read_log(self):
        try:
            with open(self.log, errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def client(self, *commands):
        """Runs smbclient's commands on the share; any failure among them fails the test."""
        completed = subprocess.run(
            [system_tool("smbclient"), "-s", self.config, "-A", self.credentials, "-p", str(self.port),
             "//127.0.0.1/share", "-c", "; ".join(commands)],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=CLIENT_SECONDS)
        output = completed.stdout + completed.stderr
        if completed.returncode != 0 or "NT_STATUS_" in output or "failed" in output:
            raise AssertionError(f"smbclient {commands} failed:\n{output}")
        return completed.stdout

    def listing(self):
        """Samba's view of the share: each path below it, "/"-separated, with its attribute letters."""
        entries = {}
        directory = ""
        for line in self.client("recurse", "ls").splitlines():
            if line.startswith("\\"):
                directory = line[1:].replace("\\", "/") + "/"
                continue
            entry = LISTED_ENTRY.match(line)
            if entry and entry.group(1) not in (".", ".."):
                entries[directory + entry.group(1)] = entry.group(2)
        return entries


def paths_below(top):
    """Every path below `top`, relative to it; links are not followed."""
    paths = set()
    for directory, directories, files in os.walk(top):
        for name in directories + files:
            paths.add(os.path.relpath(os.path.join(directory, name), top))
    return paths


class SambaShareTest(harness.SandboxTestCase):
    def test_what_a_client_marks_hidden_or_system_stays_with_its_parents_and_the_rest_goes(self):
        scratch = self.new_scratch()
        share = scratch.host("/work/share")
        os.mkdir(share)
        sockets = MadeDirectory("/tmp", prefix="voskel2-smbd-")
        self.addCleanup(sockets.remove)
        server = SambaServer(scratch.host("/samba"), share, sockets.path)
        self.addCleanup(server.stop)
        server.start()
        upload = os.path.join(server.directory, "upload")
        with open(upload, "wb") as file:
            file.write(b"data")

        def put(name, *modes):
            return [f"put {upload} {name}"] + [f"setmode {name} {mode}" for mode in modes]

        server.client(
            "mkdir tree",
            "mkdir tree\\plain", *put("tree\\plain\\a.txt", "+a"),
            *put("tree\\readonly.txt", "+r"), *put("tree\\hidden.txt", "+h"), *put("tree\\system.txt", "+s"),
            *put("tree\\archived.txt", "+a"), *put("tree\\all.txt", "+r", "+h", "+s", "+a"),
            "mkdir tree\\readonlydir", "setmode tree\\readonlydir +r", *put("tree\\readonlydir\\b.txt"),
            "mkdir tree\\hidden", "setmode tree\\hidden +h", *put("tree\\hidden\\inside.txt"),
            "mkdir tree\\system", "setmode tree\\system +s", "mkdir tree\\system\\sub",
            *put("tree\\system\\sub\\file.txt"),
            "mkdir tree\\deep", "mkdir tree\\deep\\deeper", "setmode tree\\deep\\deeper +h",
            *put("tree\\deep\\deeper\\x.txt"),
            "mkdir tree\\locked", *put("tree\\locked\\stuck.txt", "+r", "+h", "+s", "+a"),
            "mkdir tree\\future", *put("tree\\future\\z.txt"), *put("tree\\odd.txt"))
        # Not through Samba: a value of a version it does not define, on a directory and on a file.
        for name in ("future", "odd.txt"):
            os.setxattr(os.path.join(share, "tree", name), DOS_ATTRIBUTES, UNKNOWN_VERSION)
        # The user may not write this directory, so its file can be neither changed nor deleted.
        os.chmod(os.path.join(share, "tree", "locked"), 0o555)
        stuck = os.path.join(share, "tree", "locked", "stuck.txt")
        stuck_value = os.getxattr(stuck, DOS_ATTRIBUTES)
        hidden_value = os.getxattr(os.path.join(share, "tree", "hidden"), DOS_ATTRIBUTES)
        self.assertTrue(hidden_value.startswith(VERSION_5_OPENING), hidden_value)

        before = server.listing()
        self.assertEqual({path: before[path] for path in ("tree/hidden", "tree/system", "tree/deep/deeper",
                                                          "tree/all.txt", "tree/locked/stuck.txt")},
                         {"tree/hidden": "DH", "tree/system": "DS", "tree/deep/deeper": "DH", "tree/all.txt": "AHSR",
                          "tree/locked/stuck.txt": "AHSR"})

        self.assertResult(scratch.run_voskel2(["/Y", "share"]), 1, progress("share"))

        kept = {"tree", "tree/hidden", "tree/hidden/inside.txt", "tree/system", "tree/system/sub",
                "tree/system/sub/file.txt", "tree/deep", "tree/deep/deeper", "tree/deep/deeper/x.txt",
                "tree/locked", "tree/locked/stuck.txt", "tree/future", "tree/future/z.txt"}
        self.assertEqual(paths_below(share), kept)
        self.assertEqual(server.listing(), {path: before[path] for path in kept})
        self.assertEqual(os.getxattr(stuck, DOS_ATTRIBUTES), stuck_value)


# Samba's version 2 record, after the text "0x10": a plain directory, its name still to come.
VERSION_2_BEFORE_NAME = b"0x10\0\0\x02\0\x02\0\0\0" + bytes(4) + b"\x10" + bytes(35) + bytes(12)
# Names of every kind that UTF-8 tells apart: well formed up to U+10FFFF and the noncharacters;
# overlong forms, surrogates, beyond U+10FFFF, stray and cut-short sequences.
VERSION_2_NAMES = ["6e", "7f", "c280", "c3a9", "dfbf", "e0a080", "e282ac", "ed9fbf", "ee8080", "efbfbe", "efbfbf",
                   "f0908080", "f48fbfbf", "6ec3a96e", "c0ae", "c1bf", "e08080", "e09fbf", "eda080", "edbfbf",
                   "f0808080", "f08fbfbf", "f4908080", "f5808080", "f8888080", "fe", "ff", "80", "bf", "c3", "e282",
                   "f09080", "6ec3", "c36e", "e2286e"]


class SambaRecordTest(harness.SandboxTestCase):
    def test_a_version_2_record_is_read_exactly_when_samba_reads_it(self):
        # Samba's ndrdump reads each value as smbd would; a directory with one it cannot read stays.
        ndrdump = system_tool("ndrdump")
        scratch = self.new_scratch()
        tree = scratch.host("/work/T")
        os.makedirs(tree)
        unreadable = set()
        for name in VERSION_2_NAMES:
            value = VERSION_2_BEFORE_NAME + bytes.fromhex(name) + b"\0"
            directory = os.path.join(tree, "d" + name)
            os.mkdir(directory)
            os.setxattr(directory, DOS_ATTRIBUTES, value)
            with tempfile.NamedTemporaryFile() as blob:
                blob.write(value)
                blob.flush()
                dumped = subprocess.run([ndrdump, "xattr", "xattr_DOSATTRIB", "struct", blob.name],
                                        capture_output=True, text=True, errors="replace", timeout=CLIENT_SECONDS)
            if "dump OK" not in dumped.stdout:
                self.assertIn("Character Conversion Error", dumped.stdout, name)
                unreadable.add("d" + name)
        self.assertTrue(unreadable and len(unreadable) < len(VERSION_2_NAMES))
        status = 1 if unreadable else 0
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), status, progress("T"))
        self.assertEqual(set(os.listdir(tree)), unreadable)
