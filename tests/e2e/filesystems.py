"""Makes and mounts, or unmounts and takes away, a file system that the end-to-end tests run on.

Usage: filesystems.py mount|unmount KIND DIRECTORY

KIND is tmpfs, xfs, btrfs, overlay, ntfs-3g, ntfs3, vfat or exfat, mounted at
DIRECTORY/KIND. All but tmpfs lie on a sparse image, DIRECTORY/KIND.img,
through a loop device that goes when the file system is unmounted, or for
ntfs-3g opened by its FUSE daemon, which ends when it is unmounted; for overlay
that is the ext4 file system on which the tests mount their overlays and keep
the layers. Where this machine refuses
the mount (not root, no free loop device, a kernel without the file system),
mount writes why to DIRECTORY/KIND.refused and succeeds; the tests skip with
that text, and scripts/test shows it at the end. Mount first takes away what
an interrupted run left behind.

What mount makes, the mount point, the image and the refusal, it records as it
makes each, with its device and inode, in DIRECTORY/KIND.made; unmount (and
mount, for what an earlier run left) takes away only what that record names,
by name in a descriptor of DIRECTORY, and only while the name still leads to
what was made. A mount point that mount did not make is never unmounted or
removed, and mount never takes over a mount point or image that it did not
make: it fails, saying so.

Unmount takes away every mount at and below DIRECTORY/KIND, then the image; it
fails when a mount was still in use (it is detached lazily, and a process of
the tests was left running) or a loop device stays attached to the image. It
leaves the refusal, for scripts/test to show; the next mount takes it away.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import time

IMAGE_BYTES = 4 << 30  # room for the modules that run at once: one fills nearly 1 GiB of xfs
COMMAND_TIMEOUT_SECONDS = 60
DETACH_SECONDS = 10
CAP_SYS_ADMIN = 21
# The file systems that the kernel must know for each kind, and the command that makes an image.
KINDS = {
    "tmpfs": (["tmpfs"], None),
    "xfs": (["xfs"], ["mkfs.xfs", "-q", "-f"]),
    "btrfs": (["btrfs"], ["mkfs.btrfs", "-q", "-f"]),
    # One inode per 4 KiB: a test makes 100,000 files in one directory.
    "overlay": (["ext4", "overlay"], ["mkfs.ext4", "-q", "-F", "-i", "4096"]),
    # NTFS as Debian mounts a Windows disk: ntfs-3g over FUSE, the image opened by ntfs-3g itself.
    "ntfs-3g": (["fuse"], ["mkntfs", "-q", "-F", "-f"]),
    # The file systems that keep DOS attributes of their own, through the kernel's drivers.
    "ntfs3": (["ntfs3"], ["mkntfs", "-q", "-F", "-f"]),
    "vfat": (["vfat"], ["mkfs.vfat"]),
    "exfat": (["exfat"], ["mkfs.exfat"]),
}
# The kinds that a FUSE daemon mounts, and its command; the others are mounted by the kernel from a loop device.
FUSE_MOUNTERS = {"ntfs-3g": "ntfs-3g"}


class Refused(Exception):
    """This machine does not let the tests mount the file system."""


class Record:
    """What mount made for one kind, in DIRECTORY/KIND.made: a line "NAME DEVICE INODE" for each entry of
    DIRECTORY that it made, written as soon as it exists."""

    def __init__(self, directory, kind):
        self.directory = directory
        self.directory_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.name = kind + ".made"

    def close(self):
        os.close(self.directory_fd)

    def identity(self, name):
        """The device and inode of `name` in DIRECTORY, links not followed; None where it is missing."""
        try:
            metadata = os.stat(name, dir_fd=self.directory_fd, follow_symlinks=False)
        except FileNotFoundError:
            return None
        return metadata.st_dev, metadata.st_ino

    def entries(self):
        """{name: (device, inode)} of what the record names; empty where there is no record."""
        try:
            descriptor = os.open(self.name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=self.directory_fd)
        except FileNotFoundError:
            return {}
        with open(descriptor) as file:
            lines = file.read().splitlines()
        entries = {}
        for line in lines:
            name, device, inode = line.rsplit(" ", 2)
            entries[name] = (int(device), int(inode))
        return entries

    def write(self, entries):
        """Replaces the record with `entries`; takes it away when there are none."""
        if not entries:
            if self.identity(self.name) is not None:
                os.unlink(self.name, dir_fd=self.directory_fd)
            return
        text = "".join(f"{name} {device} {inode}\n" for name, (device, inode) in entries.items())
        temporary = f"{self.name}.{os.getpid()}"
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644,
                             dir_fd=self.directory_fd)
        with open(descriptor, "w") as file:
            file.write(text)
        os.rename(temporary, self.name, src_dir_fd=self.directory_fd, dst_dir_fd=self.directory_fd)

    def add(self, name):
        """Records `name`, which mount has just made."""
        entries = self.entries()
        entries[name] = self.identity(name)
        self.write(entries)

    def drop(self, name):
        entries = self.entries()
        entries.pop(name, None)
        self.write(entries)

    def is_made(self, name):
        """Whether `name` is there and is what the record says mount made."""
        made = self.entries().get(name)
        return made is not None and self.identity(name) == made

    def remove_made(self, name, problems):
        """Removes `name` (a file, or an empty directory) if it is what mount made; drops it from the record."""
        made = self.entries().get(name)
        if made is None:
            return
        found = self.identity(name)
        if found is None:
            self.drop(name)
        elif found != made:
            problems.append(f"{os.path.join(self.directory, name)} is no longer what mount made; left as it is")
        else:
            try:
                if stat.S_ISDIR(os.stat(name, dir_fd=self.directory_fd, follow_symlinks=False).st_mode):
                    os.rmdir(name, dir_fd=self.directory_fd)
                else:
                    os.unlink(name, dir_fd=self.directory_fd)
                self.drop(name)
            except OSError as error:
                problems.append(f"{os.path.join(self.directory, name)} holds files of its own or cannot go: "
                                f"{error.strerror}")

    def check_new(self, name):
        """Fails where `name` exists but is not what mount made."""
        if self.identity(name) is not None and not self.is_made(name):
            raise RuntimeError(f"{os.path.join(self.directory, name)} is there, but filesystems.py did not make it; "
                               "not taking it over "
                               "(remove it, or use a new build directory)")


def run(command):
    completed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=COMMAND_TIMEOUT_SECONDS, env={**os.environ, "LC_ALL": "C"})
    if completed.returncode != 0:
        said = " ".join((completed.stderr or completed.stdout).split())
        raise RuntimeError(f"{' '.join(command)} failed ({completed.returncode}): {said}")
    return completed.stdout


def unescape(field):
    """A path of /proc/self/mountinfo, where blanks, tabs, newlines and backslashes are octal escapes."""
    return os.fsdecode(re.sub(rb"\\([0-7]{3})", lambda escape: bytes([int(escape[1], 8)]), field))


def mounts_at_or_below(mount_point):
    """The mount points at and below `mount_point`, deepest first; one stacked over another shows twice."""
    with open("/proc/self/mountinfo", "rb") as file:
        points = [unescape(line.split()[4]) for line in file]
    below = [point for point in points if point == mount_point or point.startswith(mount_point + "/")]
    return sorted(below, key=lambda point: point.count("/"), reverse=True)


def may_mount():
    if os.geteuid() != 0:
        return False
    with open("/proc/self/status") as file:
        effective = next(int(line.split()[1], 16) for line in file if line.startswith("CapEff:"))
    return bool(effective >> CAP_SYS_ADMIN & 1)


def kernel_knows(file_system):
    def listed():
        with open("/proc/filesystems") as file:
            return file_system in (line.split()[-1] for line in file)

    if not listed() and shutil.which("modprobe"):
        subprocess.run(["modprobe", "--quiet", file_system], capture_output=True, timeout=COMMAND_TIMEOUT_SECONDS)
    return listed()


def check_allowed(kind, mount_point):
    file_systems, make_image = KINDS[kind]
    if not may_mount():
        raise Refused("mounting needs root with CAP_SYS_ADMIN")
    # Root in a container may still be kept from mounting anything.
    try:
        run(["mount", "-t", "tmpfs", "-o", "size=1m", "probe", mount_point])
    except RuntimeError as error:
        raise Refused(f"mounting is refused here ({error})") from error
    run(["umount", mount_point])
    for file_system in file_systems:
        if not kernel_knows(file_system):
            loading = "modprobe could not load it" if shutil.which("modprobe") else "there is no modprobe to load it"
            raise Refused(f"the kernel has no {file_system} file system ({loading})")
    if kind in FUSE_MOUNTERS and not os.path.exists("/dev/fuse"):
        raise Refused("there is no /dev/fuse")
    if make_image and kind not in FUSE_MOUNTERS and subprocess.run(["losetup", "--find"], capture_output=True,
                                                                   timeout=COMMAND_TIMEOUT_SECONDS).returncode != 0:
        raise Refused("no free loop device")


def make_and_mount(kind, mount_point, image, record):
    file_systems, make_image = KINDS[kind]
    file_system = file_systems[0]
    if not make_image:
        run(["mount", "-t", file_system, "-o", f"size={IMAGE_BYTES}", file_system, mount_point])
        return file_system
    with open(os.open(image, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644), "wb") as file:
        record.add(os.path.basename(image))
        file.truncate(IMAGE_BYTES)  # sparse: only what is written takes room
    run([*make_image, image])
    if kind in FUSE_MOUNTERS:
        run([FUSE_MOUNTERS[kind], image, mount_point])
        return file_system
    try:
        run(["mount", "-t", file_system, "-o", "loop", image, mount_point])
    except RuntimeError as error:
        if "loop device" not in str(error):
            raise
        raise Refused(f"no usable loop device ({error})") from error
    return file_system


def mount(kind, directory):
    mount_point = os.path.join(directory, kind)
    image = mount_point + ".img"
    refused = mount_point + ".refused"
    os.makedirs(directory, exist_ok=True)
    if unmount(kind, directory) != 0:
        raise RuntimeError(f"what an earlier run left of {kind} did not all go")
    record = Record(directory, kind)
    try:
        problems = []
        record.remove_made(kind + ".refused", problems)
        for name in (kind, kind + ".img", kind + ".refused"):
            record.check_new(name)
        if problems:
            raise RuntimeError("; ".join(problems))
        os.mkdir(mount_point)
        record.add(kind)
        try:
            check_allowed(kind, mount_point)
            file_system = make_and_mount(kind, mount_point, image, record)
        except Refused as reason:
            problems = []
            record.remove_made(kind + ".img", problems)
            if problems:
                raise RuntimeError("; ".join(problems)) from reason
            with open(os.open(refused, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644), "w") as file:
                record.add(kind + ".refused")
                file.write(f"{kind}: {reason}\n")
            print(f"{kind} is not mounted: {reason}; its end-to-end tests are skipped")
            return 0
    finally:
        record.close()
    mounted = run(["findmnt", "--noheadings", "--output", "FSTYPE", "--mountpoint", mount_point]).strip()
    if mounted != file_system:
        raise RuntimeError(f"{mount_point} is {mounted!r}, not {file_system}")
    print(f"{kind}: {file_system} mounted at {mount_point}")
    return 0


def attached_loop_devices(image):
    """The loop devices still attached to `image` once the kernel has had time to let go of them.

    A loop device of `mount -o loop` goes by itself when its file system is
    unmounted, but the kernel detaches it a moment later.
    """
    deadline = time.monotonic() + DETACH_SECONDS
    while True:
        attached = subprocess.run(["losetup", "--noheadings", "--output", "NAME", "--associated", image],
                                  capture_output=True, text=True, timeout=COMMAND_TIMEOUT_SECONDS).stdout.split()
        if not attached or time.monotonic() > deadline:
            return attached
        time.sleep(0.05)


def unmount(kind, directory):
    """Takes away what the record says mount made for `kind`, and nothing else; see the module's text."""
    if not os.path.isdir(directory):
        return 0  # mount never ran: nothing was made
    record = Record(directory, kind)
    try:
        return unmount_recorded(kind, directory, record)
    finally:
        record.close()


def unmount_recorded(kind, directory, record):
    mount_point = os.path.join(directory, kind)
    image = mount_point + ".img"
    problems = []
    made = record.entries()
    if kind not in made:
        return 0  # mount made no mount point: there is nothing of its below that path
    # Each pass takes the deepest mounts first, until a pass takes none; stacked mounts need more than one.
    points = mounts_at_or_below(mount_point)
    while points:
        for point in points:
            if subprocess.run(["umount", point], capture_output=True, timeout=COMMAND_TIMEOUT_SECONDS).returncode and \
                    subprocess.run(["umount", "--lazy", point], capture_output=True,
                                   timeout=COMMAND_TIMEOUT_SECONDS).returncode == 0:
                problems.append(f"{point} was in use and was detached lazily")
        left = mounts_at_or_below(mount_point)
        if len(left) >= len(points):
            problems.append(f"{', '.join(left)} would not be unmounted")
            break
        points = left
    if record.is_made(kind + ".img") and shutil.which("losetup"):
        for device in attached_loop_devices(image):
            subprocess.run(["losetup", "--detach", device], capture_output=True, timeout=COMMAND_TIMEOUT_SECONDS)
            problems.append(f"{device} was still attached to {image}")
    record.remove_made(kind + ".img", problems)
    if not mounts_at_or_below(mount_point):
        record.remove_made(kind, problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def main(arguments):
    if len(arguments) != 3 or arguments[0] not in ("mount", "unmount") or arguments[1] not in KINDS:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    action, kind, directory = arguments
    try:
        return (mount if action == "mount" else unmount)(kind, os.path.realpath(directory))
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as error:
        print(f"{action} {kind}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
