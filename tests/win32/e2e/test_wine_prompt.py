"""The question answered at Wine's console in a tmux pane.

Wine's console redraws the pane when the program writes text or moves the
cursor, not when it changes a cell, so the echo of a key shows once the next
output comes; the screens checked here are those after an answer. Wine takes
its console's keys from standard input, so that the keyboard is read whatever
standard input is cannot be shown under Wine.
"""

import unittest

import wine_harness
from harness import make_tree, question, read_tree


def asked(target):
    return question(target).decode()


class PromptTest(wine_harness.WineTerminalTestCase):
    def start(self, targets):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {target: {"file": b""} for target in targets})
        terminal = self.new_terminal()
        terminal.start_wine(scratch, targets)
        terminal.wait_for_text(asked(targets[0]).rstrip())
        return scratch, terminal

    def test_y_or_n_typed_directly_before_enter_answers(self):
        scratch, terminal = self.start(["A", "B"])
        terminal.type_keys("y", "e", "s", "Enter")  # "s" before Enter: no answer yet
        terminal.type_keys("Up", "Enter")  # an extended key before Enter: none either
        terminal.type_keys("y", "Enter")
        terminal.wait_for_text(asked("B").rstrip())
        terminal.type_keys("N", "Enter")
        lines = terminal.wait_for_text("[done]")
        self.assertEqual(lines[:4], [asked("A") + "y", "Deleting A...", asked("B") + "N", "[exit 0]"])
        self.assertEqual(read_tree(scratch.host("/work")), {"B": {"file": b""}})
        self.assertEqual(terminal.terminal_mode("after"), terminal.terminal_mode("before"))

    def test_ctrl_c_at_the_question_ends_the_program_and_removes_nothing(self):
        scratch, terminal = self.start(["T"])
        terminal.type_keys("y", "C-c")
        lines = terminal.wait_for_text("[done]")
        # STATUS_CONTROL_C_EXIT, as a Unix status, right after the question: no line was ended.
        self.assertEqual(lines[0], asked("T") + "[exit 58]")
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"file": b""}})
        self.assertEqual(terminal.terminal_mode("after"), terminal.terminal_mode("before"))


if __name__ == "__main__":
    unittest.main()
