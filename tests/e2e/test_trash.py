"""The undelete store: with DELDIR set, files go into the desktop's trash instead of away, and the desktop's
own reader, trash-cli, lists them and puts them back. Each sandbox sees the host's /usr, for trash-cli's
Python; HOME (and XDG_DATA_HOME where a test sets it) lie inside the scratch directory, so every trash is
there too. trash-list and trash-restore run in the same sandbox as the command, so they see its mounts.
"""

import datetime
import os
import re
import stat
import urllib.parse

import harness
from harness import DOS_ATTRIBUTES, FILE_ARCHIVED, FILE_HIDDEN, SYSTEM_LINKS, require_tool, set_dos_attributes

HOME = "/home/user"
HOME_TRASH = HOME + "/.local/share/Trash"
# A zone of its own, five hours ahead of UTC all year: the deletion date must be local time.
TIME_ZONE = "XYZ-5"
ZONE_OFFSET = datetime.timezone(datetime.timedelta(hours=5))
UID = os.getuid()  # the sandbox maps this user to itself
OTHER_USER = 1234
# What the sandboxes leave at the scratch root: the mount points of the system and the binary.
PLUMBING = {"usr", "etc", "proc", "dev", "voskel2", *SYSTEM_LINKS}
# A system call's line in strace's output: its name first.
TRACED_CALL = re.compile(r"^(?:\d+ +)?(\w+)\(")
# One entry of trash-list: the deletion date, then the original path.
LISTED = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.+)$")


def setUpModule():
    harness.skip_on_native_attributes("keeps no owners or modes, which the trash directories' checks need")



def write_files(root, files):
    """Makes each file of `files` (path below `root`: content) with its directories; no btrfs subvolumes."""
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as file:
            file.write(content)


def snapshot(root):
    """Every entry below `root` but the sandbox's own: its mode, owner, and content or link target."""
    state = {}
    for directory, directories, files in os.walk(root):
        if directory == root:
            directories[:] = [name for name in directories if name not in PLUMBING]
            files = [name for name in files if name not in PLUMBING]
        for name in directories + files:
            path = os.path.join(directory, name)
            metadata = os.lstat(path)
            content = None
            if stat.S_ISLNK(metadata.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(metadata.st_mode):
                with open(path, "rb") as file:
                    content = file.read()
            state[os.path.relpath(path, root)] = (metadata.st_mode, metadata.st_uid, content)
    return state


def changed_paths(before, after):
    return {path for path in before.keys() | after.keys() if before.get(path) != after.get(path)}


def stored_entries(trash):
    """What the trash directory `trash` holds, by each info file's original path: the name it is kept under
    and the entry's content or link target (None when files/ lacks it)."""
    entries = {}
    for info_name in os.listdir(os.path.join(trash, "info")):
        with open(os.path.join(trash, "info", info_name)) as file:
            lines = file.read().splitlines()
        fields = dict(line.split("=", 1) for line in lines[1:])
        name = info_name.removesuffix(".trashinfo")
        path = os.path.join(trash, "files", name)
        content = None
        if os.path.islink(path):
            content = os.readlink(path)
        elif os.path.exists(path):
            with open(path, "rb") as file:
                content = file.read()
        original = os.fsdecode(urllib.parse.unquote_to_bytes(fields["Path"]))
        entries[original] = (name, content)
    return entries


def sections(output):
    """The output of a sandbox script, split at its "-- NAME" lines into lists of lines by name."""
    parts = {}
    lines = None
    for line in output.decode().splitlines():
        if line.startswith("-- "):
            lines = parts.setdefault(line[3:], [])
        elif lines is not None:
            lines.append(line)
    return parts


def listed(lines):
    """trash-list's entries: original path to deletion date."""
    entries = {}
    for line in lines:
        entry = LISTED.match(line)
        if entry is None:
            raise AssertionError(f"trash-list printed {line!r}")
        entries[entry.group(2)] = datetime.datetime.strptime(entry.group(1), "%Y-%m-%d %H:%M:%S")
    return entries


def run_voskel2(arguments):
    """The shell line that runs the command and writes its status in the section "status"."""
    return f"/voskel2 {arguments} > /dev/null; status=$?; echo '-- status'; echo $status"


def local_now():
    return datetime.datetime.now(ZONE_OFFSET).replace(tzinfo=None, microsecond=0)


class TrashTest(harness.SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for tool in ("trash-list", "trash-restore", "trash-empty", "strace"):
            require_tool(tool)

    def new_scratch(self):
        scratch = super().new_scratch()
        os.makedirs(scratch.host(HOME))
        return scratch

    def run_script(self, scratch, lines, deldir="1", data_home=None, **options):
        """Runs the shell lines in a sandbox with the store's environment; returns the output's sections."""
        environment = [f"export HOME={HOME} TZ={TIME_ZONE} DELDIR={deldir}",
                       f"export XDG_DATA_HOME={data_home}" if data_home else "unset XDG_DATA_HOME"]
        result = scratch.run(["/bin/sh", "-c", "\n".join(environment + lines)], system=True, **options)
        self.assertEqual(result.stderr, b"")
        return sections(result.stdout)

    def test_stored_files_are_listed_and_restored_as_they_were(self):
        scratch = self.new_scratch()
        # The longest name the host allows, whose info file's name must be cut, not inside a character.
        longest = "\u00fc" * 127 + "x"
        write_files(scratch.host("/work/T"), {"a.txt": b"first", "sub/a.txt": b"second", "sub/b c%.txt": b"hidden",
                                              "sub/deeper/\u00fc.txt": b"u", longest: b"long"})
        os.chmod(scratch.host("/work/T/a.txt"), 0o444)
        set_dos_attributes(scratch.host("/work/T/sub/b c%.txt"), FILE_HIDDEN | FILE_ARCHIVED)
        os.symlink("a.txt", scratch.host("/work/T/link"))
        before = local_now()
        output = self.run_script(scratch, [
            run_voskel2("/Y T"),
            "echo '-- listed'; trash-list",
            "echo '-- restored'; echo 0 | trash-restore /work/T/a.txt > /dev/null; echo \"$?\"",
            "echo '-- left'; trash-list",
        ])
        after = local_now()

        self.assertEqual(output["status"], ["0"])
        stored = ["/work/T/a.txt", "/work/T/sub/a.txt", "/work/T/sub/b c%.txt", "/work/T/sub/deeper/\u00fc.txt",
                  "/work/T/link", "/work/T/" + longest]
        dates = listed(output["listed"])
        self.assertEqual(sorted(dates), sorted(stored))
        for path, date in dates.items():
            self.assertTrue(before <= date <= after, f"{path} deleted at {date}, not between {before} and {after}")
        self.assertEqual(output["restored"], ["0"])
        self.assertEqual(sorted(listed(output["left"])), sorted(stored[1:]))
        # Put back where it was, with its content and still read-only; the rest of the tree is in the trash.
        self.assertEqual(harness.read_tree(scratch.host("/work/T")), {"a.txt": b"first"})
        self.assertEqual(stat.S_IMODE(os.lstat(scratch.host("/work/T/a.txt")).st_mode), 0o444)
        trash = scratch.host(HOME_TRASH)
        entries = stored_entries(trash)
        self.assertEqual({path: entry[1] for path, entry in entries.items()},
                         {"/work/T/sub/a.txt": b"second", "/work/T/sub/b c%.txt": b"hidden",
                          "/work/T/sub/deeper/\u00fc.txt": b"u", "/work/T/link": "a.txt",
                          "/work/T/" + longest: b"long"})
        self.assertEqual(entries["/work/T/" + longest][0], "\u00fc" * 122)
        hidden = os.path.join(trash, "files", entries["/work/T/sub/b c%.txt"][0])
        self.assertEqual(os.getxattr(hidden, DOS_ATTRIBUTES), b"0x%x" % (FILE_HIDDEN | FILE_ARCHIVED))

    def test_where_the_kernel_will_not_link_an_unnamed_file_the_info_file_is_renamed_into_place(self):
        # Before Linux 6.10, linkat of a descriptor needs CAP_DAC_READ_SEARCH; strace refuses every linkat so.
        require_tool("strace")
        scratch = self.new_scratch()
        write_files(scratch.host("/work/T"), {"a": b"a", "b": b"b", "sub/a": b"sub a"})
        output = self.run_script(scratch, [
            "strace -f -qq -o /dev/null -e trace=linkat -e inject=linkat:error=ENOENT " + run_voskel2("/Y T"),
            "echo '-- listed'; trash-list",
            f"echo '-- info'; ls -A {HOME_TRASH}/info",
        ])
        self.assertEqual(output["status"], ["0"])
        self.assertEqual(sorted(listed(output["listed"])), ["/work/T/a", "/work/T/b", "/work/T/sub/a"])
        self.assertEqual(sorted(output["info"]), ["a.trashinfo", "a_1.trashinfo", "b.trashinfo"])

    def test_nothing_reaches_the_trash_with_f_or_without_deldir(self):
        for name, arguments, deldir in [("/F", "/F /Y T", "1"), ("an empty DELDIR", "/Y T", "")]:
            with self.subTest(name):
                scratch = self.new_scratch()
                write_files(scratch.host("/work/T"), {"f": b"1", "sub/g": b"2"})
                before = snapshot(scratch.root)
                output = self.run_script(scratch, [run_voskel2(arguments)],
                                         deldir=deldir)
                self.assertEqual(output["status"], ["0"])
                self.assertEqual(changed_paths(before, snapshot(scratch.root)),
                                 {"work/T", "work/T/f", "work/T/sub", "work/T/sub/g"})

    def test_a_file_on_another_file_system_goes_to_the_trash_at_its_top(self):
        for name, make_shared, trash in [("without .Trash", "", f"/mnt/.Trash-{UID}"),
                                         ("with a shared .Trash", "mkdir -m 1777 /mnt/.Trash", f"/mnt/.Trash/{UID}")]:
            with self.subTest(name):
                scratch = self.new_scratch()
                write_files(scratch.host("/work"), {"T2/g": b"on the root"})
                output = self.run_script(scratch, [
                    make_shared,
                    "mkdir -p /mnt/T/d && printf 'on tmpfs' > /mnt/T/d/f",
                    run_voskel2("/Y C:/mnt/T T2"),
                    "echo '-- listed'; trash-list",
                    f"echo '-- kept'; cat {trash}/files/f; echo",
                    f"echo '-- info'; cat {trash}/info/f.trashinfo",
                    "echo '-- mnt'; cd /mnt && find . | sort",
                ], tmpfs=["/mnt"])
                self.assertEqual(output["status"], ["0"])
                self.assertEqual(sorted(listed(output["listed"])), ["/mnt/T/d/f", "/work/T2/g"])
                self.assertEqual(output["kept"], ["on tmpfs"])
                # Relative to the top directory, as the trash of a removable medium must be.
                self.assertEqual(output["info"][:2], ["[Trash Info]", "Path=T/d/f"])
                self.assertNotIn("./T", output["mnt"])
                entries = stored_entries(scratch.host(HOME_TRASH))
                self.assertEqual({path: entry[1] for path, entry in entries.items()}, {"/work/T2/g": b"on the root"})

    def test_a_mounts_root_named_as_a_target_keeps_its_files_in_its_trash(self):
        """A mount's root is never removed, so the trash at its top keeps nothing that could go."""
        scratch = self.new_scratch()
        output = self.run_script(scratch, [
            "mkdir -p /mnt/d && printf 'on tmpfs' > /mnt/d/f",
            run_voskel2("/Y C:/mnt"),
            "echo '-- listed'; trash-list",
            "echo '-- mnt'; cd /mnt && find . | sort",
        ], tmpfs=["/mnt"])
        self.assertEqual(output["status"], ["1"])  # the mount point stays
        self.assertEqual(sorted(listed(output["listed"])), ["/mnt/d/f"])
        self.assertEqual([path for path in output["mnt"] if not path.startswith(f"./.Trash-{UID}")], ["."])

    def test_a_trash_that_is_not_the_users_own_is_never_used(self):
        """The tree lies on the sandbox's root, whose top directory is the scratch root; HOME is on a tmpfs,
        so the home trash is on another file system. A top directory trash that fails its checks is passed
        over for the next; where none is left the file stays, and nothing outside the tree changes."""
        top_trash = f".Trash-{UID}"

        def directory(path, mode=0o700, owner=None):
            os.mkdir(path)
            os.chmod(path, mode)
            if owner is not None:
                os.chown(path, owner, owner)

        def trash_elsewhere(root):
            for path in ("elsewhere", "elsewhere/files", "elsewhere/info"):
                directory(os.path.join(root, path))

        def trash_with_linked_files(root):
            trash_elsewhere(root)
            directory(os.path.join(root, top_trash))
            directory(os.path.join(root, top_trash, "info"))
            os.symlink("../elsewhere/files", os.path.join(root, top_trash, "files"))

        def mounted_trash(root):
            directory(os.path.join(root, "elsewhere"))
            directory(os.path.join(root, top_trash))  # the mount point

        def read_only_trash(root):
            trash_elsewhere(root)
            directory(os.path.join(root, top_trash))

        # Each: what the scratch root gets, whether the file then goes to .Trash-$uid or stays, whether only
        # root can make it, and what is bound there (scratch path, sandbox path, writable).
        cases = [
            (".Trash is a link",
             lambda root: (directory(f"{root}/elsewhere", 0o1777), os.symlink("elsewhere", f"{root}/.Trash")),
             True, False, []),
            (".Trash lacks the sticky bit", lambda root: directory(f"{root}/.Trash", 0o777), True, False, []),
            (".Trash/$uid is a link",
             lambda root: (trash_elsewhere(root), directory(f"{root}/.Trash", 0o1777),
                           os.symlink("../elsewhere", f"{root}/.Trash/{UID}")),
             True, False, []),
            (".Trash/$uid is another user's",
             lambda root: (directory(f"{root}/.Trash", 0o1777), directory(f"{root}/.Trash/{UID}", 0o777, OTHER_USER)),
             True, True, []),
            (".Trash-$uid is a link",
             lambda root: (trash_elsewhere(root), os.symlink("elsewhere", f"{root}/{top_trash}")), False, False, []),
            (".Trash-$uid is another user's", lambda root: directory(f"{root}/{top_trash}", 0o777, OTHER_USER),
             False, True, []),
            (".Trash-$uid/files is a link", trash_with_linked_files, False, False, []),
            (".Trash-$uid is another file system", mounted_trash, False, False, [("elsewhere", top_trash, True)]),
            (".Trash-$uid is on a read-only file system", read_only_trash, False, False,
             [("elsewhere", top_trash, False)]),
        ]
        for name, make, falls_back, needs_root, mounts in cases:
            with self.subTest(name):
                if needs_root and os.geteuid() != 0:
                    self.skipTest("only root can give a directory to another user")
                scratch = self.new_scratch()
                write_files(scratch.host("/work"), {"T/f": b"kept"})
                make(scratch.root)
                before = snapshot(scratch.root)
                binds = {writable: [(scratch.host(path), "/" + place) for path, place, bound in mounts
                                    if bound == writable] for writable in (False, True)}
                output = self.run_script(scratch, [run_voskel2("/Y T")], tmpfs=["/home"],
                                         extra_read_only_binds=binds[False], extra_binds=binds[True])
                changed = changed_paths(before, snapshot(scratch.root))
                if falls_back:
                    self.assertEqual(output["status"], ["0"])
                    self.assertEqual({path for path in changed if not path.startswith(top_trash)},
                                     {"work/T", "work/T/f"})
                    entries = stored_entries(scratch.host("/" + top_trash))
                    self.assertEqual({path: entry[1] for path, entry in entries.items()}, {"work/T/f": b"kept"})
                else:
                    self.assertEqual(output["status"], ["1"])
                    self.assertEqual(changed, set())

    def test_a_name_taken_in_the_trash_is_never_reused(self):
        """Names taken in files/ alone, in info/ alone and in both; the trash is XDG_DATA_HOME's."""
        scratch = self.new_scratch()
        trash = scratch.host("/data/Trash")
        old_info = "[Trash Info]\nPath=/old/{}\nDeletionDate=2020-01-02T03:04:05\n"
        write_files(trash, {"files/f": b"old f", "info/g.trashinfo": old_info.format("g").encode(), "files/h": b"old h",
                            "info/h.trashinfo": old_info.format("h").encode()})
        write_files(scratch.host("/work"), {"T/f": b"new f", "T/g": b"new g", "T/h": b"new h"})
        output = self.run_script(scratch, [run_voskel2("/Y T"),
                                           "echo '-- listed'; trash-list"], data_home="/data")
        self.assertEqual(output["status"], ["0"])
        self.assertEqual(sorted(listed(output["listed"])),
                         ["/old/g", "/old/h", "/work/T/f", "/work/T/g", "/work/T/h"])
        entries = stored_entries(trash)
        self.assertEqual({path: entry[1] for path, entry in entries.items()},
                         {"/old/g": None, "/old/h": b"old h", "/work/T/f": b"new f", "/work/T/g": b"new g",
                          "/work/T/h": b"new h"})
        with open(os.path.join(trash, "files", "f"), "rb") as file:
            self.assertEqual(file.read(), b"old f")

    def test_a_store_cut_short_leaves_no_half_entry(self):
        """The run ends at each system call of its one store, killed by a signal that strace sends at the call,
        or under a file size limit that its info file's write exceeds. trash-list then lists whole entries only,
        the file is in the tree or in the trash, trash-empty takes what is listed away, and another run stores
        the file: what a cut store leaves behind is in no one's way."""
        # One file: the searches' helper thread, whose calls strace would count apart, does not start.
        scratch = self.new_scratch()
        write_files(scratch.host("/work/T"), {"f": b"kept"})
        self.run_script(scratch, ["strace -f -qq -o /trace /voskel2 /Y T > /dev/null"])
        with open(scratch.host("/trace")) as file:
            lines = file.read().splitlines()
        # From the first file the store makes to its last rename, the one into files/.
        start = next(index for index, line in enumerate(lines) if "O_CREAT" in line or "O_TMPFILE" in line)
        end = max(index for index, line in enumerate(lines) if "renameat2(" in line)
        counts = {}
        steps = []
        for index, line in enumerate(lines[:end + 1]):
            call = TRACED_CALL.match(line)
            if call is not None:
                counts[call.group(1)] = counts.get(call.group(1), 0) + 1
                if index >= start:
                    steps.append((call.group(1), counts[call.group(1)]))
        self.assertIn("write", [call for call, _ in steps])

        def killed(call, count, signal):
            return f"strace -f -qq -o /dev/null -e trace={call} -e inject={call}:signal={signal}:when={count} "

        # SIGKILL ends the process as the call begins, SIGTERM as it returns.
        cases = [(f"SIG{signal} at {call} {count}", killed(call, count, signal)) for call, count in steps
                 for signal in ("KILL", "TERM")]
        cases.append(("a file size limit of 0", "ulimit -f 0; "))
        for name, prefix in cases:
            with self.subTest(name):
                scratch = self.new_scratch()
                write_files(scratch.host("/work/T"), {"f": b"kept"})
                output = self.run_script(scratch, [
                    f"({prefix}/voskel2 /Y T; :) > /dev/null 2>&1",  # the end reported to /dev/null too
                    "echo '-- listed'; trash-list",
                    "echo '-- in the tree'; cat /work/T/f 2>/dev/null; echo",
                    f"echo '-- in the trash'; cat {HOME_TRASH}/files/f 2>/dev/null; echo",
                    "echo '-- emptied'; trash-empty; trash-list",
                    run_voskel2("/Y T"),
                    "echo '-- again'; trash-list",
                ])
                stayed = output["in the tree"] == ["kept"]
                self.assertEqual(output["in the trash"], [""] if stayed else ["kept"])
                listed_paths = set(listed(output["listed"]))
                self.assertLessEqual(listed_paths, {"/work/T/f"})
                if not stayed:
                    self.assertEqual(listed_paths, {"/work/T/f"})
                self.assertEqual(output["emptied"], [])
                self.assertEqual(output["status"], ["0"])
                self.assertEqual(list(listed(output["again"])), ["/work/T/f"] if stayed else [])

    def test_a_trash_inside_the_tree_stays_whole(self):
        """The home trash lies inside T and holds a directory that trash-put stored. A run that starts inside
        that directory changes nothing; removing T stores T's own files and keeps the trash and the directories
        above it (status 1 both times), so that trash-restore gives the stored directory back whole."""
        require_tool("trash-put")
        scratch = self.new_scratch()
        old = {"old/top": b"top", "old/inner/deep": b"deep"}
        write_files(scratch.host("/work"), {**old, "T/f": b"f", "T/sub/g": b"g"})
        output = self.run_script(scratch, [
            "trash-put /work/old",
            "cd /work/T/data/Trash/files/old",
            run_voskel2("/Y ."),
            "cd /work",
            run_voskel2("/Y T"),
            "echo '-- listed'; trash-list",
            "echo '-- restored'; echo 0 | trash-restore /work/old > /dev/null; echo \"$?\"",
        ], data_home="/work/T/data")
        self.assertEqual(output["status"], ["1", "1"])
        self.assertEqual(sorted(listed(output["listed"])), ["/work/T/f", "/work/T/sub/g", "/work/old"])
        self.assertEqual(output["restored"], ["0"])
        self.assertEqual(harness.read_tree(scratch.host("/work/old")), {"top": b"top", "inner": {"deep": b"deep"}})
        trash = scratch.host("/work/T/data/Trash")
        self.assertEqual({path: entry[1] for path, entry in stored_entries(trash).items()},
                         {"/work/T/f": b"f", "/work/T/sub/g": b"g"})
        self.assertEqual(sorted(os.listdir(scratch.host("/work/T"))), ["data"])

    def test_no_trash_is_made_inside_a_tree_being_removed(self):
        """On btrfs, T holds the subvolume sub, and the target U is a subvolume: their files' only trash would
        be at the subvolume's top, inside the tree, which it would keep and where trash-list would not look.
        Those files stay (status 1); T's own file goes to the home trash, and no trash is made anywhere else."""
        if harness.SCRATCH_FILE_SYSTEM != "btrfs":
            self.skipTest("subvolumes are btrfs's")
        scratch = self.new_scratch()
        write_files(scratch.host("/work"), {"T/g": b"g"})
        harness.make_subvolume(scratch.host("/work/T"), "sub")
        harness.make_subvolume(scratch.host("/work"), "U")
        write_files(scratch.host("/work"), {"T/sub/f": b"f", "T/sub/d/e": b"e", "U/h": b"h"})
        output = self.run_script(scratch, [run_voskel2("/Y T U"), "echo '-- listed'; trash-list"])
        self.assertEqual(output["status"], ["1"])
        self.assertEqual(sorted(listed(output["listed"])), ["/work/T/g"])
        self.assertEqual(harness.read_tree(scratch.host("/work/T")), {"sub": {"f": b"f", "d": {"e": b"e"}}})
        self.assertEqual(harness.read_tree(scratch.host("/work/U")), {"h": b"h"})
