#!/usr/bin/env bash
# run_p_to_p.sh [NS] [PROCS] [QUENVL]: the direct sub-bunch sum (csr_p_to_p) on a bunch 0.25 m
# inside the bend of examples/csr_p_to_p (5 GeV/c, 1 nC, 50 um), for every particle count of NS
# (default "1000 2000 4000") at every process count of PROCS (default "1 2 4 8"). Each run is one
# short tracking step (the first pass and the predictor: two evaluations) and
# prints the evaluations, the wall time per evaluation, its growth against the previous count
# (N^2 expected) and the parallel efficiency against one process (t1 / (P tP)).
# QUENVL defaults to build/release/app/quenvl.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ns=${1:-1000 2000 4000}
procs=${2:-1 2 4 8}
exe=$(realpath "${3:-$root/build/release/app/quenvl}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/bend_case.sh"
bend_deck "forces { type = csr_p_to_p  sigma_long = 20e-6 }" > quenvl.in
printf '%6s %5s %6s %12s %8s %10s\n' N P evals 's/eval' growth efficiency
prev_t1=
for n in $ns; do
  bend_bunch "$n"
  t1=
  for p in $procs; do
    start=$(date +%s.%N)
    mpiexec -n "$p" "$exe" > run.log
    end=$(date +%s.%N)
    evals=$(grep -c 'isrc       =           1 ' run.log || true)
    t=$(awk -v a="$start" -v b="$end" -v e="$evals" 'BEGIN { print (b - a) / e }')
    t1=${t1:-$t}
    growth=$([ -n "$prev_t1" ] && [ "$p" = "$(echo $procs | cut -d' ' -f1)" ] &&
      awk -v a="$prev_t1" -v b="$t" 'BEGIN { printf "%.2f", b / a }' || echo -)
    eff=$(awk -v a="$t1" -v b="$t" -v p="$p" -v p1="$(echo $procs | cut -d' ' -f1)" \
      'BEGIN { printf "%.0f %%", 100 * a * p1 / (p * b) }')
    printf '%6d %5d %6d %12.4g %8s %10s\n' "$n" "$p" "$evals" "$t" "$growth" "$eff"
  done
  prev_t1=$t1
done
