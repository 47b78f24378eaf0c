#!/usr/bin/env bash
# service_unit_test.sh UNIT_IN: the packaged TFTPServer.service runs as an
# unprivileged user of its own, keeps only the right to bind port 69, runs
# sandboxed with its names in a runtime folder of its own, and systemd-analyze rates its exposure 3.0 or lower (checked
# where systemd-analyze is installed; it needs no running systemd).
set -euo pipefail
unit_in=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/kelmora-unit.XXXXXX)
trap 'rm -rf "$work"' EXIT
unit="$work/TFTPServer.service"
sed 's|@bindir@|/usr/bin|' "$unit_in" >"$unit"

# The value of a [Service] option (the last assignment wins, as in systemd).
option() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
expect() {
    local got
    got=$(option "$1")
    [ "$got" = "$2" ] || fail "$1=$got, expected $1=$2"
}

[ -z "$(option User)" ] || [ "$(option User)" != root ] || fail "User=root"
expect DynamicUser yes
expect CapabilityBoundingSet CAP_NET_BIND_SERVICE
expect AmbientCapabilities CAP_NET_BIND_SERVICE
expect NoNewPrivileges yes
expect ProtectSystem strict
expect ProtectHome yes
expect PrivateTmp yes
expect PrivateDevices yes
expect RestrictAddressFamilies "AF_INET AF_UNIX AF_NETLINK"
# Its names live in a runtime folder of its own, not in a shared /tmp one.
expect RuntimeDirectory kelmora-tftpd
expect RuntimeDirectoryMode 0700
grep -q '^Environment=XDG_RUNTIME_DIR=%t/kelmora-tftpd$' "$unit" ||
    fail "XDG_RUNTIME_DIR does not point at the runtime folder"
grep -q '^SystemCallFilter=@system-service$' "$unit" || fail "no SystemCallFilter=@system-service"
# It serves one folder of its own, never its settings folder.
grep -q '^ExecStart=/usr/bin/veyra-tftpd --firmware-dir /var/lib/kelmora/firmware$' "$unit" ||
    fail "ExecStart does not serve /var/lib/kelmora/firmware"

if ! command -v systemd-analyze >/dev/null; then
    echo "options checked; systemd-analyze is missing, exposure not rated"
    exit 0
fi
out=$(cd "$work" && systemd-analyze security --offline=true --no-pager ./TFTPServer.service 2>&1) ||
    fail "systemd-analyze security: $out"
score=$(sed -n 's/.*Overall exposure level for TFTPServer.service: \([0-9.]*\).*/\1/p' <<<"$out")
[ -n "$score" ] || fail "no exposure level in: $out"
echo "systemd-analyze security: exposure $score"
awk -v s="$score" 'BEGIN { exit !(s <= 3.0) }' || fail "exposure $score is above 3.0"
