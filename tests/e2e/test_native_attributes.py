"""The command on the file systems that keep DOS attributes of their own: NTFS through ntfs-3g and
through the kernel's ntfs3, FAT and exFAT, and a share mounted with the kernel's SMB client. Each
test makes and mounts a file system of its kind (filesystems.py), sets the attributes there as
Windows would have them, through the driver itself, runs the command in its sandbox and reads the
disk afterwards. Where this machine cannot mount a kind, its test is skipped with the reason.
"""

import fcntl
import os
import shutil
import struct
import subprocess
import unittest

import filesystems
import harness
from harness import (DOS_BITS, FILE_ARCHIVED, FILE_HIDDEN, FILE_READONLY, FILE_SYSTEM, make_tree, ntfs_attributes,
                     progress, read_tree, set_ntfs_attributes)
from made_directory import MadeDirectory
from test_samba import SambaServer, system_tool

# <linux/msdos_fs.h>: _IOR('r', 0x10, __u32) and _IOW('r', 0x11, __u32).
FAT_IOCTL_GET_ATTRIBUTES = 0x80047210
FAT_IOCTL_SET_ATTRIBUTES = 0x40047211


def fat_attributes(path):
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        return struct.unpack("I", fcntl.ioctl(descriptor, FAT_IOCTL_GET_ATTRIBUTES, bytes(4)))[0]
    finally:
        os.close(descriptor)


def set_fat_attributes(path, attributes):
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        fcntl.ioctl(descriptor, FAT_IOCTL_SET_ATTRIBUTES, struct.pack("I", attributes))
    finally:
        os.close(descriptor)


# How each kind's attribute word is read and written, as Windows and the driver keep it.
ATTRIBUTE_WORDS = {
    "ntfs-3g": (ntfs_attributes, set_ntfs_attributes),
    "ntfs3": (ntfs_attributes, set_ntfs_attributes),
    "vfat": (fat_attributes, set_fat_attributes),
    "exfat": (fat_attributes, set_fat_attributes),
}

# A tree as a Windows user has one: folders marked hidden, system or both, each holding files, and
# read-only, archived and hidden files beside ordinary ones.
TREE = {
    "hidden": {"inside.txt": b"1"},
    "system": {"inside.txt": b"2"},
    "hidden and system": {"inside.txt": b"3", "deeper": {"file": b""}},
    "plain": {"sub": {"file.txt": b""}, "read-only.txt": b""},
    "read-only.txt": b"",
    "archived.txt": b"",
    "hidden.txt": b"",
    "everything.txt": b"a file marked everything",
    # ntfs-3g shows an empty file marked system as a FIFO, a one-byte one as a socket, and for a second after
    # the mark is set it answers a look at either with EIO.
    "empty system.txt": b"",
    "short system.txt": b"1",
}
ATTRIBUTES = {
    "hidden": FILE_HIDDEN,
    "system": FILE_SYSTEM,
    "hidden and system": FILE_HIDDEN | FILE_SYSTEM,
    "plain/read-only.txt": FILE_READONLY,
    "read-only.txt": FILE_READONLY,
    "archived.txt": FILE_ARCHIVED,
    "hidden.txt": FILE_HIDDEN,
    "everything.txt": FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED,
    "empty system.txt": FILE_SYSTEM,
    "short system.txt": FILE_READONLY | FILE_SYSTEM,
}
KEPT = {name: TREE[name] for name in ["hidden", "system", "hidden and system"]}


class NativeAttributesTest(harness.SandboxTestCase):
    def mounted(self, kind):
        """The mount point of a fresh file system of `kind`, taken away after the test; skips where refused."""
        made = MadeDirectory("/tmp", prefix="voskel2-e2e-native-")

        def take_away():
            # The directory goes only once nothing of the test is mounted in it: rm never empties a mount.
            unmounted = filesystems.unmount(kind, made.path)
            if unmounted == 0:
                made.remove()
            else:
                made.close()
            self.assertEqual(unmounted, 0, f"{made.path} is left: something there stayed mounted")

        self.addCleanup(take_away)
        self.assertEqual(filesystems.mount(kind, made.path), 0)
        refused = os.path.join(made.path, kind + ".refused")
        if os.path.exists(refused):
            with open(refused) as file:
                self.skipTest(f"mounting refused: {file.read().strip()}")
        return os.path.join(made.path, kind)

    def check_kind(self, kind):
        read_word, write_word = ATTRIBUTE_WORDS[kind]
        scratch = harness.Scratch(self.binary, parent=self.mounted(kind))
        self.addCleanup(scratch.remove)
        tree = scratch.host("/work/T")
        make_tree(tree, TREE)
        for name, attributes in ATTRIBUTES.items():
            path = os.path.join(tree, name)
            write_word(path, read_word(path) & ~DOS_BITS | attributes)

        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))

        self.assertEqual(read_tree(tree), KEPT)
        for name in KEPT:
            self.assertEqual(read_word(os.path.join(tree, name)) & DOS_BITS, ATTRIBUTES[name], name)
        # What the command clears before a deletion that fails stays cleared; nothing else changes.
        self.assertEqual(read_word(tree) & DOS_BITS & ~FILE_ARCHIVED, 0)

    def test_ntfs_through_ntfs_3g(self):
        harness.require_tool("ntfs-3g")
        self.check_kind("ntfs-3g")

    def test_ntfs_through_the_kernels_ntfs3(self):
        self.check_kind("ntfs3")

    def test_fat(self):
        self.check_kind("vfat")

    def test_exfat(self):
        self.check_kind("exfat")

    def test_a_share_mounted_with_the_kernels_smb_client(self):
        # The test's own smbd keeps the share in /tmp; the kernel's client mounts it, a Windows client
        # (smbclient) sets the attributes through the server, and the server's side is read afterwards.
        if not any(filesystems.kernel_knows(file_system) for file_system in ("cifs", "smb3")):
            loading = "modprobe could not load it" if shutil.which("modprobe") else "there is no modprobe to load it"
            self.skipTest(f"the kernel has no cifs or smb3 file system ({loading})")
        mount_cifs = system_tool("mount.cifs")
        made = MadeDirectory("/tmp", prefix="voskel2-e2e-smb-")
        self.addCleanup(made.remove)
        share, mount_point, sockets = (os.path.join(made.path, name) for name in ("share", "mount", "sockets"))
        for directory in (share, mount_point, sockets):
            os.mkdir(directory)
        server = SambaServer(os.path.join(made.path, "samba"), share, sockets)
        self.addCleanup(server.stop)
        server.start()
        # No attribute cache: the attributes change on the server, behind the client's back.
        filesystems.run([mount_cifs, "//127.0.0.1/share", mount_point, "-o",
                         f"port={server.port},credentials={server.credentials},actimeo=0"])
        self.addCleanup(subprocess.run, ["umount", mount_point], capture_output=True, check=True,
                        timeout=filesystems.COMMAND_TIMEOUT_SECONDS)
        self.assertIn(harness.mounted_file_system(mount_point), ("cifs", "smb3"))
        scratch = harness.Scratch(self.binary, parent=mount_point)
        self.addCleanup(scratch.remove)
        tree = scratch.host("/work/T")
        make_tree(tree, TREE)
        on_share = os.path.relpath(tree, mount_point)
        # One setmode either sets or clears a letter: what the client made archived is cleared first.
        server.client(*(f'setmode "{share_name(on_share, name)}" {change}'
                        for name, attributes in ATTRIBUTES.items() for change in ("-rhsa", "+" + mode_letters(attributes))))
        listed = server.listing()
        self.assertEqual({name: set(listed[f"{on_share}/{name}"]) - {"D"} for name in ATTRIBUTES},
                         {name: set(mode_letters(attributes).upper()) for name, attributes in ATTRIBUTES.items()})

        self.assertResult(scratch.run_voskel2(["/Y", "T"]), 1, progress("T"))

        self.assertEqual(read_tree(os.path.join(share, on_share)), KEPT)
        listed = server.listing()
        self.assertEqual({name: set(listed[f"{on_share}/{name}"]) for name in KEPT},
                         {name: {"D", *mode_letters(ATTRIBUTES[name]).upper()} for name in KEPT})
        self.assertEqual(set(listed[on_share]) - {"A"}, {"D"})


def mode_letters(attributes):
    """smbclient's setmode letters of a DOS attribute word."""
    letters = {FILE_READONLY: "r", FILE_HIDDEN: "h", FILE_SYSTEM: "s", FILE_ARCHIVED: "a"}
    return "".join(letter for bit, letter in letters.items() if attributes & bit)


def share_name(*parts):
    """A path of the share as a Windows client names it."""
    return "\\".join("\\".join(part.split("/")) for part in parts)

if __name__ == "__main__":
    unittest.main()
