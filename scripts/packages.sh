# The Debian packages that the scripts need, and the install of the missing
# ones. Sourced by scripts/test, scripts/demo, scripts/test-windows and .ci/run.
#
# Each entry is "PACKAGE PROBE": the package is missing when its probe is, a
# command name looked up on PATH or, beginning with /, a file.

# Configuring and building; the configuration looks for GoogleTest and the
# system's Python, which the tests use.
build_packages=(
  "cmake cmake"
  "ninja-build ninja"
  "g++ g++"
  "libgtest-dev /usr/include/gtest/gtest.h"
  "libgmock-dev /usr/include/gmock/gmock.h"
  "python3 /usr/bin/python3"
)

# The demo sets an archived attribute and shows it, and lists and restores
# what the undelete store kept with the desktop's trash tools.
demo_packages=("${build_packages[@]}" "attr setfattr" "attr getfattr" "trash-cli trash-list")

# Every test: the end-to-end sandboxes and terminal, the immutable file of an
# attack test, the Samba server and client of the share test and the reader
# of Samba's records (ndrdump), the trash's reader of the undelete store's
# test and the tracer that ends its runs midway, the file systems that the
# end-to-end tests mount on loop devices or through FUSE (ext4 holds the
# overlays' layers; ntfs-3g makes and mounts NTFS; FAT and exFAT where the
# kernel has them), the kernel's SMB client's mount helper, the VM that runs
# those tests in Debian's kernel where this machine's lacks them (qemu, the
# kernel, the initramfs's busybox), the manual page's renderers and the Debian
# package's tools.
test_packages=(
  "${build_packages[@]}"
  "bubblewrap bwrap"
  "tmux tmux"
  "e2fsprogs chattr"
  "samba /usr/sbin/smbd"
  "smbclient smbclient"
  "samba-testsuite ndrdump"
  "trash-cli trash-list"
  "strace strace"
  "xfsprogs /sbin/mkfs.xfs"
  "btrfs-progs /sbin/mkfs.btrfs"
  "ntfs-3g /sbin/mkntfs"
  "dosfstools /sbin/mkfs.vfat"
  "exfatprogs /sbin/mkfs.exfat"
  "cifs-utils /sbin/mount.cifs"
  "qemu-system-x86 qemu-system-x86_64"
  "linux-image-6.12-amd64 /usr/share/doc/linux-image-6.12-amd64"
  "busybox-static /usr/share/doc/busybox-static"
  "mount /sbin/losetup"
  "mandoc mandoc"
  "man-db man"
  "groff-base groff"
  "dpkg-dev dpkg-shlibdeps"
  "dpkg-dev dpkg-parsechangelog"
  "lintian lintian"
)

# The Windows program: the cross compiler, Wine, GoogleTest's sources to build
# for Windows, the sandbox and terminal of its tests, the Recycle Bin's
# reader of the undelete store's test, and strace, which holds back a call
# of Wine's while a test changes the tree.
windows_packages=(
  "cmake cmake"
  "ninja-build ninja"
  "g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix"
  "wine64 /usr/lib/wine/wine64"
  "googletest /usr/src/googletest/CMakeLists.txt"
  "bubblewrap bwrap"
  "tmux tmux"
  "rifiuti2 rifiuti-vista"
  "python3 /usr/bin/python3"
  "strace strace"
)

# CI's own checks of the code.
static_check_packages=(
  "git git"
  "clang-format clang-format"
  "clang-tidy clang-tidy"
)

# install_missing_packages ENTRY...: installs, with apt-get, the package of
# every entry whose probe is missing; as root, or else through sudo.
install_missing_packages() {
  local entry package probe
  local -a missing=() as_root=()
  for entry in "$@"; do
    read -r package probe <<<"$entry"
    if [[ $probe == /* ]]; then
      [ -e "$probe" ] && continue
    else
      command -v "$probe" >/dev/null 2>&1 && continue
    fi
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing Debian packages, and no apt-get to install them: ${missing[*]}" >&2
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
  fi
  echo "installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  # dpkg's progress, a few lines per package, is dropped; errors still show.
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
