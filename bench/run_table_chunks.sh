#!/usr/bin/env bash
# run_table_chunks.sh [RUNS] [QUENVL]: the Green's table (csr_g_to_p) of a bunch one particle of
# which leaves it: nine particles of 5 GeV/c entering the first bend of the 2002 CSR workshop
# chicane, one of them with a horizontal momentum of -1 GeV/c, tracked to ct = 0.8 m. The
# relative positions then span centimetres, and the tables grow to 4e7 points (nine chunks), of
# which the nine particles need a few hundred. Runs the deck RUNS times (default 5) on one and on
# three processes and prints the shortest wall time of each, their ratio and the largest table.
# QUENVL defaults to build/release/app/quenvl.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
exe=$(realpath "${2:-$root/build/release/app/quenvl}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/bend_case.sh"
few_bunch "-3.755314e-06  2.815939e-05 -1.794454e-05 0.0 -1.0e9  8.082387e+03 1.666667e-11" > bunch.dat
bend_deck "forces { type = csr_g_to_p  sigma_long = 20e-6 }" 0.8 "" 0.2 \
  "track_step { ct_step_max = 0.1  precondition = no  iterative = 2 }" > quenvl.in
# Shortest wall time of RUNS runs on $1 processes [s].
best() {
  local b="" start end t
  for ((r = 0; r < runs; ++r)); do
    start=$(date +%s.%N)
    mpiexec -n "$1" "$exe" > run$1.log
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$b"
}
t1=$(best 1)
t3=$(best 3)
points=$(grep 'ngreen=' run3.log | awk '{ print $NF }' | sort -n | tail -1)
printf '%10s %10s %8s %12s\n' '1 proc s' '3 procs s' ratio 'table points'
printf '%10.3f %10.3f %8.2f %12s\n' "$t1" "$t3" "$(awk -v a="$t3" -v b="$t1" 'BEGIN { print a / b }')" \
  "$points"
