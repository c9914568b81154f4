#!/usr/bin/env bash
# compare_builds.sh OLD NEW [N]: runs two builds of quenvl (paths to the executables) on the same
# decks and compares every output file and the log byte for byte with cmp: examples/csr_chicane
# (projected CSR force) with a fresh bunch of N particles (default 5000) on one process, the
# same deck on three processes, and examples/chicane (no collective force) with its own bunch.
# Prints each file that differs and ends with status 1 if any does; speed work must leave every
# digit of the results as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
n=${3:-5000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# run_case NAME EXAMPLE NPROC [N]: runs both builds in copies of the example folder.
run_case() {
  local name=$1 example=$2 np=$3 nb=${4:-}
  for side in old new; do
    local dir="$work/$name/$side"
    mkdir -p "$dir"
    cp "$root/examples/$example/"* "$dir/"
    if [ -n "$nb" ]; then (cd "$dir" && python3 make_bunch.py "$nb" > /dev/null); fi
    local exe=$old
    [ "$side" = new ] && exe=$new
    (cd "$dir" && mpiexec -n "$np" "$exe" > run.log 2>&1) || echo "$name/$side: exit status $?" >> "$dir/run.log"
  done
  local count=0
  for f in "$work/$name/old/"*; do
    local b
    b=$(basename "$f")
    [ -f "$work/$name/new/$b" ] || { echo "$name: $b missing in the new run"; status=1; continue; }
    if ! cmp -s "$f" "$work/$name/new/$b"; then
      echo "$name: $b differs"
      status=1
    fi
    count=$((count + 1))
  done
  for f in "$work/$name/new/"*; do
    [ -f "$work/$name/old/$(basename "$f")" ] || { echo "$name: $(basename "$f") only in the new run"; status=1; }
  done
  echo "$name: $count files compared"
}

run_case csr_chicane csr_chicane 1 "$n"
run_case csr_chicane_np3 csr_chicane 3 "$n"
run_case chicane chicane 1
[ "$status" = 0 ] && echo "all files identical"
exit "$status"
