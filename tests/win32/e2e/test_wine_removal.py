"""voskel2.exe /Y under Wine on real trees: what goes, what stays, drives, links and volumes."""

import os
import unittest

import wine_harness
from harness import (FILE_ARCHIVED, FILE_HIDDEN, FILE_SYSTEM, Link, chain_depth, make_chain, make_tree, progress,
                     read_tree, set_dos_attributes)


class RemovalTest(wine_harness.WineTestCase):
    def test_files_go_whatever_their_attributes_and_marked_directories_stay_with_what_holds_them(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {
            "OLD": {"plain": b"1", "readonly": b"2", "hidden": b"3", "system": b"4", "archived": b"5",
                    "all": b"6", ".dotfile": b"7", "sub": {"deeper": {"file": b"8"}}},
            "KEEPS": {".git": {"config": b"9"}, "file": b"10"},
            "HIDES": {"h": {"file": b"11"}},
        })
        old = scratch.host("/work/OLD")
        os.chmod(os.path.join(old, "readonly"), 0o444)
        set_dos_attributes(os.path.join(old, "hidden"), FILE_HIDDEN)
        set_dos_attributes(os.path.join(old, "system"), FILE_SYSTEM)
        set_dos_attributes(os.path.join(old, "archived"), FILE_ARCHIVED)
        set_dos_attributes(os.path.join(old, "all"), FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED)
        os.chmod(os.path.join(old, "all"), 0o444)
        set_dos_attributes(scratch.host("/work/HIDES/h"), FILE_HIDDEN)

        result = scratch.run_voskel2(["/Y", "OLD", "KEEPS", "HIDES"])
        self.assertResult(result, 1, progress("OLD") + progress("KEEPS") + progress("HIDES"))
        self.assertEqual(read_tree(scratch.host("/work")), {
            "KEEPS": {".git": {"config": b"9"}},
            "HIDES": {"h": {"file": b"11"}},
        })

    def test_what_the_user_may_not_remove_stays_and_the_status_says_so(self):
        # In a directory the user may not write, Wine answers a deletion done and keeps the name;
        # what the user may not read, Wine cannot open at all.
        for label, layout, modes, args, left in [
            ("a file in a locked directory", {"file": b"1"}, {".": 0o555}, ["/Y", "."], {"file": b"1"}),
            ("a directory in a locked one", {"sub": {}}, {".": 0o555}, ["/Y", "."], {"sub": {}}),
            ("a target in a locked directory", {"OLD": {"file": b"2"}}, {".": 0o555}, ["/Y", "OLD\\."], {"OLD": {}}),
            ("a file the user may not read", {"file": b"3", "other": b""}, {"file": 0o200}, ["/Y", "."],
             {"file": b"3"}),
        ]:
            with self.subTest(label):
                scratch = self.new_scratch()
                tree = scratch.host("/work/tree")
                make_tree(tree, layout)
                for name, mode in modes.items():
                    os.chmod(os.path.join(tree, name), mode)
                result = scratch.run_voskel2(args, cwd="/work/tree")
                self.assertResult(result, 1, progress(args[1]))
                self.assertEqual(read_tree(tree), left)

    def test_targets_on_drive_c_resolve_from_its_own_current_directory_and_drive_z_stays_current(self):
        scratch = self.new_scratch()
        name = os.path.basename(scratch.root)
        made = scratch.directory_on_c(name)
        self.addCleanup(made.remove)
        on_c = made.path
        make_tree(on_c, {"ABS": {"file": b"1"}, "REL": {"sub": {"file": b"2"}}, "STAYS": {}})
        make_tree(scratch.host("/work"), {"LOCAL": {"file": b"3"}, "REL": {"file": b"4"}})

        # C:'s current directory is its root: no "=C:" variable was set for the process.
        targets = [f"C:\\{name}\\ABS", f"c:{name}/REL", "LOCAL"]
        result = scratch.run_voskel2(["/Y", *targets])
        self.assertResult(result, 0, progress(f"\\{name}\\ABS") + progress(f"{name}/REL") + progress("LOCAL"))
        self.assertEqual(read_tree(on_c), {"STAYS": {}})
        self.assertEqual(read_tree(scratch.host("/work")), {"REL": {"file": b"4"}})

    def test_the_current_directory_and_its_parent_are_emptied_and_stay(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"in": {"sub": {"file": b"1"}, "file": b"2"}})
        result = scratch.run_voskel2(["/Y", "."], cwd="/work/in")
        self.assertResult(result, 0, progress("."))
        self.assertEqual(read_tree(scratch.host("/work")), {"in": {}})
        result = scratch.run_voskel2(["/Y", ".."], cwd="/work/in")
        self.assertResult(result, 1, progress(".."))  # the current directory, in it, stays
        self.assertEqual(read_tree(scratch.host("/work")), {"in": {}})

    def test_a_tree_deeper_than_max_path_is_removed_completely(self):
        scratch = self.new_scratch()
        make_chain(scratch.host("/work"), "deep", 80, file_at_every_level="file")
        result = scratch.run_voskel2(["/Y", "deep"])
        self.assertResult(result, 0, progress("deep"))
        self.assertEqual(chain_depth(scratch.host("/work"), "deep"), 0)

    def test_unix_names_that_are_not_utf8_go_by_the_names_wine_lists_for_them(self):
        # Wine lists each byte sequence that is not UTF-8 as U+FFFD and finds the file again by
        # that name, unless a name in UTF-8 reads the same: Wine takes that one, and the other stays.
        surrogate, low, invalid = (os.fsdecode(name) for name in (b"\xed\xa0\x80", b"\xed\xb0\x80", b"\xff"))
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": {
            "Y" + invalid: b"1",
            "D" + surrogate: {"file": b"2", "sub": {"Z" + low: b"3"}},
            "X" + surrogate: {"file": b"4"},
            "X\ufffd\ufffd": b"5",
        }})
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"X" + surrogate: {"file": b"4"}}})

    def test_a_linked_directory_is_never_entered(self):
        # Wine shows a Unix link to a directory as a reparse point, which the search reports as no
        # directory; deleting it as a file opens the directory it leads to (Wine follows links),
        # and a directory is never deleted as a file. On Windows the link itself would go.
        scratch = self.new_scratch()
        make_tree(scratch.host("/"), {
            "outside": {"keep": b"1", "sub": {"keep": b"2"}},
            "work": {"OLD": {"link": Link("/outside"), "file": b"3"}},
        })
        result = scratch.run_voskel2(["/Y", "OLD"])
        self.assertResult(result, 1, progress("OLD"))
        self.assertEqual(read_tree(scratch.host("/work")), {"OLD": {"link": Link("/outside")}})
        self.assertEqual(read_tree(scratch.host("/outside")), {"keep": b"1", "sub": {"keep": b"2"}})

    def test_a_directory_on_another_volume_is_never_entered(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"OLD": {"file": b"1", "volume": {}}})
        scratch.tmpfs_mounts.append("/work/OLD/volume")
        result = scratch.run_shell('echo kept > /work/OLD/volume/file && $VOSKEL2 /Y OLD; echo "[exit $?]"; '
                                   'ls /work/OLD/volume')
        self.assertEqual(result.stdout, progress("OLD") + b"[exit 1]\nfile\n")
        self.assertEqual(read_tree(scratch.host("/work")), {"OLD": {"volume": {}}})


class NoConsoleTest(wine_harness.WineTestCase):
    def test_without_a_console_the_question_is_answered_no(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": {"file": b""}})
        result = scratch.run_voskel2(["T"])
        self.assertResult(result, 0, b'Delete directory "T" and all its subdirectories? [yn] ')
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"file": b""}})


if __name__ == "__main__":
    unittest.main()
