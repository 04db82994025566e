#!/usr/bin/env python3
"""Whole-process benchmarks of the application next to the same page in a Chromium --app window,
in one run on one private X server:

  cold start: from exec to the first window's page painted (its background colour on screen);
              first with no link stored (the link-entry page), then with a stored link to the
              board-site fixture on loopback (the board page, over HTTPS);
  memory:     total PSS of the process and all its children (the WebKit or Chromium processes)
              once the page is painted and has settled;
  idle:       CPU time that the process and its children use while the page sits unchanged,
              per minute (the application's feed task sleeps between its polls).

Run through bench/run.sh, which builds the release executable and makes the private session.
Prints one line per figure and the ratios (application / Chromium).

  desktop_bench.py <executable> [<other executable>]

An other executable (an earlier build, say) is measured on the board start too, its runs taken
in turn with the first one's so that the machine's load falls on both alike."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from footprint import pixel, tree  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e",
                                "support"))
import e2e  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INK = (0x0E, 0x11, 0x16)  # the link-entry page's background
BOARD_INK = (0x1D, 0x5C, 0x4A)  # the board fixture's background: neither white nor the ink
BOARD_PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title>
<style>html{{background:#{"".join(f"{c:02x}" for c in BOARD_INK)}}}</style>
</head><body><h1>Доска</h1></body></html>"""
RUNS = int(os.environ.get("BENCH_RUNS", "5"))  # 0: no link-entry figures
BOARD_RUNS = int(os.environ.get("BENCH_BOARD_RUNS", "7"))  # 0: no board figures
SETTLE = float(os.environ.get("BENCH_SETTLE", "3"))
IDLE = float(os.environ.get("BENCH_IDLE", "20"))
TICK = os.sysconf("SC_CLK_TCK")

def window_of(pid_or_name, by_name):
    args = ["xdotool", "search", "--onlyvisible"]
    args += ["--name", pid_or_name] if by_name else ["--pid", str(pid_or_name)]
    out = subprocess.run(args, capture_output=True, text=True).stdout.split()
    return int(out[-1]) if out else None


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                         capture_output=True, text=True).stdout
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def painted(window, ink=INK):
    x, y, w, h = geometry(window)
    # A few points of the background away from the centred card.
    points = [(x + 6, y + h // 2), (x + w - 6, y + h // 2), (x + w // 2, y + h - 6)]
    return all(pixel(px, py) == ink for px, py in points)


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ticks(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total


def stop(proc):
    os.killpg(proc.pid, 15)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.wait()


def time_to_paint(command, env, find, ink):
    """Seconds from exec to a window of the process showing `ink` on screen."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        window = None
        while time.monotonic() < start + 60:
            window = window or find(proc.pid)
            if window and painted(window, ink):
                return time.monotonic() - start
            time.sleep(0.003)
        raise RuntimeError(f"{command[0]}: no painted window within 60 s")
    finally:
        stop(proc)
        time.sleep(0.5)


def chromium_nss_home():
    """A home whose NSS database trusts the fixture's test CA, as the system bundle does for
    WebKit in the test session: Chromium then loads the board as the application does."""
    home = tempfile.mkdtemp(prefix="bench-chromium-home-")
    db = os.path.join(home, ".pki", "nssdb")
    os.makedirs(db)
    ca = os.path.join(os.environ.get("TUVIR_E2E_WORK", "/tmp"), "ca.pem")
    subprocess.run(["certutil", "-d", f"sql:{db}", "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", f"sql:{db}", "-A", "-t", "C,,", "-n", "tuvir-test-ca",
                    "-i", ca], check=True)
    return home


def board_start(apps, chromium, env):
    """Start to the board painted, with the link stored: median of BOARD_RUNS a program."""
    work = os.environ.get("TUVIR_E2E_WORK", "/tmp")
    site = e2e.BoardSite(work, pages={"/board": BOARD_PAGE}, port=443)
    link = site.url("/board?u=1&sig=x")
    e2e.store_link(link)
    home = chromium_nss_home() if chromium else None
    # One profile for every run, made by a run that is not counted: a user's Chromium starts on
    # a profile it has made before (a fresh one adds its first-run work to the start).
    profile = tempfile.mkdtemp(prefix="bench-chromium-")
    command = [chromium, f"--app={link}", f"--user-data-dir={profile}", "--no-sandbox",
               "--no-first-run", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--disable-quic", "--disable-gpu", "--password-store=basic",
               "--window-size=1280,860"]
    chromium_env = dict(env, HOME=home or "")
    times = {name: [] for name in apps}
    try:
        if chromium:
            times["chromium"] = []
            time_to_paint(command, chromium_env, lambda pid: window_of("Доска", True), BOARD_INK)
        for _ in range(BOARD_RUNS):
            for name, executable in apps.items():
                times[name].append(time_to_paint([executable], env, lambda pid: window_of(pid, False),
                                                 BOARD_INK))
            if chromium:
                times["chromium"].append(time_to_paint(command, chromium_env,
                                                       lambda pid: window_of("Доска", True),
                                                       BOARD_INK))
    finally:
        site.close()
        shutil.rmtree(profile, ignore_errors=True)
        if home:
            shutil.rmtree(home, ignore_errors=True)
    medians = {}
    for name, runs in times.items():
        ms = sorted(t * 1000 for t in runs)
        medians[name] = statistics.median(ms)
        print(f"{name:9s} start to board painted: median {medians[name]:7.0f} ms of {len(ms)} "
              f"(" + " ".join(f"{t:.0f}" for t in ms) + ")")
    if "chromium" in medians:
        for name in apps:
            print(f"ratio {name}/chromium: start to board painted "
                  f"{medians[name] / medians['chromium']:.2f}")
    else:
        print("chromium not installed: no reference figure for the board start")


def measure(command, env, find):
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = start + 60
    window = None
    while time.monotonic() < deadline:
        window = window or find(proc.pid)
        if window and painted(window):
            break
        time.sleep(0.005)
    else:
        os.killpg(proc.pid, 9)
        raise RuntimeError(f"{command[0]}: no painted window within 60 s")
    elapsed = time.monotonic() - start
    time.sleep(SETTLE)
    memory = pss_kib(proc.pid)
    before = cpu_ticks(proc.pid)
    time.sleep(IDLE)
    idle_ms_per_min = (cpu_ticks(proc.pid) - before) * 1000 / TICK * 60 / IDLE
    stop(proc)
    time.sleep(0.5)
    return elapsed, memory, idle_ms_per_min


def main():
    app = sys.argv[1]
    chromium = shutil.which("chromium")
    env = dict(os.environ)
    if RUNS:
        link_entry_start(app, chromium, env)
    if BOARD_RUNS:
        apps = {"app": app}
        if len(sys.argv) > 2:
            apps["other"] = sys.argv[2]
        board_start(apps, chromium, env)


def link_entry_start(app, chromium, env):
    """The link-entry page, with no link stored."""
    results = {"app": [], "chromium": []}
    for _ in range(RUNS):
        results["app"].append(measure([app], env, lambda pid: window_of("Тувир ОС — вход", True)))
        if chromium:
            profile = tempfile.mkdtemp(prefix="bench-chromium-")
            page = "file://" + os.path.join(ROOT, "dist", "index.html")
            command = [chromium, f"--app={page}", f"--user-data-dir={profile}", "--no-sandbox",
                       "--no-first-run", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-gpu",
                       "--window-size=520,470"]
            results["chromium"].append(measure(command, env,
                                               lambda pid: window_of("Тувир ОС — вход", True)))
            shutil.rmtree(profile, ignore_errors=True)

    def report(name):
        starts = [r[0] * 1000 for r in results[name]]
        memory = [r[1] / 1024 for r in results[name]]
        idle = [r[2] for r in results[name]]
        print(f"{name:9s} cold start to painted: median {statistics.median(starts):7.0f} ms "
              f"(min {min(starts):.0f}); PSS: median {statistics.median(memory):6.1f} MiB; "
              f"idle CPU: median {statistics.median(idle):5.0f} ms/min")
        return statistics.median(starts), statistics.median(memory)

    app_start, app_mem = report("app")
    if results["chromium"]:
        ch_start, ch_mem = report("chromium")
        print(f"ratio app/chromium: cold start {app_start / ch_start:.2f}, PSS {app_mem / ch_mem:.2f}")
    else:
        print("chromium not installed: no reference figures")


if __name__ == "__main__":
    main()
