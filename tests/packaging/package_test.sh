#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR [PROBE_DIR]: builds the Debian packages from the
# build tree and checks them as an installer and a user would. Exit 77 (skip)
# when not root or when a checking tool is missing.
set -euo pipefail
build=$1
src=$2
# The folder of the Qt platform plug-in that notes the rights it runs with.
probe_dir=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8  # pages and help hold Korean text

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "needs root (dpkg --root, setcap, network namespaces)"
for tool in cpack dpkg dpkg-deb lintian man systemd-analyze desktop-file-validate appstreamcli getcap setpriv ip; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup installs it)"
done

work=$(mktemp -d /tmp/kelmora-pkg.XXXXXX)
# The PIDs of the programs started in the background: each is started as a
# plain command (no shell function, no subshell), so that its PID is the
# program's own and ending it ends the program.
pids=()
# SIGTERM to each, then up to 5 s for them to end; the PIDs still running are
# left in `alive`.
end_programs() {
    local p
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for _ in $(seq 50); do
        alive=()
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
        [ ${#alive[@]} -gt 0 ] || break
        sleep 0.1
    done
    [ ${#alive[@]} -eq 0 ]
}
cleanup() {
    local p
    end_programs || for p in "${alive[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
    [ "$(type -t netns_down)" = function ] && netns_down
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 755 "$work"

echo "== packages"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
main="$work/out/kelmora_${version}_${arch}.deb"
lib="$work/out/libmanaged-qorvelcputypecheck1_${version}_${arch}.deb"
dev="$work/out/libmanaged-qorvelcputypecheck-dev_${version}_${arch}.deb"
for deb in "$main" "$lib" "$dev"; do
    [ -f "$deb" ] || { ls -l "$work/out"; fail "no package $(basename "$deb")"; }
    printf '%-60s %8d bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"
done

echo "== contents"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|; s| ->.*||'; }
expect_files() {
    local deb=$1
    shift
    local list
    list=$(contents "$deb")
    for f in "$@"; do
        grep -qx -- "$f" <<<"$list" || fail "$(basename "$deb") lacks $f"
    done
}
expect_files "$main" /usr/bin/veyra /usr/bin/veyractl /usr/bin/veyra-tftpd /usr/bin/veyra-scan \
    "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/plugins/kelmora.lua" \
    /usr/bin/veyra-devsim /usr/bin/veyra-fwinspect \
    /usr/share/man/man1/veyra.1.gz /usr/share/man/man1/veyractl.1.gz \
    /usr/share/man/man1/veyra-tftpd.1.gz /usr/share/man/man1/veyra-scan.1.gz \
    /usr/share/man/man1/veyra-devsim.1.gz /usr/share/man/man1/veyra-fwinspect.1.gz \
    /usr/share/man/man5/scanconfig.ini.5.gz /usr/share/man/man5/veyra.ini.5.gz \
    /usr/lib/systemd/system/TFTPServer.service /usr/lib/systemd/user/veyra-hidden@.service \
    /usr/lib/systemd/system/veyra-sockets.socket /usr/lib/systemd/system/veyra-sockets@.service \
    /usr/share/applications/veyra.desktop /usr/share/icons/hicolor/scalable/apps/veyra.svg \
    /usr/share/kelmora/translations/kelmora_ko.qm /usr/share/kelmora/translations/kelmora_en.qm \
    /usr/share/doc/kelmora/copyright /usr/share/doc/kelmora/changelog.gz
libfile=$(contents "$lib" | grep -E '/libmanaged_qorvelCPUtypeCheck\.so\.1$') ||
    fail "the library package lacks the soname link"
devlist=$(contents "$dev")
for f in "$(dirname "$libfile")/libmanaged_qorvelCPUtypeCheck.so" \
    /usr/include/managed_qorvelCPUtypeCheck.h /usr/share/man/man3/managed_qorvelCPUtypeCheck_test.3.gz; do
    grep -qx -- "$f" <<<"$devlist" || fail "the -dev package lacks $f"
done
grep -q '/pkgconfig/managed_qorvelCPUtypeCheck.pc$' <<<"$devlist" || fail "the -dev package lacks the .pc file"
# Nothing of the library's runtime file in the program package, nothing else in the library's.
if contents "$lib" | grep -E '^/usr/(bin|include|share/man)/'; then fail "the library package holds more than the library"; fi

field() { dpkg-deb -f "$1" "$2"; }
depends=$(field "$main" Depends)
for d in libqt6widgets6 libpcap0.8 libc6 libcap2-bin "libmanaged-qorvelcputypecheck1 (= $version)"; do
    grep -qF -- "$d" <<<"$depends" || fail "kelmora does not depend on $d: $depends"
done
grep -q 'fonts-nanum' <<<"$(field "$main" Recommends)" || fail "kelmora does not recommend a Hangul font"
grep -qw 'pkexec' <<<"$(field "$main" Recommends)" || fail "kelmora does not recommend pkexec"
grep -q 'zlib1g' <<<"$(field "$lib" Depends)" || fail "the library does not depend on zlib"
dpkg-deb --ctrl-tarfile "$lib" | tar -xO ./shlibs | grep -q "^libmanaged_qorvelCPUtypeCheck 1 libmanaged-qorvelcputypecheck1" ||
    fail "the library package has no shlibs entry"

echo "== lintian"
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$main" "$lib" "$dev" ||
    fail "lintian reports errors or warnings"

echo "== install into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The group file the post-install step adds the group kelmora to.
mkdir -p "$root/etc"
echo "root:x:0:" >"$root/etc/group"
# Maintainer scripts run outside the root with DPKG_ROOT set; the root has
# none of the host's packages, so their dependencies are not checked.
dpkg --root="$root" --force-script-chrootless --force-depends \
    --log=/dev/null -i "$lib" "$main" "$dev" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i"; }
# Only the socket helper holds capabilities, and only the group kelmora runs it.
for p in veyra veyra-tftpd veyra-scan veyractl; do
    [ -z "$(getcap "$root/usr/bin/$p")" ] || fail "$p carries file capabilities"
done
helper="$root/usr/libexec/kelmora/veyra-sockets"
kgid=$(grep '^kelmora:' "$root/etc/group" | cut -d: -f3)
[ -n "$kgid" ] || fail "postinst did not create the group kelmora"
caps=$(getcap "$helper" | awk '{print $2}')
[ "$caps" = "cap_net_bind_service,cap_net_admin,cap_net_raw=ep" ] || fail "veyra-sockets has '$caps'"
[ "$(stat -c '%u %g %a' "$helper")" = "0 $kgid 750" ] || fail "veyra-sockets is $(stat -c '%u %g %a' "$helper")"

echo "== the Local Network helper is where the program and the policy look"
policy="$root/usr/share/polkit-1/actions/org.kelmora.veyra.netconfig.policy"
[ -f "$policy" ] || fail "no polkit policy for the Local Network helper"
from_policy=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\(.*\)</annotate>.*|\1|p' "$policy")
# The installed program names its helper at the end of --help; under the
# throw-away root it names the root's copy.
from_program=$("$root/usr/bin/veyra" --help |
    sed -n 's/^Its Local Network dialog changes addresses through \(.*\)\.$/\1/p')
from_program=${from_program#"$root"}
[ "$from_policy" = /usr/libexec/kelmora/veyra-netconfig ] ||
    fail "the policy names the helper '$from_policy', expected /usr/libexec/kelmora/veyra-netconfig"
[ "$from_program" = "$from_policy" ] ||
    fail "veyra runs the helper '$from_program', the policy allows '$from_policy'"
contents "$main" | grep -qx -- "$from_policy" || fail "the package does not install $from_policy"
[ -x "$root$from_policy" ] || fail "no helper at $from_policy after installing"

echo "== manual pages"
for page in "$root"/usr/share/man/man*/*.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    MANWIDTH=80 man -l "$page" | grep -q . || fail "$(basename "$page") renders empty"
done
MANPATH="$root/usr/share/man" man -w veyra | grep -q "man1/veyra.1.gz" || fail "man veyra finds no page"
export LD_LIBRARY_PATH="$root/usr/lib:$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || true)"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    "$root/usr/bin/$name" --help >"$work/$name.help" || fail "$name --help failed"
    MANWIDTH=1000 man -l "$page" >"$work/$name.page" 2>/dev/null
    python3 "$here/help_matches_page.py" "$work/$name.help" "$work/$name.page" ||
        fail "$name --help and its page differ"
done
"$root/usr/bin/veyractl" listen --help >"$work/listen.help"
python3 "$here/help_matches_page.py" "$work/listen.help" "$work/veyractl.page" ||
    fail "veyractl listen --help and the page differ"

echo "== units and menu entry"
units="$work/units"
mkdir -p "$units"
sed "s|/usr/bin/|$root/usr/bin/|" "$root/usr/lib/systemd/system/TFTPServer.service" >"$units/TFTPServer.service"
# A template is verified through an instance.
sed "s|/usr/bin/|$root/usr/bin/|" "$root/usr/lib/systemd/user/veyra-hidden@.service" >"$units/veyra-hidden@h.service"
grep -q "^ExecStart=/usr/bin/veyra-tftpd " "$root/usr/lib/systemd/system/TFTPServer.service" ||
    fail "TFTPServer.service does not run /usr/bin/veyra-tftpd"
grep -q "^ExecStart=/usr/bin/veyra %i$" "$root/usr/lib/systemd/user/veyra-hidden@.service" ||
    fail "the user unit does not run /usr/bin/veyra %i"
for unit in veyra-sockets.socket veyra-sockets@.service; do
    sed "s|/usr/libexec/|$root/usr/libexec/|" "$root/usr/lib/systemd/system/$unit" >"$units/$unit"
done
cp "$units/veyra-sockets@.service" "$units/veyra-sockets@0.service"
grep -q "^ExecStart=/usr/libexec/kelmora/veyra-sockets$" "$root/usr/lib/systemd/system/veyra-sockets@.service" ||
    fail "veyra-sockets@.service does not run /usr/libexec/kelmora/veyra-sockets"
out=$(cd "$units" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no ./TFTPServer.service \
    ./veyra-sockets.socket ./veyra-sockets@0.service ./veyra-hidden@h.service 2>&1) ||
    fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
# The socket unit: the group's socket, one helper per connection on its
# standard input, root bounded to the helper's three capabilities.
for line in ListenSequentialPacket=/run/kelmora-sockets/sockets SocketUser=root SocketGroup=kelmora \
    SocketMode=0660 Accept=yes; do
    grep -qx "$line" "$units/veyra-sockets.socket" || fail "veyra-sockets.socket lacks $line"
done
for line in StandardInput=socket StandardOutput=journal \
    "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_BIND_SERVICE CAP_NET_ADMIN"; do
    grep -qx "$line" "$units/veyra-sockets@.service" || fail "veyra-sockets@.service lacks $line"
done
# Enabled by the post-install step, also in this root without a running systemd.
[ -L "$root/etc/systemd/system/sockets.target.wants/veyra-sockets.socket" ] ||
    fail "veyra-sockets.socket is not enabled"
# The user unit: fully sandboxed (it reaches the helper through the socket).
for line in NoNewPrivileges=yes "RestrictAddressFamilies=AF_UNIX AF_INET AF_NETLINK" \
    SystemCallFilter=@system-service LockPersonality=yes MemoryDenyWriteExecute=yes \
    RestrictNamespaces=yes RestrictRealtime=yes ProtectSystem=strict ProtectHome=read-only \
    PrivateTmp=yes ProtectKernelTunables=yes ProtectControlGroups=yes UMask=0077; do
    grep -qx "$line" "$units/veyra-hidden@h.service" || fail "veyra-hidden@.service lacks $line"
done
mkdir -m 700 "$work/user-runtime"
rating() {
    (cd "$units" && XDG_RUNTIME_DIR="$work/user-runtime" systemd-analyze security --offline=yes "$@" \
        --no-pager "./$unit" 2>&1 | sed -n "s/.*Overall exposure level for $unit: \([0-9.]*\).*/\1/p")
}
unit=veyra-hidden@h.service
score=$(rating --user)
echo "veyra-hidden@.service: systemd-analyze security --user rates its exposure ${score:-(not rated)}"
awk -v s="${score:-99}" 'BEGIN { exit !(s <= 3.0) }' || fail "veyra-hidden@.service rates ${score:-nothing}, above 3.0"
unit=veyra-sockets@0.service
score=$(rating)
echo "veyra-sockets@.service: systemd-analyze security rates its exposure ${score:-(not rated)}"
awk -v s="${score:-99}" 'BEGIN { exit !(s <= 3.0) }' || fail "veyra-sockets@.service rates ${score:-nothing}, above 3.0"
"$src/tests/tftp/service_unit_test.sh" "$root/usr/lib/systemd/system/TFTPServer.service" ||
    fail "TFTPServer.service is not the unprivileged, sandboxed unit"
desktop-file-validate "$root/usr/share/applications/veyra.desktop" || fail "desktop-file-validate"
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/veyra.desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon in the package"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml) || fail "no AppStream metadata in the package"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -q '<launchable type="desktop-id">veyra.desktop</launchable>' "$metainfo" ||
    fail "the AppStream entry does not launch veyra.desktop"
grep -q "<release version=\"$(dpkg-deb -f "$main" Version)\"" "$metainfo" ||
    fail "the AppStream release is not the package's version"

echo "== the installed program scans as an unprivileged user"
. "$src/tests/netns/netns.sh"
netns_up
# netns_up sets its own traps; ours ends the programs first, then the namespaces.
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
user=nobody
uid=$(id -u $user)
gid=$(id -g $user)
home="$work/home"
mkdir -p "$home" "$home/run"
chmod 700 "$home/run"
chown "$uid:$gid" "$home" "$home/run"
# ip netns exec, setpriv and env each exec the next: a command started with
# "${as_user[@]}" in the background has the program's own PID.
# The user's own runtime folder: its bus and instance names are its own.
as_user=(ip netns exec "$NETNS_A" setpriv --reuid="$uid" --regid="$gid" --groups="$kgid"
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" LD_LIBRARY_PATH="$LD_LIBRARY_PATH")
as_user() { "${as_user[@]}" "$@"; }
# A user outside the group: the sentence, a non-zero exit, no capture.
outsider_rc=0
ip netns exec "$NETNS_A" setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" LD_LIBRARY_PATH="$LD_LIBRARY_PATH" \
    "$root/usr/bin/veyra-scan" --interface "$NETNS_IF_A" --duration 1 </dev/null \
    >"$work/outsider.out" 2>"$work/outsider.err" || outsider_rc=$?
[ "$outsider_rc" -ne 0 ] || fail "veyra-scan outside the group exited with 0"
grep -q "sudo usermod -aG kelmora $user\"" "$work/outsider.err" ||
    { cat "$work/outsider.err"; fail "veyra-scan outside the group did not say how to join"; }
[ ! -s "$work/outsider.out" ] || { cat "$work/outsider.out"; fail "veyra-scan outside the group printed a capture"; }
# A Qt plug-in slipped into the window through QT_QPA_PLATFORM_PLUGIN_PATH
# runs without any capability, even for a member of the group, and cannot open
# a link-layer socket of its own.
if [ -n "$probe_dir" ]; then
    mkdir -p "$work/qpa"
    cp "$probe_dir/libkelmora_qpa_probe.so" "$work/qpa/"
    chmod -R a+rX "$work/qpa"
    "${as_user[@]}" QT_QPA_PLATFORM="kelmoraprobe;offscreen" QT_QPA_PLATFORM_PLUGIN_PATH="$work/qpa" \
        KELMORA_PROBE_OUT="$home/probe.txt" "$root/usr/bin/veyra" </dev/null >"$work/probe.log" 2>&1 &
    probe_pid=$!
    pids+=($probe_pid)
    for _ in $(seq 100); do
        grep -q '^packet_socket=' "$home/probe.txt" 2>/dev/null && break
        sleep 0.1
    done
    grep -q '^packet_socket=' "$home/probe.txt" 2>/dev/null ||
        { cat "$work/probe.log"; fail "Qt did not load the probe plug-in into veyra"; }
    grep -qx "exe=$root/usr/bin/veyra" "$home/probe.txt" || fail "the probe plug-in ran in $(head -1 "$home/probe.txt")"
    for set in CapPrm CapEff CapAmb; do
        grep -q "^$set:[[:space:]]*0000000000000000$" "$home/probe.txt" ||
            { cat "$home/probe.txt"; fail "a plug-in in veyra runs with $set set"; }
    done
    grep -qx 'packet_socket=Operation not permitted' "$home/probe.txt" ||
        { cat "$home/probe.txt"; fail "a plug-in in veyra could open a packet socket"; }
    # The window itself runs on (offscreen), still without a capability.
    for set in CapPrm CapEff; do
        v=$(awk -v k="$set:" '$1 == k {print $2}' "/proc/$probe_pid/status" 2>/dev/null || true)
        [ "$v" = "0000000000000000" ] || { cat "$work/probe.log"; fail "the window with the plug-in has $set '$v'"; }
    done
    end_programs || { ps -o pid=,args= -p "$(IFS=,; echo "${alive[*]}")"; fail "still running 5 s after SIGTERM"; }
    wait "$probe_pid" 2>/dev/null || true
    pids=()
fi
ip netns exec "$NETNS_B" "$root/usr/bin/veyra-devsim" --interface "$NETNS_IF_B" --count 3 </dev/null \
    >"$work/devsim.log" 2>&1 &
pids+=($!)
"${as_user[@]}" "$root/usr/bin/veyra" h </dev/null >"$work/veyra.log" 2>&1 &
veyra_pid=$!
pids+=($veyra_pid)
for _ in $(seq 50); do
    as_user "$root/usr/bin/veyractl" exists >/dev/null 2>&1 && break
    sleep 0.2
done
as_user "$root/usr/bin/veyractl" exists >/dev/null || { cat "$work/veyra.log"; fail "veyra h did not start"; }
# Status answers (114) arrive too, so count the device reports of a few refreshes.
"${as_user[@]}" "$root/usr/bin/veyractl" listen --as Palisand --seconds 10 \
    --output "$home/reports.jsonl" </dev/null 2>/dev/null &
listener=$!
pids+=($listener)
sleep 0.3
as_user "$root/usr/bin/veyractl" scan-adapter "$NETNS_IF_A" >/dev/null || fail "scan-adapter was not delivered"
wait "$listener" || true
n=$(grep -c '"code":106' "$home/reports.jsonl" 2>/dev/null || true)
[ "${n:-0}" -ge 3 ] || { cat "$work/veyra.log"; fail "got ${n:-0} device reports, expected 3"; }
# The running window scanned and holds no capability.
window=$veyra_pid
[ "$(readlink "/proc/$window/exe")" = "$root/usr/bin/veyra" ] || fail "no running veyra found"
for set in CapPrm CapEff; do
    v=$(awk -v k="$set:" '$1 == k {print $2}' "/proc/$window/status")
    [ "$v" = "0000000000000000" ] || fail "the running veyra has $set $v"
done
if grep -q "cannot capture" "$work/veyra.log"; then cat "$work/veyra.log"; fail "veyra complained about its rights"; fi
[ -d "$home/.config/kelmora/log" ] || fail "the installed copy did not create ~/.config/kelmora/log"
as_user "$root/usr/bin/veyra" --help | grep -q "keeps its files in $home/.config/kelmora " ||
    fail "veyra --help does not name the user's folder"
# The installed programs end when asked to: none is left behind.
end_programs || { ps -o pid=,args= -p "$(IFS=,; echo "${alive[*]}")"; fail "still running 5 s after SIGTERM"; }
echo "packaging: all checks passed"
