-- Wireshark dissector for the Kelmora device protocols:
--   * the link-layer protocol on EtherType 0x8A90 (scan, IP setting, address
--     pair, firmware-status poll and answer, firmware-update jobs), and
--   * UDP discovery of the specific-type devices (requests to port 62630,
--     answers to port 62631; every datagram begins with "DADIVEut").
--
-- Field names follow the columns of the program's device list where there is
-- one: kelmora.mac "MAC Address", kelmora.ip "IP Address", kelmora.mask
-- "Mask Address", kelmora.gateway, kelmora.model, kelmora.version,
-- kelmora.sring "S-Ring", kelmora.ring, kelmora.order, kelmora.port,
-- kelmora.location, kelmora.port_mac. kelmora.handling says what the program
-- does with a frame it receives (stores it, passes a status on, or drops it).
--
-- Damaged frames never raise a Lua error: a short frame is read as the program
-- reads it (the missing bytes as zero, from a zero-padded copy shown as its
-- own data tab) and carries expert info saying what is wrong.
--
-- Load it from a checkout:  tshark -X lua_script:tools/wireshark/kelmora.lua -r FILE
-- The kelmora package installs it where Wireshark loads global Lua plug-ins.
--
-- Wireshark refuses a second protocol of the same name and stops, so the
-- dissector registers once whatever loads it: a copy in a plug-in folder
-- steps aside when the command line names a script of its own (so the
-- checkout's copy wins over the installed one), and any later copy steps
-- aside for the one already loaded. Each says so in a note.

local PROTO_CALL = 'Proto("kelmora"'

local function this_file()
    local source = debug.getinfo(1, "S").source
    return source:sub(1, 1) == "@" and source:sub(2) or source
end

-- The scripts named by -X lua_script:FILE on this process's command line.
local function command_line_scripts()
    local scripts = {}
    local f = io.open("/proc/self/cmdline", "rb")
    if not f then
        return scripts
    end
    local args = {}
    for arg in f:read("*a"):gmatch("([^%z]*)%z") do
        args[#args + 1] = arg
    end
    f:close()
    for i, arg in ipairs(args) do
        local value = nil
        if arg == "-X" then
            value = args[i + 1]
        elseif arg:sub(1, 2) == "-X" then
            value = arg:sub(3)
        end
        local script = value and value:match("^lua_script:(.+)$")
        if script then
            scripts[#scripts + 1] = script
        end
    end
    return scripts
end

local function registers_kelmora(path)
    local f = io.open(path, "rb")
    if not f then
        return false
    end
    local text = f:read("*a")
    f:close()
    return text:find(PROTO_CALL, 1, true) ~= nil
end

-- On standard error: standard output carries what tshark was asked for.
local function note(text)
    io.stderr:write("kelmora.lua: " .. text .. "\n")
end

local function absolute(path)
    if path:sub(1, 1) ~= "/" then
        path = (os.getenv("PWD") or ".") .. "/" .. path
    end
    path = path:gsub("/%./", "/"):gsub("//+", "/")
    return path
end

local function in_plugin_folder(path)
    for _, name in ipairs({ "global_plugins_path", "personal_plugins_path" }) do
        local ok, folder = pcall(function() return Dir[name]() end)
        if ok and folder and folder ~= "" and absolute(path):sub(1, #folder + 1) == folder .. "/" then
            return true
        end
    end
    return false
end

local function should_step_aside()
    local me = this_file()
    -- Each script has globals of its own: ask Wireshark instead.
    local found, registered = pcall(Dissector.get, "kelmora")
    if found and registered then
        note(me .. " not loaded: another copy of the dissector is already registered")
        return true
    end
    if not in_plugin_folder(me) then
        return false
    end
    for _, script in ipairs(command_line_scripts()) do
        if absolute(script) ~= absolute(me) and registers_kelmora(script) then
            note(me .. " not loaded: the command line loads " .. script .. " instead")
            return true
        end
    end
    return false
end

if should_step_aside() then
    return
end

local kelmora = Proto("kelmora", "Kelmora device protocol")

local ETHERTYPE = 0x8A90
local MAGIC = 0x49541001
local REQUEST_PORT = 62630
local ANSWER_PORT = 62631
local DEVICE_INFO = 156 -- DeviceInfo, ProbeRequest, IpSetRequest payloads
local UDP_EXAMINED = 116 -- the part of a UDP answer the program looks at
local UDP_REQUEST = 98

local commands = {
    [1] = "SCAN_REQ",
    [2] = "SCAN_REP",
    [3] = "IP_SET_REQ",
    [4] = "IP_SET_REP",
    [5] = "SCAN_BADPKT_REQ",
    [6] = "SCAN_BADPKT_REP",
    [7] = "SCAN_ORDER_REQ",
    [8] = "SCAN_ORDER_REP",
    [17] = "Firmware job type 0",
    [20] = "Firmware job type 1",
    [33] = "Firmware job types 2/4/7",
    [34] = "Firmware job answer 34",
    [65] = "FW_STATUS_REQ",
    [66] = "FW_STATUS_REP",
    [132] = "Firmware job type 3",
    [136] = "Firmware job answer 136",
    [257] = "FIMR_SET_REQ (firmware job type 5)",
    [258] = "FIMR_SET_REP",
    [513] = "Firmware job type 6",
    [514] = "Firmware job answer 514",
    [516] = "ADDR_PAIR_REQ",
    [520] = "Address pair answer 520",
    [1025] = "MANAGER_UPDATE_FW_BK_REQ",
    [1026] = "MANAGER_UPDATE_FW_BK_REP",
}
local scan_requests = { [1] = true, [5] = true, [7] = true, [1025] = true }
local device_answers = { [2] = true, [6] = true, [8] = true, [1026] = true }
local job_requests = { [17] = true, [20] = true, [33] = true, [132] = true, [257] = true, [513] = true }
local dropped_answers = { [4] = true, [34] = true, [136] = true, [258] = true, [514] = true, [520] = true }

local ring_roles = { [1] = "M", [2] = "S" }
local fw_states = { [1] = "Ready", [2] = "Downloading", [3] = "Writing", [4] = "Rebooting", [5] = "AutoUpdating" }
local fw_outcomes = { [0xA] = "OK", [0xC] = "Skip", [0xF] = "Fail" }
local opcodes = {
    [0x16] = "Discovery request (probe)",
    [0x90] = "Set request",
    [0x30] = "Ignored answer (0x30)",
    [0x70] = "Answer accepted whatever its signature (0x70)",
}
-- Port MAC slots in wire order and the label the device list gives each.
local port_mac_labels = { 1, 2, 4, 3, 5, 6, 7, 8 }

local F = {
    magic = ProtoField.uint32("kelmora.magic", "Magic", base.HEX),
    length = ProtoField.uint32("kelmora.length", "Length", base.DEC),
    reserved = ProtoField.uint32("kelmora.reserved", "Reserved", base.HEX),
    cmd = ProtoField.uint32("kelmora.cmd", "Command", base.DEC, commands),
    handling = ProtoField.string("kelmora.handling", "Program's handling"),

    mac = ProtoField.ether("kelmora.mac", "MAC Address"),
    ip = ProtoField.ipv4("kelmora.ip", "IP Address"),
    mask = ProtoField.ipv4("kelmora.mask", "Mask Address"),
    gateway = ProtoField.ipv4("kelmora.gateway", "Gateway"),
    model = ProtoField.string("kelmora.model", "Model"),
    version = ProtoField.string("kelmora.version", "Version"),
    location = ProtoField.string("kelmora.location", "Location"),
    sring = ProtoField.string("kelmora.sring", "S-Ring"),
    ring_role = ProtoField.uint32("kelmora.ring_role", "Ring role", base.DEC),
    ring_a = ProtoField.bytes("kelmora.ring_port_a", "Ring port A"),
    ring_b = ProtoField.bytes("kelmora.ring_port_b", "Ring port B"),
    ring_spare = ProtoField.uint8("kelmora.ring_port.spare", "Spare", base.HEX),
    ring_bflag = ProtoField.uint8("kelmora.ring_port.bflag", "B flag", base.DEC),
    ring_link = ProtoField.uint8("kelmora.ring_port.link", "Link", base.DEC),
    ring_portno = ProtoField.uint16("kelmora.ring_port.port", "Port number", base.DEC),
    port = ProtoField.uint16("kelmora.port", "Port", base.DEC),
    order = ProtoField.uint8("kelmora.order", "Order", base.DEC),
    ring = ProtoField.uint16("kelmora.ring", "Ring", base.DEC),
    scan_byte = ProtoField.uint8("kelmora.scan_byte", "Scan byte", base.HEX),
    port_mac = ProtoField.ether("kelmora.port_mac", "Mac address"),
    port_mac_label = ProtoField.uint8("kelmora.port_mac.label", "Label", base.DEC),
    zero = ProtoField.bytes("kelmora.zero", "Zero bytes"),
    unread = ProtoField.bytes("kelmora.unread", "Not read by the program"),
    trailing = ProtoField.bytes("kelmora.trailing", "Bytes after the payload"),

    new_ip = ProtoField.ipv4("kelmora.new_ip", "New IP Address"),
    new_mask = ProtoField.ipv4("kelmora.new_mask", "New Mask Address"),
    new_gateway = ProtoField.ipv4("kelmora.new_gateway", "New Gateway"),

    pair_first = ProtoField.ether("kelmora.addr_pair.first", "First address"),
    pair_second = ProtoField.ether("kelmora.addr_pair.second", "Second address"),
    pair_word = ProtoField.bytes("kelmora.addr_pair.word", "Word (passed through)"),

    job_tag = ProtoField.uint32("kelmora.job_tag", "Job tag", base.HEX),
    transaction = ProtoField.uint32("kelmora.transaction_id", "Transaction id", base.DEC),
    server_ip = ProtoField.ipv4("kelmora.server_ip", "TFTP server address"),
    server_port = ProtoField.uint16("kelmora.server_port", "TFTP server port", base.DEC),
    fw_status = ProtoField.uint32("kelmora.fw_status", "Status word", base.HEX),
    fw_state = ProtoField.uint32("kelmora.fw_state", "State", base.DEC, fw_states, 0x0FFFFFFF),
    fw_outcome = ProtoField.uint32("kelmora.fw_outcome", "Outcome", base.HEX, fw_outcomes, 0xF0000000),
    fw_text = ProtoField.string("kelmora.fw_status_text", "Status"),

    target_count = ProtoField.uint8("kelmora.target_count", "Target count (low 8 bits)", base.DEC),
    header_rest = ProtoField.uint32("kelmora.header_rest", "Header rest", base.DEC),
    entry_count = ProtoField.uint8("kelmora.entry_count", "Entry count (low 8 bits)", base.DEC),
    target_bytes = ProtoField.uint32("kelmora.target_bytes", "Target bytes", base.DEC),
    job_reserved = ProtoField.uint32("kelmora.job_reserved", "Reserved", base.HEX),
    targets = ProtoField.uint32("kelmora.targets", "Targets", base.DEC),
    target = ProtoField.ether("kelmora.target", "Target"),
    entry = ProtoField.bytes("kelmora.entry", "File entry"),
    entry_type = ProtoField.uint32("kelmora.entry.type", "Type", base.DEC),
    entry_length = ProtoField.uint32("kelmora.entry.length", "Text length", base.DEC),
    entry_file = ProtoField.string("kelmora.entry.file", "File name"),

    udp_signature = ProtoField.string("kelmora.udp.signature", "Signature"),
    udp_opcode = ProtoField.uint8("kelmora.udp.opcode", "Opcode", base.HEX, opcodes),
    udp_accepted = ProtoField.bool("kelmora.udp.accepted", "Accepted as an answer"),
    udp_marker = ProtoField.uint8("kelmora.udp.marker", "Marker", base.HEX),
    udp_credential = ProtoField.bytes("kelmora.udp.credential", "Credential field"),
    udp_credential_length = ProtoField.uint8("kelmora.udp.credential_length", "Credential length", base.DEC),
}
local field_list = {}
for _, f in pairs(F) do
    field_list[#field_list + 1] = f
end
kelmora.fields = field_list

local E = {
    truncated = ProtoExpert.new("kelmora.truncated", "Truncated frame",
        expert.group.MALFORMED, expert.severity.ERROR),
    bad_magic = ProtoExpert.new("kelmora.bad_magic", "Wrong magic",
        expert.group.PROTOCOL, expert.severity.WARN),
    bad_length = ProtoExpert.new("kelmora.bad_length", "Length field does not fit the frame",
        expert.group.MALFORMED, expert.severity.WARN),
    unknown_cmd = ProtoExpert.new("kelmora.unknown_cmd", "Unknown command",
        expert.group.UNDECODED, expert.severity.WARN),
    dropped = ProtoExpert.new("kelmora.dropped", "The program drops this frame",
        expert.group.PROTOCOL, expert.severity.NOTE),
    text_full = ProtoExpert.new("kelmora.text_full", "Text fills its field without a terminator",
        expert.group.PROTOCOL, expert.severity.NOTE),
    odd_value = ProtoExpert.new("kelmora.odd_value", "Value outside the protocol's range",
        expert.group.PROTOCOL, expert.severity.WARN),
    not_zero = ProtoExpert.new("kelmora.not_zero", "Bytes that should be zero are not",
        expert.group.PROTOCOL, expert.severity.NOTE),
    bad_entry = ProtoExpert.new("kelmora.bad_entry", "Malformed firmware file entry",
        expert.group.MALFORMED, expert.severity.ERROR),
    count_cut = ProtoExpert.new("kelmora.count_cut", "Count differs from the list it counts",
        expert.group.PROTOCOL, expert.severity.NOTE),
    bad_signature = ProtoExpert.new("kelmora.udp.bad_signature", "Signature is not \"DADIVEut\" and a zero byte",
        expert.group.PROTOCOL, expert.severity.WARN),
    short_answer = ProtoExpert.new("kelmora.udp.short", "Short UDP answer",
        expert.group.MALFORMED, expert.severity.WARN),
    withheld = ProtoExpert.new("kelmora.udp.withheld", "Credential withheld",
        expert.group.COMMENTS_GROUP, expert.severity.CHAT),
}
local expert_list = {}
for _, e in pairs(E) do
    expert_list[#expert_list + 1] = e
end
kelmora.experts = expert_list

local eth_src = Field.new("eth.src")
local eth_dst = Field.new("eth.dst")
local udp_dstport = Field.new("udp.dstport")

---------------------------------------------------------------------------
-- Helpers

-- A view of tvb at least `size` bytes long: tvb itself, or a copy padded with
-- zero bytes (the program reads missing bytes as zero), shown as its own tab.
local function padded(tvb, size, name)
    if tvb:len() >= size then
        return tvb, false
    end
    local bytes = tvb:bytes()
    bytes:set_size(size)
    return bytes:tvb(name), true
end

-- 8-bit text of a fixed field: up to the first zero byte, and at most
-- size - 1 characters, since the program ends every field with a zero. Shown
-- as the device list does (each byte one Latin-1 character).
local function field_text(t, offset, size)
    local raw = t:raw(offset, size)
    local cut = raw:find("\0", 1, true)
    local full = cut == nil
    local text = raw:sub(1, math.min((cut or size + 1) - 1, size - 1))
    local utf8 = text:gsub("[\128-\255]", function(c)
        local b = c:byte()
        return string.char(0xC0 + math.floor(b / 64), 0x80 + b % 64)
    end)
    return utf8, full
end

local function mac_text(bytes_string)
    local parts = {}
    for i = 1, #bytes_string do
        parts[i] = string.format("%02X", bytes_string:byte(i))
    end
    return table.concat(parts, "-")
end

local function ipv4_text(t, offset)
    return string.format("%d.%d.%d.%d", t(offset, 1):uint(), t(offset + 1, 1):uint(),
        t(offset + 2, 1):uint(), t(offset + 3, 1):uint())
end

local function all_zero(t, offset, length)
    if length <= 0 then
        return true
    end
    return not t:raw(offset, length):find("[^\0]")
end

local function add_text(tree, field, t, offset, size, label)
    local text, full = field_text(t, offset, size)
    local item = tree:add(field, t(offset, size), text)
    if full then
        item:add_proto_expert_info(E.text_full, string.format(
            "%s fills all %d bytes without a terminator: the program shows its first %d characters",
            label, size, size - 1))
    end
    return text
end

local function add_zero(tree, t, offset, length)
    if length <= 0 then
        return
    end
    local item = tree:add(F.zero, t(offset, length))
    if not all_zero(t, offset, length) then
        item:add_proto_expert_info(E.not_zero)
    end
end

local function bflag_text(v)
    return v ~= 0 and "B" or "NB"
end

local function link_text(v)
    if v == 0 then
        return "Off"
    elseif v == 1 then
        return "On"
    end
    return nil
end

---------------------------------------------------------------------------
-- Link layer (EtherType 0x8A90)

-- What the program does with a frame it receives, in its own order of tests.
local function handling_of(cmd, magic, length)
    if cmd == 66 then
        return "status answer: passed on to the sibling windows (magic and length not checked)"
    elseif cmd == 34 or cmd == 136 or cmd == 514 then
        return "dropped (answer to a firmware job)"
    elseif cmd == 258 then
        return "dropped (trace FIMR_SET_REP)"
    elseif magic ~= MAGIC then
        return "dropped (wrong magic)"
    elseif length > DEVICE_INFO then
        return "dropped (length above 156)"
    elseif cmd == 520 then
        return "dropped (address pair answer)"
    elseif device_answers[cmd] then
        if cmd == 1026 then
            return "device answer: stored in the device list (trace MANAGER_UPDATE_FW_BK_REP)"
        end
        return "device answer: stored in the device list"
    elseif dropped_answers[cmd] then
        return "dropped (an answer the program does not evaluate)"
    end
    return "dropped (unknown command)"
end

local function ring_port(tree, field, t, offset, name)
    local sub = tree:add(field, t(offset, 4))
    sub:set_text(name)
    sub:add(F.ring_spare, t(offset, 1))
    local bflag = t(offset + 1, 1):uint()
    sub:add(F.ring_bflag, t(offset + 1, 1), bflag, string.format("B flag: %s (%d)", bflag_text(bflag), bflag))
    local link = t(offset + 2, 1):uint()
    local item = sub:add(F.ring_link, t(offset + 2, 1), link,
        string.format("Link: %s (%d)", link_text(link) or "no text", link))
    if not link_text(link) then
        item:add_proto_expert_info(E.odd_value, string.format("Link byte %d is neither 0 (Off) nor 1 (On)", link))
    end
    local port = t(offset + 3, 1):uint() + 1
    sub:add(F.ring_portno, t(offset + 3, 1), port, string.format("Port number: %d (wire value %d)", port, port - 1))
    sub:append_text(string.format(": port %d, link %s, %s", port, link_text(link) or "?", bflag_text(bflag)))
    return port, link_text(link) or "?", bflag_text(bflag)
end

local function dissect_device_info(t, tree, pinfo, cmd)
    local model = add_text(tree, F.model, t, 16, 16, "Model")
    local version = add_text(tree, F.version, t, 32, 16, "Version")
    tree:add(F.ip, t(48, 4))
    tree:add(F.mask, t(52, 4))
    tree:add(F.gateway, t(56, 4))
    add_text(tree, F.location, t, 60, 32, "Location")
    local role = t(92, 4):uint()
    local letter = ring_roles[role]
    tree:add(F.ring_role, t(92, 4), role, string.format("Ring role: %s (%d)", letter or "Disable", role))
    local pa, la, _ = ring_port(tree, F.ring_a, t, 96, "Ring port A")
    local pb, lb, _ = ring_port(tree, F.ring_b, t, 100, "Ring port B")
    local sring = letter and string.format("%s(%d,%d)(%s,%s)", letter, pa, pb, la, lb) or "Disable"
    tree:add(F.sring, t(92, 12), sring):set_generated()
    local port = t(104, 1):uint() + 1
    tree:add(F.port, t(104, 1), port, string.format("Port: Port.%02d (wire value %d)", port, port - 1))
    tree:add(F.order, t(105, 1))
    local ring = t(106, 1):uint() + 1
    tree:add(F.ring, t(106, 1), ring, string.format("Ring: %d (wire value %d)", ring, ring - 1))
    tree:add(F.scan_byte, t(107, 1))
    local macs = tree:add(kelmora, t(108, 48), "Port MAC addresses")
    for slot = 1, 8 do
        local offset = 108 + (slot - 1) * 6
        local label = port_mac_labels[slot]
        local item = macs:add(F.port_mac, t(offset, 6))
        item:set_text(string.format("Mac address %d: %s", label, mac_text(t:raw(offset, 6))))
        item:add(F.port_mac_label, t(offset, 6), label):set_generated()
    end
    pinfo.cols.info:append(string.format(" %s %s %s %s", ipv4_text(t, 48), model, version, sring))
end

local function dissect_scan_request(t, tree)
    add_zero(tree, t, 16, 91)
    local item = tree:add(F.scan_byte, t(107, 1))
    if t(107, 1):uint() ~= 0xFF then
        item:add_proto_expert_info(E.odd_value, "The scan byte of a request is 0xFF")
    end
    add_zero(tree, t, 108, 48)
end

local function dissect_ip_set_request(t, tree, pinfo)
    add_zero(tree, t, 16, 32)
    tree:add(F.new_ip, t(48, 4))
    tree:add(F.new_mask, t(52, 4))
    tree:add(F.new_gateway, t(56, 4))
    add_zero(tree, t, 60, 96)
    pinfo.cols.info:append(string.format(" -> %s/%s gw %s", ipv4_text(t, 48), ipv4_text(t, 52), ipv4_text(t, 56)))
end

local function dissect_addr_pair(t, tree)
    tree:add(F.pair_first, t(16, 6))
    tree:add(F.pair_second, t(22, 6))
    tree:add(F.pair_word, t(28, 4))
    add_zero(tree, t, 32, t:len() - 32)
end

local function add_server(t, tree)
    tree:add(F.job_tag, t(16, 4))
    tree:add(F.transaction, t(20, 4))
    tree:add(F.server_ip, t(24, 4))
    tree:add(F.server_port, t(28, 2))
end

local function status_text(word)
    local state = fw_states[bit32.band(word, 0x0FFFFFFF)] or "Unknown"
    local outcome = fw_outcomes[bit32.rshift(word, 28)]
    return outcome and (state .. " " .. outcome) or state
end

local function dissect_status_reply(t, tree, pinfo)
    tree:add(F.unread, t(16, 24)):set_text("Payload bytes 16-39 (not read by the program)")
    local word = t(40, 4):uint()
    local item = tree:add(F.fw_status, t(40, 4))
    item:add(F.fw_state, t(40, 4))
    item:add(F.fw_outcome, t(40, 4))
    local text = status_text(word)
    tree:add(F.fw_text, t(40, 4), text):set_generated()
    pinfo.cols.info:append(" " .. text)
end

local function dissect_firmware_job(tvb, t, tree, pinfo, frame_length)
    add_server(t, tree)
    local count = t(30, 1):uint()
    tree:add(F.target_count, t(30, 1))
    local rest = t(31, 4):uint()
    local rest_item = tree:add(F.header_rest, t(31, 4))
    if rest ~= 13 then
        rest_item:add_proto_expert_info(E.odd_value, "Header rest is 13 (bytes 31 to 43)")
    end
    local entries = t(35, 1):uint()
    tree:add(F.entry_count, t(35, 1))
    local target_bytes = t(36, 4):uint()
    local tb_item = tree:add(F.target_bytes, t(36, 4))
    tree:add(F.job_reserved, t(40, 4))
    -- The one-byte count is cut to 8 bits; the 32-bit byte count is not.
    local n = count
    if target_bytes >= 8 and (target_bytes - 8) % 6 == 0 and (target_bytes - 8) / 6 % 256 == count then
        n = (target_bytes - 8) / 6
        if n ~= count then
            tb_item:add_proto_expert_info(E.count_cut, string.format(
                "%d targets: the one-byte target count carries %d", n, count))
        end
    else
        tb_item:add_proto_expert_info(E.count_cut, string.format(
            "Target bytes %d do not match 8 + 6 x %d targets", target_bytes, count))
    end
    local payload = tvb:len()
    local offset = 44
    local list = tree:add(F.targets, t(30, 1), n, string.format("Targets: %d", n))
    for i = 1, n do
        if offset + 6 > payload then
            list:add_proto_expert_info(E.truncated, string.format("Target %d of %d is past the end of the frame", i, n))
            return
        end
        list:add(F.target, tvb(offset, 6))
        offset = offset + 6
    end
    local files = {}
    for i = 1, entries do
        if offset + 8 > payload then
            tree:add_proto_expert_info(E.truncated, string.format("File entry %d of %d is past the end of the frame", i, entries))
            return
        end
        local length = tvb(offset + 4, 4):uint()
        local fits = length >= 1 and length <= 512 and offset + 8 + length <= payload
        local entry = tree:add(F.entry, tvb(offset, math.min(8 + length, payload - offset)))
        entry:set_text(string.format("File entry %d", i))
        entry:add(F.entry_type, tvb(offset, 4))
        local len_item = entry:add(F.entry_length, tvb(offset + 4, 4))
        if not fits then
            len_item:add_proto_expert_info(E.bad_entry, string.format(
                "Text length %d: 1 to 512 bytes that end inside the frame", length))
            return
        end
        local name = tvb(offset + 8, length):raw()
        if name:byte(length) ~= 0 then
            entry:add_proto_expert_info(E.bad_entry, "File name does not end with its zero byte")
        end
        local text = name:match("^[^%z]*")
        entry:add(F.entry_file, tvb(offset + 8, length), text)
        entry:append_text(": " .. text)
        files[#files + 1] = text
        offset = offset + 8 + length
    end
    if offset < payload then
        add_zero(tree, tvb, offset, payload - offset)
    end
    local expected = math.max(offset, 200)
    if frame_length - 14 < expected then
        tree:add_proto_expert_info(E.truncated, string.format(
            "The payload is %d bytes; the job needs %d", frame_length - 14, expected))
    end
    pinfo.cols.info:append(string.format(" %d target(s) %s server %s:%d", n, table.concat(files, ","),
        ipv4_text(t, 24), t(28, 2):uint()))
end

-- The length field a request of this command carries, for a frame of
-- `frame_length` bytes (nil when the command's requests have no rule).
local function expected_request_length(cmd, frame_length)
    if scan_requests[cmd] or cmd == 3 then
        return DEVICE_INFO
    elseif cmd == 516 then
        return 32
    elseif cmd == 65 then
        return 300
    elseif job_requests[cmd] then
        return frame_length - 14
    end
    return nil
end

local function dissect_link(tvb, pinfo, root)
    pinfo.cols.protocol = "KELMORA"
    local length_on_wire = tvb:len()
    local frame_length = length_on_wire + 14
    local tree = root:add(kelmora, tvb(), "Kelmora device protocol")

    if length_on_wire < 16 then
        tree:add_proto_expert_info(E.truncated, string.format(
            "%d payload bytes: the payload header alone is 16", length_on_wire))
    end
    local t, was_padded = padded(tvb, 16, "Zero-padded header")
    local magic = t(0, 4):uint()
    local length = t(4, 4):uint()
    local cmd = t(12, 4):uint()
    local name = commands[cmd]

    local magic_item = tree:add(F.magic, t(0, 4))
    if magic ~= MAGIC then
        magic_item:add_proto_expert_info(E.bad_magic, string.format("Magic 0x%08X, not 0x49541001", magic))
    end
    local length_item = tree:add(F.length, t(4, 4))
    tree:add(F.reserved, t(8, 4))
    local cmd_item = tree:add(F.cmd, t(12, 4))
    if not name then
        cmd_item:add_proto_expert_info(E.unknown_cmd, string.format("Command %d is no command of the protocol", cmd))
    end

    local is_request = scan_requests[cmd] or job_requests[cmd] or cmd == 3 or cmd == 516 or cmd == 65
    local mac_field = (is_request and (cmd == 3 or cmd == 516)) and eth_dst() or (not is_request and eth_src() or nil)
    if mac_field then
        tree:add(F.mac, mac_field.range):set_generated()
    end
    local mac_info = mac_field and mac_text(mac_field.range:raw()) or ""
    pinfo.cols.info:set(string.format("%s %s", name or string.format("Unknown command %d", cmd), mac_info))

    if is_request then
        local expected = expected_request_length(cmd, frame_length)
        if expected and length ~= expected then
            length_item:add_proto_expert_info(E.bad_length, string.format(
                "A %s request carries length %d", name, expected))
        end
    else
        local handling = handling_of(cmd, magic, length)
        local item = tree:add(F.handling, t(12, 4), handling)
        item:set_generated()
        -- Answers the program drops by design are normal traffic; a note
        -- goes only on frames it drops for a fault.
        if handling:find("^dropped") and not dropped_answers[cmd] then
            item:add_proto_expert_info(E.dropped, "The program " .. handling)
        end
        if length > DEVICE_INFO and cmd ~= 66 then
            length_item:add_proto_expert_info(E.bad_length, string.format(
                "Answers carry at most 156; the program drops this one (%d)", length))
        elseif cmd == 4 and length ~= DEVICE_INFO then
            length_item:add_proto_expert_info(E.bad_length, "IP_SET_REP carries length 156")
        end
    end
    if was_padded or not name then
        return tvb:len()
    end

    -- Fixed-size payloads are read from a view of their full size, so a cut
    -- frame shows the values the program reads.
    local function view(size)
        if tvb:len() < size then
            tree:add_proto_expert_info(E.truncated, string.format(
                "%d payload bytes, %s has %d: the missing bytes read as zero", tvb:len(), name, size))
        end
        return (padded(tvb, size, "Zero-padded payload"))
    end

    local consumed = DEVICE_INFO
    if device_answers[cmd] then
        dissect_device_info(view(DEVICE_INFO), tree, pinfo, cmd)
    elseif scan_requests[cmd] then
        dissect_scan_request(view(DEVICE_INFO), tree)
    elseif cmd == 3 then
        dissect_ip_set_request(view(DEVICE_INFO), tree, pinfo)
    elseif cmd == 516 then
        dissect_addr_pair(view(DEVICE_INFO), tree)
    elseif cmd == 65 then
        local v = view(286)
        add_server(v, tree)
        add_zero(tree, v, 30, 256)
        consumed = 286
    elseif cmd == 66 then
        dissect_status_reply(view(44), tree, pinfo)
        consumed = 44
    elseif job_requests[cmd] then
        dissect_firmware_job(tvb, view(44), tree, pinfo, frame_length)
        consumed = tvb:len()
    else
        consumed = 16 -- answers the program drops: the header says all
    end
    if tvb:len() > consumed then
        tree:add(F.trailing, tvb(consumed))
    end
    return tvb:len()
end

---------------------------------------------------------------------------
-- UDP discovery

local function signature_ok(t)
    return t:raw(0, 9) == "DADIVEut\0"
end

local function add_udp_header(t, tree)
    local item = tree:add(F.udp_signature, t(0, 9), t(0, 8):string())
    if not signature_ok(t) then
        item:add_proto_expert_info(E.bad_signature)
    end
    return tree:add(F.udp_opcode, t(9, 1))
end

local function dissect_udp_answer(tvb, pinfo, tree)
    if tvb:len() < UDP_EXAMINED then
        tree:add_proto_expert_info(E.short_answer, string.format(
            "%d bytes: the program reads the first 116, the missing ones as zero", tvb:len()))
    end
    local t = padded(tvb, UDP_EXAMINED, "Zero-padded answer")
    local opcode = t(9, 1):uint()
    add_udp_header(t, tree)
    local accepted = (signature_ok(t) or opcode == 0x70) and opcode ~= 0x30
    local item = tree:add(F.udp_accepted, t(0, 10), accepted)
    item:set_generated()
    if not accepted then
        item:add_proto_expert_info(E.dropped, opcode == 0x30 and "The program ignores answers with opcode 0x30"
            or "The program drops answers without the signature (unless the opcode is 0x70)")
    end
    tree:add(F.mac, t(10, 6))
    tree:add(F.unread, t(16, 4))
    tree:add(F.ip, t(20, 4))
    tree:add(F.mask, t(24, 4))
    tree:add(F.gateway, t(28, 4))
    local model = add_text(tree, F.model, t, 32, 16, "Model")
    tree:add(F.unread, t(48, 16))
    local version = add_text(tree, F.version, t, 64, 16, "Version")
    tree:add(F.unread, t(80, 36))
    pinfo.cols.info:set(string.format("Discovery answer %s %s %s %s%s", mac_text(t:raw(10, 6)),
        ipv4_text(t, 20), model, version, accepted and "" or " (dropped)"))
end

local function dissect_udp_request(tvb, pinfo, tree)
    local t = padded(tvb, UDP_REQUEST, "Zero-padded request")
    local opcode = t(9, 1):uint()
    if tvb:len() ~= UDP_REQUEST then
        tree:add_proto_expert_info(tvb:len() < UDP_REQUEST and E.truncated or E.bad_length, string.format(
            "%d bytes: requests are 98", tvb:len()))
    end
    local op_item = add_udp_header(t, tree)
    if opcode == 0x16 then
        tree:add(F.mac, t(10, 6)):prepend_text("Target ")
        add_zero(tree, t, 16, 82)
        pinfo.cols.info:set("Discovery request to " .. mac_text(t:raw(10, 6)))
    elseif opcode == 0x90 then
        tree:add(F.mac, t(10, 6))
        add_zero(tree, t, 16, 4)
        tree:add(F.new_ip, t(20, 4))
        tree:add(F.new_mask, t(24, 4))
        tree:add(F.new_gateway, t(28, 4))
        local marker = tree:add(F.udp_marker, t(32, 1))
        if t(32, 1):uint() ~= 0x0A then
            marker:add_proto_expert_info(E.odd_value, "Byte 32 of a set request is 0x0A")
        end
        local model = add_text(tree, F.model, t, 33, 31, "Model")
        -- The credential is a secret: its length is shown, never its letters.
        local cred = t:raw(64, 32)
        local length = #(cred:match("^[^%z]*"))
        local item = tree:add(F.udp_credential, t(64, 32))
        item:set_text(string.format("Credential field: %d byte(s), nibble-swapped (not shown)", length))
        item:add(F.udp_credential_length, t(64, 32), length):set_generated()
        if length == 0 then
            item:add_proto_expert_info(E.withheld, "No credential: empty, or withheld from this capture")
        end
        add_zero(tree, t, 96, 2)
        pinfo.cols.info:set(string.format("Set request %s -> %s/%s gw %s %s", mac_text(t:raw(10, 6)),
            ipv4_text(t, 20), ipv4_text(t, 24), ipv4_text(t, 28), model))
    else
        op_item:add_proto_expert_info(E.unknown_cmd, string.format(
            "Opcode 0x%02X: the program sends only 0x16 and 0x90", opcode))
        pinfo.cols.info:set(string.format("Unknown request, opcode 0x%02X", opcode))
    end
end

local function dissect_udp(tvb, pinfo, root)
    pinfo.cols.protocol = "KELMORA/UDP"
    local tree = root:add(kelmora, tvb(), "Kelmora UDP discovery")
    local port = udp_dstport()
    local dst = port and port.value or 0
    -- Anything sent to the answer port is read as an answer, whatever its opcode.
    if dst == ANSWER_PORT then
        dissect_udp_answer(tvb, pinfo, tree)
    elseif dst == REQUEST_PORT then
        dissect_udp_request(tvb, pinfo, tree)
    else
        local opcode = tvb:len() >= 10 and tvb(9, 1):uint() or 0
        if opcode == 0x16 or opcode == 0x90 then
            dissect_udp_request(tvb, pinfo, tree)
        else
            dissect_udp_answer(tvb, pinfo, tree)
        end
    end
    return tvb:len()
end

function kelmora.dissector(tvb, pinfo, root)
    if udp_dstport() then
        return dissect_udp(tvb, pinfo, root)
    end
    return dissect_link(tvb, pinfo, root)
end

DissectorTable.get("ethertype"):add(ETHERTYPE, kelmora)
DissectorTable.get("udp.port"):add(REQUEST_PORT, kelmora)
DissectorTable.get("udp.port"):add(ANSWER_PORT, kelmora)
