#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. As root it
# runs apt-get for whatever is missing; otherwise it prints the line to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ nlohmann-json3-dev          # build
  libgtest-dev libgmock-dev                         # unit tests
  clang libclang-rt-14-dev                          # sanitizers and fuzzing
  iproute2 nftables ethtool iperf3 procps           # emulated paths
  mandoc libxml2-utils libexpat1-dev dpkg-dev file  # man pages, SVG, package
  jq bsdutils                                       # JSON records, a pty (script)
)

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
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
