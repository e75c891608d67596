"""voskel2.exe under Wine, started on C: by Wine's command shell: targets on a drive whose start
directory the shell's "=Z:" variable names but which is gone."""

import unittest

import wine_harness
from harness import make_tree, progress, read_tree

# The shell makes C: current, sets "=Z:" by changing Z:'s directory without changing drives,
# removes that directory and starts the program from C:.
GONE_START_DIRECTORY = ["C:", "&", "cd", "Z:\\work\\GONE", "&", "rd", "Z:\\work\\GONE", "&"]
PROGRAM = "Z:" + wine_harness.SANDBOX_BINARY.replace("/", "\\")


class GoneStartDirectoryTest(wine_harness.WineTestCase):
    def test_a_relative_target_on_a_drive_whose_start_directory_is_gone_fails_and_nothing_goes(self):
        # The absolute target before it leaves Z:'s current directory at \work, where no target named B.
        for relative in ("Z:B", "Z:."):
            with self.subTest(relative):
                scratch = self.new_scratch()
                make_tree(scratch.host("/work"), {"OLD": {"file": b"1"}, "B": {"file": b"2"}, "GONE": {}})
                result = scratch.run([wine_harness.WINE, "cmd", "/c", *GONE_START_DIRECTORY, PROGRAM,
                                      "/Y", "Z:\\work\\OLD", relative])
                self.assertResult(result, 1, progress("\\work\\OLD"))
                self.assertEqual(read_tree(scratch.host("/work")), {"B": {"file": b"2"}})


if __name__ == "__main__":
    unittest.main()
