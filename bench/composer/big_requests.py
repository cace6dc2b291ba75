#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Big requests through the real programs, each beside a minimal Qt editor of the same file
(bench_editor) in the same run: lumora-edit on a big file, the time until its composer is on
screen, the time from Ctrl+Return until lumora-edit has written the file back and exited
(the peer: from Ctrl+Return until the minimal editor has written the file and exited), the
application's peak memory over the whole road (start of lumora-edit to the composer closed,
VmHWM after resetting it through /proc/PID/clear_refs) and what it still holds once the
composer has closed. A small request goes through first, so that what the run's first composer
costs whatever its text is not counted against a text.

"On screen" is the composer's MapNotify, seen by the shell bench's long-lived watcher; keys go
through the long-lived bench_keys, so no timing includes the start of a program.
Run through bench/composer/run, which provides the bus, the display and the window manager;
arguments, if any, keep only the cases whose name contains one of them ("5 MB, short").
"""
import os
import select
import signal
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
from bench import APP, APP_CLASS, EDIT, ROOT, Watcher, activate_composer, environment, memory_kib  # noqa: E402

EDITOR = os.path.join(ROOT, "build", "bench", "composer", "bench_editor")
EDITOR_CLASS = "bench_editor"
KEYS = os.path.join(ROOT, "build", "bench", "shell", "bench_keys")


class Keys:
    """One bench_keys process: press() returns the monotonic time at which the keys went out."""

    def __init__(self):
        self.process = subprocess.Popen([KEYS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready", "bench_keys did not start"

    def press(self, keys):
        self.process.stdin.write(keys + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().split()
        assert answer and answer[0] == "sent", f"bench_keys: {' '.join(answer)}"
        return float(answer[1]) / 1000.0

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def texts():
    words = "lorem ipsum dolor sit amet "
    yield "1 MB, one line of words", (words * (10**6 // len(words) + 1))[:10**6]
    yield "1 MB, one unbroken line", "x" * 10**6
    line = "The quick brown fox jumps over the lazy dog, again and again {}\n"
    lines, size, i = [], 0, 0
    while size < 5 * 10**6:
        lines.append(line.format(i))
        size += len(lines[-1])
        i += 1
    yield "5 MB, short lines", "".join(lines)[:5 * 10**6]
    yield "5 MB, one line of words", (words * (5 * 10**6 // len(words) + 1))[:5 * 10**6]


def wait_exited(process, timeout):
    """Returns as soon as the process has ended, with its peak resident memory in KiB.
    Popen.wait with a timeout polls, with sleeps growing to 50 ms, which would add up to that
    much to the time measured."""
    descriptor = os.pidfd_open(process.pid)
    try:
        assert select.select([descriptor], [], [], timeout)[0], "the program did not end"
    finally:
        os.close(descriptor)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss


def activate(window_class):
    """Gives the one window of that class on screen the keyboard (never inside a timed part)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", f"^{window_class}$"],
                           capture_output=True, text=True).stdout.split()
    assert found, f"no {window_class} window on screen"
    subprocess.run(["xdotool", "windowactivate", "--sync", found[-1]], capture_output=True)


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """The peak resident memory starts again from what the process holds now."""
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def peer_answer(windows, keys, prompt, text):
    """The minimal editor: start (not timed), on screen, then Ctrl+Return → written and ended."""
    started = time.monotonic()
    editor = subprocess.Popen([EDITOR, prompt], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    windows.next("mapped", EDITOR_CLASS, started, timeout=600)
    activate(EDITOR_CLASS)
    pressed = keys.press("ctrl+Return")
    wait_exited(editor, timeout=600)
    answered = time.monotonic() - pressed
    with open(prompt) as handle:
        assert handle.read() == text, "the minimal editor changed the text"
    return answered


def main():
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    env = environment(home)
    windows = Watcher("windows", APP_CLASS, EDITOR_CLASS)
    names = Watcher("name", APP_CLASS)
    keys = Keys()
    started = time.monotonic()
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors", flush=True)
    try:
        names.next("owned", APP_CLASS, started)
        time.sleep(1.5)  # past the start-up's own timers
        # One small request first: what the first composer of a run costs (fonts, styles, the
        # window's buffers, a few MiB) is not any text's.
        prompt = os.path.join(home, "prompt.txt")
        with open(prompt, "w") as handle:
            handle.write("warm-up\n")
        start = time.monotonic()
        edit = subprocess.Popen([EDIT, prompt], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        windows.next("mapped", APP_CLASS, start, timeout=600)
        activate_composer()
        pressed = keys.press("ctrl+Return")
        wait_exited(edit, timeout=600)
        windows.next("unmapped", APP_CLASS, pressed)
        time.sleep(0.5)
        for name, text in texts():
            if sys.argv[1:] and not any(part in name for part in sys.argv[1:]):
                continue
            prompt = os.path.join(home, "prompt.txt")
            with open(prompt, "w") as handle:
                handle.write(text)
            peer = peer_answer(windows, keys, prompt, text)
            rss_before, _ = memory_kib(app.pid)
            reset_peak(app.pid)
            start = time.monotonic()
            edit = subprocess.Popen([EDIT, prompt], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shown = windows.next("mapped", APP_CLASS, start, timeout=600) - start
            activate_composer()
            pressed = keys.press("ctrl+Return")
            wait_exited(edit, timeout=600)
            answered = time.monotonic() - pressed
            with open(prompt) as handle:
                same = handle.read() == text
            windows.next("unmapped", APP_CLASS, pressed)
            time.sleep(0.5)
            rss_after, _ = memory_kib(app.pid)
            peak = peak_kib(app.pid)
            size = len(text.encode())
            print(f"{name:26} shown {shown * 1000:7.1f} ms  answered {answered * 1000:6.1f} ms, "
                  f"minimal editor {peer * 1000:6.1f} ms ({answered / peer:.2f} x)  "
                  f"peak +{(peak - rss_before) / 1024:5.1f} MiB ({(peak - rss_before) * 1024 / size:.1f} x the text), "
                  f"closed +{(rss_after - rss_before) / 1024:5.1f} MiB  load {os.getloadavg()[0]:.1f}"
                  f"{'' if same else '  (text changed!)'}", flush=True)
    finally:
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=30)
        keys.close()
        windows.close()
        names.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
