# Sourced by run_p_to_p.sh and run_g_to_p.sh: the case both measure, a bunch 0.25 m inside the
# bend of examples/csr_p_to_p (5 GeV/c, 1 nC, 50 um) tracked over one short step; and by
# run_table_chunks.sh for its deck.

# bend_deck FORCES [DELTA] [MORE] [ENTRY] [STEP]: the deck with the forces layer FORCES, tracked
# for DELTA (default 1e-4 m of ct), then the layers MORE; the bend's entry ENTRY m ahead of the
# origin (default 0.5), the track_step layer STEP (default steps of DELTA).
bend_deck() {
  cat <<DECK
lattice {
  dipole {
    position   { rho = ${4:-0.5}  psi = 0  marker = B1_entry }
    properties { r = 10.35 }
    position   { rho = 1.0  psi = 0  marker = B1_exit }
  }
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

# bend_bunch N: bunch.dat with N particles of examples/csr_chicane, its reference particle 0.25 m
# into the bend (on its chord; 3 mm from the arc).
bend_bunch() {
  python3 "$root/examples/csr_chicane/make_bunch.py" "$1" > /dev/null
  sed -i '4s/^0\.0 0\.0 0\.0 /0.75 0.0 0.0 /' bunch.dat
}
