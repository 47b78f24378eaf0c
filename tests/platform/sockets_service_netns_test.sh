#!/usr/bin/env bash
# veyra-sockets reached through a listening socket instead of being started
# by the program, as the socket unit veyra-sockets.socket does it:
# systemd-socket-activate stands in for systemd (one helper per connection,
# the connection as its standard input), inside a namespace pair with a
# simulated fleet. The helper file is root:group 0750 WITHOUT file
# capabilities, and the scans run under no_new_privs, so nothing can come from
# the exec path: a member's scan finds the fleet through the socket and the
# relay holds no capability while it runs; a member's veyra-tftpd gets port 69
# the same way; a non-member reaching the socket is refused by the helper
# itself (SO_PEERCRED) and told how to join the group.
# Usage: sockets_service_netns_test.sh VEYRA_DEVSIM VEYRA_SCAN VEYRA_SOCKETS
#        VEYRA_TFTPD SOURCE_DIR. Exits 77 without root or the tools.
set -euo pipefail
devsim=$1 scan=$2 sockets=$3 tftpd=$4 top=$5
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: network namespaces need root"
  exit 77
fi
for tool in systemd-socket-activate setpriv; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/setup installs it)"; exit 77; }
done
. "$top/tests/netns/netns.sh"
netns_up 10.9.0.1/24 10.9.0.2/24
work=$(mktemp -d)
chmod 755 "$work"
sim= activator= member= tftp=
cleanup() {
  local p
  for p in $member $tftp $activator $sim; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  netns_down
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

uid=65534 gid=4242
# The programs in their installed layout, the helper root:group 0750 with no
# capability: a fallback to starting it could open nothing.
inst=$work/inst
mkdir -p "$inst/bin" "$inst/libexec/kelmora" "$work/run" "$work/member" "$work/outsider"
cp "$scan" "$inst/bin/veyra-scan"
cp "$tftpd" "$inst/bin/veyra-tftpd"
cp "$sockets" "$inst/libexec/kelmora/veyra-sockets"
chown "0:$gid" "$inst/libexec/kelmora/veyra-sockets"
chmod 0750 "$inst/libexec/kelmora/veyra-sockets"
mkdir -m 0700 "$work/member/fw" "$work/member/run" "$work/outsider/run"
chown "$uid:$gid" "$work/member" "$work/member/fw" "$work/member/run"
chown "$uid:$uid" "$work/outsider/run"
chown "$uid:$uid" "$work/outsider"
service=$work/run/sockets

# Root's helper instances, one per connection. The socket is left open to
# everyone here so that the helper's own check is what keeps an outsider out
# (the unit also limits it to the group by its mode).
ip netns exec "$NETNS_A" systemd-socket-activate --accept --inetd --seqpacket -l "$service" \
  "$inst/libexec/kelmora/veyra-sockets" </dev/null 2>"$work/helper.err" &
activator=$!
for _ in $(seq 100); do [ -S "$service" ] && break; sleep 0.05; done
[ -S "$service" ] || fail "systemd-socket-activate did not listen: $(cat "$work/helper.err")"
chmod 0666 "$service"

rm -f "$work/events"
ip netns exec "$NETNS_B" "$devsim" --interface "$NETNS_IF_B" --fleet "$top/tests/capture/fleet.ini" \
  --events-json "$work/events" --duration 40 </dev/null &
sim=$!
for _ in $(seq 100); do grep -q '"started"' "$work/events" 2>/dev/null && break; sleep 0.05; done

# as_user HOME UID GID GROUPS: the command after it, unprivileged, under
# no_new_privs, with nothing of this shell's environment (and a runtime
# folder of its own: nobody's default one may be another test's).
# as_user_argv puts that command line in `argv`: ip, setpriv and env each
# exec the next, so a process started in the background from it has the
# program's own PID, which the cleanup can end.
as_user_argv() {
  local home=$1 u=$2 g=$3 groups=--clear-groups
  [ -z "$4" ] || groups=--groups=$4
  shift 4
  argv=(ip netns exec "$NETNS_A" setpriv --reuid="$u" --regid="$g" "$groups" --no-new-privs
    env -i PATH=/usr/bin:/bin KELMORA_HOME="$home" XDG_RUNTIME_DIR="$home/run"
    KELMORA_SOCKETS_SERVICE="$service" "$@")
}
as_user() {
  as_user_argv "$@"
  "${argv[@]}"
}

as_user_argv "$work/member" $uid $gid $gid "$inst/bin/veyra-scan" --interface "$NETNS_IF_A" \
  --interval 1 --duration 3 --json
"${argv[@]}" </dev/null >"$work/member/scan.jsonl" 2>"$work/member/scan.err" &
member=$!
# While it scans: the relay is root's instance, not the scan's child, and
# holds no capability; the scan itself runs under no_new_privs.
relay=
for _ in $(seq 100); do
  relay=$(pgrep -P "$activator" -x veyra-sockets || true)
  [ -n "$relay" ] && break
  sleep 0.05
done
[ -n "$relay" ] || fail "no relay runs for the member's scan: $(cat "$work/member/scan.err" "$work/helper.err")"
grep -q '^CapEff:[[:space:]]*0*$' "/proc/$relay/status" &&
  grep -q '^CapPrm:[[:space:]]*0*$' "/proc/$relay/status" ||
  fail "the relay holds capabilities: $(grep ^Cap "/proc/$relay/status")"
scanner=$(pgrep -P "$member" -x veyra-scan || echo "$member")
grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$scanner/status" || fail "the member's scan may gain privileges"
wait "$member" || fail "the member's scan failed: $(cat "$work/member/scan.err")"
member=
found=$(grep -c '"event":"found"' "$work/member/scan.jsonl" || true)
summary=$(grep '"event":"summary"' "$work/member/scan.jsonl" || true)
[ -n "$summary" ] && ! grep -q '"devices":0' <<<"$summary" ||
  fail "the member's scan through the socket found nothing ($found found): $(cat "$work/member/scan.err")"
for _ in $(seq 40); do kill -0 "$relay" 2>/dev/null || break; sleep 0.05; done
kill -0 "$relay" 2>/dev/null && fail "the relay outlived the scan"

# Port 69 for a member's TFTP server, through the socket as well.
as_user_argv "$work/member" $uid $gid $gid "$inst/bin/veyra-tftpd" -d "$work/member/fw"
"${argv[@]}" </dev/null >"$work/member/tftpd.out" 2>&1 &
tftp=$!
for _ in $(seq 100); do grep -q "listening" "$work/member/tftpd.out" && break; sleep 0.05; done
ip netns exec "$NETNS_A" ss -uln | grep -q '10.9.0.1:69 ' ||
  fail "the member's veyra-tftpd has no port 69: $(tr "\n" " " <"$work/member/tftpd.out") $(ip netns exec "$NETNS_A" ss -uln | tr "\n" " ")"
kill "$tftp"
wait "$tftp" 2>/dev/null || true
tftp=

# A non-member reaches the socket and is refused by the helper, with the
# sentence that tells how to join; the helper notes whom it refused.
if as_user "$work/outsider" $uid $uid "" "$inst/bin/veyra-scan" --interface "$NETNS_IF_A" \
  --duration 1 --json </dev/null >"$work/outsider/scan.jsonl" 2>"$work/outsider/scan.err"; then
  fail "a non-member's scan succeeded"
fi
grep -qF 'Scanning and the TFTP port 69 need membership in the group kelmora: run "sudo usermod -aG kelmora nobody" and log in again.' \
  "$work/outsider/scan.err" || fail "the non-member was told: $(cat "$work/outsider/scan.err")"
grep -q "veyra-sockets: refused pid [0-9]* uid $uid: the caller is neither root nor a member of the helper's group" \
  "$work/helper.err" || fail "the helper did not note the refusal: $(cat "$work/helper.err")"
echo PASS
