"""Stack exhaustion in the walk: the report on error output, status 1, nothing more written."""

import unittest

import harness
from harness import chain_depth, make_chain, make_tree, progress, read_tree

SMALL_STACK = 128 * 1024
DEPTH = 3000  # a level of the walk takes far more than 128 KiB / 3000 bytes of stack
STACK_OVERFLOW = b"\r\nStack Overflow!\r\n"


class StackTest(harness.SandboxTestCase):
    def new_scratch_with_chain(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"DEEP": {}, "NEXT": {"file": b""}})
        make_chain(scratch.host("/work/DEEP"), "d", DEPTH)
        return scratch

    def test_running_out_of_stack_ends_the_run_at_once_without_flushing_output(self):
        for destination in ["pipe", "file"]:
            with self.subTest(stdout=destination):
                scratch = self.new_scratch_with_chain()
                args = ["/Y", "DEEP", "NEXT"]
                if destination == "file":
                    with open(scratch.host("/stdout"), "wb") as stdout:
                        result = scratch.run_voskel2(args, stdout=stdout, stack_limit=SMALL_STACK)
                    with open(scratch.host("/stdout"), "rb") as stdout:
                        result.stdout = stdout.read()
                else:
                    result = scratch.run_voskel2(args, stack_limit=SMALL_STACK)
                self.assertResult(result, 1, b"", STACK_OVERFLOW)
                # The walk removes nothing on its way down, and NEXT is never reached.
                self.assertEqual(chain_depth(scratch.host("/work/DEEP"), "d"), DEPTH)
                self.assertEqual(read_tree(scratch.host("/work/NEXT")), {"file": b""})

    def test_the_same_chain_goes_completely_with_the_ordinary_stack(self):
        scratch = self.new_scratch_with_chain()
        self.assertResult(scratch.run_voskel2(["/Y", "DEEP", "NEXT"]), 0, progress("DEEP") + progress("NEXT"))
        self.assertEqual(read_tree(scratch.host("/work")), {})


if __name__ == "__main__":
    unittest.main()
