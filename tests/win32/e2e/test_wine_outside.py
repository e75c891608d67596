"""voskel2.exe under Wine never touches anything outside the named trees: names that Windows would read
as paths, and what other processes change while a run goes on."""

import os
import shlex
import unittest

import wine_harness
from harness import (DOS_ATTRIBUTES, FILE_HIDDEN, FILE_SYSTEM, make_tree, progress, read_tree, require_tool,
                     set_dos_attributes)


def dos_attributes(path):
    try:
        return os.getxattr(path, DOS_ATTRIBUTES, follow_symlinks=False)
    except OSError:
        return None


def snapshot(roots, left_out):
    """Each of `roots` and everything below it but `left_out`: kind and mode, content, DOSATTRIB."""
    state = {}

    def note(path):
        status = os.lstat(path)
        content = None
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as file:
                content = file.read()
        state[path] = (status.st_mode, content, dos_attributes(path))

    for root in roots:
        note(root)
        for directory, names, files in os.walk(root):
            names[:] = [name for name in names if os.path.join(directory, name) != left_out]
            for name in names + files:
                note(os.path.join(directory, name))
    return state


class NamesThatArePathsTest(wine_harness.WineTestCase):
    # Wine lists Unix names as they are, "\" and ":" included; each of these names one entry of T and
    # nothing else. Files are hidden, so that their attributes are cleared before they are deleted.
    CASES = [
        ("a file ..\\x", "..\\x", b"1"),
        ("a directory \\", "\\", {"f": b"2"}),
        ("a directory \\V", "\\V", {"f": b"3"}),
        ("a file Z:\\V\\f", "Z:\\V\\f", b"4"),
        ("a file a:b", "a:b", b"5"),
    ]

    def test_such_a_name_stays_with_its_parent_and_nothing_outside_changes(self):
        for label, name, item in self.CASES:
            with self.subTest(label):
                scratch = self.new_scratch()
                make_tree(scratch.host("/"), {"V": {"f": b"outside", "keep": b"outside"},
                                              "work": {"x": b"outside", "b": b"outside", "T": {name: item}}})
                for outside in ("/V", "/V/f", "/V/keep", "/work", "/work/x", "/work/b"):
                    set_dos_attributes(scratch.host(outside), FILE_HIDDEN)
                if isinstance(item, bytes):
                    set_dos_attributes(os.path.join(scratch.host("/work/T"), name), FILE_HIDDEN)
                tree = scratch.host("/work/T")
                outside = [scratch.host("/V"), scratch.host("/work")]
                before = snapshot(outside, tree)
                self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))
                self.assertEqual(read_tree(tree), {name: item})
                self.assertEqual(snapshot(outside, tree), before)


class OtherNamesTest(wine_harness.WineTestCase):
    def test_a_file_with_a_name_outside_the_tree_keeps_every_attribute(self):
        # Hidden and system never stop a deletion: such a file goes from the tree. Read-only does,
        # and is never cleared: the file stays, and so does T.
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": {"hidden": b"1", "readonly": b"2"}})
        for name, attributes, mode in [("hidden", FILE_HIDDEN | FILE_SYSTEM, 0o644),
                                       ("readonly", FILE_HIDDEN | FILE_SYSTEM, 0o444)]:
            set_dos_attributes(scratch.host(f"/work/T/{name}"), attributes)
            os.chmod(scratch.host(f"/work/T/{name}"), mode)
            os.link(scratch.host(f"/work/T/{name}"), scratch.host(f"/work/{name}-outside"))
        outside = [scratch.host("/work/hidden-outside"), scratch.host("/work/readonly-outside")]
        before = snapshot(outside, None)
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work/T")), {"readonly": b"2"})
        self.assertEqual(snapshot(outside, None), before)


class StartDirectoryTest(wine_harness.WineTestCase):
    def test_a_start_directory_that_its_path_does_not_lead_to_is_never_emptied(self):
        # Wine spells the Unix name W and byte FF as W and U+FFFD, and opens that spelling as the twin
        # that is named so in UTF-8, through the process's current directory handle too.
        scratch = self.new_scratch()
        make_tree(os.fsdecode(os.fsencode(scratch.host("/work")) + b"/W\xff"), {"file": b"1", "sub": {"file": b"2"}})
        make_tree(scratch.host("/work/W\ufffd"), {"file": b"3", "sub": {"file": b"4"}})
        for args in (["/Y", "."], ["/Y", "sub"]):
            with self.subTest(args=args):
                # The start position cannot be restored: the target is skipped before it is announced.
                self.assertResult(scratch.run_voskel2(args, cwd=os.fsdecode(b"/work/W\xff")), 1, b"")
                self.assertEqual(read_tree(scratch.host("/work")), {
                    os.fsdecode(b"W\xff"): {"file": b"1", "sub": {"file": b"2"}},
                    "W\ufffd": {"file": b"3", "sub": {"file": b"4"}},
                })


class RacesTest(wine_harness.WineTestCase):
    """Another process changes the tree while a call of the run is held back by strace's delay injection."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        require_tool("strace")

    def run_held_back(self, scratch, delay, other_process, args, paths=()):
        """Runs the program with Wine's calls (its server's too) that `delay` names held back, such as
        "rmdir:delay_enter=3000000", those on `paths` only when they are given. `other_process`, a Python
        program, runs beside it; the run starts once that program has made /tmp/ready."""
        syscalls = delay.split(":")[0]
        held_back = shlex.join(["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", f"trace={syscalls}",
                                "-e", f"inject={delay}", *(f"-P{path}" for path in paths)])
        return scratch.run_shell('python3 -c "$1" & shift; while [ ! -e /tmp/ready ]; do sleep 0.01; done; '
                                 f'{held_back} $VOSKEL2 "$@"; echo "[exit $?]"; wait', [other_process, *args])

    def test_a_directory_that_cannot_be_looked_up_again_was_not_removed(self):
        # Wine removes a directory only as its last handle closes. While that rmdir waits, T gets a
        # new file and loses every permission: the rmdir fails, and the name cannot be opened again.
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": {"f": b"1"}})
        other = ("import os, time\n"
                 "open('/tmp/ready', 'w').close()\n"
                 "while os.path.exists('/work/T/f'): time.sleep(0.005)\n"
                 "time.sleep(1)\n"
                 "open('/work/T/new', 'w').close()\n"
                 "os.chmod('/work/T', 0)\n")
        result = self.run_held_back(scratch, "rmdir:delay_enter=3000000", other, ["/Y", "T"])
        os.chmod(scratch.host("/work/T"), 0o755)
        self.assertEqual(result.stdout, progress("T") + b"[exit 1]\n")
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"new": b""}})

    def test_a_directory_hidden_after_its_parent_was_listed_is_never_entered(self):
        # While the walk deletes the file in the first directory it entered, the other process hides
        # the directories beside it, which the walk's listing of T showed as they were before.
        scratch = self.new_scratch()
        names = [f"d{i}" for i in range(5)]
        make_tree(scratch.host("/work"), {"T": {name: {"f": b"1"} for name in names}})
        other = ("import ctypes, os, struct\n"
                 "libc = ctypes.CDLL(None, use_errno=True)\n"
                 "watch = libc.inotify_init()\n"
                 f"names = {names!r}\n"
                 "watched = {libc.inotify_add_watch(watch, f'/work/T/{name}'.encode(), 0x200): name\n"  # IN_DELETE
                 "           for name in names}\n"
                 "open('/tmp/ready', 'w').close()\n"
                 "entered = watched[struct.unpack_from('i', os.read(watch, 4096))[0]]\n"
                 "for name in names:\n"
                 "    if name != entered:\n"
                 f"        os.setxattr('/work/T/' + name, {DOS_ATTRIBUTES!r}, b'0x{FILE_HIDDEN:x}')\n")
        result = self.run_held_back(scratch, "unlink,unlinkat:delay_exit=1000000", other, ["/Y", "T"],
                                    [f"/work/T/{name}/f" for name in names])
        self.assertEqual(result.stdout, progress("T") + b"[exit 1]\n")
        left = read_tree(scratch.host("/work/T"))
        self.assertEqual(len(left), len(names) - 1)
        self.assertEqual(list(left.values()), [{"f": b"1"}] * (len(names) - 1))


if __name__ == "__main__":
    unittest.main()
