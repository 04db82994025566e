"""What the whole-process benchmarks read of a process group: its tree, the distinct resident
pages of all its processes (pagemap), CPU time and context switches per thread, and the screen.

Distinct resident pages count a page shared by several processes (a library, shared memory)
once, which PSS spreads over its users; unlike a PSS sum it does not move when other processes
on the machine map the same libraries. Reading page frame numbers needs root."""

import ctypes
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e",
                                "support"))
import e2e  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
TICK = os.sysconf("SC_CLK_TCK")


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def process_kind(pid):
    """A short name for each process of the group: the WebKit helpers by their executable."""
    try:
        exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        exe = comm(pid)
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        args = []
    for a in args:
        if a.startswith(b"--type="):
            return exe + ":" + a[7:].decode()
    return exe


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def _mappings(pid):
    """The mappings with anything resident (smaps), as (start, end, name)."""
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if line.startswith("Rss:"):
                if current and int(line.split()[1]) > 0:
                    yield current
                continue
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split(None, 5)
                start, end = (int(x, 16) for x in parts[0].split("-"))
                current = (start, end, parts[5].strip() if len(parts) > 5 else "")


def mapping_class(name):
    if not name:
        return "[anon]"
    if name.startswith("[heap]"):
        return "[heap]"
    if name.startswith("[stack"):
        return "[stack]"
    if name.startswith("/memfd:") or name.startswith("/dev/shm") or "(deleted)" in name:
        return "[shared memory]"
    if name.startswith("["):
        return name
    base = os.path.basename(name)
    for prefix in ("libLLVM", "libgallium", "libwebkit2gtk", "libjavascriptcoregtk", "libicudata",
                   "libgtk-3", "libmesa", "libGLX_mesa", "swrast", "libstdc++", "libc.so",
                   "chromium"):
        if base.startswith(prefix):
            return prefix
    if "/fonts/" in name or base.endswith((".ttf", ".otf", ".ttc")):
        return "[fonts]"
    return "[other files]"


def pages(pids, per_class=False, classify=mapping_class):
    """Distinct resident page frames of `pids`: {pid: set}, and by mapping class when asked."""
    by_pid, by_class = {}, {}
    for pid in pids:
        frames = set()
        try:
            pagemap = open(f"/proc/{pid}/pagemap", "rb")
            maps = list(_mappings(pid))
        except OSError:
            continue
        with pagemap:
            for start, end, name in maps:
                if name == "[vsyscall]":
                    continue
                count = (end - start) // PAGE
                try:
                    pagemap.seek(start // PAGE * 8)
                    data = pagemap.read(count * 8)
                except OSError:
                    continue
                found = set()
                for (entry,) in struct.iter_unpack("<Q", data):
                    if entry >> 63 & 1:  # present
                        found.add(entry & ((1 << 55) - 1))
                frames |= found
                if per_class:
                    by_class.setdefault(classify(name), set()).update(found)
        by_pid[pid] = frames
    return (by_pid, by_class) if per_class else by_pid


def distinct_mib(pids):
    frames = set()
    for f in pages(pids).values():
        frames |= f
    return len(frames) * PAGE / 2**20


def threads(pids):
    """{(pid, tid): (process kind, thread name, cpu ticks, context switches)}"""
    out = {}
    for pid in pids:
        kind = process_kind(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                with open(base + "/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                ticks = int(fields[11]) + int(fields[12])
                switches = 0
                with open(base + "/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
                with open(base + "/comm") as f:
                    name = f.read().strip()
            except (OSError, IndexError, ValueError):
                continue
            out[(pid, int(tid))] = (kind, name, ticks, switches)
    return out


def cpu_ns_of(pids):
    """Exact CPU time (scheduler's sum_exec_runtime) of every thread of `pids`, in ns."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    out[(pid, int(tid))] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return out


def activity(root_pid, seconds):
    """CPU time and wake-ups (context switches) of the group over `seconds`, per thread name."""
    before_t = threads(tree(root_pid))
    before_c = cpu_ns_of(tree(root_pid))
    time.sleep(seconds)
    pids = tree(root_pid)
    after_t = threads(pids)
    after_c = cpu_ns_of(pids)
    rows = {}
    for key, (kind, name, _, switches) in after_t.items():
        old = before_t.get(key)
        d_switch = switches - (old[3] if old else 0)
        d_cpu = after_c.get(key, 0) - before_c.get(key, 0)
        row = rows.setdefault((kind, name), [0, 0])
        row[0] += d_cpu
        row[1] += d_switch
    total_cpu = sum(r[0] for r in rows.values())
    total_wake = sum(r[1] for r in rows.values())
    return {"cpu_percent": total_cpu / 1e9 / seconds * 100, "wakeups_per_s": total_wake / seconds,
            "threads": {k: (v[0] / 1e9 / seconds * 100, v[1] / seconds) for k, v in rows.items()}}


# --- the screen ------------------------------------------------------------------------------

_x11 = e2e.xlib()
_display = None


def pixel(x, y):
    global _display
    if _display is None:
        _display = _x11.XOpenDisplay(None)
    image = _x11.XGetImage(_display, _x11.XDefaultRootWindow(_display), x, y, 1, 1, 0xFFFFFFFF, 2)
    if not image:
        return None
    value = _x11.XGetPixel(image, 0, 0)
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def screenshot(path, x=0, y=0, width=1920, height=1080):
    """Writes what the screen shows in the rectangle as a PNG (24-bit TrueColor display)."""
    import zlib
    global _display
    if _display is None:
        _display = _x11.XOpenDisplay(None)
    image = _x11.XGetImage(_display, _x11.XDefaultRootWindow(_display), x, y, width, height,
                           0xFFFFFFFF, 2)
    if not image:
        return
    # XImage: data pointer at 16, bytes_per_line at 44 (x86-64).
    data = ctypes.cast(ctypes.c_void_p.from_address(image + 16).value, ctypes.POINTER(ctypes.c_ubyte))
    stride = ctypes.c_int.from_address(image + 44).value
    raw = ctypes.string_at(data, stride * height)
    rows = bytearray()
    for row in range(height):
        line = raw[row * stride:row * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def windows_named(name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                         capture_output=True, text=True).stdout.split()
    return [int(w) for w in out]
