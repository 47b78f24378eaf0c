#!/usr/bin/env bash
# bus_users_test.sh VEYRA VEYRACTL DEVSIM SOURCE_DIR: two unprivileged users
# (and root) on one machine each have a copy-data bus of their own. Inside a
# private network namespace pair (the abstract namespace is per network
# namespace), user A runs `veyra h` and scans a simulated fleet; user B's
# sibling windows of the same titles hear nothing of it, root's commands do
# not reach B's window named "Kelmora", and B's own `veyra h` starts beside
# A's instead of being refused as a second copy. DEVSIM may be empty (the
# device-report part is then skipped). Exit 77 (skip) when not root.
set -euo pipefail
veyra=$1
veyractl=$2
devsim=$3
src=$4

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, setpriv)"
for tool in setpriv setcap ip; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
done

work=$(mktemp -d /tmp/kelmora-bus-users.XXXXXX)
chmod 755 "$work"
pids=()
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
    rm -rf "$work"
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
for u in $uid_a $uid_b; do
    mkdir -p "$work/$u"
    chown "$u:$u" "$work/$u"
done
# as [--bg] UID COMMAND...: runs COMMAND as UID in side A. With --bg it runs
# in the background and $! is the program's own PID (ip, setpriv and env each
# exec the next), so cleanup can end it; a backgrounded function call would
# leave $! naming a subshell instead.
as() {
    local bg=0
    if [ "$1" = --bg ]; then
        bg=1
        shift
    fi
    local uid=$1
    shift
    local cmd=(ip netns exec "$NETNS_A" setpriv --reuid="$uid" --regid="$uid" --clear-groups
        env -i PATH=/usr/bin:/bin HOME="$work/$uid" QT_QPA_PLATFORM=offscreen
        LD_LIBRARY_PATH="${LD_LIBRARY_PATH:-}" "$@")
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
echo "bus users: all checks passed"
