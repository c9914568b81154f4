# Sourced by run_p_to_p.sh and run_g_to_p.sh: the case both measure, a bunch 0.25 m inside the
# bend of examples/csr_p_to_p (5 GeV/c, 1 nC, 50 um) tracked over one short step; and by
# run_table_chunks.sh and table_variants.sh for their decks and bunches.

# bend_deck FORCES [DELTA] [MORE] [ENTRY] [STEP] [LATTICE]: the deck with the forces layer FORCES,
# tracked for DELTA (default 1e-4 m of ct), then the layers MORE; the bend's entry ENTRY m ahead
# of the origin (default 0.5), the track_step layer STEP (default steps of DELTA); LATTICE, when
# given, is the lattice layer's body instead of that bend.
bend_deck() {
  cat <<DECK
lattice {
${6:-$(bend_piece "${4:-0.5}" 1.0)}
}
particles {
  format = fmt2
  array = #file { name = bunch.dat }
}
$1
${5:-track_step { ct_step_max = 1e-4  ct_step_first = 1e-4  precondition = no  iterative = 1 \}}
tracker { delta_time_c0 = ${2:-1e-4} }
${3:-}
exit
DECK
}

# bend_piece ENTRY EXIT [MARKERS]: a dipole of the bend's radius from the face x = ENTRY to the
# face x = EXIT (m), its faces marked B1_entry and B1_exit, or with MARKERS "A B" A and B.
bend_piece() {
  local marks=(${3:-B1_entry B1_exit})
  cat <<PIECE
  dipole {
    position   { rho = $1  psi = 0  marker = ${marks[0]} }
    properties { r = 10.35 }
    position   { rho = $2  psi = 0  marker = ${marks[1]} }
  }
PIECE
}

# bend_bunch N: bunch.dat with N particles of examples/csr_chicane, its reference particle 0.25 m
# into the bend (on its chord; 3 mm from the arc).
bend_bunch() {
  python3 "$root/examples/csr_chicane/make_bunch.py" "$1" > /dev/null
  sed -i '4s/^0\.0 0\.0 0\.0 /0.75 0.0 0.0 /' bunch.dat
}

# few_bunch [LINE...]: bunch.dat text of a reference particle of 5 GeV/c and six others of
# examples/csr_chicane's bunch, then the lines given (relative to the reference: along, across,
# vertical [m], the momentum differences px, py, pz [eV/c], the charge [C]).
few_bunch() {
  cat <<'DAT'
! ct, then six unused numbers
0.0  0 0 0  0 0 0
! the reference particle: x y z [m], px py pz [eV/c], q [C]
0.0 0.0 0.0  5000000000.0 0.0 0.0  1.666667e-11
! the others relative to it: along, across, vertical, then the momentum differences
-1.247513e-05  8.296144e-05  1.899735e-05 0.0 -9.654974e+03  1.298486e+03 1.666667e-11
-3.558087e-05  1.542137e-04  4.115191e-05 0.0 -4.454468e+04 -1.113208e+04 1.666667e-11
 1.803567e-05 -3.957479e-05 -7.517030e-06 0.0  1.353417e+04  1.719947e+03 1.666667e-11
 3.550670e-05  7.687166e-06  8.092064e-06 0.0 -2.911131e+03  1.967837e+04 1.666667e-11
-9.785230e-05 -1.080348e-05 -2.071876e-05 0.0 -4.193818e+03  1.189152e+04 1.666667e-11
-1.942060e-05  2.382906e-05 -9.944673e-06 0.0 -1.638790e+04 -2.963306e+03 1.666667e-11
DAT
  if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
}
