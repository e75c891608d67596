"""Signals during the walk and at the prompt: the process ends by the signal's
default action, nothing is undone or added, nothing outside changes, and a
waiting prompt hands the terminal back in the mode it found it."""

import os
import signal
import subprocess
import unittest

import harness
from attack_tools import OpenGate, descendant_named, make_outside, snapshot
from harness import make_tree, question, read_tree

DIRECTORIES = 100
FILES_PER_DIRECTORY = 500
HELD = 20  # the directory, in search order, at which the walk is interrupted


def setUpModule():
    harness.skip_on_native_attributes("changes a directory's size as its entries go, which these tests take for a change")



def default_signal_actions():
    # A run started in the background of a shell would inherit SIGINT ignored.
    for number in [signal.SIGINT, signal.SIGTERM]:
        signal.signal(number, signal.SIG_DFL)


class WalkInterruptionTest(harness.SandboxTestCase):
    def test_a_signal_during_the_walk_ends_it_by_the_default_action_and_leaves_the_rest_intact(self):
        for number in [signal.SIGINT, signal.SIGTERM]:
            with self.subTest(signal=number.name):
                scratch = self.new_scratch()
                make_outside(scratch.host("/outside"))
                outside = snapshot(scratch.host("/outside"))
                tree = scratch.host("/work/T")
                layout = {f"d{d:03}": {f"f{f:03}": f"{d}/{f}".encode() for f in range(FILES_PER_DIRECTORY)}
                          for d in range(DIRECTORIES)}
                layout.update({"top-file": b"top"})
                make_tree(tree, layout)
                order = [name for name in os.listdir(tree) if name in layout and name != "top-file"]

                # Held as it opens the directory to search it, the binary gets the signal.
                gate = OpenGate(os.path.join(tree, order[HELD]), lambda pid, n=number: os.kill(pid, n))
                self.addCleanup(gate.close)
                completed = subprocess.run(scratch.command([harness.SANDBOX_BINARY, "/Y", "T"]),
                                           stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True,
                                           preexec_fn=default_signal_actions, timeout=harness.RUN_TIMEOUT_SECONDS)
                self.assertTrue(gate.fired.is_set(), "the walk never reached the held directory")
                self.assertEqual(completed.returncode, 128 + number, "bwrap gives 128 + the signal of its child")
                self.assertEqual(completed.stderr, b"")
                self.assertEqual(read_tree(tree), {name: layout[name] for name in [*order[HELD:], "top-file"]})
                self.assertEqual(snapshot(scratch.host("/outside")), outside)


class PromptInterruptionTest(harness.TerminalTestCase):
    # Ctrl+C at the prompt is in test_prompt; these come from another process.
    def test_a_signal_at_the_prompt_restores_the_terminal_mode_and_ends_by_the_default_action(self):
        ask = question("T").decode()
        for number in [signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE]:
            with self.subTest(signal=number.name):
                scratch = self.new_scratch()
                content = {"sub": {"file": b""}, "file": b""}
                make_tree(scratch.host("/work"), {"T": content})
                terminal = self.new_terminal()
                terminal.start_voskel2(scratch, ["T"])
                terminal.wait_for_key_wait([ask], (len(ask), 0))
                pane = int(terminal.tmux("display-message", "-p", "-t", terminal.SESSION, "#{pane_pid}"))
                pid = descendant_named(pane, "voskel2")
                self.assertIsNotNone(pid, "the binary is not running below the pane")
                os.kill(pid, number)
                lines = terminal.wait_for_text("[done]")
                self.assertIn(f"[exit {128 + number}]", "\n".join(lines))
                self.assertEqual(terminal.terminal_mode("after"), terminal.terminal_mode("before"))
                self.assertEqual(read_tree(scratch.host("/work")), {"T": content})


if __name__ == "__main__":
    unittest.main()
