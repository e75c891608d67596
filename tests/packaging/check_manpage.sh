#!/bin/bash
# The manual page renders without warnings under mandoc and under groff (man -l),
# and keeps the sections a reader looks for.
set -u
page=$1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v mandoc >/dev/null || fail "mandoc is not installed"
command -v man >/dev/null || fail "man (man-db) is not installed"
[ -f "$page" ] || fail "no manual page at $page"

lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $lint"
[ -z "$lint" ] || fail "mandoc -T lint: $lint"

export LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed: $warnings"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
rendered=$(man -l "$page" 2>/dev/null)

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "LINUX MAPPING" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "the rendered page has no $section section"
done
echo "manual page renders cleanly"
