-- SPDX-License-Identifier: Apache-2.0
-- tavik.lua: a Wireshark dissector for the serial line between the tavik
-- driver and the head unit's MCU, as the driver captures it
-- (tavik_set_trace_file(path, TAVIK_TRACE_PCAP), tavikctl --pcap FILE).
--
-- Each pcap record is one unit of the line on link type DLT_USER0 (147):
-- a direction byte (0 host to MCU, 1 MCU to host), then the unit's bytes:
-- a frame 22 L <L message bytes> <checksum>, an acknowledgement (5C, or
-- 51 for the host's acknowledgement of a key event) or a loose byte.
--
--   wireshark -X lua_script:tools/wireshark/tavik.lua capture.pcap
--   tshark -X lua_script:tools/wireshark/tavik.lua \
--     -o 'uat:user_dlts:"User 0 (DLT=147)","tavik","0","","0",""' -r capture.pcap
--
-- The words of each message are the words of the driver's text trace.

local tavik = Proto("tavik", "tavik MCU serial line")

local directions = { [0] = "host -> MCU", [1] = "MCU -> host" }
local f = tavik.fields
f.direction = ProtoField.uint8("tavik.direction", "Direction", base.DEC, directions)
f.unit = ProtoField.string("tavik.unit", "Unit")  -- frame, ack, byte
f.bytes = ProtoField.bytes("tavik.bytes", "Bytes", base.SPACE)
f.length = ProtoField.uint8("tavik.length", "Length", base.DEC)
f.id = ProtoField.uint8("tavik.id", "Message id", base.HEX)
f.group = ProtoField.uint8("tavik.group", "Group", base.HEX)
f.item = ProtoField.uint8("tavik.item", "Item", base.DEC)
f.payload = ProtoField.bytes("tavik.payload", "Payload")
f.checksum = ProtoField.uint8("tavik.checksum", "Checksum", base.HEX)
f.checksum_good = ProtoField.bool("tavik.checksum.good", "Checksum good")
f.ack = ProtoField.string("tavik.ack", "Acknowledgement")
f.words = ProtoField.string("tavik.words", "Meaning")

local e_bad_checksum = ProtoExpert.new("tavik.checksum.bad", "Bad checksum",
  expert.group.CHECKSUM, expert.severity.ERROR)
local e_cut = ProtoExpert.new("tavik.cut", "Frame cut off", expert.group.MALFORMED,
  expert.severity.WARN)
local e_too_long = ProtoExpert.new("tavik.too_long", "Frame too long for the receiver",
  expert.group.MALFORMED, expert.severity.WARN)
local e_trailing = ProtoExpert.new("tavik.trailing", "Bytes after the frame",
  expert.group.MALFORMED, expert.severity.WARN)
local e_short_capture = ProtoExpert.new("tavik.short_capture",
  "Frame not captured in full (the record was cut by the capture)", expert.group.UNDECODED,
  expert.severity.WARN)
tavik.experts = { e_bad_checksum, e_cut, e_too_long, e_trailing, e_short_capture }

-- The longest frame the driver's receiver takes; a longer one ends at its
-- length byte, and the trace cuts it there too.
local longest_frame = 118

-- ---- words of the message catalogue ----

local function s8(v) if v >= 128 then return v - 256 end return v end
local function word(b, i) return b[i] * 256 + b[i + 1] end
local function word_le(b, i) return b[i] + b[i + 1] * 256 end

local function hex(b, from, to)
  local t = {}
  for i = from, to do t[#t + 1] = string.format("%02X", b[i]) end
  return table.concat(t, " ")
end

local function quoted(b, from, to)
  local t = { '"' }
  for i = from, to do
    local c = b[i]
    if c >= 0x20 and c < 0x7F and c ~= 0x22 and c ~= 0x5C then
      t[#t + 1] = string.char(c)
    else
      t[#t + 1] = string.format("\\x%02X", c)
    end
  end
  t[#t + 1] = '"'
  return table.concat(t)
end

local key_names = { [0] = "mute", "vol-up", "vol-down", "mode", "push-encoder", "key5", "play",
  "stop", "prev", "next" }
local audio_subs = { [0] = "volume", "bass", "treble", "middle", "sub 4", "sub 5", "loudness", "mix",
  "mix volume", "loudness centre frequency", "bass centre frequency", "middle centre frequency",
  "treble centre frequency", "bass Q", "middle Q", "mute", "Bluetooth mute" }
local audio_signed = { [1] = true, [2] = true, [3] = true }
local value_codes = { [0] = "volume", "mix volume", "balance", "fader", "bass", "middle", "treble",
  "subwoofer", "mix", "loudness centre frequency", "bass centre frequency",
  "middle centre frequency", "treble centre frequency", "bass Q", "middle Q" }
local value_signed = { [2] = true, [3] = true, [4] = true, [5] = true, [6] = true }
local display = { [0] = "contrast", "brightness", "colour", "light mode" }
local radio_flags = { [9] = "manual mode", [10] = "no PTY", [11] = "stereo switch",
  [12] = "TA switch", [13] = "AF switch", [14] = "EON switch", [15] = "REG switch",
  [16] = "TA active" }

-- m: message bytes, 1-based, n of them.
local function host_command(m)
  local g, c = m[2], m[3]
  local p = "command: "
  if g == 0x00 then
    if c <= 1 then return p .. "automatic search " .. (c == 1 and "up" or "down") end
    if c == 3 then return p .. "AMS" end
    if c == 4 then return p .. "scan" end
    if c >= 5 and c <= 22 then return p .. "recall preset " .. (c - 4) end
    if c >= 23 and c <= 40 then return p .. "store preset " .. (c - 22) end
    if c == 42 then return p .. "start PTY search" end
    if c == 50 or c == 51 then return p .. "manual step " .. (c == 51 and "up" or "down") end
  elseif g == 0xF0 then
    if c == 0x20 then return p .. "reset" end
    if c == 0x21 then return p .. "host started again" end
    if c == 0x26 then return p .. "Bluetooth reset" end
  end
  return p .. string.format("group %02X command %02X (not understood)", g, c)
end

local function host_setting(m, n)
  local p = "setting: "
  if n == 7 and m[2] == 0x80 and m[3] == 6 then
    return p .. string.format("clock %d", m[4] + m[5] * 256 + m[6] * 65536 + m[7] * 16777216)
  end
  if n ~= 5 then return p .. "(not understood) " .. hex(m, 1, n) end
  local g, c, sub, v = m[2], m[3], m[4], m[5]
  local sv = s8(v)
  if g == 0x80 then
    if c == 0 and sub <= 2 then return p .. display[sub] .. " " .. v end
    if c == 0 and sub <= 5 then return p .. "light mode " .. (sub - 3) end
    if c == 1 and audio_subs[sub] and sub ~= 4 and sub ~= 5 then
      return p .. audio_subs[sub] .. " " .. (audio_signed[sub] and sv or v)
    end
    if c == 2 then return p .. "balance " .. s8(sub) .. " fader " .. sv end
    if c == 3 and sub == 2 then return p .. "camera " .. v end
    if c == 3 and sub == 5 then return p .. "soft-mute/high-cut " .. v end
    if c == 3 and sub == 6 then return p .. "GPS audio mute time " .. v end
    if c == 3 and sub == 7 then return p .. "GPS audio release time " .. v end
    if c == 7 then return p .. "audio-setting table entry " .. sub .. " = " .. v end
    if c == 8 and sub == 30 then return p .. "query radio parameter " .. v end
    if c == 8 then return p .. "radio parameter " .. sub .. " = " .. v end
    if c == 9 and sub == 1 then return p .. "query USB state" end
  elseif g == 0xF0 then
    if c == 0 and sub == 1 then return p .. "ready to sleep" end
    if c == 1 then return p .. "activate mode " .. sub end
    if c == 5 then return p .. "audio channel " .. sub end
  elseif g == 0x00 then
    if c == 0 then return p .. "PTY " .. sub end
    if c == 1 then return p .. "AF switch " .. sub end
    if c == 2 then return p .. "TA switch " .. sub end
    if c == 5 then return p .. "band " .. sub end
    if c == 6 then return p .. "frequency " .. (sub * 256 + v) end
    if c == 7 then return p .. "search level " .. sub end
    if c == 8 then return p .. "stereo " .. sub end
  end
  return p .. "(not understood) " .. hex(m, 1, n)
end

local function describe_host(m, n)
  if n == 0 then return "empty message" end
  if m[1] == 0x82 and n == 3 then return host_command(m) end
  if m[1] == 0x83 and n == 3 then return "touch: y " .. m[2] .. " x " .. m[3] end
  if m[1] == 0x84 and n == 3 and m[2] == 0x01 then return "eeprom: read page " .. m[3] end
  if m[1] == 0x84 and n == 35 and m[2] == 0x00 then
    return "eeprom: write page " .. m[3] .. ": " .. hex(m, 4, 35)
  end
  if m[1] == 0x85 then return host_setting(m, n) end
  return "host message (not understood) " .. hex(m, 1, n)
end

-- p: the payload after id and group, pn bytes, 1-based.
local function system_item(p, pn)
  if pn < 1 then return "empty" end
  local item = p[1]
  if item == 0 and pn >= 2 then return "mute " .. p[2] end
  if item == 1 and pn >= 2 then return "loudness " .. p[2] end
  if item == 2 and pn >= 2 then return "equaliser preset " .. p[2] end
  if item == 3 and pn >= 3 then
    if value_codes[p[2]] then
      return value_codes[p[2]] .. " " .. (value_signed[p[2]] and s8(p[3]) or p[3])
    end
    return "value code " .. p[2] .. " = " .. p[3] .. " (ignored by the host)"
  end
  if item == 4 and pn >= 5 then
    return "MCU clock " .. string.format("%d", p[2] * 16777216 + p[3] * 65536 + p[4] * 256 + p[5])
  end
  if item == 5 and pn >= 3 then
    if p[2] <= 3 then return display[p[2]] .. " " .. p[3] end
    return "display code " .. p[2] .. " = " .. p[3] .. " (ignored by the host)"
  end
  if item == 6 and pn >= 2 then return "page " .. p[2] end
  if item == 7 and pn >= 6 then
    return string.format("RDS clock %02d:%02d MJD %d", p[2], p[3], p[4] * 65536 + p[5] * 256 + p[6])
  end
  return "system item " .. item .. " " .. hex(p, 2, pn)
end

local function radio_item(p, pn)
  if pn < 1 then return "empty" end
  local item = p[1]
  if item == 0 and pn >= 4 then return "frequency " .. word(p, 3) .. " preset " .. p[2] end
  if item == 1 and pn >= 2 then return "search status " .. p[2] end
  if item == 2 and pn >= 2 then return "band " .. p[2] end
  if item == 3 and pn >= 2 then return "stereo indicator " .. p[2] end
  if item == 4 and pn >= 37 then
    local t = { "presets" }
    for i = 0, 17 do t[#t + 1] = tostring(word(p, 2 + 2 * i)) end
    return table.concat(t, " ")
  end
  if item == 5 and pn >= 2 then return "local " .. p[2] end
  if item == 6 and pn >= 9 then return "PS " .. quoted(p, 2, 9) end
  if item == 7 and pn >= 2 then return "PTY " .. p[2] end
  if item == 8 then return "radio text " .. quoted(p, 2, pn) end
  if item >= 9 and item <= 16 and pn >= 2 then return radio_flags[item] .. " " .. p[2] end
  if item >= 17 and item <= 34 and pn >= 3 then
    return "preset " .. (item - 16) .. " frequency " .. word(p, 2)
  end
  if item == 35 and pn >= 2 then return "PTY search type " .. p[2] end
  if item == 36 and pn >= 2 then return "TP " .. p[2] end
  if item == 37 and pn >= 2 then return "EON present " .. p[2] end
  if item == 38 and pn >= 2 then return "TA flicker " .. p[2] end
  if item == 39 and pn >= 2 then return "AF flicker " .. p[2] end
  if item == 40 and pn >= 5 then
    return "signal level " .. p[2] .. " IFC " .. p[3] .. " USN " .. p[4] .. " WAM " .. p[5]
  end
  if item == 41 and pn >= 2 then return "radio value " .. p[2] end
  if item == 42 then
    local t = { "AF list (" .. (pn - 1) .. ")" }
    for i = 2, pn do t[#t + 1] = tostring(8750 + p[i] * 10) end
    return table.concat(t, " ")
  end
  return "radio item " .. item .. " " .. hex(p, 2, pn)
end

local function describe_mcu(m, n)
  -- The two messages that carry nothing but their id are taken without a
  -- group byte too.
  if n == 1 and m[1] == 1 then return "end of initialisation" end
  if n == 1 and m[1] == 6 then return "initialisation step" end
  if n < 2 then return "short message " .. hex(m, 1, n) end
  local id, group = m[1], m[2]
  local p, pn = {}, n - 2
  for i = 1, pn do p[i] = m[i + 2] end
  if id == 0 then
    if group == 0xF0 and pn >= 41 then
      return "system snapshot: version " .. quoted(p, 1, 18) .. string.format(
        " volume %d balance %d fader %d bass %d middle %d treble %d eq %d loudness %d" ..
        " subwoofer %d mix volume %d contrast %d brightness %d colour %d" ..
        " soft-mute %d camera %d clock %d",
        p[19], s8(p[20]), s8(p[21]), s8(p[24]), s8(p[25]), s8(p[26]), p[27], p[28], p[29], p[30],
        p[31], p[32], p[33], math.floor(p[36] / 8) % 2, p[37],
        p[38] * 16777216 + p[39] * 65536 + p[40] * 256 + p[41])
    elseif group == 0x00 and pn >= 56 then
      local t = { string.format("radio snapshot: frequency %d band %d preset %d search status %d PS ",
        word_le(p, 1), p[41], p[39], p[40]) .. quoted(p, 42, 49) .. string.format(
        " PTY %d PTY search type %d stereo %d switches %02X status %02X presets", p[50], p[51],
        p[54], p[55], p[56]) }
      for i = 0, 17 do t[#t + 1] = tostring(word_le(p, 3 + 2 * i)) end
      return table.concat(t, " ")
    end
    return string.format("snapshot group %02X (%d bytes, not understood)", group, pn)
  elseif id == 1 then
    return "end of initialisation"
  elseif id == 2 then
    if group == 0xF0 then return "item update: " .. system_item(p, pn) end
    if group == 0x00 then return "item update: " .. radio_item(p, pn) end
    return string.format("item update: group %02X (ignored by the host)", group)
  elseif id == 3 then
    local w
    if pn >= 1 and key_names[p[1]] then
      w = "key event: " .. key_names[p[1]] .. " (" .. p[1] .. ")"
    else
      w = "key event: code " .. (pn >= 1 and p[1] or -1)
    end
    if group ~= 0xF0 then w = w .. string.format(" (group %02X, ignored by the host)", group) end
    return w
  elseif id == 4 then
    local w
    if pn >= 1 and p[1] == 5 then
      w = "power event: power up"
    elseif pn >= 1 and p[1] == 0 then
      w = "power event: power down"
    else
      w = "power event: code " .. (pn >= 1 and p[1] or -1)
    end
    if group ~= 0xF0 then w = w .. string.format(" (group %02X, ignored by the host)", group) end
    return w
  elseif id == 6 then
    return "initialisation step"
  elseif id == 7 then
    local t = { "audio-setting table:" }
    for i = 1, math.min(pn, 18) do t[#t + 1] = tostring(p[i]) end
    return table.concat(t, " ")
  elseif id == 8 then
    return "eeprom page " .. group .. ": " .. hex(p, 1, math.min(pn, 32))
  elseif id == 9 then
    if pn >= 2 and p[1] == 1 then return "USB state " .. p[2] end
    return "USB message " .. hex(p, 1, pn)
  end
  return string.format("message %d group %02X (ignored by the host) ", id, group) .. hex(p, 1, pn)
end

-- ---- the dissector ----

function tavik.dissector(tvb, pinfo, tree)
  local len = tvb:len()
  if len < 2 then return 0 end
  pinfo.cols.protocol = "TAVIK"
  local dir = tvb(0, 1):uint()
  local from_host = dir == 0
  pinfo.cols.src = from_host and "host" or "MCU"
  pinfo.cols.dst = from_host and "MCU" or "host"
  local root = tree:add(tavik, tvb(), "tavik, " .. (directions[dir] or "?"))
  root:add(f.direction, tvb(0, 1))
  local u = tvb(1)
  local n = u:len()
  -- The unit's length on the line: more than n when the record was cut
  -- short in the capture (its snapshot length), not on the line.
  local on_line = tvb:reported_len() - 1
  local b = {}
  for i = 1, n do b[i] = u(i - 1, 1):uint() end
  local words
  root:add(f.bytes, u)

  if n == 1 and b[1] ~= 0x22 then
    if b[1] == 0x5C then
      words = "ack"
    elseif b[1] == 0x51 and from_host then
      words = "ack of a key event"
    else
      words = "outside frame"
    end
    root:add(f.unit, u(0, 1), words == "outside frame" and "byte" or "ack")
    if words ~= "outside frame" then root:add(f.ack, u(0, 1), words) end
  elseif b[1] == 0x22 then
    root:add(f.unit, u(0, 1), "frame")
    local l = b[2]
    if n >= 2 then root:add(f.length, u(1, 1)) end
    -- A record holds one unit; bytes beyond the frame's length are not part
    -- of it (nor of its checksum).
    local flen = n
    local need = (n == 1 or l > longest_frame) and 2 or l + 3
    if n < need and on_line > n and (n == 1 or on_line >= need) then
      -- The line carried the frame, the record holds only its first bytes.
      root:add_proto_expert_info(e_short_capture)
      words = string.format("not captured in full (%d of %d bytes in the record)", n, on_line)
    elseif n == 1 then
      -- Given up (or cut by the line) after its start byte alone.
      root:add_proto_expert_info(e_cut)
      words = "cut off (the rest never came)"
    elseif l > longest_frame then
      flen = 2
      root:add_proto_expert_info(e_too_long)
      words = string.format("too long (length %d, over %d): dropped", l, longest_frame)
    elseif n < l + 3 then
      root:add_proto_expert_info(e_cut)
      words = "cut off (the rest never came)"
    else
      flen = l + 3
      local sum = 0
      for i = 2, flen do sum = (sum + b[i]) % 256 end
      local m = {}
      for i = 1, l do m[i] = b[i + 2] end
      if l >= 1 then root:add(f.id, u(2, 1)) end
      if l >= 2 then root:add(f.group, u(3, 1)) end
      if not from_host and l >= 3 and b[3] == 2 then root:add(f.item, u(4, 1)) end
      if l >= 3 then root:add(f.payload, u(4, l - 2)) end
      root:add(f.checksum, u(flen - 1, 1))
      root:add(f.checksum_good, u(flen - 1, 1), sum == 0)
      words = from_host and describe_host(m, l) or describe_mcu(m, l)
      if sum ~= 0 then
        root:add_proto_expert_info(e_bad_checksum)
        words = "bad checksum: " .. words
      end
    end
    if flen < n then
      root:add_tvb_expert_info(e_trailing, u(flen),
        string.format("%d bytes after the frame in its record", n - flen))
    end
  else
    root:add(f.unit, u(0, 1), "bytes")
    words = "outside frame"
  end
  root:add(f.words, u, words)
  pinfo.cols.info = words
  return len
end

-- Without the user DLT table, DLT_USER0 captures come here too.
if wtap_encaps ~= nil and wtap_encaps.USER0 ~= nil then
  DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, tavik)
end
