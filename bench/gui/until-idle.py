#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
"""Runs a program until it, and the X server it draws on, fall idle, and prints its figures.

    until-idle.py [--server PID] [--keep FIFO] -- COMMAND...

Prints "seconds=S peak_kib=K" on one line: S is the wall time from the start to the end of the
last stretch of work (of the program and of the server together), K the program's peak resident
memory (VmHWM) by then. Idle means at most IDLE_TICKS clock ticks of work in QUIET_SECONDS.
Without --keep the program is killed once idle; with it, the program is left running and its pid
follows on the line ("pid=N").
"""
import os
import signal
import subprocess
import sys
import time

POLL_SECONDS = 0.01
QUIET_SECONDS = 1.0
IDLE_TICKS = 3
LONGEST_SECONDS = 300


def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return 0


def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    args = sys.argv[1:]
    server = None
    keep = None
    while args and args[0] != "--":
        if args[0] == "--server":
            server = int(args[1])
            args = args[1:]
        elif args[0] == "--keep":
            keep = True
        else:
            sys.exit(f"unknown option {args[0]}")
        args = args[1:]
    command = args[1:]
    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def work():
        return ticks(program.pid) + (ticks(server) if server else 0)

    history = [(start, work())]
    while True:
        time.sleep(POLL_SECONDS)
        now = time.monotonic()
        history.append((now, work()))
        if program.poll() is not None:
            sys.exit(f"{command[0]} ended with {program.returncode} before it fell idle")
        if now - start > LONGEST_SECONDS:
            program.kill()
            sys.exit(f"{command[0]} was not idle after {LONGEST_SECONDS} s")
        if now - start < 2 * QUIET_SECONDS:
            continue
        # The work of the last QUIET_SECONDS, from the last sample before them.
        window = next(i for i in range(len(history) - 1, -1, -1)
                      if history[i][0] <= now - QUIET_SECONDS)
        if history[-1][1] - history[window][1] > IDLE_TICKS:
            continue
        # The end of the last stretch of work: the last change before the quiet window.
        busy_until = start
        for i in range(1, window + 1):
            if history[i][1] != history[i - 1][1]:
                busy_until = history[i][0]
        print(f"seconds={busy_until - start:.3f} peak_kib={peak_kib(program.pid)} "
              f"pid={program.pid}", flush=True)
        break
    if not keep:
        program.kill()
        program.wait()


if __name__ == "__main__":
    main()
