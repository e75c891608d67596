"""Runs with /Y on real trees: what goes, what stays, the progress lines and the status."""

import os
import unittest

import harness
from harness import (FILE_ARCHIVED, FILE_HIDDEN, FILE_SYSTEM, Link, chain_depth, make_chain, make_tree, progress,
                     read_tree, set_dos_attributes)


class TargetsTest(harness.SandboxTestCase):
    def test_targets_go_in_order_and_missing_ones_are_skipped_silently(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/"), {
            "work": {
                "A": {"file": b"1", "sub": {"file": b"2"}},
                "FILE": b"not a directory",
                "-x": {"file": b"3"},
                "B": {"file": b"4"},
                "D:": {"x": {"file": b"on no drive D"}},
                "OLD": {"file": b"6"},
            },
            "F": {"file": b"5"},
        })
        # "O*" finds OLD, but only a directory of that very name could be entered: announced and
        # then not removed, it is a failure.
        args = ["/Y", "A", "MISSING", "FILE", "-x", "D:/x", "O*", "/F", "C:/work/B"]
        expected_output = progress("A") + progress("-x") + progress("O*") + progress("/F") + progress("/work/B")
        self.assertResult(scratch.run_voskel2(args), 1, expected_output)
        self.assertEqual(read_tree(scratch.host("/work")), {
            "FILE": b"not a directory",
            "D:": {"x": {"file": b"on no drive D"}},
            "OLD": {"file": b"6"},
        })
        self.assertFalse(os.path.exists(scratch.host("/F")))

    def test_a_failed_target_makes_the_status_1_and_the_next_target_is_still_handled(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {
            "A": {"file": b""},
            "STUCK": {".x": {"file": b"kept"}, "file": b""},
            "C": {"file": b""},
        })
        expected_output = progress("A") + progress("STUCK") + progress("C")
        self.assertResult(scratch.run_voskel2(["/Y", "A", "STUCK", "C"]), 1, expected_output)
        self.assertEqual(read_tree(scratch.host("/work")), {"STUCK": {".x": {"file": b"kept"}}})

    def test_output_beyond_the_buffer_arrives_complete_and_in_order(self):
        scratch = self.new_scratch()
        targets = [f"D{number:03}" for number in range(100)]  # 1700 bytes of progress lines
        make_tree(scratch.host("/work"), {target: {"file": b""} for target in targets})
        self.assertResult(scratch.run_voskel2(["/Y", *targets]), 0, b"".join(map(progress, targets)))
        self.assertEqual(read_tree(scratch.host("/work")), {})

    def test_a_path_of_several_names_removes_the_directory_it_leads_to(self):
        old_emptied = {"OLD": {"other": b"kept"}}
        cases = [
            ("OLD/TMP", "OLD/TMP", old_emptied),
            ("OLD\\TMP", "OLD\\TMP", old_emptied),
            ("./OLD/TMP/", "./OLD/TMP/", old_emptied),
            ("C:OLD/TMP", "OLD/TMP", old_emptied),
            ("c:/work/OLD/TMP", "/work/OLD/TMP", old_emptied),
            ("OLD/..", "OLD/..", {}),  # leads to the start directory itself, which is emptied and stays
        ]
        for target, target_path, remaining in cases:
            with self.subTest(target=target):
                scratch = self.new_scratch()
                make_tree(scratch.host("/work"), {"OLD": {"TMP": {"deep": {"file": b""}}, "other": b"kept"}})
                status = 1 if target == "OLD/.." else 0
                self.assertResult(scratch.run_voskel2(["/Y", target]), status, progress(target_path))
                self.assertEqual(read_tree(scratch.root).get("work"), remaining)

    def test_the_current_directory_its_parent_and_the_root_are_emptied_and_stay(self):
        layout = {"work": {"A": {"file": b""}, "sub": {"file": b""}, "file": b""}, "top": {"file": b"outside"}}
        work_emptied = {"work": {}, "top": {"file": b"outside"}}
        cases = [
            ("/work", ["."], progress("."), 0, work_emptied),
            ("/work", ["\\work"], progress("\\work"), 0, work_emptied),
            ("/work", ["C:\\work"], progress("\\work"), 0, work_emptied),
            # The start directory is emptied and stays, so its parent cannot go either: status 1.
            ("/work/sub", [".."], progress(".."), 1, {"work": {"sub": {}}, "top": {"file": b"outside"}}),
            # The root holds bwrap's mount points and the start directory, which cannot go.
            ("/work", ["C:/"], progress("/"), 1, {"work": {}}),
            ("/work", ["c:\\"], progress("\\"), 1, {"work": {}}),
            ("/work", ["\\"], progress("\\"), 1, {"work": {}}),
            ("/work", ["A", "/"], progress("A") + progress("/"), 1, {"work": {}}),
        ]
        for cwd, targets, expected_output, status, remaining in cases:
            with self.subTest(cwd=cwd, targets=targets):
                scratch = self.new_scratch()
                make_tree(scratch.host("/"), layout)
                self.assertResult(scratch.run_voskel2(["/Y", *targets], cwd=cwd), status, expected_output)
                self.assertEqual(read_tree(scratch.root), {**scratch.mount_points(), **remaining})


    def test_the_start_directory_is_emptied_and_kept_whatever_it_is_called(self):
        deep = "/work/" + "/".join(["d" * 60] * 5)  # too long a path to be classified by its full name
        cases = [("/work", "./", "./"), ("/work", "C:\\work\\.", "\\work\\."), ("/work", "sub/..", "sub/.."),
                 ("/work", "\\work\\", "\\work\\"), (deep, "C:" + deep, deep)]
        for cwd, target, target_path in cases:
            with self.subTest(target=target):
                scratch = self.new_scratch()
                make_tree(scratch.host(cwd), {"sub": {"file": b""}, "file": b""})
                make_tree(scratch.host(os.path.dirname(cwd)), {"next": {"file": b""}})
                result = scratch.run_voskel2(["/Y", target, "../next"], cwd=cwd)
                # The later target is still resolved from the start directory, which stays.
                self.assertResult(result, 1, progress(target_path) + progress("../next"))
                self.assertEqual(read_tree(scratch.host(cwd)), {})
                self.assertFalse(os.path.exists(scratch.host(os.path.dirname(cwd) + "/next")))


class WalkTest(harness.SandboxTestCase):
    def test_dot_named_hidden_and_system_directories_stay_with_their_parents(self):
        for switches in [["/Y"], ["/F", "/Y"]]:
            with self.subTest(switches=switches):
                scratch = self.new_scratch()
                tree = scratch.host("/work/T")
                make_tree(tree, {
                    "dotted": {".x": {"file": b"1"}, "file": b""},
                    "hidden": {"file": b"2"},
                    "system": {"file": b"3"},
                    "archived": {"sub": {"file": b""}},
                    "read-only": {"file": b""},
                    "plain": {"sub": {"file": b""}},
                    ".profile": b"",
                    "read-only.txt": b"",
                    "archived.txt": b"",
                    "hidden.txt": b"",
                    # ntfs-3g shows an empty or short file marked system as an Interix
                    # special file (an empty one as a FIFO), as Windows' POSIX layer kept them.
                    "system.txt": b"a file marked system",
                    "everything.txt": b"a file marked everything",
                })
                set_dos_attributes(os.path.join(tree, "hidden"), FILE_HIDDEN)
                set_dos_attributes(os.path.join(tree, "system"), FILE_SYSTEM)
                set_dos_attributes(os.path.join(tree, "archived"), FILE_ARCHIVED)
                harness.set_read_only(os.path.join(tree, "read-only"))
                harness.set_read_only(os.path.join(tree, "read-only.txt"))
                set_dos_attributes(os.path.join(tree, "archived.txt"), FILE_ARCHIVED)
                set_dos_attributes(os.path.join(tree, "hidden.txt"), FILE_HIDDEN)
                set_dos_attributes(os.path.join(tree, "system.txt"), FILE_SYSTEM)
                set_dos_attributes(os.path.join(tree, "everything.txt"), FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED)
                harness.set_read_only(os.path.join(tree, "everything.txt"))

                self.assertResult(scratch.run_voskel2([*switches, "T"]), 1, progress("T"))
                kept = {"dotted": {".x": {"file": b"1"}}, "hidden": {"file": b"2"}, "system": {"file": b"3"}}
                # Nothing can be removed from a directory that the user may not write; NTFS's
                # read-only directory keeps no one from it.
                if not harness.NATIVE_ATTRIBUTES:
                    kept["read-only"] = {"file": b""}
                self.assertEqual(read_tree(tree), kept)

    def test_a_directory_whose_attributes_cannot_be_read_stays_with_its_parents(self):
        # Without read permission its user.DOSATTRIB cannot be read, so whether it is hidden or
        # system is unknown: it is passed over, named or met in a tree, and a kept target that
        # holds one has not been emptied of all it should be.
        harness.skip_on_native_attributes("keeps no permissions: every mode is 0777")
        def make_unreadable(path, attributes, mode):
            os.mkdir(path)
            set_dos_attributes(path, attributes)
            os.chmod(path, mode)

        scratch = self.new_scratch()
        tree = scratch.host("/work/T")
        make_tree(tree, {"file": b""})
        make_unreadable(os.path.join(tree, "hidden"), FILE_HIDDEN, 0o300)
        make_unreadable(os.path.join(tree, "system"), FILE_SYSTEM, 0o100)
        make_unreadable(scratch.host("/work/H"), FILE_HIDDEN, 0o300)
        self.assertResult(scratch.run_voskel2(["/Y", "T", "H"]), 1, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"hidden": {}, "system": {}}, "H": {}})

        for target, target_path in [(".", "."), ("C:\\work\\K", "\\work\\K")]:
            with self.subTest(target=target):
                kept = scratch.host("/work/K")
                make_tree(kept, {"file": b""})
                make_unreadable(os.path.join(kept, "hidden"), FILE_HIDDEN, 0o300)
                self.assertResult(scratch.run_voskel2(["/Y", target], cwd="/work/K"), 1, progress(target_path))
                self.assertEqual(read_tree(kept), {"hidden": {}})
                os.rmdir(os.path.join(kept, "hidden"))
                os.rmdir(kept)

    def test_a_file_of_another_user_goes_unless_its_attributes_would_have_to_change(self):
        # Only its owner may change its mode, and only who may write it its attributes; so a
        # read-only or attributed file of someone else's stays, although the user may delete it.
        harness.skip_on_native_attributes("keeps no owners")
        scratch = self.new_scratch()
        tree = scratch.host("/work/T")
        make_tree(tree, {"plain": b"", "read-only": b"", "archived": b"", "archived-writable": b""})
        os.chmod(os.path.join(tree, "read-only"), 0o444)
        os.chmod(os.path.join(tree, "archived-writable"), 0o666)
        for name in ["archived", "archived-writable"]:
            set_dos_attributes(os.path.join(tree, name), FILE_ARCHIVED)
        for name in os.listdir(tree):
            os.chown(os.path.join(tree, name), 65534, 65534)
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))
        self.assertEqual(read_tree(tree), {"read-only": b"", "archived": b""})
        self.assertEqual(os.lstat(os.path.join(tree, "read-only")).st_mode & 0o777, 0o444)
        self.assertEqual(os.getxattr(os.path.join(tree, "archived"), harness.DOS_ATTRIBUTES), b"0x20")

    def test_links_are_removed_and_never_followed(self):
        scratch = self.new_scratch()
        outside = {"directory": {"file": b"precious"}, "file": b"precious too"}
        make_tree(scratch.host("/outside"), outside)
        make_tree(scratch.host("/work"), {
            "T": {
                "to-directory": Link("/outside/directory"),
                "to-file": Link("/outside/file"),
                "sub": {"upwards": Link("../../../outside"), "dangling": Link("/nowhere")},
            },
            "LINK": Link("/outside/directory"),
        })
        self.assertResult(scratch.run_voskel2(["/Y", "T", "LINK"]), 0, progress("T"))
        self.assertEqual(read_tree(scratch.host("/outside")), outside)
        self.assertEqual(read_tree(scratch.host("/work")), {"LINK": Link("/outside/directory")})

    def test_a_tree_deeper_than_PATH_MAX_is_removed_completely(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"DEEP": {"file": b""}})
        name = "d" * 200
        make_chain(scratch.host("/work/DEEP"), name, 30)
        self.assertEqual(chain_depth(scratch.host("/work/DEEP"), name), 30)
        self.assertResult(scratch.run_voskel2(["/Y", "DEEP"]), 0, progress("DEEP"))
        self.assertEqual(read_tree(scratch.host("/work")), {})

    def test_names_holding_backslashes_and_colons_are_removed(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work/T"), {
            "a\\b": b"",
            "c:d": {"e\\f:g": b"", "\\": {"file": b""}, ":": b""},
            "\\..": {"file": b""},
            "C:": {"\\work": {}},
        })
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 0, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {})

    def test_a_name_too_long_to_deliver_stays_and_the_status_is_1(self):
        # A delivered "\" takes three bytes; a delivered name holds at most 255.
        cases = [
            ("\\" + "x" * 252, b"", True),
            ("x" * 255, b"", True),
            ("\\" + "x" * 254, b"", False),
            ("x" * 254 + "\\", {"file": b""}, False),
        ]
        for name, item, deliverable in cases:
            with self.subTest(name=name, directory=isinstance(item, dict)):
                scratch = self.new_scratch()
                make_tree(scratch.host("/work/T"), {name: item, "file": b"", "sub": {"file": b""}})
                if deliverable:
                    self.assertResult(scratch.run_voskel2(["/Y", "T"]), 0, progress("T"))
                    self.assertEqual(read_tree(scratch.host("/work")), {})
                else:
                    self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))
                    self.assertEqual(read_tree(scratch.host("/work")), {"T": {name: item}})


if __name__ == "__main__":
    unittest.main()
