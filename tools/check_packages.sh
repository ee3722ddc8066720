#!/usr/bin/env bash
# Compares tools/packages.txt with what the tree really needs, without
# installing anything: every package the CMake files require and every
# command the scripts look for or run must come from a package of a group
# that the script installing for it names, or be part of every Debian
# system. Prints one line per gap and exits 1 when there is any.
#
# Usage: tools/check_packages.sh [ROOT]   (default: this tree)
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
list=$root/tools/packages.txt
install=$root/tools/install_deps.sh
gaps=0
gap() {
  echo "$*"
  gaps=$((gaps + 1))
}

# Commands of Debian's essential and required packages, on every system
# that has apt, and what a script may ask for without needing it.
base=" apt-get awk bash dpkg dpkg-query grep gzip id make mktemp sed sh sort \
strace timeout "

# provider KIND:NAME: the package that provides it, or nothing.
provider() {
  awk -v want="$1" '!/^#/ && NF >= 2 { for (i = 3; i <= NF; i++) if ($i == want) print $1 }' "$list"
}

# groups_of SCRIPT: the groups a script has tools/install_deps.sh install:
# the words it puts in groups=(...) or groups+=(...), or given after
# install_deps.sh; "all" when it calls it with no group at all.
groups_of() {
  local script=$1 words
  grep -q 'install_deps\.sh' "$script" || { echo "none"; return; }
  words=$(sed -n -e 's/^[^#]*groups+\{0,1\}=(\([^)]*\)).*/\1/p' \
    -e 's/^[^#]*install_deps\.sh"\{0,1\}\(\( [a-z][a-z]*\)*\)\( *[|&;)].*\)\{0,1\}$/\1/p' "$script" |
    tr ' ' '\n' | grep -E '^[a-z]+$' | sort -u)
  if [ -z "$words" ]; then echo "all"; else echo $words; fi
}

# installs GROUPS...: the packages tools/install_deps.sh installs for them.
installs() {
  if [ "$1" = all ]; then "$install" --list; else "$install" --list "$@"; fi
}

# need WHAT KIND:NAME SCRIPT PACKAGES: KIND:NAME must come from one of
# PACKAGES (newline separated) or be a base command.
need() {
  local what=$1 item=$2 script=$3 packages=$4 name=${2#*:} from
  [ -n "$name" ] || return 0
  [ "${item%%:*}" = cmd ] && [[ $base == *" $name "* ]] && return 0
  from=$(provider "$item")
  if [ -z "$from" ]; then
    gap "$what: $item is in no package of tools/packages.txt"
  elif ! grep -qx -- "$from" <<<"$packages"; then
    gap "$what: $item comes from $from, which $script does not install"
  fi
}

for script in tools/demo.sh tools/run_tests.sh tools/path_emulator.sh; do
  [ -f "$root/$script" ] || { gap "$script is missing"; continue; }
  if grep -v '^\s*#' "$root/$script" | grep -q 'apt-get'; then
    gap "$script: runs apt-get itself instead of tools/install_deps.sh"
  fi
  if [ "$(groups_of "$root/$script")" = none ]; then
    gap "$script: does not install through tools/install_deps.sh"
  fi
done

demo_groups=$(groups_of "$root/tools/demo.sh")
# shellcheck disable=SC2086
demo_packages=$(installs $demo_groups)
test_packages=$(installs all)

# What CMake requires outside the tests' own blocks is needed by every
# build, the demo's too; the rest by the test command alone.
while read -r file package where; do
  [ "$package" = Threads ] && continue
  if [ "$where" = build ]; then
    need "${file#"$root"/}" "cmake:$package" tools/demo.sh "$demo_packages"
  fi
  need "${file#"$root"/}" "cmake:$package" tools/run_tests.sh "$test_packages"
done < <(find "$root" -path "$root/build*" -prune -o \
    \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print | sort |
  while read -r f; do
    awk -v file="$f" -v in_tests="$([[ $f == "$root"/tests/* || $f == "$root"/fuzz/* ]] && echo 1 || echo 0)" '
      { sub(/#.*/, "") }
      /^[ \t]*if[ \t]*\(/ { depth++; tests[depth] = ($0 ~ /VANTOREL_TESTS/) }
      /^[ \t]*else[ \t]*\(/ { if (tests[depth]) tests[depth] = 0 }
      /^[ \t]*endif[ \t]*\(/ { depth-- }
      /find_package[ \t]*\(/ && /REQUIRED/ {
        name = $0; sub(/.*find_package[ \t]*\([ \t]*/, "", name); sub(/[ \t)].*/, "", name)
        t = in_tests; for (i = 1; i <= depth; i++) if (tests[i]) t = 1
        print file, name, (t ? "test" : "build")
      }' "$f"
  done)

# Programs CMake looks for: the tests and the package use them.
while read -r file name; do
  need "${file#"$root"/}" "cmd:$name" tools/run_tests.sh "$test_packages"
done < <(find "$root" -path "$root/build*" -prune -o \
    \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print0 |
  xargs -0 grep -Ho 'find_program([A-Z_]* [^ )]*' | sed 's/:find_program([A-Z_]* / /')

# Commands the scripts look for; the test command installs for all.
while read -r file name; do
  need "${file#"$root"/}" "cmd:$name" tools/run_tests.sh "$test_packages"
done < <(grep -rHo --include='*.sh' 'command -v [A-Za-z0-9_+.-]*' "$root/tools" "$root/tests" | grep -v '^[^:]*/check_packages\.sh:' |
    sed 's/:command -v / /' | sort -u)

# Commands the demo runs, directly or through the emulator and the pair
# runner: each must come from what the demo installs.
demo_chain=(tools/demo.sh tools/measure_env.sh tools/path_emulator.sh
            tests/emulated/run_pair.sh)
for name in $(awk '!/^#/ && NF >= 3 { for (i = 3; i <= NF; i++) if ($i ~ /^cmd:/) print substr($i, 5) }' "$list"); do
  for script in "${demo_chain[@]}"; do
    [ -f "$root/$script" ] || continue
    # At a command's place: line start, after a pipe, a separator, an
    # opening parenthesis, a quoted argument (nsx "$ns" nft ...) or exec.
    if grep -v '^\s*#' "$root/$script" |
        grep -qE "(^|[;|&(!{]|\\\$\(|\"|\bexec|\bthen|\bdo|\btimeout [0-9]+)[[:space:]]*${name//+/\\+}([[:space:]]|$)"; then
      need "$script" "cmd:$name" tools/demo.sh "$demo_packages"
    fi
  done
done

if ((gaps)); then
  echo "$gaps gap(s) between tools/packages.txt and what the tree needs" >&2
  exit 1
fi
