"""The undelete store on Windows: with DELDIR set, voskel2.exe moves files into the Recycle Bin of their
volume, and Debian's rifiuti2 (rifiuti-vista), a reader of the bin's index records, reads what it stored.
Every tree lies on Z:, the sandbox's root, so the bin is Z:\\$Recycle.Bin\\<SID> inside the scratch
directory; Wine runs the program as the user S-1-5-21-0-0-0-1000, and shows a directory of another Unix user
as owned by someone else. rifiuti-vista runs in the same sandbox as the command.
"""

import datetime
import itertools
import os
import stat
import struct
import xml.etree.ElementTree as ElementTree

import wine_harness
from harness import (DOS_ATTRIBUTES, FILE_HIDDEN, FILE_SYSTEM, Link, dos_attributes, make_tree, progress,
                     read_tree, require_tool, set_dos_attributes)

SID = "S-1-5-21-0-0-0-1000"
BINS = "/$Recycle.Bin"
BIN = f"{BINS}/{SID}"
OTHER_USER = 1234
STEPS_VARIABLE = "VOSKEL2_STORE_STEPS"
SANDBOX_STEPS = "/store-steps.exe"
CUT_STATUS = 99  # store-steps.exe ended before the call it was to cut
ID_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def bin_id(number):
    """The six characters of an id, as the bin's names spell them."""
    return "".join(ID_DIGITS[number // 36 ** power % 36] for power in range(5, -1, -1))


def first_id(path):
    """The id the store tries first for the file `path`: its number on the volume, which Wine takes from the inode."""
    return os.lstat(path).st_ino % 36 ** 6


def old_record(size, path):
    """An index record that an earlier deletion left, for the bin's earlier entries."""
    text = (path + "\0").encode("utf-16-le")
    return struct.pack("<qqqI", 2, size, 132223104000000000, len(path) + 1) + text


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


def state(path):
    """What `path` is: a link's target, a file's content or a directory's tree."""
    if os.path.islink(path):
        return Link(os.readlink(path))
    if os.path.isdir(path):
        return read_tree(path)
    with open(path, "rb") as file:
        return file.read()


class RecycleBinCase(wine_harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        require_tool("rifiuti-vista")
        cls.steps = wine_harness.built(STEPS_VARIABLE, os.path.isfile)

    def run_voskel2(self, scratch, arguments, deldir="1", cwd="/work"):
        """Runs the command with DELDIR; returns its status and output."""
        result = scratch.run_shell(f'DELDIR="$1" $VOSKEL2 {arguments}; echo "[exit $?]"', args=[deldir], cwd=cwd)
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def records(self, scratch):
        """rifiuti-vista's records of the user's bin: original path to (index file, deletion time, size)."""
        if not any(name.startswith("$I") for name in self.names(scratch)):
            return {}  # rifiuti-vista would complain of a bin without records
        result = scratch.run(["/usr/bin/rifiuti-vista", "-x", BIN])
        self.assertEqual(result.status, 0, result.stderr)
        records = {}
        for record in ElementTree.fromstring(result.stdout).iter("record"):
            deleted = datetime.datetime.strptime(record.get("time"), "%Y-%m-%dT%H:%M:%SZ")
            records[record.find("path").text] = (record.get("index"), deleted, int(record.get("size")))
        return records

    def names(self, scratch):
        return sorted(os.listdir(scratch.host(BIN))) if os.path.isdir(scratch.host(BIN)) else []

    def stored(self, scratch, index):
        """The content of the stored file of the record `index`."""
        with open(scratch.host(f"{BIN}/$R{index[2:]}"), "rb") as file:
            return file.read()


class RecycleBinTest(RecycleBinCase):
    def test_stored_files_are_read_by_rifiuti_and_a_renamed_back_file_is_the_file(self):
        scratch = self.new_scratch()
        files = {"a.txt": b"first", "sub/b": b"second!", "sub/c.tar.gz": b"", "sub/\u00fc.txt": b"u"}
        for path, content in files.items():
            make_tree(scratch.host("/work/T/" + os.path.dirname(path)), {os.path.basename(path): content})
        set_dos_attributes(scratch.host("/work/T/sub/b"), FILE_HIDDEN)
        os.chmod(scratch.host("/work/T/a.txt"), 0o444)
        before = utc_now()
        self.assertEqual(self.run_voskel2(scratch, "/Y T"), progress("T") + b"[exit 0]\n")
        after = utc_now()

        self.assertEqual(read_tree(scratch.host("/work")), {})
        records = self.records(scratch)
        self.assertEqual(sorted(records), sorted(windows_path("/work/T/" + path) for path in files))
        for path, content in files.items():
            index, deleted, size = records[windows_path("/work/T/" + path)]
            self.assertEqual(size, len(content), path)
            self.assertTrue(before <= deleted <= after, f"{path} deleted at {deleted}, not in {before}..{after}")
            self.assertEqual(os.path.splitext(index)[1], os.path.splitext(path)[1])
            # Put back by hand, as Explorer does: the stored file renamed to the record's path.
            original = scratch.host("/work/T/" + path)
            os.makedirs(os.path.dirname(original), exist_ok=True)
            os.rename(scratch.host(f"{BIN}/$R{index[2:]}"), original)
            with open(original, "rb") as file:
                self.assertEqual(file.read(), content, path)
        # A stored file keeps its attributes: the walk's clearing is dropped once the file is in the bin.
        self.assertEqual(stat.S_IMODE(os.stat(scratch.host("/work/T/a.txt")).st_mode) & 0o222, 0)
        self.assertTrue(dos_attributes(scratch.host("/work/T/sub/b")) & FILE_HIDDEN)
        # Each pair, and nothing else: no record left under its temporary name.
        self.assertEqual(self.names(scratch), sorted(index for index, _, _ in records.values()))
        self.assertEqual(os.getxattr(scratch.host(BINS), DOS_ATTRIBUTES), b"0x%x" % (FILE_HIDDEN | FILE_SYSTEM))
        self.assertEqual(stat.S_IMODE(os.stat(scratch.host(BIN)).st_mode) & 0o007, 0)

    def test_nothing_reaches_the_bin_with_f_or_an_empty_deldir(self):
        for name, arguments, deldir in [("/F", "/F /Y T", "1"), ("an empty DELDIR", "/Y T", "")]:
            with self.subTest(name):
                scratch = self.new_scratch()
                make_tree(scratch.host("/work"), {"T": {"f": b"1", "sub": {"g": b"2"}}})
                self.assertEqual(self.run_voskel2(scratch, arguments, deldir), progress("T") + b"[exit 0]\n")
                self.assertEqual(read_tree(scratch.host("/work")), {})
                self.assertFalse(os.path.lexists(scratch.host(BINS)))

    def test_a_bin_that_is_not_the_users_own_real_directory_is_never_used(self):
        """Each file stays, its attributes cleared as the walk asked, and nothing outside the tree changes."""

        def bins_link(root):
            make_tree(root, {"elsewhere": {SID: {}}})
            os.symlink("elsewhere", root + BINS)

        def bin_link(root):
            make_tree(root, {"elsewhere": {}, BINS[1:]: {}})
            os.symlink("../elsewhere", root + BIN)

        def others_bin(root):
            make_tree(root, {BINS[1:]: {SID: {}}})
            os.chown(root + BIN, OTHER_USER, OTHER_USER)
            os.chmod(root + BIN, 0o777)  # so that only its owner keeps the file out

        cases = [
            ("$Recycle.Bin is a Unix link", bins_link),
            ("the user's folder is a Unix link", bin_link),
            ("the user's folder is another user's", others_bin),
            ("$Recycle.Bin is a file", lambda root: make_tree(root, {BINS[1:]: b"a file"})),
            ("the user's folder is a file", lambda root: make_tree(root, {BINS[1:]: {SID: b"a file"}})),
        ]
        for name, make in cases:
            with self.subTest(name):
                scratch = self.new_scratch()
                make(scratch.root)
                make_tree(scratch.host("/work"), {"T": {"f": b"kept"}})
                os.chmod(scratch.host("/work/T/f"), 0o444)
                outside = {name: state(os.path.join(scratch.root, name)) for name in os.listdir(scratch.root)
                           if name != "work"}
                self.assertEqual(self.run_voskel2(scratch, "/Y T"), progress("T") + b"[exit 1]\n")
                self.assertEqual(read_tree(scratch.host("/work")), {"T": {"f": b"kept"}})
                self.assertTrue(os.stat(scratch.host("/work/T/f")).st_mode & stat.S_IWUSR)
                self.assertEqual({name: state(os.path.join(scratch.root, name)) for name in outside}, outside)

    def test_a_file_the_bin_cannot_take_stays_and_the_others_are_stored(self):
        long_extension = "a." + "x" * 250  # its $R name would be longer than a name may be
        deep = "/".join(["d" * 60] * 5)  # its file's path is longer than Explorer restores
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": {"stored": b"1", long_extension: b"2"}, "vol": {}})
        make_tree(scratch.host("/work/T/" + deep), {"f": b"3"})
        scratch.tmpfs_mounts.append("/work/vol")
        result = scratch.run_shell('mkdir /work/vol/T && echo other > /work/vol/T/f && '
                                   'DELDIR=1 $VOSKEL2 /Y T \'vol\\T\'; echo "[exit $?]"; cat /work/vol/T/f')
        self.assertEqual(result.stdout, progress("T") + progress("vol\\T") + b"[exit 1]\nother\n")
        expected = {long_extension: b"2"}
        level = expected
        for name in deep.split("/"):
            level[name] = {}
            level = level[name]
        level["f"] = b"3"
        self.assertEqual(read_tree(scratch.host("/work")), {"T": expected, "vol": {}})
        self.assertEqual(list(self.records(scratch)), [windows_path("/work/T/stored")])

    def test_a_name_taken_in_the_bin_is_never_reused(self):
        """The first id tried is taken by a stored file, the next by a record alone, the next by a record being
        written: the file goes under the one after, and what was there stays as it was."""
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": {"f.txt": b"new"}})
        first = first_id(scratch.host("/work/T/f.txt"))
        taken = {f"$R{bin_id(first)}.txt": b"old file", f"$I{bin_id(first + 1)}.txt": old_record(3, r"C:\old.txt"),
                 f"$T{bin_id(first + 2)}.txt": b"being written"}
        make_tree(scratch.host(BIN), taken)
        self.assertEqual(self.run_voskel2(scratch, "/Y T"), progress("T") + b"[exit 0]\n")
        records = self.records(scratch)
        self.assertEqual(records[r"C:\old.txt"][0], f"$I{bin_id(first + 1)}.txt")
        index = records[windows_path("/work/T/f.txt")][0]
        self.assertEqual(index, f"$I{bin_id(first + 3)}.txt")
        self.assertEqual(self.stored(scratch, index), b"new")
        for name, content in taken.items():
            with open(scratch.host(f"{BIN}/{name}"), "rb") as file:
                self.assertEqual(file.read(), content)

    def test_a_tree_that_holds_the_bin_keeps_what_is_stored_in_it(self):
        """Made here without their hidden and system attributes, so that the walk enters them: the user's bin
        with a file and two folders that Explorer stored, another user's bin, and a file beside them."""
        scratch = self.new_scratch()
        make_tree(scratch.host(BIN), {
            "$RABCDEF.txt": b"old", "$IABCDEF.txt": old_record(3, r"C:\old.txt"),
            "$RFOLDER": {"inside": b"in a folder"}, "$IFOLDER": old_record(11, r"C:\folder"),
            "$REMPTY0": {}, "$IEMPTY0": old_record(0, r"C:\empty"),
        })
        make_tree(scratch.host(BINS), {"S-1-5-21-0-0-0-1001": {"$RGHIJKL": b"theirs"}, "desktop.ini": b"beside"})
        before = read_tree(scratch.host(BINS))
        self.assertEqual(self.run_voskel2(scratch, "/Y '$Recycle.Bin'", cwd="/"),
                         progress("$Recycle.Bin") + b"[exit 1]\n")
        self.assertEqual(read_tree(scratch.host(BINS)), before)
        self.assertEqual(sorted(self.records(scratch)), [r"C:\empty", r"C:\folder", r"C:\old.txt"])


class StoreStepsTest(RecycleBinCase):
    """One deletion by the host with its calls that change the disk cut short, failed or raced, by
    store-steps.exe (tests/win32/store_steps.cpp), on the file Z:\\work\\T\\f.txt."""

    FILE = "/work/T/f.txt"
    CONTENT = b"looked at"

    def run_steps(self, mode, step):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work/T"), {"f.txt": self.CONTENT})
        result = scratch.run([wine_harness.WINE, SANDBOX_STEPS, mode, str(step), windows_path(self.FILE)],
                             extra_read_only_binds=[(self.steps, SANDBOX_STEPS)])
        self.assertIn(result.status, (0, CUT_STATUS), result.stdout)
        calls = result_code = None
        if result.status == 0:
            _, calls, _, result_code = result.stdout.split()
            calls, result_code = int(calls), int(result_code)
        return scratch, result.status == CUT_STATUS, calls, result_code

    def test_a_store_cut_short_at_any_step_leaves_the_file_in_one_place_and_no_half_pair(self):
        for step in itertools.count(1):
            with self.subTest(step=step):
                scratch, cut, calls, code = self.run_steps("cut", step)
                records = self.records(scratch)
                names = self.names(scratch)
                in_place = os.path.exists(scratch.host(self.FILE))
                stored = [name for name in names if name.startswith("$R")]
                # The file is in exactly one place, and a record is listed only with its file.
                self.assertEqual(in_place + len(stored), 1, names)
                if records:
                    self.assertEqual(list(records), [windows_path(self.FILE)])
                    index, _, size = records[windows_path(self.FILE)]
                    self.assertEqual((size, self.stored(scratch, index)), (len(self.CONTENT), self.CONTENT))
                elif stored:
                    # Cut between the two renames: the record waits beside it under its temporary name.
                    self.assertEqual(names, sorted(["$T" + stored[0][2:], stored[0]]))
                else:
                    with open(scratch.host(self.FILE), "rb") as file:
                        self.assertEqual(file.read(), self.CONTENT)
                if not cut:
                    self.assertEqual((code, bool(records), calls), (0, True, step - 1))
                    break
        self.assertGreaterEqual(step, 6)  # both bin folders made, the record made and written, two renames

    def test_a_step_that_fails_leaves_the_file_where_it_was_and_the_bin_without_a_trace(self):
        for step in itertools.count(1):
            with self.subTest(step=step):
                scratch, _, calls, code = self.run_steps("fail", step)
                if calls < step:  # no call was left to fail: the file is stored
                    self.assertEqual((code, list(self.records(scratch))), (0, [windows_path(self.FILE)]))
                    break
                self.assertNotEqual(code, 0)
                with open(scratch.host(self.FILE), "rb") as file:
                    self.assertEqual(file.read(), self.CONTENT)
                self.assertEqual(self.names(scratch), [])
        self.assertGreaterEqual(step, 7)

    def test_an_entry_swapped_in_just_before_the_move_goes_back(self):
        # Wine renames by the path a file was opened by, so the move takes the entry now under the name.
        scratch, _, _, code = self.run_steps("swap", 0)
        self.assertNotEqual(code, 0)
        self.assertEqual(read_tree(scratch.host("/work/T")), {"f.txt": b"swapped in", "f.txt.aside": self.CONTENT})
        self.assertEqual(self.names(scratch), [])


if __name__ == "__main__":
    import unittest

    unittest.main()
