#!/bin/bash
# Installs the project, builds the Debian package, checks its metadata and
# contents, runs lintian on it, runs the packaged binary's usage check in a
# bubblewrap sandbox and installs and purges the package in a scratch dpkg root.
set -euo pipefail
cmake=$1 cpack=$2 build=$3 page=$4 work=$5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in dpkg dpkg-deb dpkg-query dpkg-parsechangelog lintian bwrap gzip; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

source "$(dirname "$0")/../../scripts/scratch.sh"
mkdir -p "$work"
work=$(cd "$work" && pwd)
make_scratch "$work/deb.XXXXXX" || fail "no scratch directory"
trap remove_scratch EXIT

# cmake --install: the binary in bin/, the page in share/man/man1/.
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/voskel2" ] || fail "cmake --install put no bin/voskel2"
installed_page=$(ls "$scratch"/prefix/share/man/man1/voskel2.1* 2>/dev/null) ||
  fail "cmake --install put no share/man/man1/voskel2.1*"

# The package.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/cpack/voskel2_1.0_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single voskel2_1.0_*.deb"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = voskel2 ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.0 ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for library in libc6; do
  tr ',|' '\n\n' <<<"$depends" | awk -v lib="$library" '$1 == lib { found = 1 } END { exit !found }' ||
    fail "Depends '$depends' lacks $library"
done

# Exactly the binary, the page, the copyright and the changelog, with their
# modes and owned by root.
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$contents" | sort)
expected=$(printf '%s\n' \
  "-rw-r--r-- root/root ./usr/share/man/man1/${installed_page##*/}" \
  "-rw-r--r-- root/root ./usr/share/doc/voskel2/copyright" \
  "-rw-r--r-- root/root ./usr/share/doc/voskel2/changelog.gz" \
  "-rwxr-xr-x root/root ./usr/bin/voskel2" | sort)
[ "$files" = "$expected" ] || fail "package files differ:
$files
expected:
$expected"

# The packaged page is the source page.
dpkg -x "$deb" "$scratch/extracted"
packaged_page="$scratch/extracted/usr/share/man/man1/${installed_page##*/}"
case "$packaged_page" in
  *.gz) gzip -dc "$packaged_page" | cmp -s - "$page" || fail "the packaged page is not voskel2.1" ;;
  *) cmp -s "$packaged_page" "$page" || fail "the packaged page is not voskel2.1" ;;
esac

# The changelog's latest entry is this version, which lintian does not compare.
changelog_version=$(gzip -dc "$scratch/extracted/usr/share/doc/voskel2/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$(field Version)" ] ||
  fail "the changelog's latest version is '$changelog_version', the package's '$(field Version)'"

# Debian's own checks, errors and warnings alike.
lintian --allow-root --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.out")"

# The usage check of the packaged binary, in a sandbox whose only writable
# place is its empty root; the binary and the libraries are read-only.
mkdir "$scratch/sandbox"
sandbox=(bwrap --unshare-all --die-with-parent --new-session --cap-drop ALL
  --bind "$scratch/sandbox" /
  --ro-bind "$scratch/extracted/usr/bin" /usr/bin
  --ro-bind /usr/lib /usr/lib)
[ -d /usr/lib64 ] && sandbox+=(--ro-bind /usr/lib64 /usr/lib64)
for dir in /lib /lib64 /lib32 /libx32; do
  if [ -L "$dir" ]; then
    sandbox+=(--symlink "$(readlink "$dir")" "$dir")
  elif [ -d "$dir" ]; then
    sandbox+=(--ro-bind "$dir" "$dir")
  fi
done
sandbox+=(--proc /proc --dev /dev --chdir /)

status=0
"${sandbox[@]}" /usr/bin/voskel2 >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
printf 'VOSKEL2 v1.0\r\nRequired parameter missing\r\n' >"$scratch/stdout.expected"
printf '\r\nAbnormal program termination\r\n' >"$scratch/stderr.expected"
[ "$status" -eq 3 ] || fail "usage check ended with status $status, stderr: $(cat -A "$scratch/stderr")"
cmp -s "$scratch/stdout" "$scratch/stdout.expected" || fail "usage text: $(cat -A "$scratch/stdout")"
cmp -s "$scratch/stderr" "$scratch/stderr.expected" || fail "error output: $(cat -A "$scratch/stderr")"

# Install and purge in a scratch dpkg root: nothing of the package is left.
# The libraries are not in the scratch database, hence --force-depends.
root="$scratch/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
dpkgroot=(dpkg --root="$root" --log="$scratch/dpkg.log" --force-depends)
"${dpkgroot[@]}" --install "$deb" >"$scratch/dpkg.out" 2>&1 || fail "dpkg --install: $(cat "$scratch/dpkg.out")"
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' voskel2)" = "install ok installed" ] ||
  fail "dpkg does not list voskel2 as installed"
[ -x "$root/usr/bin/voskel2" ] || fail "dpkg --install put no /usr/bin/voskel2"
"${dpkgroot[@]}" --purge voskel2 >"$scratch/dpkg.out" 2>&1 || fail "dpkg --purge: $(cat "$scratch/dpkg.out")"
if status_line=$(dpkg-query --admindir="$admin" -W -f='${Status}' voskel2 2>/dev/null); then
  [ "$status_line" = "unknown ok not-installed" ] || fail "after the purge dpkg lists voskel2 as '$status_line'"
fi
left=$(cd "$root" && find . -mindepth 1 -not -path ./var -not -path ./var/lib -not -path './var/lib/dpkg' \
  -not -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "the purge left: $left"
echo "package builds, runs its usage check and installs and purges cleanly"
