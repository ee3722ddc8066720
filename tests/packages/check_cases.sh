#!/bin/bash
# tools/check_packages.sh must pass on this tree and find each gap a
# change of the package list or of a script would open: each case below
# breaks a copy of the tree's lists and scripts in one way and names the
# complaint the check must make.
# Usage: check_cases.sh SOURCE_DIR SCRATCH_DIR
set -u
src=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
fail=0

out=$("$src/tools/check_packages.sh" "$src" 2>&1) || {
  echo "FAIL: the tree itself has gaps:" >&2
  echo "$out" >&2
  fail=1
}

# The files the check reads, copied with their places in the tree.
copy_tree() {
  (cd "$src" && find . -path './build*' -prune -o -type f \
    \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.sh' -o -name packages.txt \) \
    -exec cp --parents {} "$1" \;)
}

# Spelt through a variable, so that the check, which reads this script
# too, does not take the case below for a need of this tree.
look_for="command -v"
# case name | sed program | file it edits | the line the check must print
cases=(
  "build library only for the tests|s/^nlohmann-json3-dev   build /nlohmann-json3-dev   test  /|tools/packages.txt|cmake:nlohmann_json comes from nlohmann-json3-dev, which tools/demo.sh does not install"
  "emulator's firewall not listed|/^nftables /d|tools/packages.txt|cmd:nft is in no package of tools/packages.txt"
  "demo without the emulator group|/groups+=(emulator)/d|tools/demo.sh|cmd:nft comes from nftables, which tools/demo.sh does not install"
  "demo installing on its own|s/^groups=(build)/apt-get install -y cmake; groups=(build)/|tools/demo.sh|tools/demo.sh: runs apt-get itself"
  "test command skipping the list|/install_deps\.sh/d|tools/run_tests.sh|tools/run_tests.sh: does not install through tools/install_deps.sh"
  "a test looking for an unlisted tool|1a $look_for tcpdump >/dev/null|tests/faults/lib.sh|cmd:tcpdump is in no package of tools/packages.txt"
  "a required package no script installs|1a find_package(ZLIB REQUIRED)|receiver/CMakeLists.txt|cmake:ZLIB is in no package of tools/packages.txt"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name program file want <<<"$entry"
  tree="$scratch/tree"
  rm -rf "$tree"
  mkdir -p "$tree"
  copy_tree "$tree"
  sed -i -e "$program" "$tree/$file"
  if cmp -s "$tree/$file" "$src/$file"; then
    echo "FAIL: $name: the edit changed nothing in $file" >&2
    fail=1
    continue
  fi
  out=$("$tree/tools/check_packages.sh" "$tree" 2>&1)
  status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $name: status $status, expected 1" >&2
    fail=1
  fi
  if ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL: $name: no line \"$want\" in:" >&2
    echo "$out" >&2
    fail=1
  fi
done
rm -rf "$scratch/tree"
exit "$fail"
