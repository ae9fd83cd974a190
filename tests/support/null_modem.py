#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a Windows test program under Wine with a null-modem pair of COM ports.

Two pseudo-terminals are joined master to master (what one end's program
writes, the other end's reads) and their slave ends are linked into the Wine
prefix's dosdevices as COM<n> and COM<n+1>, n taken from the process id so
that parallel runs do not meet. TAVIK_TEST_LINE names the driver's end and
TAVIK_TEST_PEER the test's end (the MCU's); see pty_line_win32.cpp.

    null_modem.py WINE PROGRAM [ARGS...]
"""
import os
import select
import subprocess
import sys
import threading
import tty


def relay(a, b, stop):
    """Copies bytes both ways between the masters until told to stop."""
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.1)
        for source in ready:
            try:
                data = os.read(source, 4096)
            except OSError:
                return  # a slave end is gone for good
            target = b if source == a else a
            while data:
                data = data[os.write(target, data):]


def claim_pair(prefix, first_slave, second_slave):
    """Links two free COM numbers to the slaves; returns the first and the links.

    A number is free when its link does not exist or is left dangling by an
    earlier run; os.symlink fails on an existing name, so two runs at once
    never share a port."""
    devices = os.path.join(prefix, "dosdevices")
    os.makedirs(devices, exist_ok=True)
    start = 20 + 2 * (os.getpid() % 110)
    for step in range(110):
        first = 20 + (start - 20 + 2 * step) % 220  # COM20 .. COM239
        links = [os.path.join(devices, "com%d" % n) for n in (first, first + 1)]
        made = []
        try:
            for link, slave in zip(links, (first_slave, second_slave)):
                if os.path.lexists(link) and not os.path.exists(link):
                    os.remove(link)
                os.symlink(os.ttyname(slave), link)
                made.append(link)
            return first, links
        except FileExistsError:
            for link in made:
                os.remove(link)
    raise RuntimeError("no free pair of COM ports in " + devices)


def main():
    wine, program, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    prefix = os.environ["WINEPREFIX"]
    ends = []
    for _ in range(2):
        master, slave = os.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        ends.append((master, slave))  # the slave stays open: no hang-up between openers
    first, links = claim_pair(prefix, ends[0][1], ends[1][1])
    stop = threading.Event()
    pump = threading.Thread(target=relay, args=(ends[0][0], ends[1][0], stop), daemon=True)
    pump.start()
    env = dict(os.environ,
               TAVIK_TEST_LINE="\\\\.\\COM%d" % first,
               TAVIK_TEST_PEER="\\\\.\\COM%d" % (first + 1))
    try:
        result = subprocess.run([wine, program] + args, env=env, stdin=subprocess.DEVNULL,
                                timeout=110)
        code = result.returncode
    except subprocess.TimeoutExpired:
        print("null_modem: %s timed out" % program, file=sys.stderr)
        code = 1
    finally:
        stop.set()
        for link in links:
            os.remove(link)
    sys.exit(code)


if __name__ == "__main__":
    main()
