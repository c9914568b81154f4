#!/usr/bin/env bash
# run-example.sh [EXAMPLE]: builds quenvl (Release) and runs an example deck under mpiexec on
# every core, in a fresh folder run/EXAMPLE. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
example=${1:-chicane}
bash "$root/scripts/deps.sh"
mkdir -p "$root/build"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
work="$root/run/$example"
rm -rf "$work"
mkdir -p "$work"
cp -r "$root/examples/$example/." "$work/"
cd "$work"
echo "running examples/$example in $work on $(nproc) processes"
mpiexec -n "$(nproc)" "$root/build/release/app/quenvl"
