#!/bin/bash
# The host tests' jail fails closed. Each host test binary runs where its
# scratch directory cannot be made the root, in a bubblewrap sandbox whose
# root is a directory made here that holds canaries outside the jail's own
# directory; the machine is bound read-only and nothing of it is writable
# there. It must end with the status of a run that did not run (77), name the
# reason, and leave the sandbox's root exactly as it was: canaries and all,
# and no scratch directory left in its /tmp.
#
# Two ways, as the issue that this checks put them:
# - as root with --cap-drop ALL: chroot is refused; a user namespace can be
#   made, but not one that maps root, which needs CAP_SETFCAP (Linux 5.12 on);
# - as uid 1000 in a user namespace with --disable-userns (bubblewrap 0.8.0 on,
#   checked with --assert-userns-disabled): no CAP_SYS_CHROOT, and unshare
#   of a user namespace fails.
# Not root, only the second.
# Usage: check_jail.sh BINARY...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/scratch.sh"

reason="cannot make the scratch directory the root: chroot refused (no CAP_SYS_CHROOT) and no user namespace"
not_run_status=77
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ $# -gt 0 ] || { echo "usage: check_jail.sh BINARY..." >&2; exit 2; }
command -v bwrap >/dev/null || { echo "FAIL: bwrap is not installed" >&2; exit 1; }
# Read whole before it is searched: grep -q would stop reading, and bwrap's
# SIGPIPE would fail the pipeline.
bwrap_help=$(bwrap --help 2>&1)
grep -q -- --disable-userns <<<"$bwrap_help" ||
  { echo "FAIL: $(bwrap --version) has no --disable-userns (bubblewrap 0.8.0 has it)" >&2; exit 1; }
binaries=()
for binary in "$@"; do
  [ -f "$binary" ] && [ -x "$binary" ] || { echo "FAIL: $binary is not a built binary" >&2; exit 1; }
  binaries+=("$(realpath -- "$binary")")
done

make_scratch /tmp/voskel2-jail-check.XXXXXX
trap remove_scratch EXIT
roots=0

# The root of every sandbox: the canaries, an empty /tmp for the jail to make
# its directory in, and the mount points that bwrap would otherwise make on
# the first run, so that the root is the same before and after every run. A
# run that changed it leaves it for the next run to start on a new one.
make_root() {
  roots=$((roots + 1))
  root=$scratch/root-$roots
  mkdir -m 0755 "$root" "$root/usr" "$root/proc" "$root/dev" "$root/etc" "$root/under-test" "$root/canary-dir"
  mkdir -m 1777 "$root/tmp"
  echo "outside the jail" >"$root/canary"
  echo "below the root" >"$root/canary-dir/inside"
  echo "beside the jail's directory" >"$root/tmp/canary"
  [ ! -e /etc/ld.so.cache ] || : >"$root/etc/ld.so.cache"
  for binary in "${binaries[@]}"; do
    : >"$root/under-test/${binary##*/}"
  done
  for name in bin lib lib64 sbin; do
    if [ -L "/$name" ]; then
      ln -s "$(readlink "/$name")" "$root/$name"
    elif [ -d "/$name" ]; then
      mkdir -m 0755 "$root/$name"
    fi
  done
}

# Every entry of the root, with its type, mode, owner and size, and the canaries' contents.
snapshot() {
  (cd "$root" && find . -printf '%p %y %m %u %s\n' | LC_ALL=C sort)
  local canary
  for canary in canary canary-dir/inside tmp/canary; do
    echo "$canary: $(cat -- "$root/$canary" 2>/dev/null || echo "(gone)")"
  done
}

# sandbox MODE COMMAND...: COMMAND in the sandbox, as root without capabilities or as uid 1000.
sandbox() {
  local mode=$1
  shift
  local -a command=(bwrap --bind "$root" / --ro-bind /usr /usr --ro-bind-try /etc/ld.so.cache /etc/ld.so.cache)
  for name in bin lib lib64 sbin; do
    if [ ! -L "/$name" ] && [ -d "/$name" ]; then
      command+=(--ro-bind "/$name" "/$name")
    fi
  done
  for binary in "${binaries[@]}"; do
    command+=(--ro-bind "$binary" "/under-test/${binary##*/}")
  done
  command+=(--proc /proc --dev /dev --unshare-all --die-with-parent --new-session --cap-drop ALL --chdir /)
  if [ "$mode" = user ]; then
    command+=(--unshare-user --uid 1000 --gid 1000 --disable-userns --assert-userns-disabled)
  fi
  env -i PATH=/usr/bin:/bin LC_ALL=C timeout 300 "${command[@]}" -- "$@"
}

modes=(user)
if [ "$(id -u)" -eq 0 ]; then
  modes=(root user)
else
  echo "not root: only the run as uid 1000 is checked"
fi

make_root
before=$(snapshot)
for mode in "${modes[@]}"; do
  # The sandbox itself: nothing of the machine is writable in it, and in it the process is who it should be.
  probe=$(sandbox "$mode" /bin/sh -c '
    for path in /usr /usr/bin /etc/ld.so.cache /under-test/*; do [ -w "$path" ] && echo "writable: $path"; done
    echo "uid $(id -u) capabilities $(sed -n "s/^CapEff:[[:space:]]*//p" /proc/self/status)"' 2>&1) ||
    { fail "$mode: the sandbox does not start: $probe"; continue; }
  expected_uid=0
  [ "$mode" = root ] || expected_uid=1000
  if [ "$probe" != "uid $expected_uid capabilities 0000000000000000" ]; then
    fail "$mode: the sandbox is not what this check needs: $probe"
    continue
  fi
  for binary in "${binaries[@]}"; do
    name=${binary##*/}
    status=0
    output=$(sandbox "$mode" "/under-test/$name" 2>&1) || status=$?
    after=$(snapshot)
    problems=()
    [ "$status" -eq "$not_run_status" ] || problems+=("it ended with status $status, not $not_run_status")
    grep -qF -- "$reason" <<<"$output" || problems+=("its output does not say: $reason")
    if [ "$after" != "$before" ]; then
      changes=$(diff <(echo "$before") <(echo "$after") | sed -n 's/^\([<>]\) /\1/p' | tr '\n' ' ' || true)
      problems+=("it changed the sandbox's root (< before, > after): $changes")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
      echo "$mode: $name: status $status, nothing changed: $(grep -F -- "$reason" <<<"$output" | head -1)"
    else
      fail "$mode: $name: $(printf '%s; ' "${problems[@]}")
  its output, first lines: $(head -5 <<<"$output")"
      make_root
      before=$(snapshot)
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "every host test binary fails closed where its jail cannot be made"
