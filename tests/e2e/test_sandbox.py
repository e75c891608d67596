"""The sandbox that every other test relies on: nothing but the scratch directory is writable."""

import os
import unittest

import harness
from made_directory import MadeDirectory


class SandboxTest(harness.SandboxTestCase):
    def test_nothing_outside_the_scratch_directory_is_writable(self):
        scratch = self.new_scratch()
        made = MadeDirectory("/tmp", prefix=harness.SCRATCH_PREFIX + "outside-")
        self.addCleanup(made.remove)
        outside = made.path
        with open(os.path.join(outside, "file"), "wb") as file:
            file.write(b"unchanged")
        tools = ["/bin/sh"]
        bound = [sandbox_path for _, sandbox_path in scratch.read_only_binds(tools)]
        script = "\n".join([
            'for path in "$@"; do [ -w "$path" ] && echo "writable: $path"; done',
            "{ echo changed > /outside/file; } 2>/dev/null && echo 'wrote a bound file'",
            "{ true > /outside/new; } 2>/dev/null && echo 'created in a bound directory'",
            "{ true > /proc/new; } 2>/dev/null && echo 'created in /proc'",
            "for path in /etc /root /tmp /usr; do [ -e $path ] && echo \"visible: $path\"; done",
            "cd /.. && echo inside > new",
        ])
        result = scratch.run(["/bin/sh", "-c", script, "sh", *bound, "/proc/sys/kernel/hostname"], cwd="/",
                             tools=tools, extra_read_only_binds=[(outside, "/outside")])
        self.assertResult(result, 0, b"")
        self.assertEqual(harness.read_tree(outside), {"file": b"unchanged"})
        with open(scratch.host("/new"), "rb") as file:
            self.assertEqual(file.read(), b"inside\n")


if __name__ == "__main__":
    unittest.main()
