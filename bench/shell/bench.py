#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures the editor road's latency and the application's start-up and idle memory.

Run through bench/shell/run, which provides the bus, the display and the window manager.
"""
import json
import os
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
EDIT = os.path.join(ROOT, "build", "bin", "lumora-edit")
if not os.path.exists(EDIT):
    EDIT = os.path.join(ROOT, "build", "cli", "lumora-edit")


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


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def composer_windows():
    return xdotool("search", "--onlyvisible", "--class", r"^zq\.lumora$").split()


def bus_name_owned(name):
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                            capture_output=True, text=True)
    return "boolean true" in result.stdout


def wait_until(condition, timeout=20.0, interval=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return False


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


def editor_road_latency(runs):
    """(a) lumora-edit start → composer mapped, with Lumora already running."""
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    env = environment(home)
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: bus_name_owned("zq.lumora")), "lumora did not start"
        time.sleep(1.5)  # past the start-up's own timers
        samples = []
        for run in range(runs + 1):
            prompt = os.path.join(home, f"prompt-{run}.md")
            with open(prompt, "w") as handle:
                handle.write("benchmark prompt\n")
            start = time.monotonic()
            edit = subprocess.Popen([EDIT, prompt], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            assert wait_until(lambda: len(composer_windows()) == 1), "no composer appeared"
            elapsed = time.monotonic() - start
            if run > 0:  # the first run warms caches
                samples.append(elapsed * 1000)
            window = composer_windows()[0]
            xdotool("windowactivate", "--sync", window)
            xdotool("key", "--clearmodifiers", "Escape")
            edit.wait(timeout=20)
            assert wait_until(lambda: not composer_windows()), "composer did not close"
            time.sleep(0.3)
        return samples
    finally:
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=20)
        shutil.rmtree(home, ignore_errors=True)


def start_and_measure(command, ready, env, settle=3.0):
    """Start-up time until `ready()` holds, then RSS/PSS after `settle` seconds idle."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(ready, timeout=30), f"{command[0]} never became ready"
        startup = time.monotonic() - start
        time.sleep(settle)
        rss, pss = memory_kib(process.pid)
        return startup * 1000, rss, pss
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()


def lumora_startup():
    """Idle memory (and the time until the bus name is owned) with nothing waiting."""
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    try:
        return start_and_measure([APP], lambda: bus_name_owned("zq.lumora"), environment(home))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def lumora_ready_to_serve():
    """Start → the composer of a request that waited in the queue is mapped: launch finished."""
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    env = environment(home)
    requests = os.path.join(env["XDG_DATA_HOME"], "Lumora", "Requests")
    os.makedirs(requests)
    request_id = str(uuid.uuid4()).upper()
    with open(os.path.join(requests, request_id + ".json"), "w") as handle:
        json.dump({"id": request_id, "createdAt": "2025-01-01T00:00:00Z", "initialText": "waiting"}, handle)
    start = time.monotonic()
    process = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: len(composer_windows()) == 1), "the waiting request was not shown"
        return (time.monotonic() - start) * 1000
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=20)
        wait_until(lambda: not composer_windows(), timeout=5)
        shutil.rmtree(home, ignore_errors=True)


def copyq_startup():
    home = tempfile.mkdtemp(prefix="copyq-bench-")
    env = environment(home)
    try:
        # Ready: the server answers a client command over its own socket.
        def ready():
            return subprocess.run(["copyq", "size"], env=env, capture_output=True, timeout=5).returncode == 0
        return start_and_measure(["copyq"], ready, env)
    finally:
        subprocess.run(["copyq", "exit"], env=env, capture_output=True, timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    samples = editor_road_latency(runs)
    print(f"(a) lumora-edit start -> composer mapped: median {statistics.median(samples):.1f} ms "
          f"(min {min(samples):.1f}, max {max(samples):.1f}, {len(samples)} runs)")
    rounds = 5
    served = [lumora_ready_to_serve() for _ in range(rounds)]
    lumora = [lumora_startup() for _ in range(rounds)]
    copyq = [copyq_startup() for _ in range(rounds)]
    print(f"(b) lumora: start -> launch finished (a request waiting at start is shown) median "
          f"{statistics.median(served):.1f} ms ({rounds} starts)")
    for name, ready, results in (("lumora", "bus name owned", lumora), ("copyq", "answers `copyq size`", copyq)):
        startup = statistics.median(r[0] for r in results)
        rss = statistics.median(r[1] for r in results)
        pss_values = [r[2] for r in results if r[2] is not None]
        pss = f", PSS {statistics.median(pss_values) / 1024:.1f} MiB" if pss_values else ""
        print(f"(b) {name}: start -> {ready} median {startup:.1f} ms; idle RSS {rss / 1024:.1f} MiB{pss} "
              f"after 3 s ({rounds} starts)")
    ratio_start = statistics.median(served) / statistics.median(r[0] for r in copyq)
    ratio_rss = statistics.median(r[1] for r in lumora) / statistics.median(r[1] for r in copyq)
    print(f"    lumora/copyq: start-up to ready x{ratio_start:.2f} (lumora's launch finished vs copyq serving), "
          f"idle RSS x{ratio_rss:.2f}")


if __name__ == "__main__":
    main()
