#!/usr/bin/env bash
# veyra-scan against veyra-devsim across a namespace pair, the way scripts/demo
# runs them: the JSON lines name every simulated device with its address and
# ring text, and a device that falls silent is reported late and removed.
# Usage: scan_cli_test.sh VEYRA_DEVSIM VEYRA_SCAN SOURCE_DIR. Exits 77 without root.
set -euo pipefail
devsim=$1 scan=$2 top=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: network namespaces need root"
  exit 77
fi
. "$top/tests/netns/netns.sh"
netns_up
work=$(mktemp -d)
sim=
cleanup() {
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  netns_down
  rm -rf "$work"
}
trap cleanup EXIT
export KELMORA_HOME=$work
printf '[SCANOPTION]\nwarningtime=1\ndeletetime=2\n' >"$work/scanconfig.ini"

ip netns exec "$NETNS_B" "$devsim" --interface "$NETNS_IF_B" --count 4 --ring-role M \
  --ring-port-a B,on,3 --ring-port-b NB,off,4 --ip-base 10.7.0.1 \
  --events-json "$work/events" --control "$work/ctl" --duration 40 </dev/null &
sim=$!
for _ in $(seq 100); do grep -q '"started"' "$work/events" 2>/dev/null && break; sleep 0.05; done

# The last device goes silent after the first answers.
(sleep 1.5; "$devsim" --control "$work/ctl" --control-send 'silence 02:4B:4D:00:00:04' >/dev/null) &
silencer=$!
ip netns exec "$NETNS_A" "$scan" --interface "$NETNS_IF_A" --interval 1 --duration 7 --json \
  </dev/null >"$work/out"
wait "$silencer"
cat "$work/out"

fail() { echo "FAIL: $*"; exit 1; }
grep -q '"event":"summary"' "$work/out" || fail "no summary line"
grep -q '"devices":3' "$work/out" || fail "summary does not count 3 devices"
for i in 1 2 3 4; do
  grep -q "\"event\":\"found\".*\"ip\":\"10.7.0.$i\"" "$work/out" || fail "device $i not found"
done
grep -q '"mac":"02-4B-4D-00-00-01".*"ring":"M(3,4)(On,Off)"\|"ring":"M(3,4)(On,Off)".*"mac":"02-4B-4D-00-00-01"' \
  "$work/out" || fail "ring text"
grep -q '"event":"late".*"mac":"02-4B-4D-00-00-04"' "$work/out" || fail "silent device not late"
grep -q '"event":"removed".*"mac":"02-4B-4D-00-00-04"' "$work/out" || fail "silent device not removed"
echo PASS
