"""The question answered at a real terminal (a tmux pane), and runs without any terminal."""

import unittest

import harness
from harness import make_tree, progress, question, read_tree

CONTENT = {"sub": {"file": b""}, "file": b""}
WIDTH = harness.Terminal.WIDTH
HEIGHT = harness.Terminal.HEIGHT


def asked(target):
    return question(target).decode()


class TerminalPromptTest(harness.TerminalTestCase):
    def start(self, targets, standard_input=None, **pane_options):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {target: CONTENT for target in targets})
        if standard_input is not None:
            with open(scratch.host("/stdin"), "wb") as stdin:
                stdin.write(standard_input)
            pane_options["stdin_file"] = "/stdin"
        terminal = self.new_terminal()
        terminal.start_voskel2(scratch, targets, **pane_options)
        return scratch, terminal

    def finish(self, terminal):
        """Waits for the pane's script to end; the terminal must be in the mode it had before."""
        lines = terminal.wait_for_text("[done]")
        self.assertEqual(terminal.terminal_mode("after"), terminal.terminal_mode("before"))
        return lines

    def test_y_or_n_then_enter_answers_and_the_echo_stays_on_the_question_line(self):
        ask = asked("T")
        for key, removed in [("y", True), ("Y", True), ("n", False), ("N", False)]:
            with self.subTest(key=key):
                scratch, terminal = self.start(["T"])
                terminal.wait_for_key_wait([ask], (len(ask), 0))
                terminal.send_keys(key)
                terminal.wait_for_key_wait([ask + key, ""], (len(ask), 0))
                terminal.send_keys("Enter")
                lines = self.finish(terminal)
                after_question = ["Deleting T...", "[exit 0]"] if removed else ["[exit 0]"]
                self.assertEqual(lines[:1 + len(after_question)], [ask + key, *after_question])
                self.assertEqual("T" in read_tree(scratch.host("/work")), not removed)

    def test_only_y_or_n_directly_before_enter_answers(self):
        ask = asked("T")
        scratch, terminal = self.start(["T"])
        terminal.wait_for_key_wait([ask], (len(ask), 0))
        # Each key, and the echo cell after it; the cursor stays on it, and the prompt waits on.
        # A cursor or function key shows its scan code: up arrow 0x48 "H", F1 0x3B ";".
        steps = [("Enter", ""), ("y", "y"), ("e", "e"), ("s", "s"), ("Enter", "s"),
                 ("y", "y"), ("BSpace", "y"), ("Enter", "y"), ("Up", "H"), ("Enter", "H"),
                 ("y", "y"), ("F1", ";"), ("Enter", ";"), ("n", "n"), ("y", "y")]
        for key, echo in steps:
            terminal.send_keys(key)
            terminal.wait_for_key_wait([ask + echo, ""], (len(ask), 0))
        self.assertIn("T", read_tree(scratch.host("/work")))
        terminal.send_keys("Enter")
        lines = self.finish(terminal)
        self.assertEqual(lines[:3], [ask + "y", "Deleting T...", "[exit 0]"])
        self.assertEqual(read_tree(scratch.host("/work")), {})

    def test_each_target_is_asked_on_its_own_line(self):
        ask_a, ask_b = asked("A"), asked("B")
        scratch, terminal = self.start(["A", "B"])
        terminal.wait_for_key_wait([ask_a], (len(ask_a), 0))
        terminal.send_keys("n")
        terminal.wait_for_key_wait([ask_a + "n"], (len(ask_a), 0))
        terminal.send_keys("Enter")
        terminal.wait_for_key_wait([ask_a + "n", ask_b], (len(ask_b), 1))
        terminal.send_keys("y")
        terminal.wait_for_key_wait([ask_a + "n", ask_b + "y"], (len(ask_b), 1))
        terminal.send_keys("Enter")
        lines = self.finish(terminal)
        self.assertEqual(lines[:4], [ask_a + "n", ask_b + "y", "Deleting B...", "[exit 0]"])
        self.assertEqual(read_tree(scratch.host("/work")), {"A": CONTENT})

    def test_with_both_streams_redirected_the_keys_still_come_from_the_terminal(self):
        scratch, terminal = self.start(["T"], standard_input=b"y\ry\r\n", stdout_file="/stdout")
        terminal.wait_for_key_wait([""], (0, 0))
        terminal.send_keys("y")
        terminal.wait_for_key_wait(["y", ""], (0, 0))
        with open(scratch.host("/stdout"), "rb") as stdout:
            self.assertEqual(stdout.read(), b"", "a file is written only when the buffer fills or at the end")
        terminal.send_keys("Enter")
        lines = self.finish(terminal)
        self.assertEqual(lines[:3], ["y", "[exit 0]", "[done]"])
        with open(scratch.host("/stdout"), "rb") as stdout:
            self.assertEqual(stdout.read(), question("T") + progress("T"))
        self.assertNotIn("T", read_tree(scratch.host("/work")))

    def test_the_echo_and_the_line_break_at_the_screen_edges(self):
        with self.subTest(edge="bottom row"):
            ask = asked("T")
            scratch, terminal = self.start(["T"], lines_before=HEIGHT - 1)
            fillers = [f"filler {number}" for number in range(1, HEIGHT)]
            terminal.wait_for_key_wait([*fillers, ask], (len(ask), HEIGHT - 1))
            terminal.send_keys("y")
            terminal.wait_for_key_wait([*fillers, ask + "y"], (len(ask), HEIGHT - 1))
            terminal.send_keys("Enter")
            # The closing line feed scrolls one line; each line written after it scrolls another.
            self.assertEqual(self.finish(terminal),
                             [*fillers[4:], ask + "y", "Deleting T...", "[exit 0]", "[done]", ""])
        with self.subTest(edge="last column"):
            target = "a-name-that-ends-the-lines"
            ask = asked(target)
            self.assertEqual(len(ask), WIDTH - 1)
            scratch, terminal = self.start([target])
            terminal.wait_for_key_wait([ask], (len(ask), 0))
            # The echo in the last column moves the cursor to the next row, and the backspace
            # leaves it there: later echoes go to column 0 of that row.
            terminal.send_keys("n")
            terminal.wait_for_key_wait([ask + "n", ""], (0, 1))
            terminal.send_keys("y")
            terminal.wait_for_key_wait([ask + "n", "y"], (0, 1))
            terminal.send_keys("Enter")
            lines = self.finish(terminal)
            self.assertEqual(lines[:4], [ask + "n", "y", f"Deleting {target}...", "[exit 0]"])
            self.assertEqual(read_tree(scratch.host("/work")), {})

    def test_ctrl_c_at_the_prompt_ends_by_SIGINT_and_leaves_the_terminal_as_it_was(self):
        ask = asked("T")
        scratch, terminal = self.start(["T"])
        terminal.wait_for_key_wait([ask], (len(ask), 0))
        terminal.send_keys("C-c")
        self.assertIn("[exit 130]", "\n".join(self.finish(terminal)))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": CONTENT})
        terminal.type_text("typed afterwards")
        terminal.send_keys("Enter")
        lines = terminal.wait_for_text("[read: typed afterwards]")
        self.assertIn("typed afterwards", lines, "the terminal echoes a typed line again")


class NoTerminalTest(harness.SandboxTestCase):
    def test_without_a_terminal_every_question_is_answered_no(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"T": CONTENT, "U": CONTENT})
        with open(scratch.host("/answers"), "wb") as answers:
            answers.write(b"y\ry\r\ny\n")
        with open(scratch.host("/answers"), "rb") as answers:
            result = scratch.run_voskel2(["T", "U"], stdin=answers)
        self.assertResult(result, 0, question("T") + question("U"))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": CONTENT, "U": CONTENT})


if __name__ == "__main__":
    unittest.main()
