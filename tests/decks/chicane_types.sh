#!/usr/bin/env bash
# Every sub-bunch force type through the first bend of the chicane of examples/csr_chicane
# (5 GeV/c, 1 nC, 30 particles on 3 processes) on the sub-bunch lengths users pick: relative to
# the bunch's rms length (the longest leads of an observer ahead of a source, about 100 sub-bunch
# lengths, with 500 um and 0.05) and fixed. The bunch starts 5 cm before the entry face and is
# tracked 0.2 m, so the face lies in the sources' retarded windows. Each run must end with status
# 0, no capacity line, and finite forces at every step. The whole table of lengths is
# bench/run_chicane_types.sh.
#   chicane_types.sh QUENVL MPIEXEC
set -u
QUENVL=$(realpath "$1") MPIEXEC=$2
. "$(dirname "$0")/chicane_case.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qvchic.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
for type in csr_p_to_p csr_p_to_m csr_g_to_p csr_g_to_m; do
  for c in "200e-6 rel:0.1" "500e-6 rel:0.05" "20e-6 rel:0.3" "500e-6 20e-6"; do
    set -- $c
    dir="$work/$type-$1-$2"
    if ! chicane_case "$dir" "$type" "$1" "$2" 30 0.45 0.2 3 "$QUENVL" "$MPIEXEC"; then
      fail=1
      echo "=== stdout (last lines)"; tail -20 "$dir/stdout"; echo "=== stderr"; cat "$dir/stderr"
    fi
  done
done
exit $fail
