#!/usr/bin/env bash
# coverage.sh: runs every input of the corpora that scripts/fuzz.sh grew (build/fuzz/corpus and
# the seeds) once through fuzz targets built for source coverage (build/fuzz-cov, no
# sanitizers), then prints the line and branch coverage of src/ per file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz-cov
jobs=${QV_FUZZ_JOBS:-4}
flags="-fprofile-instr-generate -fcoverage-mapping"
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_FUZZ=ON \
  -DBUILD_TESTING=OFF "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" \
  > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzz_deck fuzz_side
export TMPDIR=$build/tmp
rm -rf "$TMPDIR" "$build"/*.profraw
mkdir -p "$TMPDIR"
for target in deck side; do
  # The harness changes the working directory for every input: the profile path is absolute.
  LLVM_PROFILE_FILE="$build/$target.profraw" "$build/fuzz/fuzz_$target" -runs=0 -timeout=30 \
    "$root/build/fuzz/corpus/$target" "$root/build/fuzz/seeds/$target" > "$build/$target.log" 2>&1
done
llvm-profdata merge -o "$build/fuzz.profdata" "$build"/*.profraw
llvm-cov report "$build/fuzz/fuzz_deck" -object "$build/fuzz/fuzz_side" \
  -instr-profile="$build/fuzz.profdata" "$root/src"
rm -rf "$TMPDIR"
