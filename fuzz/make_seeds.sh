#!/usr/bin/env bash
# make_seeds.sh OUT: writes the seed corpora OUT/deck and OUT/side from the deck cases in
# tests/decks, the examples and the hand-written decks of fuzz/seeds. Side files are cut to
# their first 40 lines; a deck that would track (a particles and a tracker layer) gets its
# tracker layers turned into skipped track_accuracy blocks, since fuzz_deck refuses such inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
rm -rf "$out/deck" "$out/side"
mkdir -p "$out/deck" "$out/side"

untrack() {
  if grep -q particles "$1" && grep -q tracker "$1"; then sed 's/tracker/track_accuracy/g' "$1"; else cat "$1"; fi
}

for dir in "$root"/tests/decks/*/ "$root"/examples/*/; do
  [ -f "$dir/quenvl.in" ] || continue
  name=$(basename "$dir")
  seed="$out/deck/$name"
  untrack "$dir/quenvl.in" > "$seed"
  (cd "$dir" && find . -type f ! -path './expected/*' ! -name quenvl.in ! -name 'README*' \
     ! -name tolerance ! -name '*.py' ! -name '*.md' ! -name .keep | sort) | while read -r f; do
    printf '%%%%%% %s\n' "${f#./}" >> "$seed"
    head -n 40 "$dir/$f" > "$seed.part"
    if grep -q tracker "$seed.part" && grep -q particles "$seed"; then
      sed -i 's/tracker/track_accuracy/g' "$seed.part"
    fi
    cat "$seed.part" >> "$seed"
    rm -f "$seed.part"
  done
done

# Hand-written decks for blocks no deck case holds.
cp "$root"/fuzz/seeds/* "$out/deck/"

# Side files: the first byte chooses the deck of fuzz_side that reads them.
side() {  # side SELECTOR NAME FILE
  { printf '%s' "$1"; head -n 40 "$3"; } > "$out/side/$2"
}
for sel in 0 1 3; do
  side $sel "fmt_$sel-bunch1" "$root/tests/decks/particles_fmt1/bunch1.dat"
  side $sel "fmt_$sel-chicane" "$root/examples/chicane/bunch.dat"
  side $sel "fmt_$sel-csr" "$root/examples/csr_chicane/bunch.dat"
done
cat > "$out/side/orvex" <<'ORVEX'
2! x y z [m], px py pz [eV/c], t [ns], q [nC], index, status flag
0 0 0   0 0 5e8   0.0 1e-3  1 5
1e-4 0 1e-5   1e5 0 5e8   0.0 1e-3  2 3
0 -1e-4 -1e-5   0 2e5 4.9e8   0.0 0  3 1
ORVEX
side 4 grid "$root/tests/decks/force_step_settings/side/grid.dat"
side 5 sub "$root/tests/decks/force_step_settings/side/sub.dat"
side 6 wake "$root/tests/decks/force_step_settings/side/wake.dat"
side 7 include "$root/tests/decks/eof_directive/part.in"
for dir in "$root"/tests/decks/*/; do
  f="$dir/quenvl.in"
  grep -q tracker "$f" && continue
  side 7 "include-$(basename "$dir")" "$f"
done
echo "seeds: $(ls "$out/deck" | wc -l) decks, $(ls "$out/side" | wc -l) side files"
