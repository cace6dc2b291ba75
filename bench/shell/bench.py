#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures the editor road's latency and the application's start-up and idle memory, each
beside a peer timed the same way in the same run.

Every time is taken from the start of a process to an event reported by one long-lived
watcher (build/bench/shell/bench_watch): a window's MapNotify, a bus name's NameOwnerChanged or
a file's creation; nothing is polled by starting a client. Peer runs alternate with measured
runs, so that the machine's load falls on both alike.

Run through bench/shell/run, which provides the bus, the display and the window manager.
"""
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP = os.path.join(ROOT, "build", "bin", "lumora")
EDIT = os.path.join(ROOT, "build", "cli", "lumora-edit")
WATCH = os.path.join(ROOT, "build", "bench", "shell", "bench_watch")
WINDOW = os.path.join(ROOT, "build", "bench", "shell", "bench_window")
APP_CLASS = "zq.lumora"
PEER_CLASS = "bench_window"  # the instance part of the peer's WM_CLASS


class Watcher:
    """One bench_watch process; events are (what, name, monotonic seconds)."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([WATCH, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready", f"bench_watch {arguments[0]} did not start"

    def next(self, what, name, after, timeout=30.0):
        """The first such event at or after `after` (earlier ones, not waited for, are skipped)."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            assert left > 0 and select.select([self.process.stdout], [], [], left)[0], f"no '{what} {name}' event"
            fields = self.process.stdout.readline().split()
            assert fields, "bench_watch stopped"
            at = float(fields[-1]) / 1000.0
            if fields[0] == what and fields[1] == name and at >= after:
                return at

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def environment(home):
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "HOME": os.path.join(home, "home"),
        "QT_QPA_PLATFORM": "xcb",
        "LUMORA_APP_PATH": APP,
    })
    os.makedirs(env["HOME"], exist_ok=True)
    # Measured without the editor set-up that a first start offers.
    config = os.path.join(env["XDG_CONFIG_HOME"], "lumora")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "defaults.json"), "w") as defaults:
        defaults.write('{"EditorIntegrationPromptSuppressed": true}\n')
    return env


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def memory_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    pss = None
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return int(fields["VmRSS"].split()[0]), pss


def start_to_window(windows, command, name, env=None):
    """Start of `command` → its first window `name` mapped, in ms; then stopped and unmapped."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return (windows.next("mapped", name, start) - start) * 1000
    finally:
        stopped = time.monotonic()
        stop(process)
        windows.next("unmapped", name, stopped)


def peer_window(windows):
    """The peer: start of a minimal Qt program → its window mapped, in ms."""
    return start_to_window(windows, [WINDOW], PEER_CLASS)


def activate_composer():
    """Gives the one composer on screen the keyboard (never inside a timed part)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", r"^zq\.lumora$"],
                           capture_output=True, text=True).stdout.split()
    assert len(found) == 1, "expected one composer on screen"
    subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], capture_output=True)


def press(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], capture_output=True)


def close_composer(windows):
    """Escape in the composer (outside the timed part), then waits for it to be unmapped."""
    activate_composer()
    escaped = time.monotonic()
    press("Escape")
    windows.next("unmapped", APP_CLASS, escaped)


def editor_road_latency(runs, windows, names, peers):
    """lumora-edit start → composer mapped, with Lumora already running."""
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    env = environment(home)
    started = time.monotonic()
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        names.next("owned", APP_CLASS, started)
        time.sleep(1.5)  # past the start-up's own timers
        samples = []
        for run in range(runs + 1):
            prompt = os.path.join(home, f"prompt-{run}.md")
            with open(prompt, "w") as handle:
                handle.write("benchmark prompt\n")
            if run > 0 and run % 2:
                peers.append(peer_window(windows))
            start = time.monotonic()
            edit = subprocess.Popen([EDIT, prompt], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elapsed = windows.next("mapped", APP_CLASS, start) - start
            if run > 0:  # the first run warms caches
                samples.append(elapsed * 1000)
            close_composer(windows)
            edit.wait(timeout=20)
            if run > 0 and not run % 2:
                peers.append(peer_window(windows))
        return samples
    finally:
        stopped = time.monotonic()
        stop(app)
        names.next("released", APP_CLASS, stopped)
        shutil.rmtree(home, ignore_errors=True)


def idle_memory(process, settle=3.0):
    time.sleep(settle)
    return memory_kib(process.pid)


def lumora_startup(names):
    """Start → "zq.lumora" owned, then idle memory, with nothing waiting."""
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    try:
        start = time.monotonic()
        process = subprocess.Popen([APP], env=environment(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ready = names.next("owned", APP_CLASS, start)
            return ((ready - start) * 1000, *idle_memory(process))
        finally:
            stopped = time.monotonic()
            stop(process)
            names.next("released", APP_CLASS, stopped)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def copyq_startup():
    """Start → CopyQ's server socket created (where its clients connect), then idle memory."""
    home = tempfile.mkdtemp(prefix="copyq-bench-")
    env = environment(home)
    folder = os.path.join(env["XDG_CONFIG_HOME"], "copyq")
    os.makedirs(folder)
    socket = Watcher("file", folder, ".copyq_s")
    try:
        start = time.monotonic()
        process = subprocess.Popen(["copyq"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ready = socket.next("created", ".copyq_s", start)
            return ((ready - start) * 1000, *idle_memory(process))
        finally:
            stop(process)
    finally:
        socket.close()
        shutil.rmtree(home, ignore_errors=True)


def lumora_ready_to_serve(windows):
    """Start → the composer of a request that waited in the queue is mapped: launch finished."""
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    env = environment(home)
    requests = os.path.join(env["XDG_DATA_HOME"], "Lumora", "Requests")
    os.makedirs(requests)
    request_id = str(uuid.uuid4()).upper()
    with open(os.path.join(requests, request_id + ".json"), "w") as handle:
        json.dump({"id": request_id, "createdAt": "2025-01-01T00:00:00Z", "initialText": "waiting"}, handle)
    try:
        return start_to_window(windows, [APP], APP_CLASS, env)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def spread(values):
    return f"median {statistics.median(values):.1f} ms (min {min(values):.1f}, max {max(values):.1f}, {len(values)} runs)"


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    rounds = 5
    windows = Watcher("windows", APP_CLASS, PEER_CLASS)
    names = Watcher("name", APP_CLASS)
    road_peers, launch_peers = [], []
    road = editor_road_latency(runs, windows, names, road_peers)
    served = []
    for _ in range(rounds):
        served.append(lumora_ready_to_serve(windows))
        launch_peers.append(peer_window(windows))
    lumora, copyq = [], []
    for _ in range(rounds):
        lumora.append(lumora_startup(names))
        copyq.append(copyq_startup())
    windows.close()
    names.close()

    print("Times from a process's start to an event seen by one long-lived watcher (MapNotify,")
    print("NameOwnerChanged, inotify); each ratio is of medians measured in this run.")
    print(f"(a) lumora-edit start -> composer mapped: {spread(road)}")
    print(f"    minimal Qt window start -> mapped (alternating): {spread(road_peers)}")
    print(f"    editor road / minimal Qt window: x{statistics.median(road) / statistics.median(road_peers):.2f}")
    print(f"(b) lumora start -> launch finished (a request waiting at start is mapped): {spread(served)}")
    print(f"    minimal Qt window start -> mapped (alternating): {spread(launch_peers)}")
    print(f"    launch finished / minimal Qt window: x{statistics.median(served) / statistics.median(launch_peers):.2f}")
    summary = {}
    for name, ready, results in (("lumora", '"zq.lumora" owned on the bus', lumora),
                                 ("copyq", "its server socket created", copyq)):
        rss = statistics.median(r[1] for r in results)
        pss_values = [r[2] for r in results if r[2] is not None]
        pss = f", PSS {statistics.median(pss_values) / 1024:.1f} MiB" if pss_values else ""
        summary[name] = (statistics.median(r[0] for r in results), rss)
        print(f"(c) {name}: start -> {ready}: {spread([r[0] for r in results])}; "
              f"idle RSS {rss / 1024:.1f} MiB{pss} after 3 s")
    print(f"    lumora / copyq (alternating): start-up to ready x{summary['lumora'][0] / summary['copyq'][0]:.2f}, "
          f"idle RSS x{summary['lumora'][1] / summary['copyq'][1]:.2f}")


if __name__ == "__main__":
    main()
