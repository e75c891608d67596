"""Seeded random trees removed with /Y by the real binary in its sandbox.

What remains below the start directory (names, types, link targets, contents,
attributes), the progress lines and the status must equal what a small model
says; the area that links point out to must not change at all.
"""

import dataclasses
import os
import random
import unittest

import harness
from harness import FILE_ARCHIVED, FILE_HIDDEN, FILE_SYSTEM, Link, progress, set_dos_attributes

SEEDS = range(1, 41)
MAX_DEPTH = 4
OUTSIDE = "/outside"
PASSED_OVER = FILE_HIDDEN | FILE_SYSTEM
DOS_BITS = [FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED]


@dataclasses.dataclass
class File:
    content: bytes
    attributes: int = 0
    read_only: bool = False


@dataclasses.dataclass
class Dir:
    children: dict
    attributes: int = 0
    read_only: bool = False


def empty(directory):
    """The model of the walk: empties `directory` in place and returns its result.

    A subdirectory is entered unless it is dot-named, hidden or system, and goes when all
    below it went; its removal fails otherwise. Files and links go, unless `directory` is
    read-only: nothing in it can be removed then, and its files keep their attributes.
    """
    ok = True
    for name, entry in list(directory.children.items()):
        if isinstance(entry, Dir):
            if name.startswith(".") or entry.attributes & PASSED_OVER:
                continue
            ok = empty(entry) and ok
            if entry.children:
                ok = False
                continue
        # On NTFS read-only keeps no one from deleting what a directory holds.
        if directory.read_only and not harness.NATIVE_ATTRIBUTES:
            ok = False
            continue
        del directory.children[name]
    return ok


def found(work, target):
    """The existence check: a directory, not hidden or system; a link is not one."""
    entry = work if target == "." else work.children.get(target)
    return isinstance(entry, Dir) and not entry.attributes & PASSED_OVER


def remove_target(work, target):
    """The model of the driver for one target: "." is emptied and kept, a name removed."""
    if target == ".":
        return empty(work)
    ok = empty(work.children[target])
    if work.children[target].children:
        return False
    del work.children[target]
    return ok


def make(path, entry, level=0):
    if isinstance(entry, Link):
        os.symlink(entry.target, path)
        return
    if isinstance(entry, Dir):
        harness.make_directory(path, level)
        for name, child in entry.children.items():
            make(os.path.join(path, name), child, level + 1)
    else:
        with open(path, "wb") as file:
            file.write(entry.content)
    # NTFS marks every new entry archived: the model's attributes are set there in any case.
    if entry.attributes or harness.NATIVE_ATTRIBUTES:
        set_dos_attributes(path, entry.attributes)
    if entry.read_only:
        harness.set_read_only(path)


def snapshot(path):
    """The real entry at `path` in the model's form; links are read, never followed."""
    if os.path.islink(path):
        return Link(os.readlink(path))
    attributes = harness.dos_attributes(path)
    read_only = harness.is_read_only(path)
    if os.path.isdir(path):
        children = {name: snapshot(os.path.join(path, name)) for name in sorted(os.listdir(path))}
        return Dir(children, attributes, read_only)
    with open(path, "rb") as file:
        return File(file.read(), attributes, read_only)


def flatten(entry, path=""):
    """One line per entry, sorted, so that a difference shows as a few lines."""
    if isinstance(entry, Link):
        return [f"{path} -> {entry.target}"]
    flags = f"attributes=0x{entry.attributes:x}{' read-only' if entry.read_only else ''}"
    if isinstance(entry, File):
        return [f"{path} {flags} {entry.content!r}"]
    lines = [f"{path}/ {flags}"]
    for name in sorted(entry.children):
        lines += flatten(entry.children[name], f"{path}/{name}")
    return lines


# A read-only file, an archived one, a hidden and a dot-named directory: all must stay as they are.
OUTSIDE_AREA = Dir({
    "directory": Dir({"file": File(b"precious"), "sub": Dir({"file": File(b"deep")}), ".dot": Dir({})}),
    "file": File(b"precious too", FILE_ARCHIVED),
    "read-only": File(b"read-only", read_only=True),
    "hidden": Dir({"file": File(b"hidden")}, FILE_HIDDEN),
})
# Where links point: out of the tree (above it, the root included), at nothing, at themselves.
OUTSIDE_TARGETS = [OUTSIDE, OUTSIDE + "/directory", OUTSIDE + "/file", OUTSIDE + "/read-only",
                   OUTSIDE + "/hidden", "/", "/work", "..", ".", "/nowhere"]


class TreeMaker:
    """Random trees of files, directories and links; every name is unique.

    A third of the seeds have no directory that the walk passes over, so that whole trees go.
    """

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.passed_over = self.random.randrange(3) != 0
        self.made = 0
        self.inside = []  # sandbox paths of entries made so far, for links within the trees

    def name(self, prefix, dot):
        self.made += 1
        return f"{'.' if dot else ''}{prefix}{self.made}"

    def attributes(self):
        return sum(bit for bit in DOS_BITS if self.random.randrange(3) == 0)

    def fill(self, directory, path, depth):
        for _ in range(self.random.randrange(5)):
            kind = self.random.randrange(12 if depth < MAX_DEPTH else 6)
            if kind < 4:
                name = self.name("f", self.random.randrange(5) == 0)
                entry = File(f"{name} at depth {depth}".encode(), self.attributes(), self.random.randrange(3) == 0)
            elif kind < 6:
                name = self.name("l", self.random.randrange(5) == 0)
                entry = Link(self.random.choice(OUTSIDE_TARGETS + self.inside + [name]))
            else:
                passed_over = self.passed_over and kind < 8
                name = self.name("d", passed_over and self.random.randrange(2) == 0)
                attributes = self.random.choice([FILE_ARCHIVED, 0, 0])
                if passed_over and not name.startswith("."):
                    attributes = self.random.choice([FILE_HIDDEN, FILE_SYSTEM, FILE_HIDDEN | FILE_ARCHIVED])
                entry = Dir({}, attributes, self.random.randrange(4) == 0)
                self.fill(entry, f"{path}/{name}", depth + 1)
            self.inside.append(f"{path}/{name}")
            directory.children[name] = entry

    def target(self, path):
        """A named directory, now and then hidden, system, or not a directory at all."""
        look = self.random.randrange(20)
        if look == 0:
            return Link(self.random.choice([OUTSIDE + "/directory", "/work/OTHER"]))
        if look == 1:
            return File(b"not a directory")
        attributes = {2: FILE_HIDDEN, 3: FILE_SYSTEM, 4: FILE_ARCHIVED}.get(look, 0)
        directory = Dir({}, attributes, self.random.randrange(4) == 0)
        self.fill(directory, path, 1)
        return directory


class PropertyTest(harness.SandboxTestCase):
    def run_seed(self, seed):
        maker = TreeMaker(seed)
        work = Dir({})
        for name in ["OTHER", "T1", "T2"]:
            work.children[name] = maker.target(f"/work/{name}")
        shape = maker.random.randrange(6)
        targets = ["T1"] if shape < 3 else ["T1", "T2"] if shape < 5 else ["."]
        switches = ["/Y", "/F"] if maker.random.randrange(2) else ["/Y"]

        scratch = self.new_scratch()
        make(scratch.host(OUTSIDE), OUTSIDE_AREA)
        for name, entry in work.children.items():
            make(scratch.host(f"/work/{name}"), entry)
        outside_before = snapshot(scratch.host(OUTSIDE))
        self.assertEqual(flatten(outside_before), flatten(OUTSIDE_AREA))
        self.assertEqual(flatten(snapshot(scratch.host("/work"))), flatten(work))

        expected_output = b""
        ok = True
        for target in targets:
            if found(work, target):
                expected_output += progress(target)
                ok = remove_target(work, target) and ok

        result = scratch.run_voskel2([*switches, *targets])
        command = f"seed {seed}: voskel2 {' '.join(switches + targets)}"
        self.assertEqual(flatten(snapshot(scratch.host(OUTSIDE))), flatten(outside_before), command)
        self.assertEqual(flatten(snapshot(scratch.host("/work"))), flatten(work), command)
        self.assertEqual((result.status, result.stdout, result.stderr), (0 if ok else 1, expected_output, b""),
                         command)

    def test_what_remains_and_the_status_match_the_model(self):
        for seed in SEEDS:
            with self.subTest(seed=seed):
                self.run_seed(seed)


if __name__ == "__main__":
    unittest.main()
