#!/usr/bin/env bash
# fuzz.sh SECONDS: builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs fuzz_deck and fuzz_side side by side for
# SECONDS of wall time, on QV_FUZZ_JOBS processes in all (default 4). The corpora grow in
# build/fuzz/corpus from one run to the next; findings land in build/fuzz/findings/TARGET/;
# logs in build/fuzz/logs/. Not part of scripts/test.sh. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:?usage: fuzz.sh SECONDS}
jobs=${QV_FUZZ_JOBS:-4}

bash "$root/scripts/deps.sh"
bash "$root/scripts/deps.sh" clang libclang-rt-dev

build=$root/build/fuzz
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DBUILD_TESTING=OFF "-DQV_SANITIZE=address;undefined" > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzz_deck fuzz_side

bash "$root/fuzz/make_seeds.sh" "$build/seeds"
# Every input runs in a private folder under TMPDIR; a crashed process leaves its folder behind.
export TMPDIR=$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR" "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

half=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
for target in deck side; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  # The harness changes the working directory for every input: every path given here is
  # absolute. Crashes, timeouts and memory excesses are recorded and the fuzzing goes on; an
  # input on which a kernel ended the run (which would end an MPI job) is kept in run_ends/.
  QV_FUZZ_RUN_ENDS="$build/findings/$target/run_ends" \
  "$build/fuzz/fuzz_$target" -fork="$half" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$root/fuzz/deck.dict" -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "$build/seeds/$target" > "$build/logs/$target.log" 2>&1 &
done
wait

echo
echo "=== fuzzing summary ($secs s, $jobs processes)"
for target in deck side; do
  # Fork mode's status lines: "#EXECS: cov: EDGES ft: FEATURES corp: N exec/s R
  # oom/timeout/crash: O/T/C time: Ss ...".
  last=$(grep -E '^#[0-9]+: cov:' "$build/logs/$target.log" | tail -n 1 || true)
  echo "fuzz_$target: ${last:-no status line (see $build/logs/$target.log)}"
  found=$(find "$build/findings/$target" -type f | sort)
  if [ -n "$found" ]; then
    echo "  findings:"; echo "$found" | sed 's/^/    /'
  else
    echo "  findings: none"
  fi
done
rm -rf "$TMPDIR"
