# Sourced by chicane_types.sh (a corner of the table, in the tests) and by
# bench/run_chicane_types.sh (the whole table): one run of a sub-bunch force type through the
# chicane of examples/csr_chicane with a bunch of the example's kind (5 GeV/c, 1 nC) of a chosen
# rms length, and the checks every such run must pass.
#
# chicane_case WORK TYPE SIGZ SUB N X0 DELTA NP QUENVL MPIEXEC
#   WORK   a fresh folder to run in
#   TYPE   csr_p_to_p, csr_p_to_m, csr_g_to_p or csr_g_to_m
#   SIGZ   rms bunch length (m)
#   SUB    the sub-bunch length: "rel:F" for sigma_long = relative, relative_long = F; otherwise
#          a fixed sigma_long in m
#   N      particles (the reference particle and N - 1 Gaussian ones, seeded as the example)
#   X0     position of the reference particle on the x axis (the first bend's entry face is at
#          x = 0.5 m)
#   DELTA  length of the tracking run in ct (m), in steps of at most 0.05 m, one force
#          evaluation per pass
#   NP     processes
# Prints one line: TYPE SIGZ SUB status verdict wall-seconds; returns 0 when the run
# ended with status 0, no capacity line, within 120 s, and with finite forces written at every
# step (some of them non-zero), 1 otherwise. The run's output stays in WORK.
chicane_case() {
  local work=$1 type=$2 sigz=$3 sub=$4 n=$5 x0=$6 delta=$7 np=$8 quenvl=$9 mpiexec=${10}
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$work"
  (
    cd "$work" || exit 1
    python3 "$root/examples/csr_chicane/make_bunch.py" "$n" > /dev/null
    # The example's bunch is 50 um long: scale the "along" offsets, and place the reference.
    awk -v f="$(awk -v s="$sigz" 'BEGIN { print s / 50e-6 }')" -v x0="$x0" '
      NR == 4 { $1 = x0 } NR > 5 { $1 = sprintf("% .6e", $1 * f) } { print }' bunch.dat > b.tmp
    mv b.tmp bunch.dat
    local sl
    case $sub in
      rel:*) sl="sigma_long = relative  relative_long = ${sub#rel:}" ;;
      *) sl="sigma_long = $sub" ;;
    esac
    {
      sed -n '/^lattice {/,/^}/p' "$root/examples/csr_chicane/quenvl.in"
      cat <<DECK
particles {
  format = fmt2
  array = #file { name = bunch.dat }
}
forces { type = $type  $sl }
track_step { ct_step_max = 0.05  precondition = no  iterative = 1 }
online_monitor { name = ph  type = phase  format = fmt3  start_time_c0 = now  end_time_c0 = 1e3
  time_step_c0 = all }
tracker { delta_time_c0 = $delta }
exit
DECK
    } > quenvl.in
    local start end rc
    start=$(date +%s.%N)
    timeout 120 "$mpiexec" -n "$np" "$quenvl" > stdout 2> stderr < /dev/null
    rc=$?
    end=$(date +%s.%N)
    local verdict=ok
    if [ "$rc" = 124 ]; then
      verdict=hang
    elif grep -qiE 'maxpnt|maxgre|capacity|not sufficient' stdout stderr; then
      verdict=capacity
    elif [ "$rc" != 0 ]; then
      verdict=status
    else
      # Columns 8 and 9 of the particle lines of every snapshot: the force along and across.
      verdict=$(awk '
        FNR == 1 || NF != 12 { next }
        { ++lines; for (k = 8; k <= 9; ++k) {
            if ($k !~ /^[-+]?[0-9.]+([eE][-+]?[0-9]+)?$/) bad = 1; else if ($k + 0 != 0) nz = 1 } }
        END { print (lines == 0 ? "nosnap" : bad ? "nonfinite" : nz ? "ok" : "zero") }' \
        /dev/null ph_*)
    fi
    printf '%-10s %8s %9s %4s %-9s %7.1f\n' "$type" "$sigz" "$sub" "$rc" "$verdict" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
    [ "$verdict" = ok ]
  )
}
