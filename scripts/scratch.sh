# A scratch directory that a script makes for itself and takes away at the
# end, only while it is still the directory made. Sourced by scripts/test,
# scripts/demo, tests/packaging/check_deb.sh and tests/host/check_jail.sh.
#
# make_scratch TEMPLATE: makes a fresh directory with `mktemp -d TEMPLATE` (an
# absolute template ending in XXXXXX, in a directory the caller names, never
# one taken from the environment), sets `scratch` to its path and remembers
# its device, inode and owner.
#
# remove_scratch: removes that directory with what it holds, never crossing
# into another file system, if it is still the directory made: a directory and
# not a link, with the same device, inode and owner. Nothing when make_scratch
# did not finish. Meant for `trap remove_scratch EXIT`.

scratch=
scratch_identity=

make_scratch() {
  local template=$1 made identity
  case $template in
    /*XXXXXX) ;;
    *)
      echo "make_scratch: '$template' is not an absolute mktemp template" >&2
      return 1
      ;;
  esac
  made=$(mktemp -d -- "$template") || return 1
  identity=$(stat -c '%d:%i:%u' -- "$made") || return 1
  scratch=$made
  scratch_identity=$identity
}

remove_scratch() {
  [ -n "$scratch_identity" ] || return 0
  local made=$scratch identity=$scratch_identity
  scratch_identity=
  if [ -L "$made" ] || [ ! -d "$made" ] || [ "${identity##*:}" != "$(id -u)" ] ||
    [ "$(stat -c '%d:%i:%u' -- "$made" 2>/dev/null)" != "$identity" ]; then
    echo "not removing $made: it is no longer the directory that was made" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$made"
}
