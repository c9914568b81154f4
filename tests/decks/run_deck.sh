#!/usr/bin/env bash
# Runs one deck case in a fresh directory and compares what it wrote with expected/.
#   run_deck.sh CASE_DIR NP QUENVL NUMCMP MPIEXEC
# The case folder holds quenvl.in and its side files; expected/ holds "stdout", optionally
# "status" (the exit code, 0 when absent) and every file the run must write. A file "tolerance"
# in the case folder gives numcmp's relative and absolute tolerances. "stdout_has" lists lines
# that standard output must hold in this order, others between them (for a run whose standard
# output shows the process count).
set -u
case_dir=$1 np=$2 quenvl=$3 numcmp=$4 mpiexec=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/qvdeck.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$case_dir" && tar --exclude=./expected --exclude=./tolerance --exclude=./README -cf - .) | (cd "$work" && tar -xf -)
rel=1e-10 abs=1e-14
if [ -f "$case_dir/tolerance" ]; then read -r rel abs < "$case_dir/tolerance"; fi
cd "$work"
timeout 300 "$mpiexec" -n "$np" "$quenvl" > stdout 2> stderr < /dev/null
rc=$?
want=0
[ -f "$case_dir/expected/status" ] && want=$(cat "$case_dir/expected/status")
fail=0
if [ "$rc" != "$want" ]; then
  echo "exit status $rc, expected $want"; fail=1
fi
for f in "$case_dir"/expected/*; do
  name=$(basename "$f")
  [ "$name" = status ] && continue
  if [ "$name" = stdout_has ]; then
    awk 'function trim(s) { sub(/ +$/, "", s); return s }
         NR == FNR { want[++n] = trim($0); next }
         k < n && trim($0) == want[k + 1] { ++k }
         END { if (k < n) { print "stdout lacks, from line " k + 1 " of stdout_has: " want[k + 1]; exit 1 } }' \
      "$f" "$work/stdout" || fail=1
    continue
  fi
  if [ ! -f "$work/$name" ]; then echo "missing output file $name"; fail=1; continue; fi
  "$numcmp" "$f" "$work/$name" "$rel" "$abs" || { echo "--- $name differs"; fail=1; }
done
if [ "$fail" != 0 ]; then
  echo "=== stdout"; cat stdout; echo "=== stderr"; cat stderr
fi
exit $fail
