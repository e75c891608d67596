"""Switches and unusable command lines: exact bytes on both streams, the status, the tree."""

import subprocess
import unittest

import harness
from harness import ABNORMAL_END, CRLF, make_tree, progress, question, read_tree

USAGE = b"VOSKEL2 v1.0" + CRLF + b"Required parameter missing" + CRLF
TREE = {"OLD": {"sub": {"file": b"data"}, "top": b"x"}, "-OLD": {"kept": b"y"}}


def invalid_switch(character):
    return b"Invalid switch - " + character + CRLF


class CommandLineTest(harness.SandboxTestCase):
    def new_scratch_with_tree(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), TREE)
        return scratch

    def test_unusable_command_lines_end_abnormally_and_touch_nothing(self):
        cases = [
            ([], USAGE),
            (["/Y"], USAGE),
            (["/F", "-y", "/Force"], USAGE),
            (["/Q", "OLD"], invalid_switch(b"Q")),
            (["/q", "OLD"], invalid_switch(b"q")),
            (["/", "OLD"], invalid_switch(b"")),
            (["-", "OLD"], invalid_switch(b"")),
            (["/Y", "/x", "OLD"], invalid_switch(b"x")),
            (["/Q", "/Y", "OLD"], invalid_switch(b"Q")),
            (["-OLD"], invalid_switch(b"O")),
            (["/work/OLD"], invalid_switch(b"w")),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                scratch = self.new_scratch_with_tree()
                self.assertResult(scratch.run_voskel2(args), 3, stdout, ABNORMAL_END)
                self.assertEqual(read_tree(scratch.host("/work")), TREE)

    def test_switches_count_by_their_second_character_only(self):
        # Without a terminal the question is answered no, so only a yes switch lets OLD go.
        removing = [["/Y"], ["/y"], ["-y"], ["-Yes"], ["/Y", "/Y"], ["/F", "/Y"], ["/Force", "-y"]]
        for switches in removing:
            with self.subTest(switches=switches):
                scratch = self.new_scratch_with_tree()
                self.assertResult(scratch.run_voskel2([*switches, "OLD"]), 0, progress("OLD"))
                self.assertNotIn("OLD", read_tree(scratch.host("/work")))
        for switches in [["/F"], ["-force"]]:
            with self.subTest(switches=switches):
                scratch = self.new_scratch_with_tree()
                self.assertResult(scratch.run_voskel2([*switches, "OLD"]), 0, question("OLD"))
                self.assertEqual(read_tree(scratch.host("/work")), TREE)

    def test_a_file_and_a_character_device_as_standard_output(self):
        scratch = self.new_scratch_with_tree()
        with open(scratch.host("/stdout"), "wb") as stdout:
            self.assertResult(scratch.run_voskel2(["/Q", "OLD"], stdout=stdout), 3, b"", ABNORMAL_END)
        with open(scratch.host("/stdout"), "rb") as stdout:
            self.assertEqual(stdout.read(), invalid_switch(b"Q"))

        self.assertResult(scratch.run_voskel2([], stdout=subprocess.DEVNULL), 3, b"", ABNORMAL_END)
        self.assertResult(scratch.run_voskel2(["/Y", "OLD"], stdout=subprocess.DEVNULL), 0, b"")
        self.assertNotIn("OLD", read_tree(scratch.host("/work")))


if __name__ == "__main__":
    unittest.main()
