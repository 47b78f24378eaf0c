#!/usr/bin/env bash
# veyra-scan --write against veyra-devsim across a namespace pair: link-layer
# scan, UDP discovery, an IP setting of each kind, a firmware job and status
# polls go into the capture, which tshark reads back with the dissector
# (check_capture.py compares every device's fields with the fleet file and
# with what the engine itself listed). Then: the ring's bound, and a path that
# cannot be written.
# Usage: capture_netns_test.sh VEYRA_DEVSIM VEYRA_SCAN SOURCE_DIR. Exits 77
# without root or without tshark.
set -euo pipefail
devsim=$1 scan=$2 top=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: network namespaces need root"
  exit 77
fi
if ! command -v tshark >/dev/null; then
  echo "skipped: tshark is not installed (scripts/setup installs it)"
  exit 77
fi
. "$top/tests/netns/netns.sh"
netns_up 10.9.0.1/24 10.9.0.2/24
work=$(mktemp -d)
sim=
cleanup() {
  [ -z "$sim" ] || { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  netns_down
  rm -rf "$work"
}
trap cleanup EXIT
export KELMORA_HOME=$work
fleet=$top/tests/capture/fleet.ini
fail() { echo "FAIL: $*"; exit 1; }

"$devsim" --fleet "$fleet" --check >"$work/fleet.jsonl"
ip netns exec "$NETNS_B" "$devsim" --interface "$NETNS_IF_B" --fleet "$fleet" \
  --events-json "$work/events" --duration 40 </dev/null &
sim=$!
for _ in $(seq 100); do grep -q '"started"' "$work/events" 2>/dev/null && break; sleep 0.05; done

ip netns exec "$NETNS_A" "$scan" --interface "$NETNS_IF_A" --interval 1 --duration 4 --json \
  --udp --status-poll --write "$work/scan.pcapng" \
  --ip-set 02-4B-4D-00-10-02=10.9.0.42/255.255.255.0/10.9.0.254 \
  --ip-set 02-4B-4D-00-20-01=10.9.0.51/255.255.255.0/10.9.0.250 \
  --fw-job 02-4B-4D-00-10-01=/srv/fw/ks2810-2.5.0.img@1,ks2810-boot.bin@2 \
  </dev/null >"$work/scan.jsonl"
python3 "$top/tests/capture/check_capture.py" "$work/scan.pcapng" \
  "$top/tools/wireshark/kelmora.lua" "$fleet" "$work/fleet.jsonl" "$work/scan.jsonl"

# The ring keeps the last frames only, and the file says how many went.
ip netns exec "$NETNS_A" "$scan" --interface "$NETNS_IF_A" --interval 1 --duration 3 --udp --status-poll \
  --ring 16 --write "$work/ring.pcapng" </dev/null >/dev/null
count=$(tshark -r "$work/ring.pcapng" 2>/dev/null | wc -l)
[ "$count" -eq 16 ] || fail "ring of 16 wrote $count frames"
tshark -r "$work/ring.pcapng" -T fields -e frame.comment -c 1 2>/dev/null |
  grep -q "older frame(s) of this session were dropped" || fail "no note of the dropped frames"

# A capture that cannot be written is said before the scan, with the reason.
if ip netns exec "$NETNS_A" "$scan" --interface "$NETNS_IF_A" --duration 1 \
  --write "$work/missing/x.pcapng" </dev/null >/dev/null 2>"$work/err"; then
  fail "an unwritable capture path did not fail"
fi
grep -q "the capture cannot be written: cannot create $work/missing/x.pcapng: No such file or directory" \
  "$work/err" || fail "message: $(cat "$work/err")"
echo PASS
