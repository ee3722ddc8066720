# Shared by the emulated-path checks: whether this machine can build a path,
# and a path name of this run's own.

readonly SKIP=77

# Exits with SKIP, saying why, unless this process may create network
# namespaces.
skip_unless_namespaces() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "SKIPPED: emulated paths need root (network namespaces, tc, nft)"
    exit "$SKIP"
  fi
  if ! ip netns add "vtprobe$$" 2>/dev/null; then
    echo "SKIPPED: this system cannot create network namespaces"
    exit "$SKIP"
  fi
  ip netns del "vtprobe$$"
}

# The path's name for PREFIX: the pid keeps it unique when two builds run
# their tests at once, and interface names allow 16 characters.
path_name() {
  local name=${1}_$$
  echo "${name:0:16}"
}
