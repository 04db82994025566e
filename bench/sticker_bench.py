#!/usr/bin/env python3
"""Stickers: growth of the application's process, and the time to a painted sticker.

  growth:  RSS of the main process after 40 stickers and after 400 more (each batch left to
           close by itself: the page's own timer, the 13 s life, eviction beyond three);
  latency: from the show_sticky call to the sticker's card on screen, median of 20, with the
           board hidden; the board's web process must stay asleep meanwhile.

Runs bench_app (the application with a control line) inside isolated.sh, on a board-site
fixture, as bench/run.sh does."""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "support"))
import e2e  # noqa: E402
import footprint  # noqa: E402

BOARD_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title>
<style>body{background:#0e1116;color:#eaecef;font-family:sans-serif}</style></head>
<body><h1>Доска</h1><p>Задачи</p></body></html>"""
FIRST = int(os.environ.get("BENCH_STICKERS_FIRST", "40"))
MORE = int(os.environ.get("BENCH_STICKERS_MORE", "400"))
LATENCY_RUNS = int(os.environ.get("BENCH_LATENCY_RUNS", "20"))
SLOTS = 5


class Driven:
    def __init__(self, executable, env=None):
        environment = dict(os.environ)
        environment.update(env or {})
        # Settings to try, for this process alone: "NAME=value NAME=value".
        environment.update(v.split("=", 1) for v in os.environ.get("BENCH_APP_ENV", "").split())
        wrap = os.environ.get("BENCH_WRAP", "").split()  # a heap profiler, say
        self.proc = subprocess.Popen([*wrap, executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=environment, start_new_session=True)
        self.stickers = 0

    @property
    def pid(self):
        return self.proc.pid

    def say(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        while reply and not reply.startswith(("ok", "error")):  # a profiler's own lines
            reply = self.proc.stdout.readline().strip()
        if not reply.startswith("ok"):
            raise RuntimeError(f"{line}: {reply or 'no answer'}")
        return reply[3:]

    def sticky(self, count, gap_ms=50):
        t0 = int(self.say(f"sticky {count} {gap_ms}")) / 1e9
        self.stickers += count
        return t0

    def stop(self):
        try:
            self.say("quit")
            self.proc.wait(timeout=10)
        except Exception:
            pass
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass


def web_processes(pid):
    return [p for p in footprint.tree(pid) if footprint.process_kind(p).startswith("WebKitWebProc")]


def card_drawn(x, y):
    """Any point of a strip across the card's left part shows the card (accent or ink over the
    page background), not an undrawn window."""
    for dx in range(4, 60, 3):
        colour = footprint.pixel(x + dx, y + 52)
        if colour is None:
            continue
        r, g, b = colour
        # The page background is #12151b; an unpainted window is light grey or white.
        if b < 0x60 and (r, g, b) != (0x12, 0x15, 0x1B) and max(r, g) > 0x30:
            return True
    return False


def main():
    executable = sys.argv[1]
    work = os.environ.get("TUVIR_E2E_WORK", "/tmp")
    site = e2e.BoardSite(work, pages={"/board": BOARD_PAGE}, port=443)
    e2e.store_link(site.url("/board?u=1&sig=x"))
    app = Driven(executable)
    try:
        e2e.wait_for(lambda: e2e.windows_named("Тувир ОС"), what="the board window", timeout=60)
        time.sleep(3)
        board_web = web_processes(app.pid)

        app.sticky(FIRST)
        time.sleep(16)
        first = footprint.rss_kib(app.pid)
        app.sticky(MORE)
        time.sleep(16)
        more = footprint.rss_kib(app.pid)
        print(f"stickers: main-process RSS after {FIRST}: {first / 1024:.1f} MiB; "
              f"after {MORE} more: {more / 1024:.1f} MiB; "
              f"growth {(more - first) / 1024:.2f} MiB ({(more - first) / MORE:.1f} KiB a sticker)")

        app.say("hide main")
        time.sleep(2)
        delays, wakes = [], 0
        board_switches = lambda: sum(t[3] for t in footprint.threads(board_web).values())
        for _ in range(LATENCY_RUNS):
            slot = app.stickers % SLOTS
            x, y = 1920 - 372, 1080 - 148 - 118 * slot
            before = board_switches()
            t0 = app.sticky(1)
            deadline = time.monotonic() + 5
            while not card_drawn(x, y) and time.monotonic() < deadline:
                time.sleep(0.001)
            delays.append((time.monotonic() - t0) * 1000)
            wakes += board_switches() - before
            time.sleep(0.6)
        idle_before = board_switches()
        time.sleep(0.6 * LATENCY_RUNS / 4)
        idle = (board_switches() - idle_before) * 4
        print(f"sticker latency (show_sticky to the card on screen): median "
              f"{statistics.median(delays):.0f} ms (min {min(delays):.0f}, max {max(delays):.0f}) "
              f"of {LATENCY_RUNS}; board's web process, board hidden: {wakes} context switches "
              f"while the stickers came, {idle} over as long a quiet time")
    finally:
        app.stop()
        site.close()


if __name__ == "__main__":
    main()
