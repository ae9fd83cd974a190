#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Wireshark dissector on a pcap of the demo tour: tavikctl --sim runs
tools/tavikctl/tour.txt with the driver's pcap capture and the simulator's
text trace; tshark decodes the capture with tools/wireshark/tavik.lua; every
frame it shows, in each direction and in order, has the bytes and the words
of the simulator's trace, a good checksum, and its id, group and length.

usage: dissector_test.py TAVIKCTL TAVIK_MCU_SIM SOURCE_DIR WORK_DIR"""
import os
import re
import struct
import subprocess
import sys

tavikctl, sim_exe, source, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
pcap = os.path.join(work, "tour.pcap")
trace = os.path.join(work, "tour-trace.txt")
lua = os.path.join(source, "tools", "wireshark", "tavik.lua")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


run = subprocess.run(
    [tavikctl, "--sim", "--sim-exe", sim_exe, "--pcap", pcap, "--trace", trace,
     "--script", os.path.join(source, "tools", "tavikctl", "tour.txt")],
    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
if run.returncode != 0:
    sys.exit("the tour failed (exit %d): %s" % (run.returncode, run.stderr))



def tshark_fields(capture, fields):
    cmd = ["tshark", "-X", "lua_script:" + lua,
           "-o", 'uat:user_dlts:"User 0 (DLT=147)","tavik","0","","0",""',
           "-r", capture, "-T", "fields", "-E", "separator=\t"]
    for f in fields:
        cmd += ["-e", f]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit("tshark failed: " + out.stderr)
    return [line.split("\t") for line in out.stdout.splitlines()]


fields = ["tavik.direction", "tavik.unit", "tavik.bytes", "tavik.length", "tavik.id",
          "tavik.group", "tavik.checksum.good", "tavik.words"]

# What tshark decoded: per direction, the frames' (bytes, words) in order.
decoded = {"0": [], "1": []}
acks = {"0": 0, "1": 0}
for record in tshark_fields(pcap, fields):
    line = "\t".join(record)
    d, unit, hexbytes, length, mid, group, good, words = record
    b = [int(x, 16) for x in hexbytes.split()]
    if unit == "ack":
        acks[d] += 1
        check(words in ("ack", "ack of a key event"), "ack words: " + line)
        continue
    check(unit == "frame", "not a frame: " + line)
    check(good == "1", "checksum not good: " + line)
    check(int(length) == b[1] == len(b) - 3, "length: " + line)
    check(int(mid, 16) == b[2] and int(group, 16) == b[3], "id and group: " + line)
    decoded[d].append((" ".join("%02X" % x for x in b), words))

# The simulator's trace: the same, from the other end of the line.
traced = {"0": [], "1": []}
line_re = re.compile(r"^\s*[\d.]+ (\u2192|\u2190) ([0-9A-F ]+?) : (.*)$")
with open(trace, encoding="utf-8") as f:
    for line in f:
        m = line_re.match(line.rstrip("\n"))
        if not m or len(m.group(2).split()) < 2:
            continue
        d = "0" if m.group(1) == "\u2192" else "1"
        words = re.sub(r"^again( \(not acted on\))?: ", "", m.group(3))
        traced[d].append((m.group(2), words))

names = {"0": "host to MCU", "1": "MCU to host"}
for d in ("0", "1"):
    got, want = decoded[d], traced[d]
    check(len(got) > (5 if d == "0" else 20), "%s: only %d frames decoded" % (names[d], len(got)))
    # The simulator may still report after the driver closed its end.
    check(len(want) - 3 <= len(got) <= len(want),
          "%s: %d frames decoded, %d traced" % (names[d], len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            failures.append("%s frame %d:\n  tshark %s : %s\n  trace  %s : %s"
                            % (names[d], i, g[0], g[1], w[0], w[1]))
            break
check(acks["0"] > 20 and acks["1"] > 0, "acknowledgements: %r" % acks)
# Values the tour sets are among the decoded words.
host_words = [w for _, w in decoded["0"]]
mcu_words = [w for _, w in decoded["1"]]
for w in ("setting: volume 20", "setting: frequency 10000", "setting: bass 4",
          "setting: treble -2", "command: automatic search up", "command: store preset 7"):
    check(w in host_words, "missing host frame: " + w)
for w in ("item update: volume 20", "item update: bass 4", "item update: treble -2",
          'item update: PS "TAVIK FM"'):
    check(w in mcu_words, "missing MCU frame: " + w)

# A frame too long for the driver's receiver: the driver's capture ends it
# at its length byte, and the dissector says so; the frame after it is
# decoded on its own. A start byte alone, given up after the pause, is a
# frame cut off. Then the radio's flag items 9 to 16, which the tour does
# not set, messages of an id alone and a power event outside the system group
# (which the host ignores), in the words of the simulator's trace.
# The simulator sends in order: the driver's report of a volume sent after a
# part means that the part has come in.
compared = ["02 00 %02X 01" % item for item in range(9, 17)] + ["06", "03", "04 00 00"]


def unit_of(frame):
    b = [0x22, len(frame.split())] + [int(x, 16) for x in frame.split()]
    b.append((-sum(b[1:])) % 256)
    return " ".join("%02X" % x for x in b)


faults_script = os.path.join(work, "too-long.txt")
with open(faults_script, "w") as f:
    f.write("sim raw 22 C8\nsim send 02 F0 03 00 15\nwait UWM_AUD_VOL 10\n"
            "sim raw 22\nsleep 0.3\n")
    # The simulator sends an id and a group; a frame of an id alone goes raw.
    f.write("".join("sim send %s\n" % frame if " " in frame else "sim raw %s\n" % unit_of(frame)
                    for frame in compared) + "sim send 02 F0 03 00 16\nwait UWM_AUD_VOL 10\n")
faults_pcap = os.path.join(work, "too-long.pcap")
faults_trace = os.path.join(work, "too-long-trace.txt")
run = subprocess.run(
    [tavikctl, "--sim", "--sim-exe", sim_exe, "--pcap", faults_pcap, "--trace", faults_trace,
     "--script", faults_script],
    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
if run.returncode != 0:
    sys.exit("the too-long script failed (exit %d): %s" % (run.returncode, run.stderr))
mcu_units = [(b.upper(), w) for d, b, w in
             tshark_fields(faults_pcap, ["tavik.direction", "tavik.bytes", "tavik.words"])
             if d == "1" and w != "ack"]
want = [("22 C8", "too long (length 200, over 118): dropped"),
        ("22 05 02 F0 03 00 15 F1", "item update: volume 21")]
at = [i for i, u in enumerate(mcu_units) if u == want[0]]
check(len(at) == 1 and mcu_units[at[0]:at[0] + 2] == want,
      "too-long frame: %r" % mcu_units[at[0]:at[0] + 2] if at else
      "too-long frame not a unit of its own: %r" % [u for u in mcu_units if "C8" in u[0]])
check(("22", "cut off (the rest never came)") in mcu_units,
      "a start byte alone: %r" % [u for u in mcu_units if u[0] == "22"])
traced_words = {}
with open(faults_trace, encoding="utf-8") as f:
    for line in f:
        m = line_re.match(line.rstrip("\n"))
        if m and m.group(1) == "\u2190":
            traced_words[m.group(2)] = m.group(3)
decoded_words = dict(mcu_units)
for frame in compared:
    unit = unit_of(frame)
    check(unit in traced_words and decoded_words.get(unit) == traced_words[unit],
          "frame %s: tshark %r, trace %r" % (unit, decoded_words.get(unit),
                                                  traced_words.get(unit)))
check(decoded_words.get(unit_of("04 00 00")) ==
      "power event: power down (group 00, ignored by the host)",
      "power event of the radio group: %r" % decoded_words.get(unit_of("04 00 00")))

# Records written by hand that hold bytes beyond their frame: the frame ends
# where its length says, its checksum is its own last byte, and the rest is
# flagged.
hand_pcap = os.path.join(work, "trailing.pcap")
# Then records cut short by the capture (a snapshot length): the line
# carried more than the record holds, so the frame is not called cut off
# unless the line itself ended before the frame did.
hand = [(bytes.fromhex("01 2203 01F000 0C 2203 01F000 0C"), 0),  # two frames in one record
        (bytes.fromhex("01 22C8 0102"), 0),  # a length over 118 and two more bytes
        (bytes.fromhex("01 2205 02F0"), 9),  # 4 of the 8 bytes of a whole frame
        (bytes.fromhex("01 22"), 9),  # its start byte alone
        (bytes.fromhex("01 2205 02F0"), 7)]  # 4 of 6, where the line ended too
with open(hand_pcap, "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
    for i, (record, on_line) in enumerate(hand):
        f.write(struct.pack("<IIII", i, 0, len(record), on_line or len(record)) + record)
got = tshark_fields(hand_pcap, ["tavik.words", "tavik.checksum", "tavik.checksum.good",
                                "_ws.expert.message"])
want = [["end of initialisation", "0x0c", "1", "6 bytes after the frame in its record"],
        ["too long (length 200, over 118): dropped", "", "",
         "Frame too long for the receiver,2 bytes after the frame in its record"],
        ["not captured in full (4 of 8 bytes in the record)", "", "",
         "Frame not captured in full (the record was cut by the capture)"],
        ["not captured in full (1 of 8 bytes in the record)", "", "",
         "Frame not captured in full (the record was cut by the capture)"],
        ["cut off (the rest never came)", "", "", "Frame cut off"]]
check(got == want, "records with bytes after the frame or cut by the capture: %r" % got)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("%d host frames, %d MCU frames, %d + %d acks: decoded as traced"
      % (len(decoded["0"]), len(decoded["1"]), acks["0"], acks["1"]))
