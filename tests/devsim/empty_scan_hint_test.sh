#!/usr/bin/env bash
# A scan that hears nothing names why, across a namespace pair: with the far
# end of the link down (no carrier) and a firewall rule in the scanning
# namespace that drops the discovery answers, veyra-scan's hint names both,
# once; with devices answering, no hint.
# Usage: empty_scan_hint_test.sh VEYRA_DEVSIM VEYRA_SCAN SOURCE_DIR. Exits 77
# without root or without nft.
set -euo pipefail
devsim=$1 scan=$2 top=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: network namespaces need root"
  exit 77
fi
if ! command -v nft >/dev/null; then
  echo "skipped: nft is not installed (scripts/setup installs it)"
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
fail() { echo "FAIL: $*"; exit 1; }

ip netns exec "$NETNS_A" nft -f - <<'RULES'
table inet kelmora_test {
	chain input {
		type filter hook input priority filter; policy accept;
		udp dport 62631 drop
	}
}
RULES
ip -n "$NETNS_B" link set "$NETNS_IF_B" down
ip netns exec "$NETNS_A" "$scan" --interface "$NETNS_IF_A" --interval 1 --duration 4 --json \
  </dev/null >"$work/empty.jsonl"
hint=$(grep '"event":"hint"' "$work/empty.jsonl") || fail "no hint: $(cat "$work/empty.jsonl")"
for cause in "No device heard after 2 s" "$NETNS_IF_A has no carrier" \
  "a firewall rule drops what the scan needs: udp dport 62631 drop"; do
  grep -qF "$cause" <<<"$hint" || fail "the hint does not say \"$cause\": $hint"
done
[ "$(grep -c '"event":"hint"' "$work/empty.jsonl")" -eq 1 ] || fail "the hint came more than once"

# Devices answering: no hint.
ip -n "$NETNS_B" link set "$NETNS_IF_B" up
ip netns exec "$NETNS_B" "$devsim" --interface "$NETNS_IF_B" --count 2 --duration 20 \
  </dev/null >/dev/null 2>&1 &
sim=$!
sleep 0.5
ip netns exec "$NETNS_A" "$scan" --interface "$NETNS_IF_A" --interval 1 --duration 4 --json \
  </dev/null >"$work/heard.jsonl"
grep -q '"event":"found"' "$work/heard.jsonl" || fail "the devices were not heard"
if grep -q '"event":"hint"' "$work/heard.jsonl"; then
  fail "a hint although devices answered: $(grep hint "$work/heard.jsonl")"
fi
echo PASS
