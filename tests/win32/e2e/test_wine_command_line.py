"""The command line of voskel2.exe under Wine: usage, switches, and words with blanks and other letters."""

import unittest

import wine_harness
from harness import ABNORMAL_END, CRLF, make_tree, progress, read_tree


class CommandLineTest(wine_harness.WineTestCase):
    def test_a_usage_error_or_an_invalid_switch_ends_with_status_3(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"OLD": {"file": b""}})
        usage = b"VOSKEL2 v1.0" + CRLF + b"Required parameter missing" + CRLF
        for args, stdout in [([], usage), (["/F", "/Y"], usage), (["/Q", "OLD"], b"Invalid switch - Q" + CRLF),
                             (["-yes", "/x", "OLD"], b"Invalid switch - x" + CRLF)]:
            with self.subTest(args=args):
                self.assertResult(scratch.run_voskel2(args), 3, stdout, ABNORMAL_END)
        self.assertEqual(read_tree(scratch.host("/work")), {"OLD": {"file": b""}})

    def test_words_with_blanks_and_letters_beyond_ascii_name_their_directories(self):
        scratch = self.new_scratch()
        names = ["two words", "\u00dcber-\u540d\u524d", "\U0001F600 emoji"]
        make_tree(scratch.host("/work"), {name: {"file": b""} for name in names} | {"two": {}})
        result = scratch.run_voskel2(["-Force", "/y", *names])
        self.assertResult(result, 0, b"".join(progress(name) for name in names))
        self.assertEqual(read_tree(scratch.host("/work")), {"two": {}})

    def test_a_target_names_exactly_the_units_typed_lone_surrogates_included(self):
        scratch = self.new_scratch()
        make_tree(scratch.host("/work"), {"X\ufffd": {"file": b"1"}, "\u00dcber": {"file": b"2"}})
        # Wine can hold no name with a lone surrogate: the one typed names nothing, and the name
        # that a lossy conversion would make of it stays.
        result = scratch.run_voskel2_line("/Y X\ud800 \u00dcber")
        self.assertResult(result, 0, progress("\u00dcber"))
        self.assertEqual(read_tree(scratch.host("/work")), {"X\ufffd": {"file": b"1"}})
        # The units on either side of a quote join as typed: D800 and DC00 make U+10000.
        make_tree(scratch.host("/work"), {"\U00010000": {"file": b"3"}})
        result = scratch.run_voskel2_line("/Y \ud800\"\udc00\"")
        self.assertResult(result, 0, progress("\U00010000"))
        self.assertEqual(read_tree(scratch.host("/work")), {"X\ufffd": {"file": b"1"}})
        # The question goes to a pipe as the name's WTF-8 bytes.
        result = scratch.run_voskel2_line("\"X\ud800\"")
        self.assertResult(result, 0, b'Delete directory "X\xed\xa0\x80" and all its subdirectories? [yn] ')


if __name__ == "__main__":
    unittest.main()
