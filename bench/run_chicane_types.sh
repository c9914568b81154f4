#!/usr/bin/env bash
# run_chicane_types.sh [N] [NP] [DELTA] [QUENVL]: every sub-bunch force type (csr_p_to_p,
# csr_p_to_m, csr_g_to_p, csr_g_to_m) through the chicane of examples/csr_chicane, 5 GeV/c, 1 nC,
# for rms bunch lengths of 20, 50, 200 and 500 um and sub-bunch lengths relative to the bunch's
# rms length of 0.05, 0.1 and 0.3, and a fixed 20 um: 64 runs of N particles (default 40) on NP
# processes (default 3), each from 0.5 m before the first bend over DELTA m of ct (default 16: to
# 2 m behind the last bend) in steps of at most 0.05 m, one force evaluation per step. Prints per
# run the exit status, the verdict (ok; capacity: a capacity line; hang: not ended within 120 s;
# status; nonfinite: a force that is not a finite number; zero: no force at all) and the wall
# time; then the count of runs that are not ok. The runs are those of tests/decks/chicane_types.sh
# (its corner of this table, over 0.2 m of the first bend).
# QUENVL defaults to build/release/app/quenvl.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-40}
np=${2:-3}
delta=${3:-16}
exe=$(realpath "${4:-$root/build/release/app/quenvl}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/decks/chicane_case.sh"
printf '%-10s %8s %9s %4s %-9s %7s\n' type sigz sub rc verdict 'wall s'
bad=0
for type in csr_p_to_p csr_p_to_m csr_g_to_p csr_g_to_m; do
  for sigz in 20e-6 50e-6 200e-6 500e-6; do
    for sub in rel:0.05 rel:0.1 rel:0.3 20e-6; do
      dir="$work/$type-$sigz-$sub"
      chicane_case "$dir" "$type" "$sigz" "$sub" "$n" 0.0 "$delta" "$np" "$exe" mpiexec ||
        { bad=$((bad + 1)); grep -iE 'error|maxpnt|maxgre' "$dir/stdout" | head -5; }
      rm -rf "$dir"
    done
  done
done
echo "runs not ok: $bad"
