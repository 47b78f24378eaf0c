#!/usr/bin/env bash
# veyra-scan --write against veyra-devsim across a namespace pair: link-layer
# scan, UDP discovery, an IP setting of each kind, a firmware job and status
# polls go into the capture, which tshark reads back with the dissector
# (check_capture.py compares every device's fields with the fleet file and
# with what the engine itself listed). Then: the ring's bound, and a path that
# cannot be written. The full scan runs twice: as root (the program opens
# its link itself) and as an unprivileged member of a group that may run the
# helper veyra-sockets in its installed form (the link relayed by the helper,
# which then holds no capability, the scan holding no packet socket).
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
if ! command -v setcap >/dev/null || ! command -v setpriv >/dev/null; then
  echo "skipped: setcap and setpriv are needed (scripts/setup installs them)"
  exit 77
fi
. "$top/tests/netns/netns.sh"
netns_up 10.9.0.1/24 10.9.0.2/24
work=$(mktemp -d)
chmod 755 "$work"
sim=
member_scan=
cleanup() {
  local p
  for p in $member_scan $sim; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  netns_down
  rm -rf "$work"
}
trap cleanup EXIT
export KELMORA_HOME=$work
fleet=$top/tests/capture/fleet.ini
fail() { echo "FAIL: $*"; exit 1; }

"$devsim" --fleet "$fleet" --check >"$work/fleet.jsonl"
# A fresh fleet for each full scan: the first one readdresses two devices.
start_sim() {
  if [ -n "$sim" ]; then kill "$sim"; wait "$sim" 2>/dev/null || true; fi
  rm -f "$work/events"
  ip netns exec "$NETNS_B" "$devsim" --interface "$NETNS_IF_B" --fleet "$fleet" \
    --events-json "$work/events" --duration 40 </dev/null &
  sim=$!
  for _ in $(seq 100); do grep -q '"started"' "$work/events" 2>/dev/null && break; sleep 0.05; done
}
start_sim

scan_args=(--interface "$NETNS_IF_A" --interval 1 --duration 4 --json
  --udp --status-poll
  --ip-set 02-4B-4D-00-10-02=10.9.0.42/255.255.255.0/10.9.0.254
  --ip-set 02-4B-4D-00-20-01=10.9.0.51/255.255.255.0/10.9.0.250
  --fw-job 02-4B-4D-00-10-01=/srv/fw/ks2810-2.5.0.img@1,ks2810-boot.bin@2)
check() {
  python3 "$top/tests/capture/check_capture.py" "$1/scan.pcapng" \
    "$top/tools/wireshark/kelmora.lua" "$fleet" "$work/fleet.jsonl" "$1/scan.jsonl"
}
ip netns exec "$NETNS_A" "$scan" "${scan_args[@]}" --write "$work/scan.pcapng" \
  </dev/null >"$work/scan.jsonl"
check "$work"

# The same scan as a member of the helper's group: veyra-scan and the helper
# copied in their installed layout (bin/, libexec/kelmora/ root:group 0750
# with the package's capabilities), run as nobody.
uid=65534 gid=4242
inst=$work/inst
mkdir -p "$inst/bin" "$inst/libexec/kelmora" "$work/member"
cp "$scan" "$inst/bin/veyra-scan"
cp "$(dirname "$scan")/../veyra-sockets/veyra-sockets" "$inst/libexec/kelmora/veyra-sockets"
chown "0:$gid" "$inst/libexec/kelmora/veyra-sockets"
chmod 0750 "$inst/libexec/kelmora/veyra-sockets"
setcap cap_net_raw,cap_net_admin,cap_net_bind_service=ep "$inst/libexec/kelmora/veyra-sockets"
chown "$uid:$gid" "$work/member"
start_sim
ip netns exec "$NETNS_A" setpriv --reuid=$uid --regid=$gid --groups=$gid \
  env -i PATH=/usr/bin:/bin KELMORA_HOME="$work/member" \
  "$inst/bin/veyra-scan" "${scan_args[@]}" --write "$work/member/scan.pcapng" \
  </dev/null >"$work/member/scan.jsonl" 2>"$work/member/scan.err" &
member_scan=$!
# While it scans: the helper is its child and holds no capability; the scan
# holds no packet socket (none of its sockets is in the namespace's list).
helper=
for _ in $(seq 100); do
  helper=$(pgrep -P "$member_scan" -x veyra-sockets || true)
  [ -n "$helper" ] && break
  sleep 0.05
done
[ -n "$helper" ] || fail "no relay helper runs beside the member's scan"
grep -q '^CapEff:[[:space:]]*0*$' "/proc/$helper/status" &&
  grep -q '^CapPrm:[[:space:]]*0*$' "/proc/$helper/status" ||
  fail "the relay holds capabilities: $(grep ^Cap "/proc/$helper/status")"
packet_inodes=$(ip netns exec "$NETNS_A" awk 'NR > 1 {print $9}' /proc/net/packet)
for fd in /proc/"$member_scan"/fd/*; do
  inode=$(readlink "$fd" | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
  [ -z "$inode" ] || ! grep -qx "$inode" <<<"$packet_inodes" ||
    fail "the member's scan holds a packet socket"
done
wait "$member_scan" || fail "the member's scan failed: $(cat "$work/member/scan.err")"
member_scan=
check "$work/member"
kill -0 "$helper" 2>/dev/null && fail "the relay helper outlived the scan"

# The member's scan rides out a drop of its link: down 3 s, back with another
# MAC (an adapter replaced), and the scan reopens the link through the helper
# again, sending from the new MAC, the only one the relay sends from. With a
# warning time of two intervals, a device not heard again within two
# intervals of the link's return would be marked late.
mkdir -p "$work/member-drop"
printf '[SCANOPTION]\npacketinterval=1\nwarningtime=2\ndeletetime=10\n' >"$work/member-drop/scanconfig.ini"
chown -R "$uid:$gid" "$work/member-drop"
start_sim
ip netns exec "$NETNS_A" setpriv --reuid=$uid --regid=$gid --groups=$gid \
  env -i PATH=/usr/bin:/bin KELMORA_HOME="$work/member-drop" \
  "$inst/bin/veyra-scan" --interface "$NETNS_IF_A" --interval 1 --duration 10 --json --status-poll \
  </dev/null >"$work/member-drop/scan.jsonl" 2>"$work/member-drop/scan.err" &
member_scan=$!
for _ in $(seq 100); do
  [ "$(grep -c '"event":"found"' "$work/member-drop/scan.jsonl" 2>/dev/null)" -ge 2 ] && break
  sleep 0.05
done
ip -n "$NETNS_A" link set "$NETNS_IF_A" down
ip -n "$NETNS_A" link set "$NETNS_IF_A" address 02:5e:00:00:00:a1
sleep 3
ip -n "$NETNS_A" link set "$NETNS_IF_A" up
wait "$member_scan" || fail "the member's scan through a link drop failed: $(cat "$work/member-drop/scan.err")"
member_scan=
python3 - "$work/member-drop/scan.jsonl" <<'PY' || fail "the member's scan did not ride out the drop"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
link = [e["state"] for e in events if e.get("event") == "link"]
assert link == ["down", "back"], f"link events {link}"
assert all(e.get("event") not in ("late", "removed") for e in events), \
    [e for e in events if e.get("event") in ("late", "removed")]
back = next(i for i, e in enumerate(events) if e.get("event") == "link" and e["state"] == "back")
heard = {e["mac"] for e in events[back:] if e.get("event") == "status"}
assert len(heard) >= 2, f"status answers after the link's return from {sorted(heard)}"
assert events[-1].get("event") == "summary"
PY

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
