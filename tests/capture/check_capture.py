#!/usr/bin/env python3
"""Reads a capture of veyra-scan with the Kelmora dissector (tshark) and checks
every decoded field against what the simulated fleet was configured with and
what the engine itself listed.

Usage: check_capture.py CAPTURE DISSECTOR FLEET_INI FLEET_JSONL SCAN_JSONL
"""
import json
import subprocess
import sys
import time

FIELDS = [
    "frame.number", "frame.interface_id", "frame.packet_flags_direction", "frame.time_epoch",
    "frame.len", "frame.cap_len", "kelmora.cmd",
    "kelmora.udp.opcode", "kelmora.udp.accepted", "kelmora.mac", "kelmora.ip", "kelmora.mask",
    "kelmora.gateway", "kelmora.model", "kelmora.version", "kelmora.location", "kelmora.sring",
    "kelmora.port", "kelmora.ring", "kelmora.order", "kelmora.port_mac", "kelmora.new_ip",
    "kelmora.new_mask", "kelmora.new_gateway", "kelmora.target", "kelmora.entry.file",
    "kelmora.entry.type", "kelmora.server_ip", "kelmora.server_port", "kelmora.fw_status_text",
    "kelmora.handling", "_ws.expert.message",
]

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: dissector shows {got!r}, expected {want!r}")


def mac_text(ether):
    return ether.upper().replace(":", "-")


def read_fleet(path):
    """The [device] sections of a fleet file, in order, as dicts."""
    devices, current = [], None
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("["):
            current = {} if line == "[device]" else None
            if current is not None:
                devices.append(current)
        elif current is not None and "=" in line:
            key, value = (part.strip() for part in line.split("=", 1))
            current[key] = value
    return devices


def ring_text(device):
    role = {"M": "M", "S": "S"}.get(device.get("ring_role", "off"))
    if role is None:
        return "Disable"
    ports, links = [], []
    for key in ("ring_port_a", "ring_port_b"):
        flag, link, port = device.get(key, "NB,off,1").split(",")
        ports.append(port)
        links.append("On" if link == "on" else "Off")
    return f"{role}({ports[0]},{ports[1]})({links[0]},{links[1]})"


def port_macs(device):
    if "port_macs" in device:
        return [m.strip().lower() for m in device["port_macs"].split(",")]
    tail = device["mac"].replace("-", ":").lower().split(":")[2:]
    return [":".join(["06"] + tail + [f"{slot:02x}"]) for slot in range(1, 9)]


def main():
    capture, dissector, fleet_ini, fleet_jsonl, scan_jsonl = sys.argv[1:6]
    command = ["tshark", "-X", f"lua_script:{dissector}", "-r", capture]
    verbose = subprocess.run(command + ["-V"], capture_output=True, text=True)
    if "Lua Error" in verbose.stdout + verbose.stderr or "Lua: Error" in verbose.stderr:
        failures.append("Lua error while dissecting:\n" + verbose.stdout[-2000:] + verbose.stderr)
    run = subprocess.run(
        command + ["-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=~"]
        + sum((["-e", f] for f in FIELDS), []),
        capture_output=True, text=True)
    if "aren't valid" in run.stderr:
        sys.exit("FAIL: the dissector did not load; as root Wireshark runs -X lua_script only "
                 "with run_user_scripts_when_superuser = true in its init.lua\n" + run.stderr)
    if run.returncode != 0:
        sys.exit("FAIL: tshark: " + run.stderr)
    out = run.stdout
    frames = [dict(zip(FIELDS, line.split("|"))) for line in out.splitlines()]
    if not frames:
        failures.append("the capture holds no frame")

    configured = {d["mac"].replace(":", "-").upper(): d for d in read_fleet(fleet_ini)}
    checked = {json.loads(l)["mac"]: json.loads(l) for l in open(fleet_jsonl)}
    engine = {}
    for line in open(scan_jsonl):
        event = json.loads(line)
        if event.get("event") == "device":
            engine[event["mac"]] = event

    # Every frame carries the dissector's fields; no expert info but the
    # withheld credential of the UDP set request.
    for f in frames:
        for message in filter(None, f["_ws.expert.message"].split("~")):
            if "withheld" not in message:
                failures.append(f"frame {f['frame.number']}: expert info {message!r}")
        if f["kelmora.cmd"] == "" and f["kelmora.udp.opcode"] == "":
            failures.append(f"frame {f['frame.number']}: not decoded")

    # Received and sent frames carry the time they passed the adapter (the
    # kernel's for received ones), not a zero or made-up one, and their full
    # length on the wire.
    now = time.time()
    for f in frames:
        stamp = float(f["frame.time_epoch"] or 0)
        if abs(now - stamp) > 600:
            failures.append(f"frame {f['frame.number']}: time {stamp} is not of this run")
        if int(f["frame.len"]) < int(f["frame.cap_len"]):
            failures.append(f"frame {f['frame.number']}: length below the captured bytes")
    inbound = [f for f in frames if f["frame.packet_flags_direction"] == "0x00000001"]
    check("received frames on the scan adapter",
          any(f["frame.interface_id"] == "0" for f in inbound), True)

    answers = [f for f in frames if f["kelmora.cmd"] in ("2", "6", "8", "1026")]
    udp_answers = [f for f in frames if f["kelmora.udp.accepted"] == "1"]
    first, last = {}, {}
    for f in answers + udp_answers:
        mac = mac_text(f["kelmora.mac"])
        first.setdefault(mac, f)
        last[mac] = f

    for mac, want in checked.items():
        device = configured[mac]
        got = first.get(mac)
        if got is None:
            failures.append(f"{mac}: no answer in the capture")
            continue
        for field, key in (("ip", "ip"), ("mask", "mask"), ("gateway", "gateway"),
                           ("model", "model"), ("version", "version")):
            check(f"{mac} first answer {field}", got[f"kelmora.{field}"], want[key])
        if want["type"] == "link":
            check(f"{mac} location", got["kelmora.location"], want["location"])
            check(f"{mac} S-Ring", got["kelmora.sring"], ring_text(device))
            check(f"{mac} Port", got["kelmora.port"], device.get("ring_port", "1"))
            check(f"{mac} Ring", got["kelmora.ring"], device.get("ring_no", "1"))
            check(f"{mac} Order", got["kelmora.order"], device.get("ring_order", "0"))
            check(f"{mac} port MACs", got["kelmora.port_mac"].split("~"), port_macs(device))
        # The engine's final list and the dissector's last answer agree.
        listed = engine.get(mac)
        if listed is None:
            failures.append(f"{mac}: not in veyra-scan's device list")
            continue
        for field in ("ip", "mask", "gateway", "model", "version"):
            check(f"{mac} last answer {field} (engine lists {listed[field]!r})",
                  last[mac][f"kelmora.{field}"], listed[field])
        if want["type"] == "link":
            check(f"{mac} location (engine)", last[mac]["kelmora.location"], listed["location"])
            check(f"{mac} S-Ring (engine)", last[mac]["kelmora.sring"], listed["ring"])

    # The IP settings: the request as sent, then the device answering with it.
    ip_sets = [f for f in frames if f["kelmora.cmd"] == "3"]
    check("IP_SET_REQ count", len(ip_sets), 1)
    if ip_sets:
        f = ip_sets[0]
        check("IP_SET_REQ device", mac_text(f["kelmora.mac"]), "02-4B-4D-00-10-02")
        check("IP_SET_REQ values", (f["kelmora.new_ip"], f["kelmora.new_mask"], f["kelmora.new_gateway"]),
              ("10.9.0.42", "255.255.255.0", "10.9.0.254"))
        check("IP_SET_REQ direction", f["frame.packet_flags_direction"], "0x00000002")
    check("answer after the IP setting", last["02-4B-4D-00-10-02"]["kelmora.ip"], "10.9.0.42")
    udp_sets = [f for f in frames if f["kelmora.udp.opcode"] == "0x90"]
    check("UDP set request count", len(udp_sets), 1)
    if udp_sets:
        f = udp_sets[0]
        check("UDP set request device", mac_text(f["kelmora.mac"]), "02-4B-4D-00-20-01")
        check("UDP set request values",
              (f["kelmora.new_ip"], f["kelmora.new_mask"], f["kelmora.new_gateway"], f["kelmora.model"]),
              ("10.9.0.51", "255.255.255.0", "10.9.0.250", "Tarvex-100"))
        check("UDP set request interface", f["frame.interface_id"], "1")
    check("UDP answer after the set request", last["02-4B-4D-00-20-01"]["kelmora.ip"], "10.9.0.51")

    # The firmware job as the engine built it from the command line.
    jobs = [f for f in frames if f["kelmora.cmd"] == "17"]
    check("firmware job count", len(jobs), 1)
    if jobs:
        f = jobs[0]
        check("job targets", f["kelmora.target"], "02:4b:4d:00:10:01")
        check("job files", f["kelmora.entry.file"].split("~"), ["ks2810-2.5.0.img", "ks2810-boot.bin"])
        check("job entry types", f["kelmora.entry.type"].split("~"), ["1", "2"])
        check("job server", (f["kelmora.server_ip"], f["kelmora.server_port"]), ("10.9.0.1", "69"))

    # Status answers: the configured first word of each device.
    status = {}
    for f in frames:
        if f["kelmora.cmd"] == "66":
            status.setdefault(mac_text(f["kelmora.mac"]), f["kelmora.fw_status_text"])
    check("first status of 02-4B-4D-00-10-01", status.get("02-4B-4D-00-10-01"), "Downloading")
    check("first status of 02-4B-4D-00-10-02", status.get("02-4B-4D-00-10-02"), "Ready")
    check("status polls", any(f["kelmora.cmd"] == "65" for f in frames), True)
    check("UDP probes", any(f["kelmora.udp.opcode"] == "0x16" for f in frames), True)

    if failures:
        print("\n".join("FAIL: " + f for f in failures))
        sys.exit(1)
    print(f"capture checked: {len(frames)} frames, {len(checked)} devices")


if __name__ == "__main__":
    main()
