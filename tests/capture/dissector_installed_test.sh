#!/usr/bin/env bash
# A machine where the package installed the dissector: a copy sits in the
# personal Wireshark plug-in folder of a throw-away HOME (a stale one, whose
# Command label says "(installed)"), and the checkout's copy is loaded with
# -X lua_script as the README says. tshark must load the dissector once (the
# checkout's), with a note that the installed copy stepped aside; without
# -X an installed copy dissects alone; then the dissector tests run in the
# same HOME.
# Usage: dissector_installed_test.sh SOURCE_DIR CAPTURE_TESTS. Exits 77
# without tshark.
set -euo pipefail
top=$1 tests=$2
if ! command -v tshark >/dev/null || ! command -v text2pcap >/dev/null; then
  echo "skipped: tshark is not installed (scripts/setup installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
plugins=$HOME/.local/lib/wireshark/plugins
mkdir -p "$plugins" "$XDG_CONFIG_HOME"
sed 's/"kelmora.cmd", "Command"/"kelmora.cmd", "Command (installed)"/' \
  "$top/tools/wireshark/kelmora.lua" >"$plugins/kelmora.lua"
grep -q '(installed)' "$plugins/kelmora.lua" || fail "the stale copy was not made"
[ "$(tshark -G folders 2>/dev/null | sed -n 's/^Personal Lua Plugins:[[:space:]]*//p')" = "$plugins" ] ||
  fail "tshark does not read its personal plug-ins from $plugins"

# One scan request, broadcast by 02:00:00:00:00:01.
{
  printf '0000 ff ff ff ff ff ff 02 00 00 00 00 01 8a 90 49 54 10 01 00 00 00 9c 00 00 00 00 00 00 00 01'
  for _ in $(seq 156); do printf ' 00'; done
  echo
} >"$work/frame.txt"
text2pcap -q "$work/frame.txt" "$work/site.pcapng"

(cd "$top" && tshark -X lua_script:tools/wireshark/kelmora.lua -r "$work/site.pcapng" -V \
  >"$work/out" 2>"$work/err") || fail "tshark failed: $(cat "$work/err")"
if grep -q 'Proto_new\|Lua Error\|Lua: Error' "$work/out" "$work/err"; then
  fail "the dissector loaded twice: $(cat "$work/err")"
fi
grep -q 'Command: SCAN_REQ (1)' "$work/out" || fail "the frame was not dissected: $(cat "$work/out")"
grep -q 'Command (installed)' "$work/out" && fail "the installed copy dissected, not the checkout's"
grep -q "$plugins/kelmora.lua not loaded: the command line loads tools/wireshark/kelmora.lua" \
  "$work/err" || fail "no note that the installed copy stepped aside: $(cat "$work/err")"

# Without -X an installed copy dissects (the personal one, or the package's
# when that is installed too: the later one steps aside).
tshark -r "$work/site.pcapng" -V >"$work/out" 2>"$work/err" || fail "tshark alone: $(cat "$work/err")"
grep -q 'Proto_new\|Lua Error\|Lua: Error' "$work/out" "$work/err" && fail "two copies: $(cat "$work/err")"
grep -q 'SCAN_REQ (1)' "$work/out" || fail "no installed copy dissected alone: $(cat "$work/err")"

"$tests" --gtest_filter='Dissector.*' || fail "the dissector tests beside an installed copy"
echo PASS
