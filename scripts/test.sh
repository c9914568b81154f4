#!/usr/bin/env bash
# Builds the project and runs every test: a Release build with warnings as errors (unit, MPI,
# physics and deck tests), then the unit and MPI tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
jobs=$(nproc)

mkdir -p "$root/build"
bash "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=ON
ctest --test-dir "$root/build/release" -j "$jobs" --output-on-failure --timeout 900

bash "$root/scripts/build.sh" "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON \
  "-DQV_SANITIZE=address;undefined"
# MPICH keeps some of its start-up allocations until exit; leaks are not what this run looks for.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/sanitize" -j "$jobs" --output-on-failure -L 'unit|mpi' --timeout 900
