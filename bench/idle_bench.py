#!/usr/bin/env python3
"""CPU time and wake-ups of the application's whole process tree while it sits, per state:

  tray only          no window open (no stored link; the link-entry window closed);
  board hidden       the board loaded, then closed by the user (hidden);
  widget counting    the board hidden and the focus widget counting down;
  stickers sitting   the board hidden and three stickers on screen (over their 12 s life).

CPU is the scheduler's own count of time run (not wall time), in % of one core; wake-ups are the
context switches of every thread. The threads behind the wake-ups are named, by process.
BENCH_IDLE_SECONDS sets the period (300 in bench/run.sh); BENCH_IDLE_STATES, a comma-separated
list of the states' first words ("widget,stickers"), measures only those. BENCH_IDLE_HOLD=1 waits
for Enter before each measured state (a profiler attaches meanwhile). Run inside isolated.sh."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "support"))
import e2e  # noqa: E402
import footprint  # noqa: E402
from sticker_bench import BOARD_PAGE, Driven  # noqa: E402

PERIOD = float(os.environ.get("BENCH_IDLE_SECONDS", "300"))
SETTLE = 5
STATES = [s for s in os.environ.get("BENCH_IDLE_STATES", "").split(",") if s]


def wanted(name):
    return not STATES or name.split()[0] in STATES


def report(name, app, seconds):
    if not wanted(name):
        return None
    if os.environ.get("BENCH_IDLE_HOLD"):
        print(f"{name}: pid {app.pid}, Enter to measure", flush=True)
        sys.stdin.readline()
    figures = footprint.activity(app.pid, seconds)
    print(f"{name:17s} CPU {figures['cpu_percent']:6.3f} % of a core, "
          f"{figures['wakeups_per_s']:7.1f} wake-ups/s over {seconds:.0f} s")
    busy = sorted(figures["threads"].items(), key=lambda kv: -kv[1][1])
    for (kind, thread), (cpu, wakes) in busy:
        if wakes >= 0.05 or cpu >= 0.005:
            print(f"    {kind:28s} {thread:18s} {cpu:6.3f} %  {wakes:7.2f}/s")
    return figures


def main():
    executable = sys.argv[1]
    work = os.environ.get("TUVIR_E2E_WORK", "/tmp")
    site = e2e.BoardSite(work, pages={"/board": BOARD_PAGE}, port=443)

    if wanted("tray only"):
        app = Driven(executable)
        try:
            e2e.wait_for(lambda: e2e.windows_named("Тувир ОС — вход"),
                         what="the link-entry window")
            time.sleep(2)
            app.say("close setup")
            time.sleep(SETTLE)
            report("tray only", app, PERIOD)
        finally:
            app.stop()

    e2e.store_link(site.url("/board?u=1&sig=x"))
    app = Driven(executable)
    try:
        e2e.wait_for(lambda: e2e.windows_named("Тувир ОС"), what="the board window")
        time.sleep(2)
        app.say("hide main")
        time.sleep(SETTLE)
        report("board hidden", app, PERIOD)
        app.say("menu f25")
        time.sleep(SETTLE)
        report("widget counting", app, PERIOD)
        if not wanted("stickers sitting"):
            return
        app.say("menu fstop")
        time.sleep(1)
        app.sticky(3, 0)
        time.sleep(1)
        report("stickers sitting", app, 10)
    finally:
        app.stop()
        site.close()


if __name__ == "__main__":
    main()
