#!/usr/bin/env bash
# table_variants.sh [NPS] [CASE...]: runs decks of the Green's-table and mesh force types on a
# bunch of nine particles of 5 GeV/c entering a bend, with one or two particles leaving it or
# with charges that cancel, under each process count of NPS (default "1 3"), and prints per case
# and process count: the status, the wall time, the error line if any, whether every number
# written is finite, and for every file written the largest difference from the run on the first
# process count, each measured against its column's largest value (bench/colcmp.py). Cases
# default to all of them (list: table_variants.sh list). QUENVL (environment) defaults to
# build/release/app/quenvl; KEEP=dir keeps the run directories there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
nps=${1:-"1 3"}
shift || true
exe=$(realpath "${QUENVL:-$root/build/release/app/quenvl}")
work=${KEEP:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

. "$root/bench/bend_case.sh"
# The bunch: the reference particle and seven others of the bend decks, then the lines given.
bunch() {
  few_bunch '-3.755314e-06  2.815939e-05 -1.794454e-05 0.0  4.942008e+03  8.082387e+03 1.666667e-11' "$@"
}
# A regular ninth particle.
regular='-1.659363e-05  5.299315e-05  6.030652e-05 0.0 -2.714827e+04 -2.673429e+03 1.666667e-11'

# deck FORCES END [MORE_AFTER]: the bend 0.2 m ahead, steps of 0.1 m, a monitor at END; the
# layers PRE (environment) before the tracker.
deck() {
  cat <<DECK
lattice {
  dipole {
    position   { rho = 0.2  psi = 0  marker = B1_entry }
    properties { r = 10.35 }
    position   { rho = 1.0  psi = 0  marker = B1_exit }
  }
}
particles {
  format = fmt2
  array = #file { name = bunch.dat }
}
$1
track_step { ct_step_max = 0.1  precondition = ${PRECO:-no}  iterative = ${ITER:-2} }
${PRE:-}
tracker { end_time_c0 = ${END:-$2} }
monitor { format = fmt3  name = end.dat }
${3:-}
exit
DECK
}
g2p='forces { type = csr_g_to_p  sigma_long = 20e-6 }'
g2m='forces { type = csr_g_to_m  sigma_long = 20e-6 }'
p2p='forces { type = csr_p_to_p  sigma_long = 20e-6 }'
p2m='forces { type = csr_p_to_m  sigma_long = 20e-6 }'
proj='forces { type = projected  sigma_long = 20e-6 }'
green_mon='online_monitor { name = green.dat  type = green  format = fmt1  start_time_c0 = 0.0
  end_time_c0 = 1.0  time_step_c0 = 0.1 }'

# Stray particles: a momentum dpy across gives the angle atan(dpy/5e9).
s10='-3.755314e-06  2.815939e-05 -1.794454e-05 0.0 -8.816349e+08  8.082387e+03 1.666667e-11'
s45='-3.755314e-06  2.815939e-05 -1.794454e-05 0.0 -5.0e9  8.082387e+03 1.666667e-11'
s80='-3.755314e-06  2.815939e-05 -1.794454e-05 0.0 -2.835641e+10  8.082387e+03 1.666667e-11'
sp45='-3.755314e-06  2.815939e-05 -1.794454e-05 0.0  5.0e9  8.082387e+03 1.666667e-11'
slow='-3.755314e-06  2.815939e-05 -1.794454e-05 -4.5e9  4.942008e+03  8.082387e+03 1.666667e-11'
back='-3.755314e-06  2.815939e-05 -1.794454e-05 -1.0e10  4.942008e+03  8.082387e+03 1.666667e-11'
vert='-3.755314e-06  2.815939e-05  0.01 0.0  4.942008e+03  1.0e9 1.666667e-11'
far='-3.755314e-06  0.05 -1.794454e-05 0.0  4.942008e+03  8.082387e+03 1.666667e-11'
behind='-1.0  2.815939e-05 -1.794454e-05 0.0  4.942008e+03  8.082387e+03 1.666667e-11'
low_p='-3.755314e-06  2.815939e-05 -1.794454e-05 -4.99e9 -1.0e7  8.082387e+03 1.666667e-11'

cases=(plain_p2p plain_p2m plain_g2p plain_g2m stray10_g2p stray45_g2m stray80_g2p stray80_g2m slow_g2p back_g2p vert_g2m far_g2p
       behind_g2m lowp_g2p two_g2p two_g2m chunks_g2p chunks_g2m
       after_p2p_g2p after_p2p_g2m preco_p2p preco_p2m
       cancel_p2p cancel_p2m cancel_g2p cancel_g2m cancel_proj
       near0_p2p near0_p2m near0_g2p near0_g2m)

# make CASE: writes quenvl.in and bunch.dat of the case into the current directory.
make_case() {
  local plus='-1.0e-05  2.0e-05 0.0 0.0 0.0 0.0 1.666667e-11'
  local minus=' 1.0e-05 -2.0e-05 0.0 0.0 0.0 0.0 -1.666667e-11'
  local none=' 2.0e-05  1.0e-05 0.0 0.0 0.0 0.0 0.0'
  case $1 in
    plain_p2p) bunch "$regular" > bunch.dat; deck "$p2p" 0.6 > quenvl.in ;;
    plain_p2m) bunch "$regular" > bunch.dat; deck "$p2m" 0.6 > quenvl.in ;;
    plain_g2p) bunch "$regular" > bunch.dat; PRE=$green_mon deck "$g2p" 0.6 > quenvl.in ;;
    plain_g2m) bunch "$regular" > bunch.dat; PRE=$green_mon deck "$g2m" 0.6 > quenvl.in ;;
    stray10_g2p) bunch "$s10" > bunch.dat; deck "$g2p" 0.3 > quenvl.in ;;
    stray45_g2m) bunch "$s45" > bunch.dat; deck "$g2m" 0.3 > quenvl.in ;;
    stray80_g2p) bunch "$s80" > bunch.dat; deck "$g2p" 0.3 > quenvl.in ;;
    stray80_g2m) bunch "$s80" > bunch.dat; deck "$g2m" 0.3 > quenvl.in ;;
    slow_g2p) bunch "$slow" > bunch.dat; deck "$g2p" 0.4 > quenvl.in ;;
    back_g2p) bunch "$back" > bunch.dat; deck "$g2p" 0.3 > quenvl.in ;;
    vert_g2m) bunch "$vert" > bunch.dat; deck "$g2m" 0.3 > quenvl.in ;;
    far_g2p) bunch "$far" > bunch.dat; deck "$g2p" 0.3 > quenvl.in ;;
    behind_g2m) bunch "$behind" > bunch.dat; deck "$g2m" 0.3 > quenvl.in ;;
    lowp_g2p) bunch "$low_p" > bunch.dat; deck "$g2p" 0.3 > quenvl.in ;;
    two_g2p) bunch "$s10" "${sp45}" > bunch.dat; deck "$g2p" 0.3 > quenvl.in ;;
    two_g2m) bunch "$s10" "${sp45}" > bunch.dat; deck "$g2m" 0.3 > quenvl.in ;;
    # The stray of the chunk benchmark: -1 GeV/c across, many chunks by ct = 0.8 m.
    chunks_g2p) bunch "${s10/-8.816349e+08/-1.0e9}" > bunch.dat; deck "$g2p" 0.8 > quenvl.in ;;
    chunks_g2m) bunch "${s10/-8.816349e+08/-1.0e9}" > bunch.dat; deck "$g2m" 0.8 > quenvl.in ;;
    after_p2p_g2p | after_p2p_g2m)
      local t=$g2p
      [ "$1" = after_p2p_g2m ] && t=$g2m
      bunch "$regular" '3.497821e-06 -9.291538e-06 4.933633e-05 0.0 1.848467e+04 -2.275183e+04 1.666667e-11' \
        > bunch.dat
      deck "$p2p" 0.3 "$t
$green_mon
tracker { end_time_c0 = 0.6 }
monitor { format = fmt3  name = end2.dat }" > quenvl.in ;;
    preco_p2p) bunch "$regular" > bunch.dat; PRECO=yes ITER=20 deck "$p2p" 0.3 > quenvl.in ;;
    preco_p2m) bunch "$regular" > bunch.dat; PRECO=yes ITER=20 deck "$p2m" 0.3 > quenvl.in ;;
    cancel_*)
      local t=${1#cancel_}
      { echo '0.0  0 0 0  0 0 0'; echo "0.0 0.0 0.0  5000000000.0 0.0 0.0  1.666667e-11"
        echo "$minus"; echo "$none"; } > bunch.dat
      deck "${!t}" 0.3 > quenvl.in ;;
    near0_*)
      local t=${1#near0_}
      { echo '0.0  0 0 0  0 0 0'; echo "0.0 0.0 0.0  5000000000.0 0.0 0.0  1.666667e-11"
        echo "${minus/-1.666667e-11/-1.666666e-11}"; echo "$plus"; echo "${minus/1.0e-05/3.0e-05}"; } \
        > bunch.dat
      deck "${!t}" 0.3 > quenvl.in ;;
    *) echo "unknown case $1" >&2; return 1 ;;
  esac
}

if [ "${1:-}" = list ]; then printf '%s\n' "${cases[@]}"; exit 0; fi
[ $# -gt 0 ] && cases=("$@")

printf '%-15s %3s %6s %8s %6s %6s  %s\n' case np status 'wall s' finite passes 'max diff vs first np (file) | error line'
for c in "${cases[@]}"; do
  first=""
  for np in $nps; do
    d=$work/$c.np$np
    rm -rf "$d"; mkdir -p "$d"
    (cd "$d" && make_case "$c") || continue
    # MOVE=dx: the first particle after the reference moved along by dx [m] (printed to 13 digits).
    if [ -n "${MOVE:-}" ]; then
      (cd "$d" && awk -v dx="$MOVE" -v row="${ROW:-6}" 'NR == row { $1 = sprintf("%.13e", $1 + dx) } { print }' bunch.dat > b &&
        mv b bunch.dat)
    fi
    start=$(date +%s.%N)
    (cd "$d" && timeout "${LIMIT:-120}" mpiexec -n "$np" "$exe" > stdout 2> stderr < /dev/null)
    rc=$?
    t=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    outs=$(cd "$d" && ls end*.dat green*.dat 2>/dev/null)
    fin=yes
    for f in $outs; do grep -qi 'nan\|inf' "$d/$f" && fin=no; done
    err=$(grep -ih 'error\|warning\|maxpnt\|wrong' "$d"/stdout "$d"/stderr 2>/dev/null | grep -v step_error |
      sort | uniq -c | head -3 | sed 's/^ *//; s/  */ /g' | tr '\n' '|')
    passes=$(grep -c 'step_error/step_time' "$d"/stdout)
    diffs=""
    if [ -n "$first" ]; then
      for f in $outs; do
        if [ -f "$first/$f" ]; then
          r=$(python3 "$root/bench/colcmp.py" "$first/$f" "$d/$f" "${REL:-1e-9}" | awk '{print $1}')
          diffs+="$r($f) "
        else
          diffs+="new($f) "
        fi
      done
    else
      first=$d
    fi
    printf '%-15s %3s %6s %8s %6s %6s  %s| %s\n' "$c" "$np" "$rc" "$t" "$fin" "$passes" "$diffs" "$err"
  done
done
