#!/usr/bin/env bash
# run_g_to_p.sh [NS] [PROCS] [QUENVL]: the Green's table (csr_g_to_p) against the direct sub-bunch
# sum (csr_p_to_p) on the same bunch 0.25 m inside the bend of examples/csr_p_to_p (5 GeV/c,
# 1 nC, 50 um, sub-bunches of 20 um), for every particle count of NS (default "1000 2000 4000")
# at PROCS processes (default 8). The forces come from one short tracking step (the first pass
# and the predictor: two evaluations) followed by a monitor of the bunch with its force. The
# time per evaluation: for the direct sum, that run's time less the time of the same run without
# force, over its evaluations; for the table, the difference of a run of 20 steps and the short
# run over the difference of their evaluations (the start-up is then cancelled exactly). Prints
# both times per evaluation, the speed-up of the table, the largest force difference of the
# table against the direct sum in % of the peak force (along the heading and across it), and the
# table's points.
# QUENVL defaults to build/release/app/quenvl.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ns=${1:-1000 2000 4000}
procs=${2:-8}
exe=$(realpath "${3:-$root/build/release/app/quenvl}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/bend_case.sh"
# Wall time of one run of the deck [s].
run() {
  bend_deck "$1" "${2:-1e-4}" "monitor { format = fmt3  name = forces.dat }" > quenvl.in
  local start end
  start=$(date +%s.%N)
  mpiexec -n "$procs" "$exe" > run.log
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
printf '%6s %5s %12s %12s %9s %10s %10s %8s\n' N P 'p_to_p s/ev' 'g_to_p s/ev' speed-up \
  'd along %' 'd across %' 'points'
for n in $ns; do
  bend_bunch "$n"
  t0=$(run "")
  tp=$(run "forces { type = csr_p_to_p  sigma_long = 20e-6 }")
  ep=$(grep -c 'isrc       =           1 ' run.log || true)
  mv forces.dat direct.dat
  tl=$(run "forces { type = csr_g_to_p  sigma_long = 20e-6 }" 2e-3)
  el=$(grep -c 'isrc_gmesh2=           1 ' run.log || true)
  tg=$(run "forces { type = csr_g_to_p  sigma_long = 20e-6 }")
  eg=$(grep -c 'isrc_gmesh2=           1 ' run.log || true)
  points=$(grep -m1 'ngreen=' run.log | awk '{ print $NF }')
  read -r da dc < <(python3 - direct.dat forces.dat <<'PY'
import sys
def load(p):
    rows = [l.split() for l in open(p).read().splitlines()[1:] if l.strip()]
    return [(float(r[7]), float(r[8])) for r in rows]
a, b = load(sys.argv[1]), load(sys.argv[2])
peak = max(abs(x[0]) for x in a)
print(*("%.3f" % (100 * max(abs(x[c] - y[c]) for x, y in zip(a, b)) / peak) for c in (0, 1)))
PY
)
  sp=$(awk -v a="$tp" -v b="$t0" -v e="$ep" 'BEGIN { print (a - b) / e }')
  sg=$(awk -v a="$tl" -v b="$tg" -v e="$el" -v f="$eg" 'BEGIN { print (a - b) / (e - f) }')
  printf '%6d %5d %12.4g %12.4g %9.1f %10s %10s %8s\n' "$n" "$procs" "$sp" "$sg" \
    "$(awk -v a="$sp" -v b="$sg" 'BEGIN { print a / b }')" "$da" "$dc" "$points"
done
