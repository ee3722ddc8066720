#!/usr/bin/env bash
# Installs the Debian packages that the named groups of tools/packages.txt
# need (all groups when none is named). As root it runs apt-get for
# whatever is missing; otherwise it prints the line to run and exits 1.
#
# Usage: tools/install_deps.sh [--list] [GROUP...]
#   --list   print the packages of the groups, one a line, and install
#            nothing
#   GROUP    build, emulator or test
set -euo pipefail

list_file="$(cd "$(dirname "$0")" && pwd)/packages.txt"
prog=${0##*/}

list_only=0
groups=()
for arg in "$@"; do
  case $arg in
    --list) list_only=1 ;;
    -h | --help)
      sed -n '/^# Usage/,/^#            nothing/p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    -*) echo "$prog: unknown option '$arg'" >&2; exit 255 ;;
    *) groups+=("$arg") ;;
  esac
done

known=$(awk '!/^#/ && NF >= 2 { n = split($2, g, ","); for (i = 1; i <= n; i++) print g[i] }' \
  "$list_file" | sort -u)
for g in "${groups[@]}"; do
  grep -qx -- "$g" <<<"$known" || { echo "$prog: unknown group '$g'" >&2; exit 255; }
done

# The packages of the wanted groups, in the order of the list.
mapfile -t packages < <(awk -v want="${groups[*]}" '
  BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) wanted[w[i]] = 1 }
  /^#/ || NF < 2 { next }
  {
    if (n == 0) { print $1; next }
    m = split($2, g, ",")
    for (i = 1; i <= m; i++) if (g[i] in wanted) { print $1; next }
  }' "$list_file")

if ((list_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "$prog: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
