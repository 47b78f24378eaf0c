#!/usr/bin/env bash
# bus_users_test.sh VEYRA VEYRACTL DEVSIM TFTPD SOURCE_DIR: two unprivileged
# users (and root) on one machine each have a copy-data bus of their own, in
# their own runtime folder. Inside a private network namespace pair, user A
# runs `veyra h` and scans a simulated fleet; user B's sibling windows of the
# same titles hear nothing of it, root's commands do not reach B's window
# named "Kelmora", and B's own `veyra h` starts beside A's instead of being
# refused as a second copy. B cannot put a name into A's folder, so B can
# neither make A's veyra exit as "already running", nor take its titles, nor
# keep A's veyra-tftpd from starting. When both fall back to /tmp and B made
# /tmp/kelmora-<A's uid> first (with sockets of the names A uses), A's
# programs refuse with a message that names the folder and never connect to
# B's sockets. DEVSIM may be empty (the device-report part is then
# skipped). Exit 77 (skip) when not root.
set -euo pipefail
veyra=$1
veyractl=$2
devsim=$3
tftpd=$4
src=$5

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, setpriv)"
for tool in setpriv setcap ip python3 sha256sum; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
done

work=$(mktemp -d /tmp/kelmora-bus-users.XXXXXX)
chmod 755 "$work"
pids=()
tmp_folders=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq 30); do
        local alive=0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ $alive -eq 1 ] || break
        sleep 0.1
    done
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [ "$(type -t netns_down)" = function ] && netns_down
    rm -rf "$work" "${tmp_folders[@]}"
}
trap cleanup EXIT

. "$src/tests/netns/netns.sh"
netns_up
trap cleanup EXIT  # netns_up set its own trap

# The users scan, so their copy gets the capture rights an installed one has.
cp "$veyra" "$work/veyra"
setcap cap_net_raw,cap_net_admin=ep "$work/veyra" || skip "setcap failed (file system without capabilities?)"
veyra=$work/veyra

# Two users with no entry in the user database: only their ids matter.
uid_a=61001
uid_b=61002
# Each has a runtime folder of their own (a login gives /run/user/<uid>).
for u in $uid_a $uid_b; do
    mkdir -p "$work/$u/run" "$work/$u/home" "$work/$u/fw"
    chmod 700 "$work/$u/run"
    chown -R "$u:$u" "$work/$u"
done
# as [--bg] [--runtime DIR|--no-runtime] UID COMMAND...: runs COMMAND as UID
# in side A, with XDG_RUNTIME_DIR the user's own folder (or DIR, or none).
# With --bg it runs in the background and $! is the program's own PID (ip,
# setpriv and env each exec the next), so cleanup can end it; a backgrounded
# function call would leave $! naming a subshell instead.
as() {
    local bg=0 runtime=
    if [ "$1" = --bg ]; then
        bg=1
        shift
    fi
    if [ "$1" = --runtime ]; then
        runtime=XDG_RUNTIME_DIR=$2
        shift 2
    elif [ "$1" = --no-runtime ]; then
        runtime=XDG_RUNTIME_DIR=
        shift
    fi
    local uid=$1
    shift
    [ -n "$runtime" ] || runtime=XDG_RUNTIME_DIR=$work/$uid/run
    local cmd=(ip netns exec "$NETNS_A" setpriv --reuid="$uid" --regid="$uid" --clear-groups
        env -i PATH=/usr/bin:/bin HOME="$work/$uid/home" QT_QPA_PLATFORM=offscreen
        KELMORA_HOME="$work/$uid/home" "$runtime" LD_LIBRARY_PATH="${LD_LIBRARY_PATH:-}" "$@")
    if [ $bg -eq 1 ]; then "${cmd[@]}" & else "${cmd[@]}"; fi
}
wait_for_window() {
    local uid=$1
    for _ in $(seq 75); do
        as "$uid" "$veyractl" exists >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}
wait_for_text() {
    local file=$1 text=$2
    for _ in $(seq 75); do
        grep -q "$text" "$file" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}
lines() { if [ -f "$1" ]; then grep -c . "$1" || true; else echo 0; fi; }

echo "== user A runs veyra h"
as --bg $uid_a "$veyra" h </dev/null >"$work/veyra-a.log" 2>&1
pids+=($!)
wait_for_window $uid_a || { cat "$work/veyra-a.log"; fail "A's veyra h did not start"; }

echo "== B's window \"Kelmora\" gets neither A's nor root's commands"
as --bg $uid_b "$veyractl" listen --as Kelmora --seconds 4 --output "$work/$uid_b/kelmora.jsonl" \
    </dev/null 2>"$work/listen-kelmora.log"
listener=$!
pids+=($listener)
for _ in $(seq 50); do
    as $uid_b "$veyractl" exists >/dev/null 2>&1 && break
    sleep 0.1
done
as $uid_b "$veyractl" exists >/dev/null || { cat "$work/listen-kelmora.log"; fail "B could not listen as Kelmora"; }
as $uid_a "$veyractl" scan-stop >/dev/null || fail "A's command did not reach A's own window"
set +e
"$veyractl" scan-stop >"$work/root-send.json"
rc=$?
set -e
[ $rc -eq 2 ] || { cat "$work/root-send.json"; fail "root's command was answered (exit $rc): root has no window Kelmora"; }
wait "$listener" || true
[ "$(lines "$work/$uid_b/kelmora.jsonl")" -eq 0 ] ||
    { cat "$work/$uid_b/kelmora.jsonl"; fail "B's window Kelmora received another user's command"; }

if [ -n "$devsim" ] && [ -x "$devsim" ]; then
    echo "== A's device reports go to A's Palisand only"
    ip netns exec "$NETNS_B" "$devsim" --interface "$NETNS_IF_B" --count 2 </dev/null \
        >"$work/devsim.log" 2>&1 &
    pids+=($!)
    for u in $uid_a $uid_b; do
        as --bg $u "$veyractl" listen --as Palisand --seconds 8 --output "$work/$u/palisand.jsonl" \
            </dev/null 2>/dev/null
        pids+=($!)
        eval "palisand_$u=$!"
    done
    sleep 0.5
    as $uid_a "$veyractl" scan-adapter "$NETNS_IF_A" >/dev/null || fail "A's scan-adapter was not delivered"
    eval "wait \$palisand_$uid_a" || true
    eval "wait \$palisand_$uid_b" || true
    n=$(grep -c '"code":106' "$work/$uid_a/palisand.jsonl" 2>/dev/null || true)
    [ "${n:-0}" -ge 2 ] || { cat "$work/veyra-a.log"; fail "A's Palisand got ${n:-0} device reports, expected 2 or more"; }
    [ "$(lines "$work/$uid_b/palisand.jsonl")" -eq 0 ] ||
        { head "$work/$uid_b/palisand.jsonl"; fail "B's Palisand received A's reports"; }
fi

echo "== B's veyra h starts beside A's"
as --bg $uid_b "$veyra" h </dev/null >"$work/veyra-b.log" 2>&1
veyra_b=$!
pids+=($veyra_b)
wait_for_window $uid_b || { cat "$work/veyra-b.log"; fail "B's veyra h did not start"; }
kill -0 $veyra_b 2>/dev/null || { cat "$work/veyra-b.log"; fail "B's veyra h ended"; }
! grep -q "이미 프로그램이 실행중입니다" "$work/veyra-b.log" ||
    fail "B's veyra h was refused as a second copy of A's"

echo "== a second veyra h of A is still refused"
set +e
as $uid_a "$veyra" h </dev/null >"$work/veyra-a2.log" 2>&1
rc=$?
set -e
[ $rc -eq 18 ] || { cat "$work/veyra-a2.log"; fail "A's second copy ended with $rc, expected 18"; }
echo "== B cannot put a name into A's folder"
set +e
as --runtime "$work/$uid_a/run" $uid_b "$veyractl" listen --as Kelmora --seconds 1 \
    --output "$work/$uid_b/squat.jsonl" </dev/null >/dev/null 2>"$work/squat-listen.log"
rc_listen=$?
as --runtime "$work/$uid_a/run" $uid_b "$veyra" h </dev/null >"$work/squat-veyra.log" 2>&1
rc_veyra=$?
set -e
[ $rc_listen -ne 0 ] || fail "B listened as Kelmora in A's runtime folder"
grep -q "$work/$uid_a/run/kelmora" "$work/squat-listen.log" ||
    { cat "$work/squat-listen.log"; fail "B's refused listen does not name the folder"; }
[ $rc_veyra -eq 19 ] || { cat "$work/squat-veyra.log"; fail "B's veyra in A's folder ended with $rc_veyra, expected 19"; }
[ -z "$(find "$work/$uid_a/run" -uid $uid_b)" ] || fail "B created something in A's runtime folder"
as $uid_a "$veyractl" exists >/dev/null || fail "A's window is gone"

echo "== B's TFTP server does not keep A's from starting"
as --bg $uid_b "$tftpd" -p 16969 -d "$work/$uid_b/fw" </dev/null >"$work/tftpd-b.log" 2>&1
pids+=($!)
wait_for_text "$work/tftpd-b.log" listening || { cat "$work/tftpd-b.log"; fail "B's veyra-tftpd did not start"; }
as --bg $uid_a "$tftpd" -p 16970 -d "$work/$uid_a/fw" </dev/null >"$work/tftpd-a.log" 2>&1
tftpd_a=$!
pids+=($tftpd_a)
wait_for_text "$work/tftpd-a.log" listening || { cat "$work/tftpd-a.log"; fail "A's veyra-tftpd did not start beside B's"; }
kill -0 $tftpd_a 2>/dev/null || { cat "$work/tftpd-a.log"; fail "A's veyra-tftpd ended"; }
# A second server of A's own is still refused.
set +e
as $uid_a timeout 10 "$tftpd" -p 16971 -d "$work/$uid_a/fw" </dev/null >"$work/tftpd-a2.log" 2>&1
set -e
grep -q "Server May already be Running" "$work/tftpd-a2.log" ||
    { cat "$work/tftpd-a2.log"; fail "A's second veyra-tftpd was not refused"; }

echo "== both fall back to /tmp: B made A's folder first"
# Fresh ids of this run, so no other run's /tmp/kelmora-<uid> is touched.
for _ in $(seq 20); do
    victim=$((62000 + RANDOM % 2000))
    attacker=$((victim + 2000))
    [ ! -e "/tmp/kelmora-$victim" ] && [ ! -e "/tmp/kelmora-$attacker" ] && break
done
tmp_folders=("/tmp/kelmora-$victim" "/tmp/kelmora-$attacker")
for u in $victim $attacker; do
    mkdir -p "$work/$u/home" "$work/$u/fw"
    chown -R "$u:$u" "$work/$u"
done
folder=/tmp/kelmora-$victim
kelmora_hash=$(printf '%s' Kelmora | sha256sum | cut -c1-32)
# B's sockets under the names A would use; each writes what it receives to a log.
as --bg --no-runtime $attacker python3 -c '
import os, socket, sys, select
folder, log = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
os.chmod(folder, 0o777)
socks = []
for name in sys.argv[3:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(os.path.join(folder, name))
    os.chmod(os.path.join(folder, name), 0o777)
    s.listen(8)
    socks.append(s)
open(log, "w").close()
while True:
    for s in select.select(socks, [], [])[0]:
        c, _ = s.accept()
        with open(log, "a") as f:
            f.write("connection\n")
        c.close()
' "$folder" "$work/$attacker/home/heard.log" "w-$kelmora_hash" instance-veyra \
    DovrinTFTServerLogEvent </dev/null >"$work/attacker.log" 2>&1
pids+=($!)
for _ in $(seq 50); do
    [ -S "$folder/instance-veyra" ] && [ -f "$work/$attacker/home/heard.log" ] && break
    sleep 0.1
done
[ -S "$folder/instance-veyra" ] || { cat "$work/attacker.log"; fail "the attacker's sockets are not there"; }
set +e
as --no-runtime $victim "$veyra" h </dev/null >"$work/victim-veyra.log" 2>&1
rc_veyra=$?
as --no-runtime $victim "$veyractl" scan-stop </dev/null >"$work/victim-ctl.json" 2>&1
rc_ctl=$?
as --no-runtime $victim timeout 10 "$tftpd" -p 16972 -d "$work/$victim/fw" </dev/null \
    >"$work/victim-tftpd.log" 2>&1
rc_tftpd=$?
set -e
[ $rc_veyra -eq 19 ] || { cat "$work/victim-veyra.log"; fail "the victim's veyra ended with $rc_veyra, expected 19"; }
! grep -q "이미 프로그램이 실행중입니다" "$work/victim-veyra.log" ||
    fail "the victim's veyra took the attacker's socket for a running copy"
for f in victim-veyra.log victim-ctl.json victim-tftpd.log; do
    grep -q "$folder" "$work/$f" || { cat "$work/$f"; fail "$f does not name $folder"; }
done
[ $rc_ctl -ne 0 ] || fail "the victim's veyractl reported success"
[ $rc_tftpd -eq 1 ] || { cat "$work/victim-tftpd.log"; fail "the victim's veyra-tftpd ended with $rc_tftpd, expected 1"; }
[ ! -s "$work/$attacker/home/heard.log" ] || fail "the victim connected to the attacker's sockets"
echo "bus users: all checks passed"
