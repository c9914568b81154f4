#!/usr/bin/env bash
# run_split_bend.sh [N] [RUNS] [QUENVL] [GAPS] [NP]: a bend written in one piece against the same
# bend written as two halves with a short drift between them. The bend of examples/csr_p_to_p,
# shortened to 0.3 m (faces x = 0.5 and 0.8 m); the halves end at x = 0.65 m and start again
# GAP m further on (every GAP of GAPS, default "1e-3 1e-4 1e-6 1e-9 1e-12"). N particles of
# examples/csr_chicane's bunch (default 37; 5 GeV/c, 1 nC, 50 um, sub-bunches of 20 um), the
# reference particle 0.25 m into the bend (in the second half), tracked 0.05 m of ct in steps of
# 0.01 m (out through the exit face), with csr_p_to_m and csr_g_to_p, on NP processes (default
# 1). Prints per force type and lattice the shortest wall time of RUNS runs (default 3), and the
# largest difference of the forces from the bend in one piece, along and across, as a fraction
# of the column's largest value, after one step of 1e-4 m (the longer run's steps differ: the
# halves' faces are duty times of their own).
# QUENVL defaults to build/release/app/quenvl.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-37}
runs=${2:-3}
exe=$(realpath "${3:-$root/build/release/app/quenvl}")
gaps=${4:-1e-3 1e-4 1e-6 1e-9 1e-12}
np=${5:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/bend_case.sh"
bend_bunch "$n"
# Shortest wall time of the deck [s].
run() {
  local best=
  for _ in $(seq "$runs"); do
    local start end t
    start=$(date +%s.%N)
    mpiexec -n "$np" "$exe" > run.log
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}
# Largest differences of columns 8 and 9 (the force along and across) of two monitor files.
differ() {
  python3 - "$1" "$2" <<'PY'
import sys
def load(p):
    rows = [l.split() for l in open(p).read().splitlines()[1:] if l.strip()]
    return [(float(r[7]), float(r[8])) for r in rows]
a, b = load(sys.argv[1]), load(sys.argv[2])
out = []
for c in (0, 1):
    peak = max(abs(x[c]) for x in a)
    out.append("%.1e" % (max(abs(x[c] - y[c]) for x, y in zip(a, b)) / peak))
print(*out)
PY
}
printf '%-11s %-10s %8s %10s %10s\n' type lattice 'wall s' 'd along' 'd across'
for type in csr_p_to_m csr_g_to_p; do
  forces="forces { type = $type  sigma_long = 20e-6  sbox = 0.5  rbox = 0.5 }"
  [ "$type" = csr_g_to_p ] && forces="forces { type = $type  sigma_long = 20e-6 }"
  step="track_step { ct_step_max = 0.01  precondition = no  iterative = 1 }"
  more="monitor { format = fmt3  name = forces.dat }"
  bend_deck "$forces" 1e-4 "$more" "" "" "$(bend_piece 0.5 0.8)" > quenvl.in
  mpiexec -n "$np" "$exe" > run.log
  mv forces.dat whole.dat
  bend_deck "$forces" 0.05 "" "" "$step" "$(bend_piece 0.5 0.8)" > quenvl.in
  printf '%-11s %-10s %8.2f\n' "$type" 'one piece' "$(run)"
  for g in $gaps; do
    lattice="$(bend_piece 0.5 0.65 'B1_entry B1_mid')
$(bend_piece "$(awk -v g="$g" 'BEGIN { printf "%.15g", 0.65 + g }')" \
      "$(awk -v g="$g" 'BEGIN { printf "%.15g", 0.8 + g }')" 'B2_entry B1_exit')"
    bend_deck "$forces" 1e-4 "$more" "" "" "$lattice" > quenvl.in
    mpiexec -n "$np" "$exe" > run.log
    read -r da dc < <(differ whole.dat forces.dat)
    bend_deck "$forces" 0.05 "" "" "$step" "$lattice" > quenvl.in
    t=$(run)
    printf '%-11s %-10s %8.2f %10s %10s\n' "$type" "gap $g" "$t" "$da" "$dc"
  done
done
