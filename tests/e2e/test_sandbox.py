"""The sandbox that every other test relies on: nothing but the scratch directory is writable."""

import os
import unittest

import harness

HOST_PROBE = "/usr/lib/voskel2-e2e-probe"


class SandboxTest(harness.SandboxTestCase):
    def test_nothing_outside_the_scratch_directory_is_writable(self):
        scratch = self.new_scratch()
        tools = ["/bin/sh"]
        bound = [sandbox_path for _, sandbox_path in scratch.read_only_binds(tools)]
        # Only checks and creations of new names: nothing that could harm a host file.
        script = "\n".join([
            'for path in "$@"; do [ -w "$path" ] && echo "writable: $path"; done',
            f"{{ true > {HOST_PROBE}; }} 2>/dev/null && echo 'created in /usr/lib'",
            "{ true > /proc/probe; } 2>/dev/null && echo 'created in /proc'",
            "[ -w /proc/sys/kernel/hostname ] && echo 'writable: /proc/sys'",
            "for path in /etc /root /tmp /usr/bin; do [ -e $path ] && echo \"visible: $path\"; done",
            "cd /.. && echo inside > probe",
        ])
        result = scratch.run(["/bin/sh", "-c", script, "sh", *bound, "/proc/self/status"], cwd="/", tools=tools,
                             read_only_directories=["/usr/lib"])
        self.assertResult(result, 0, b"")
        self.assertFalse(os.path.exists(HOST_PROBE))
        with open(scratch.host("/probe"), "rb") as file:
            self.assertEqual(file.read(), b"inside\n")


if __name__ == "__main__":
    unittest.main()
