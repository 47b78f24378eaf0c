#!/usr/bin/env bash
# no_leftovers_test.sh SCRIPT: scripts/no-leftovers passes a clean run's
# status through, and fails a run that leaves a process behind, naming it
# and ending it by its PID.
set -uo pipefail
script=$1
work=$(mktemp -d /tmp/kelmora-leftovers-test.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$script" true || fail "a clean run failed"
"$script" sh -c 'exit 3'
[ $? -eq 3 ] || fail "the run's own status was not passed through"

# A shell of the run leaves a child behind in the run's session.
"$script" bash -c 'sleep 300 </dev/null >/dev/null 2>&1 & echo $! >"$0"' "$work/left" \
  >"$work/out" 2>&1
status=$?
left=$(cat "$work/left")
pids+=("$left")
[ $status -ne 0 ] || fail "a run that left sleep $left running passed"
grep -q "^ *$left .*sleep 300" "$work/out" || { cat "$work/out"; fail "sleep $left was not named"; }
for _ in $(seq 50); do kill -0 "$left" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$left" 2>/dev/null || fail "sleep $left still runs"

# A project program of a package test's root that left the run's session
# is named and ended too; one from elsewhere is none of this run's business.
root=$(mktemp -d /tmp/kelmora-pkg.XXXXXX)
cp "$(command -v sleep)" "$root/veyra-devsim"
escape='setsid "$0/veyra-devsim" 300 </dev/null >/dev/null 2>&1 & echo $! >"$1"'
"$script" bash -c "$escape" "$root" "$work/escaped" >"$work/out" 2>&1
status=$?
escaped=$(cat "$work/escaped")
pids+=("$escaped")
rm -rf "$root"
[ $status -ne 0 ] || fail "a run that left veyra-devsim $escaped running passed"
grep -q "^ *$escaped .*veyra-devsim 300" "$work/out" || { cat "$work/out"; fail "veyra-devsim $escaped was not named"; }
for _ in $(seq 50); do kill -0 "$escaped" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$escaped" 2>/dev/null || fail "veyra-devsim $escaped still runs"
cp "$(command -v sleep)" "$work/veyra-devsim"
"$script" bash -c 'setsid "$0/veyra-devsim" 300 </dev/null >/dev/null 2>&1 & echo $! >"$0/other"' \
  "$work" >"$work/out" 2>&1 || { cat "$work/out"; fail "another checkout's program failed the run"; }
pids+=("$(cat "$work/other")")
echo "no-leftovers: all checks passed"
