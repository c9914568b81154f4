#!/usr/bin/env bash
# deps.sh [PACKAGE...]: installs the Debian packages the build and the tests need (or the
# packages given), when any is missing. Idempotent.
set -euo pipefail
pkgs=(g++ cmake ninja-build mpich libmpich-dev libgtest-dev libbenchmark-dev)
[ $# -gt 0 ] && pkgs=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
