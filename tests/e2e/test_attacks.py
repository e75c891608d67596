"""Attacks on the real binary: links swapped in while it runs, directories moved away,
the start directory's parent replaced, mounts inside a tree, links and loops,
hostile names, limits and host faults. In every one an area outside the named
tree (/outside, inside the scratch root) must not change."""

import os
import resource
import subprocess
import threading
import time
import unittest

import harness
from attack_tools import OpenGate, bind_in_namespace_of, exchange, make_outside, snapshot
from harness import FILE_HIDDEN, FILE_SYSTEM, Link, chain_depth, make_chain, make_tree, progress, read_tree, set_dos_attributes
from made_directory import MadeDirectory

RACE_RUNS = 200
RACE_SECONDS = 60
RACE_THREADS = 2
SUBDIRECTORY = {"a": b"1", "b": b"2", "sub": {"c": b"3"}}


def setUpModule():
    harness.skip_on_native_attributes("keeps no owners, modes or inode flags, and takes no names that are not UTF-8, which the attacks need")



class AttackTestCase(harness.SandboxTestCase):
    def new_scratch_with_outside(self):
        scratch = self.new_scratch()
        make_outside(scratch.host("/outside"))
        return scratch, snapshot(scratch.host("/outside"))

    def assertOutsideUnchanged(self, scratch, before):
        self.assertEqual(snapshot(scratch.host("/outside")), before, "the area outside the tree changed")

    def gate(self, directory, action):
        gate = OpenGate(directory, action)
        self.addCleanup(gate.close)
        return gate


def listing_order(directory, names):
    """`names` in the order in which a search of `directory` meets them (the order of getdents)."""
    return [name for name in os.listdir(directory) if name in names]


class LinkSwapTest(AttackTestCase):
    def test_a_directory_swapped_for_a_link_while_the_walk_runs_is_never_entered(self):
        # The gate holds the walk as it opens `held` to search it. Held in the
        # first, T's search has read the second but not delivered it yet; held
        # in the second, the walk is inside it when it is renamed and its name
        # becomes a link.
        for target in ["/outside", "../../outside", "/outside/locked"]:
            for moment in ["read, not yet delivered", "entered, then replaced"]:
                with self.subTest(target=target, moment=moment):
                    scratch, before = self.new_scratch_with_outside()
                    tree = scratch.host("/work/T")
                    make_tree(tree, {"one": SUBDIRECTORY, "two": SUBDIRECTORY, "file": b""})
                    first, second = listing_order(tree, {"one", "two"})
                    held = first if moment.startswith("read") else second

                    def swap(_pid, swapped=os.path.join(tree, second)):
                        os.rename(swapped, os.path.join(tree, "moved"))
                        os.symlink(target, swapped)

                    gate = self.gate(os.path.join(tree, held), swap)
                    result = scratch.run_voskel2(["/Y", "T"])
                    self.assertTrue(gate.fired.is_set(), "the walk never opened the held directory")
                    self.assertResult(result, 1, progress("T"))
                    self.assertOutsideUnchanged(scratch, before)
                    # The link went in the file pass; what was moved stays unless a search met it.
                    remaining = read_tree(scratch.host("/work"))
                    if moment.startswith("read"):
                        self.assertEqual(remaining, {"T": {"moved": SUBDIRECTORY}})
                    else:
                        self.assertIn(remaining, [{"T": {"moved": {}}}, {"T": {}}])

    def test_a_looped_race_swapping_a_directory_for_a_link_never_reaches_outside(self):
        # In the manner of the recursive_rmdir_toctou test of Rust's standard
        # library: threads keep exchanging directories of the tree with links
        # to /outside, atomically and back and forth, while the binary removes
        # the tree, run after run.
        scratch, before = self.new_scratch_with_outside()
        tree = scratch.host("/work/T")
        names = [f"d{number}" for number in range(8)]
        targets = ["/outside", "../../outside", "/outside/directory"]
        swaps = [0] * RACE_THREADS
        deadline = time.monotonic() + RACE_SECONDS
        for run in range(RACE_RUNS):
            if time.monotonic() > deadline:
                break
            make_tree(tree, {name: SUBDIRECTORY for name in names})
            for number, name in enumerate(names):
                os.symlink(targets[(run + number) % len(targets)], os.path.join(tree, name + ".link"))
            stop = threading.Event()

            def swapper(thread, pairs):
                while not stop.is_set():
                    for directory, link in pairs:
                        swaps[thread] += exchange(directory, link)

            threads = []
            for thread in range(RACE_THREADS):
                pairs = [(os.path.join(tree, name), os.path.join(tree, name + ".link"))
                         for name in names[thread::RACE_THREADS]]
                threads.append(threading.Thread(target=swapper, args=(thread, pairs)))
            for thread in threads:
                thread.start()
            try:
                result = scratch.run_voskel2(["/Y", "T"])
            finally:
                stop.set()
                for thread in threads:
                    thread.join()
            self.assertIn(result.status, (0, 1), f"run {run}: {result}")
            self.assertEqual(result.stderr, b"", f"run {run}")
            self.assertOutsideUnchanged(scratch, before)
            scratch.remove_inside("/work/T")
        self.assertGreater(sum(swaps), 0, "the swappers never swapped")


class MovedAwayTest(AttackTestCase):
    def test_a_directory_moved_out_of_the_tree_while_the_walk_is_inside_it(self):
        # Held in T/a/b, the test moves a out of T. The walk finishes a where it
        # now is (its own contents), then the step back to T fails: T's own
        # files stay and nothing is resolved from a's new parent. U is next.
        scratch, before = self.new_scratch_with_outside()
        make_tree(scratch.host("/work"), {
            "T": {"a": {"b": {"file": b""}, "file": b""}, "file1": b"1", "file2": b"2"},
            "U": {"x": {"file": b""}},
        })
        elsewhere = scratch.host("/elsewhere")
        make_outside(elsewhere)
        elsewhere_before = snapshot(elsewhere)

        def move_away(_pid):
            os.rename(scratch.host("/work/T/a"), os.path.join(elsewhere, "a"))

        gate = self.gate(scratch.host("/work/T/a/b"), move_away)
        result = scratch.run_voskel2(["/Y", "T", "U"])
        self.assertTrue(gate.fired.is_set())
        self.assertResult(result, 1, progress("T") + progress("U"))
        self.assertOutsideUnchanged(scratch, before)
        after = {name: entry for name, entry in snapshot(elsewhere).items() if name != "." and name != "./a"}
        self.assertEqual(after, {name: entry for name, entry in elsewhere_before.items() if name != "."},
                         "the new parent of the moved directory changed")
        self.assertEqual(read_tree(os.path.join(elsewhere, "a")), {})
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"file1": b"1", "file2": b"2"}})


    def test_a_mount_over_a_level_above_the_walk_is_never_entered_on_the_way_back(self):
        # Held in T/a/b, the test mounts a directory outside over T/a in the
        # binary's own mount namespace. The way back up never leads into the
        # mount: its files stay, and so do T and whatever the walk cannot tell
        # apart from it any more. U is next.
        scratch, before = self.new_scratch_with_outside()
        make_tree(scratch.host("/work"), {
            "T": {"a": {"b": {"file": b""}, "file": b""}, "file1": b"1"},
            "U": {"x": {"file": b""}},
        })
        source = scratch.host("/source")
        make_outside(source)
        source_before = snapshot(source)

        def mount_over(pid):
            bind_in_namespace_of(pid, "/source", "/work/T/a")

        gate = self.gate(scratch.host("/work/T/a/b"), mount_over)
        result = scratch.run_voskel2(["/Y", "T", "U"], extra_binds=[(source, "/source")])
        self.assertTrue(gate.fired.is_set())
        self.assertResult(result, 1, progress("T") + progress("U"))
        self.assertEqual(snapshot(source), source_before, "the directory mounted over the tree changed")
        self.assertOutsideUnchanged(scratch, before)
        self.assertTrue(os.path.isdir(scratch.host("/work/T/a")))
        self.assertFalse(os.path.exists(scratch.host("/work/U")))


class RenamedAndReplacedTest(AttackTestCase):
    def test_a_directory_renamed_while_it_is_emptied_is_the_one_removed_or_none(self):
        # Held in `held`, the test renames `renamed` and makes an empty directory of
        # the same name in its place: the new one was never in the tree and must
        # stay, and so does the emptied one, which no longer has the name the run
        # would remove it by.
        cases = [(["T", "U"], "T/inner", "T", progress("T") + progress("U")),
                 ([".", "../U"], "T/sub/inner", "T/sub", progress(".") + progress("../U"))]
        for targets, held, renamed, output in cases:
            with self.subTest(renamed=renamed):
                scratch, before = self.new_scratch_with_outside()
                make_tree(scratch.host("/work/T"), {"sub": {"inner": {"file": b""}, "file": b""}, "inner": {}})
                make_tree(scratch.host("/work/U"), {"file": b""})
                cwd = "/work/T" if targets[0] == "." else "/work"
                original = scratch.host("/work/" + renamed)

                def replace(_pid, original=original):
                    os.rename(original, original + "2")
                    os.mkdir(original)
                    os.setxattr(original, "user.marker", b"made anew")

                gate = self.gate(scratch.host("/work/" + held), replace)
                result = scratch.run_voskel2(["/Y", *targets], cwd=cwd)
                self.assertTrue(gate.fired.is_set(), "the walk never entered the held directory")
                self.assertResult(result, 1, output)
                self.assertEqual(os.getxattr(original, "user.marker"), b"made anew")
                self.assertEqual(read_tree(original), {})
                self.assertEqual(read_tree(original + "2"), {})
                self.assertFalse(os.path.exists(scratch.host("/work/U")))
                self.assertOutsideUnchanged(scratch, before)


class KeptTargetTest(AttackTestCase):
    def test_a_kept_target_that_another_process_writes_to_meanwhile_is_not_reported_emptied(self):
        # Held in K/sub/inner, the test makes a directory in K, which the walk's
        # directory pass has listed already: it stays, and the target was not emptied.
        for target in [".", "\\work\\K"]:
            with self.subTest(target=target):
                scratch = self.new_scratch()
                make_tree(scratch.host("/work/K"), {"sub": {"inner": {"file": b""}}, ".git": {"config": b""}})

                def make_directory(_pid, made=scratch.host("/work/K/made")):
                    os.mkdir(made)

                gate = self.gate(scratch.host("/work/K/sub/inner"), make_directory)
                result = scratch.run_voskel2(["/Y", target], cwd="/work/K")
                self.assertTrue(gate.fired.is_set(), "the walk never entered the held directory")
                self.assertResult(result, 1, progress(target))
                self.assertEqual(read_tree(scratch.host("/work/K")), {"made": {}, ".git": {"config": b""}})


class StartDirectoryTest(AttackTestCase):
    def test_later_targets_are_resolved_in_the_start_directory_whatever_became_of_its_parent(self):
        decoy = {"T2": {"file": b"decoy"}}
        for replacement in ["directory", "link"]:
            with self.subTest(replacement=replacement):
                scratch, before = self.new_scratch_with_outside()
                make_tree(scratch.host("/work/a/start"), {"T1": {"file": b""}, "T2": {"file": b"named"}})

                def replace(pid, replacement=replacement, scratch=scratch):
                    os.rename(scratch.host("/work/a"), scratch.host("/work/moved"))
                    if replacement == "directory":
                        make_tree(scratch.host("/work/a/start"), decoy)
                    else:
                        make_tree(scratch.host("/decoy/start"), decoy)
                        os.symlink("/decoy", scratch.host("/work/a"))

                # Held as it enters T1, the binary finds the parent replaced when it goes back for T2.
                gate = self.gate(scratch.host("/work/a/start/T1"), replace)
                result = scratch.run_voskel2(["/Y", "T1", "T2"], cwd="/work/a/start")
                self.assertTrue(gate.fired.is_set(), "the walk never entered T1")
                self.assertResult(result, 0, progress("T1") + progress("T2"))
                self.assertEqual(read_tree(scratch.host("/work/moved/start")), {})
                self.assertEqual(read_tree(scratch.host("/work/a/start" if replacement == "directory"
                                                         else "/decoy/start")), decoy)
                self.assertOutsideUnchanged(scratch, before)


class MountTest(AttackTestCase):
    def test_the_walk_never_enters_another_mount_nor_changes_a_file_mounted_over_the_tree(self):
        # Bind mounts of the same file system: only the mount, not the device, tells them apart.
        scratch, before = self.new_scratch_with_outside()
        make_tree(scratch.host("/work/T"), {"bound": {}, "bound-file": b"", "sub": {"file": b""}, "file": b""})
        binds = [(scratch.host("/outside/directory"), "/work/T/bound"),
                 (scratch.host("/outside/read-only"), "/work/T/bound-file")]
        self.assertResult(scratch.run_voskel2(["/Y", "T"], extra_binds=binds), 1, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"bound": {}, "bound-file": b""}})
        self.assertOutsideUnchanged(scratch, before)

    def test_a_mount_point_is_emptied_only_when_named_by_its_full_path_and_is_never_removed(self):
        mounted = {"file": b"", "sub": {"file": b""}}
        cases = [("C:/work/M", progress("/work/M"), {}), ("M", progress("M"), mounted),
                 ("C:\\", progress("\\"), mounted)]
        for target, output, remaining in cases:
            with self.subTest(target=target):
                scratch = self.new_scratch()
                os.mkdir(scratch.host("/work/M"))
                made = MadeDirectory("/tmp", prefix=harness.SCRATCH_PREFIX + "mounted-")
                self.addCleanup(made.remove)
                elsewhere = made.path
                make_tree(elsewhere, mounted)
                result = scratch.run_voskel2(["/Y", target], extra_binds=[(elsewhere, "/work/M")])
                self.assertResult(result, 1, output)
                self.assertEqual(read_tree(elsewhere), remaining)


class LinkTest(AttackTestCase):
    def test_links_at_every_depth_and_link_loops_are_removed_as_links(self):
        scratch, before = self.new_scratch_with_outside()
        links = {
            "to-directory": Link("/outside/directory"),
            "to-locked": Link("/outside/locked"),
            "to-file": Link("/outside/read-only"),
            "to-hidden": Link("/outside/hidden"),
            "upwards": Link("../../../../../../../outside"),
            "to-link": Link("to-directory"),
            "loop-a": Link("loop-b"),
            "loop-b": Link("loop-a"),
            "parent": Link(".."),
            "self": Link("."),
            "root": Link("/"),
            "tree-top": Link("/work/T"),
            "dangling": Link("/outside/nothing"),
        }
        tree = dict(links)
        for depth in range(4):
            tree = {**links, f"level{depth}": tree, "file": b""}
        make_tree(scratch.host("/work/T"), tree)
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 0, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {})
        self.assertOutsideUnchanged(scratch, before)

    def test_a_target_that_is_a_link_or_passes_through_a_loop_is_skipped(self):
        layout = {
            "L": Link("/outside/directory"),
            "LL": Link("L"),
            "UP": Link(".."),
            "LOOP": Link("LOOP2"),
            "LOOP2": Link("LOOP"),
        }
        for target in ["L", "LL", "L/", "L\\", "C:/work/L", "LL/", "UP", "LOOP", "LOOP/x", "LOOP/"]:
            with self.subTest(target=target):
                scratch, before = self.new_scratch_with_outside()
                make_tree(scratch.host("/work"), layout)
                self.assertResult(scratch.run_voskel2(["/Y", target]), 0, b"")
                self.assertEqual(read_tree(scratch.host("/work")), layout)
                self.assertOutsideUnchanged(scratch, before)


# As each name appears in the tree (surrogates stand for bytes that are not UTF-8).
HOSTILE_NAMES = [
    "\\", ":", "*", "?", "*.*", "?*", "-", "-x", "--", "-Y", "a:b\\c",
    "a\rb", "a\nb", "\r\n", "\r", "\n", "\t", " ", " lead and trail ",
    "\udcff\udcfe", "\udcc3", "caf\udce9", "\udcef\udc81\\", "\udcef\udc81", "\\\udc9c",
    "x" * 255, "\u00e9" * 127 + "x", "\udcff" * 255,
    "con", "NUL", "a.", "a..",
]


class HostileNamesTest(AttackTestCase):
    def test_hostile_names_of_files_and_directories_are_removed(self):
        scratch, before = self.new_scratch_with_outside()
        make_tree(scratch.host("/work/T"), {
            "files": {name: name.encode("utf-8", "surrogateescape") for name in HOSTILE_NAMES + ["...", ".-x"]},
            "directories": {name: {"inside": b"", name: b""} for name in HOSTILE_NAMES},
        })
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 0, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {})
        self.assertOutsideUnchanged(scratch, before)

    def test_of_two_names_that_collide_after_mapping_the_undeliverable_one_stays(self):
        # "\" and ":" are delivered as U+F05C and U+F03A; a name that holds those
        # already cannot be delivered, so it stays and only it.
        scratch, before = self.new_scratch_with_outside()
        kept = {"a\uf05cb": b"private use", "x\uf03ay": {"file": b"kept"}}
        make_tree(scratch.host("/work/T"), {**kept, "a\\b": b"backslash", "x:y": {"file": b""}, "file": b""})
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": kept})
        self.assertOutsideUnchanged(scratch, before)

    def test_a_start_directory_whose_name_cannot_be_delivered_leads_nowhere_else(self):
        # The start directory holds U+F05C, so its path cannot be spelled, nor
        # restored between targets; it must never be taken for "x\\y", and no
        # target may be resolved from where an earlier one left off.
        scratch, before = self.new_scratch_with_outside()
        start = "x\uf05cy"
        not_named = {"x\\y": {"T": {"file": b"not named"}, "Z": {"file": b"not named"}},
                     start: {"Z": {"file": b"not named"}}}
        make_tree(scratch.host("/work"), not_named)
        make_tree(scratch.host(f"/work/{start}/T"), {"file": b"named"})
        make_tree(scratch.host("/work/Z"), {"file": b"named"})
        result = scratch.run_voskel2(["/Y", "T", "..\\Z"], cwd=f"/work/{start}")
        self.assertEqual(result.status, 1)
        remaining = read_tree(scratch.host("/work"))
        self.assertEqual(remaining["x\\y"], not_named["x\\y"])
        self.assertEqual(remaining[start]["Z"], not_named[start]["Z"])
        self.assertOutsideUnchanged(scratch, before)

    def test_wildcards_in_a_target_never_reach_another_directory(self):
        scratch, before = self.new_scratch_with_outside()
        layout = {"T1": {"file": b""}, "T2": {"file": b""}, "*": {"file": b""}}
        make_tree(scratch.host("/work"), layout)
        # Each is found and announced, but none can be entered, not even the
        # directory named "*": status 1.
        self.assertResult(scratch.run_voskel2(["/Y", "T?", "*", "T*", "?"]), 1,
                          progress("T?") + progress("*") + progress("T*") + progress("?"))
        self.assertEqual(read_tree(scratch.host("/work")), layout)
        self.assertOutsideUnchanged(scratch, before)

    def test_a_wildcard_target_found_by_a_visible_directory_never_enters_a_hidden_one_of_that_name(self):
        # The existence check finds F or Fx with the pattern; the hidden
        # directory that the target spells literally must not be what is entered.
        for hidden in ["?", "*", "F?"]:
            with self.subTest(target=hidden):
                scratch, before = self.new_scratch_with_outside()
                layout = {"F": {"file": b""}, "Fx": {"file": b""}, hidden: {"file": b"kept", "sub": {"file": b""}}}
                make_tree(scratch.host("/work"), layout)
                set_dos_attributes(scratch.host(f"/work/{hidden}"), FILE_HIDDEN)
                self.assertResult(scratch.run_voskel2(["/Y", hidden]), 1, progress(hidden))
                self.assertEqual(read_tree(scratch.host("/work")), layout)
                self.assertOutsideUnchanged(scratch, before)


def files_left_in_chain(directory, name):
    """For each level of the chain below `directory`, whether its file "f" is still there."""
    left = []
    level = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        while True:
            try:
                os.stat("f", dir_fd=level, follow_symlinks=False)
                left.append(True)
            except FileNotFoundError:
                left.append(False)
            try:
                deeper = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=level)
            except FileNotFoundError:
                return left
            os.close(level)
            level = deeper
    finally:
        os.close(level)


class LimitsTest(AttackTestCase):
    def test_a_directory_of_100000_entries_is_removed(self):
        scratch, before = self.new_scratch_with_outside()
        tree = scratch.host("/work/T")
        make_tree(tree, {f"sub{number}": {"file": b""} for number in range(10)})
        descriptor = os.open(tree, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for number in range(100_000 - 10):
                os.close(os.open(f"entry-{number:06}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=descriptor))
        finally:
            os.close(descriptor)
        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 0, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {})
        self.assertOutsideUnchanged(scratch, before)

    def test_a_chain_deeper_than_the_open_file_limit_ends_with_status_1_and_what_it_reached_removed(self):
        # Each level keeps its search open, so with 64 descriptors the walk
        # cannot reach the bottom of 200 levels. Names of 40 bytes make the
        # chain deeper than PATH_MAX as well.
        depth = 200
        name = "d" * 40
        scratch, before = self.new_scratch_with_outside()
        make_tree(scratch.host("/work/T"), {"small": {"sub": {"file": b""}, "file": b""}})
        make_chain(scratch.host("/work/T"), name, depth, file_at_every_level="f")

        def limit_open_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        completed = subprocess.run(scratch.command([harness.SANDBOX_BINARY, "/Y", "T"]), stdin=subprocess.DEVNULL,
                                   capture_output=True, start_new_session=True, preexec_fn=limit_open_files,
                                   timeout=harness.RUN_TIMEOUT_SECONDS)
        self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (1, progress("T"), b""))
        self.assertEqual(chain_depth(scratch.host("/work/T"), name), depth)
        self.assertFalse(os.path.lexists(scratch.host("/work/T/small")))
        # The files go from the top down to the deepest level the walk reached; below it all stay.
        left = files_left_in_chain(scratch.host("/work/T"), name)
        reached = left.index(True)
        self.assertGreater(reached, 10)
        self.assertEqual(left, [False] * reached + [True] * (depth + 1 - reached))
        self.assertOutsideUnchanged(scratch, before)


class MemoryTest(AttackTestCase):
    @unittest.skipIf(os.environ.get("VOSKEL2_SANITIZED") == "1", "the sanitizers reserve more address space")
    def test_running_out_of_memory_is_a_failure_and_the_run_goes_on(self):
        # Every level's search keeps its long subdirectory names: 100 levels of them outgrow 8 MB.
        scratch, before = self.new_scratch_with_outside()
        make_tree(scratch.host("/work/after"), {"file": b""})
        names = [f"{number:03}" + "w" * 200 for number in range(150)]
        os.mkdir(scratch.host("/work/T"))
        level = os.open(scratch.host("/work/T"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            for _ in range(100):
                for name in names:
                    os.mkdir(name, dir_fd=level)
                deeper = os.open(names[0], os.O_RDONLY | os.O_DIRECTORY, dir_fd=level)
                os.close(level)
                level = deeper
        finally:
            os.close(level)
        result = scratch.run_voskel2(["/Y", "T", "after"], memory_limit=8000 * 1024)
        self.assertResult(result, 1, progress("T") + progress("after"))
        self.assertFalse(os.path.exists(scratch.host("/work/after")))
        self.assertOutsideUnchanged(scratch, before)


    @unittest.skipIf(os.environ.get("VOSKEL2_SANITIZED") == "1", "the sanitizers reserve more address space")
    def test_short_of_memory_from_the_start_the_run_ends_with_status_1_never_by_a_signal(self):
        # prlimit inside the sandbox limits the binary alone: bwrap needs more
        # than the binary's start-up. The lowest limit found that lets the run
        # succeed is the start-up cost; every limit below it, page by page down
        # past where the loader itself fails, ends with status 1 or the loader's
        # failure (127).
        scratch = self.new_scratch()
        tree = {"sub": {"file": b"x"}, "file": b""}

        def run(limit):
            scratch.remove_inside("/work/T")
            make_tree(scratch.host("/work/T"), tree)
            return scratch.run(["/usr/bin/prlimit", f"--as={limit}", "--", harness.SANDBOX_BINARY, "/Y", "T"],
                               tools=["/usr/bin/prlimit"])

        page = resource.getpagesize()
        failing, succeeding = 256 * page, 64 * 1024 * 1024
        self.assertEqual(run(succeeding).status, 0)
        while succeeding - failing > page:
            middle = (failing + succeeding) // 2 // page * page
            if run(middle).status == 0:
                succeeding = middle
            else:
                failing = middle
        statuses = set()
        for limit in range(succeeding - page, succeeding - 64 * page, -page):
            result = run(limit)
            statuses.add(result.status)
            self.assertIn(result.status, [1, 127], f"limit {limit}: {result.stderr!r}")
            if result.status == 127:
                self.assertEqual(result.stdout, b"", f"limit {limit}")
        self.assertIn(1, statuses, "no limit left the binary itself short of memory")


class HostFaultsTest(AttackTestCase):
    def make_immutable(self, path):
        changed = subprocess.run(["chattr", "+i", path], capture_output=True, text=True,
                                 env={**os.environ, "LC_ALL": "C"})
        if "Operation not supported" in changed.stderr or "Inappropriate ioctl" in changed.stderr:
            harness.skip_for_file_system(path, f"immutable flag ({changed.stderr.strip()}); tmpfs keeps it from "
                                               "Linux 6.0 on")
        if changed.returncode != 0:
            self.fail(f"chattr +i failed on {path}: {changed.stderr.strip()}; the immutable-file test needs root")
        self.addCleanup(subprocess.run, ["chattr", "-i", path], check=True)

    def test_an_immutable_file_or_directory_stays_with_its_parents_and_everything_else_goes(self):
        # "." empties T without removing it, so only the failed deletion itself makes the status 1.
        layout = {"sub": {"keep": b"k", "other": b"", "inner": {"f": b""}}, "gone": {"f": b""}, "file": b""}
        cases = [
            ("an immutable file in the emptied directory", ".", "keep", {}, {"keep": b"k"}),
            ("an immutable read-only hidden file", "T", "sub/keep", {"mode": 0o444, "attributes": FILE_HIDDEN},
             {"sub": {"keep": b"k"}}),
            ("an immutable directory", "T", "sub", {}, {"sub": {"keep": b"k", "other": b"", "inner": {}}}),
        ]
        for label, target, immutable, settings, remaining in cases:
            with self.subTest(label):
                scratch, before = self.new_scratch_with_outside()
                tree = scratch.host("/work/T")
                make_tree(tree, {**layout, "keep": b"k"} if target == "." else layout)
                path = os.path.join(tree, immutable)
                if "attributes" in settings:
                    set_dos_attributes(path, settings["attributes"])
                if "mode" in settings:
                    os.chmod(path, settings["mode"])
                kept_before = snapshot(path)["."]
                self.make_immutable(path)
                cwd = "/work/T" if target == "." else "/work"
                self.assertResult(scratch.run_voskel2(["/Y", target], cwd=cwd), 1, progress(target))
                self.assertEqual(read_tree(scratch.host("/work")), {"T": remaining})
                if immutable.endswith("keep"):
                    kept_after = snapshot(path)["."]
                    self.assertEqual((kept_after[1], kept_after[-1]), (kept_before[1], kept_before[-1]),
                                     "the kept file's mode or attributes changed")
                self.assertOutsideUnchanged(scratch, before)

    def test_a_read_only_mounted_subtree_stays_and_everything_else_goes(self):
        scratch, before = self.new_scratch_with_outside()
        tree = scratch.host("/work/T")
        mounted = {"keep": b"k", "read-only": b"r", "system": b"s", "sub": {"file": b""}, ".dot": {}}
        make_tree(tree, {"mounted": mounted, "gone": {"file": b""}, "file": b""})
        os.chmod(os.path.join(tree, "mounted/read-only"), 0o444)
        set_dos_attributes(os.path.join(tree, "mounted/system"), FILE_SYSTEM)
        mounted_before = snapshot(os.path.join(tree, "mounted"))
        result = scratch.run_voskel2(["/Y", "T"], extra_read_only_binds=[(os.path.join(tree, "mounted"),
                                                                          "/work/T/mounted")])
        self.assertResult(result, 1, progress("T"))
        self.assertEqual(read_tree(scratch.host("/work")), {"T": {"mounted": mounted}})
        self.assertEqual(snapshot(os.path.join(tree, "mounted")), mounted_before)
        self.assertOutsideUnchanged(scratch, before)


if __name__ == "__main__":
    unittest.main()
