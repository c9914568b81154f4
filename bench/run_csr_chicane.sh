#!/usr/bin/env bash
# run_csr_chicane.sh [N] [RUNS] [QUENVL] [KEEP] [SHIELD]: the whole run of examples/csr_chicane
# (projected CSR force) with N particles (default 200000) on one process, RUNS times (default 3);
# with SHIELD (the full gap of shielding plates in m) the deck's forces layer gets
# "shield = SHIELD" (images up to the default shield_max of 0.3 m). Prints the
# wall time and the user CPU time of each run (on a busy machine the CPU time is the steadier
# figure), the shortest, and the particle-passes per second of the shortest: a pass
# is one tracking of the whole bunch across a step (the predictor of every step and each
# corrector pass, counted from the log's "ctstep=" and "step_error/step_time=" lines).
# QUENVL defaults to build/release/app/quenvl; with KEEP, the run's output files and log are
# copied there (for comparing two builds file by file).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-200000}
runs=${2:-3}
exe=$(realpath "${3:-$root/build/release/app/quenvl}")
keep=${4:-}
shield=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/csr_chicane/quenvl.in" "$root/examples/csr_chicane/make_bunch.py" "$work/"
cd "$work"
if [ -n "$shield" ]; then
  sed -i "s/^forces { type = projected  sigma_long = 5e-6 }/forces { type = projected  sigma_long = 5e-6  shield = $shield }/" quenvl.in
  grep -q "shield = $shield" quenvl.in
fi
python3 make_bunch.py "$n" > /dev/null
best=
bestcpu=
for ((r = 1; r <= runs; ++r)); do
  start=$(date +%s.%N)
  /usr/bin/time -o cpu.txt -f '%U' mpiexec -n 1 "$exe" > run.log
  end=$(date +%s.%N)
  t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  cpu=$(tail -1 cpu.txt)
  printf 'run %d: %.2f s, %.2f s user CPU\n' "$r" "$t" "$cpu"
  best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  bestcpu=$(awk -v a="${bestcpu:-$cpu}" -v b="$cpu" 'BEGIN { print (b < a ? b : a) }')
done
passes=$(grep -c -e 'ctstep=' -e 'step_error/step_time=' run.log || true)
printf 'particles %d, passes %d, shortest %.2f s (%.2f s user CPU), %.3g particle-passes/s\n' \
  "$n" "$passes" "$best" "$bestcpu" \
  "$(awk -v n="$n" -v p="$passes" -v t="$best" 'BEGIN { print n * p / t }')"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp run.log exit* "$keep/"
  find . -maxdepth 1 -name "*.dat" ! -name bunch.dat -exec cp {} "$keep/" \;
fi
