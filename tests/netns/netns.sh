# Shell twin of the namespace harness, for scripts and benchmarks. Source it:
#
#   . tests/netns/netns.sh
#   netns_up 10.9.0.1/24 10.9.0.2/24   # addresses optional
#   ip netns exec "$NETNS_B" veyra-devsim --interface "$NETNS_IF_B" &
#   ip netns exec "$NETNS_A" some-scan --interface "$NETNS_IF_A"
#   netns_down                          # also runs on EXIT, INT and TERM
#                                       # unless the caller set an EXIT trap
#
# netns_up sets NETNS_A, NETNS_B (namespaces) and NETNS_IF_A, NETNS_IF_B (the
# veth ends inside them), and exports a private XDG_RUNTIME_DIR (its own
# copy-data bus) until netns_down. Names carry the shell's pid, like the C++ harness,
# and names of processes that no longer run are swept first. Needs root.

netns_sweep() {
    local name pid
    for name in $(ip netns list 2>/dev/null | awk '{print $1}'); do
        case "$name" in
        kelmora-*)
            pid=${name#kelmora-}
            pid=${pid%%-*}
            if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
                ip netns del "$name" 2>/dev/null || true
            fi
            ;;
        esac
    done
}

netns_down() {
    [ -n "${NETNS_A:-}" ] && ip netns del "$NETNS_A" 2>/dev/null
    [ -n "${NETNS_B:-}" ] && ip netns del "$NETNS_B" 2>/dev/null
    NETNS_A= NETNS_B= NETNS_IF_A= NETNS_IF_B=
    if [ -n "${NETNS_RUNTIME_DIR:-}" ]; then
        rm -rf "$NETNS_RUNTIME_DIR"
        if [ -n "${NETNS_SAVED_RUNTIME_DIR+set}" ]; then
            export XDG_RUNTIME_DIR=$NETNS_SAVED_RUNTIME_DIR
        else
            unset XDG_RUNTIME_DIR
        fi
        NETNS_RUNTIME_DIR=
    fi
    return 0
}

netns_up() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "netns_up: network namespaces need root" >&2
        return 1
    fi
    netns_sweep
    local n=${NETNS_COUNTER:-0}
    NETNS_COUNTER=$((n + 1))
    NETNS_A="kelmora-$$-s$n-a"
    NETNS_B="kelmora-$$-s$n-b"
    NETNS_IF_A="kv$$s${n}a"
    NETNS_IF_B="kv$$s${n}b"
    # A caller with an EXIT trap of its own ends its programs there and calls
    # netns_down itself; replacing that trap would leave its programs running.
    if [ -z "$(trap -p EXIT)" ]; then
        trap 'netns_down' EXIT
        trap 'netns_down; exit 130' INT
        trap 'netns_down; exit 143' TERM
    fi
    ip netns add "$NETNS_A" && ip netns add "$NETNS_B" &&
        ip link add "$NETNS_IF_A" netns "$NETNS_A" type veth peer name "$NETNS_IF_B" netns "$NETNS_B" || {
        netns_down
        return 1
    }
    local ns ifname addr
    for side in A B; do
        eval ns=\$NETNS_$side ifname=\$NETNS_IF_$side
        if [ $side = A ]; then addr=${1:-}; else addr=${2:-}; fi
        ip netns exec "$ns" sysctl -q -w "net.ipv6.conf.$ifname.disable_ipv6=1" 2>/dev/null || true
        ip -n "$ns" link set lo up && ip -n "$ns" link set "$ifname" up || {
            netns_down
            return 1
        }
        if [ -n "$addr" ]; then
            ip -n "$ns" addr add "$addr" dev "$ifname" || {
                netns_down
                return 1
            }
        fi
    done
    # A copy-data bus of the pair's own (a private XDG_RUNTIME_DIR), so the
    # programs in it may serve the fixed window titles beside other tests.
    if [ -z "${NETNS_RUNTIME_DIR:-}" ]; then
        [ -n "${XDG_RUNTIME_DIR+set}" ] && NETNS_SAVED_RUNTIME_DIR=$XDG_RUNTIME_DIR
        NETNS_RUNTIME_DIR=$(mktemp -d /tmp/kelmora-netns-bus.XXXXXX) || {
            netns_down
            return 1
        }
        export XDG_RUNTIME_DIR=$NETNS_RUNTIME_DIR
    fi
    export NETNS_A NETNS_B NETNS_IF_A NETNS_IF_B
}
