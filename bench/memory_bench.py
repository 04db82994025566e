#!/usr/bin/env python3
"""Memory of the application with the board, the focus widget and three stickers open, next to
the same five pages in Chromium --app windows of one profile, in one run.

Memory is counted as distinct resident pages of the whole process group (pagemap: a page that
several processes share counts once), which holds still under other load where PSS sums swing.
Printed per process and per kind of mapping, then the ratio to Chromium, with the accessibility
bus's processes if the start brought them up. Run inside isolated.sh (root, for the page frame
numbers).

Memory levers, one at a time, each in the same run as Chromium:
  BENCH_LEVERS=persistent | viewer | pressure=60   the web context (bench/bench_levers.cpp)
  BENCH_AT=1                     an assistive technology listening (the bridge stays on)
  JSC_useJIT=0, GLIBC_TUNABLES=glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=131072
                                 inherited by every process of the application
  BENCH_SETTLE=10                longer before counting (memory pressure is looked at each second)
BENCH_MEMORY_FILES=N counts every file on its own (the N largest shown); BENCH_MEMORY_DUMP=DIR
copies each process's smaps there."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
import e2e  # noqa: E402
import footprint  # noqa: E402
from sticker_bench import BOARD_PAGE, Driven  # noqa: E402

# BENCH_AT=1: an assistive technology is running (the accessibility bridge then stays on).
SETTLE = float(os.environ.get("BENCH_SETTLE", "4"))
SHOTS = os.environ.get("BENCH_SHOTS", "")
DUMP = os.environ.get("BENCH_MEMORY_DUMP", "")
ROUNDS = int(os.environ.get("BENCH_MEMORY_ROUNDS", "3"))
STICKERS = ["sticky.html?type=deadline&text=a&target=t1", "sticky.html?type=note&text=b",
            "sticky.html?type=stale&text=c&target=t3"]


def breakdown(root_pid):
    pids = footprint.tree(root_pid)
    classify = footprint.mapping_class
    if os.environ.get("BENCH_MEMORY_FILES"):  # every file on its own
        classify = lambda name: os.path.basename(name) or "[anon]"
    by_pid, by_class = footprint.pages(pids, per_class=True, classify=classify)
    everything = set().union(*by_pid.values()) if by_pid else set()
    mib = lambda frames: len(frames) * footprint.PAGE / 2**20
    per_process = {}
    for pid, frames in by_pid.items():
        kind = footprint.process_kind(pid)
        entry = per_process.setdefault(kind, [0, set()])
        entry[0] += 1
        entry[1] |= frames
    return (mib(everything), {k: (n, mib(f)) for k, (n, f) in per_process.items()},
            {k: mib(f) for k, f in by_class.items()})


def accessibility_processes():
    """The accessibility bus and its registry, if the start brought them up (the session bus
    starts them, outside the application's process group): (processes, distinct resident MiB)."""
    ask = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID", "org.a11y.Bus"],
                         capture_output=True, text=True)
    if ask.returncode != 0:
        return 0, 0.0
    pids = set(footprint.tree(int(ask.stdout.strip("()\n ,").split()[-1])))
    ours = os.readlink("/proc/self/ns/mnt")  # the session's private /tmp: its processes only
    for p in filter(str.isdigit, os.listdir("/proc")):  # the registry, started by the bus's daemon
        try:
            same_session = os.readlink(f"/proc/{p}/ns/mnt") == ours
        except OSError:
            continue
        if same_session and footprint.comm(int(p)).startswith("at-spi"):
            pids.add(int(p))
    return len(pids), footprint.distinct_mib(sorted(pids))


def show(name, total, per_process, per_class):
    print(f"{name}: {total:.1f} MiB distinct resident")
    for kind, (count, mib) in sorted(per_process.items(), key=lambda kv: -kv[1][1]):
        print(f"    {kind:34s} x{count}  {mib:7.1f} MiB")
    top = sorted(per_class.items(), key=lambda kv: -kv[1])[:int(os.environ.get("BENCH_MEMORY_FILES", 8))]
    print("    by mapping: " + ", ".join(f"{k} {v:.1f}" for k, v in top))


def pretend_assistive_technology():
    """The accessibility bus running with IsEnabled set, as a screen reader leaves it."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                    "org.a11y.Status", "IsEnabled", "<true>"], check=True, capture_output=True)


def app_round(executable, site):
    if os.environ.get("BENCH_AT"):
        pretend_assistive_technology()
    app = Driven(executable)
    try:
        e2e.wait_for(lambda: e2e.windows_named("Тувир ОС"), what="the board window")
        app.say("menu f25")
        app.sticky(3, 100)
        time.sleep(SETTLE)
        if SHOTS:  # each page as drawn, to look at
            os.makedirs(SHOTS, exist_ok=True)
            footprint.screenshot(os.path.join(SHOTS, "screen.png"))
        if DUMP:  # every process's mappings, to read one by one
            os.makedirs(DUMP, exist_ok=True)
            for pid in footprint.tree(app.pid):
                name = footprint.process_kind(pid).replace(":", "-")
                shutil.copyfile(f"/proc/{pid}/smaps", os.path.join(DUMP, f"{name}-{pid}.smaps"))
        result = breakdown(app.pid)
        count, mib = accessibility_processes()
        print(f"accessibility bus: {count} processes, {mib:.1f} MiB distinct resident")
        return result
    finally:
        app.stop()


def chromium_round(chromium, site):
    profile = tempfile.mkdtemp(prefix="bench-chromium-")
    dist = "file://" + os.path.join(ROOT, "dist") + "/"
    pages = [site.url("/board?u=1&sig=x"), dist + "pomodoro.html?m=25"] + [dist + s for s in STICKERS]
    common = [f"--user-data-dir={profile}", "--no-sandbox", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--ignore-certificate-errors", "--disable-gpu", "--password-store=basic"]
    first = subprocess.Popen([chromium, f"--app={pages[0]}", *common], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(3)
        for page in pages[1:]:  # later launches hand their window to the first process
            subprocess.run([chromium, f"--app={page}", *common], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        time.sleep(SETTLE + 2)
        return breakdown(first.pid)
    finally:
        os.killpg(first.pid, 9)
        first.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    executable = sys.argv[1]
    work = os.environ.get("TUVIR_E2E_WORK", "/tmp")
    site = e2e.BoardSite(work, pages={"/board": BOARD_PAGE}, port=443)
    e2e.store_link(site.url("/board?u=1&sig=x"))
    chromium = shutil.which("chromium")
    app_totals, ref_totals = [], []
    for round_ in range(ROUNDS):
        result = app_round(executable, site)
        app_totals.append(result[0])
        if round_ == 0:
            show("application", *result)
        if chromium:
            ref = chromium_round(chromium, site)
            ref_totals.append(ref[0])
            if round_ == 0:
                show("chromium", *ref)
    line = "memory, board + widget + 3 stickers: application " + \
        "/".join(f"{t:.0f}" for t in app_totals) + " MiB"
    if ref_totals:
        line += "; chromium " + "/".join(f"{t:.0f}" for t in ref_totals) + " MiB"
        line += f"; ratio {min(app_totals) / min(ref_totals):.2f} (smallest of {ROUNDS} each)"
    print(line)
    site.close()


if __name__ == "__main__":
    main()
