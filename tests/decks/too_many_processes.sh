#!/usr/bin/env bash
# A job of more than 100 processes is refused at start-up: the master says so and every process
# ends with a non-zero exit code (so mpiexec does too).
#   too_many_processes.sh QUENVL MPIEXEC
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/qvnp.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" && : > quenvl.in
timeout 300 "$2" -n 101 "$1" > stdout 2>&1 < /dev/null
rc=$?
[ "$rc" != 0 ] || { echo "exit status 0"; exit 1; }
[ "$(grep -c . stdout)" = 1 ] && grep -qx ' error in quenvl: more than 100 processes' stdout || {
  echo "unexpected output:"; cat stdout; exit 1; }
