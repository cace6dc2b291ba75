#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Big requests through the real programs: lumora-edit on a big file, the time until its
composer is on screen, the time from Ctrl+Return until lumora-edit has written the file back and
exited, and what the application's memory grew by while the composer was shown and still
holds once it has closed.

"On screen" is the composer's MapNotify, seen by the shell bench's long-lived watcher.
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
from bench import APP, APP_CLASS, EDIT, Watcher, activate_composer, environment, memory_kib, press  # noqa: E402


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
    """Returns as soon as the process has ended. Popen.wait with a timeout polls, with sleeps
    growing to 50 ms, which would add up to that much to the time measured."""
    descriptor = os.pidfd_open(process.pid)
    try:
        assert select.select([descriptor], [], [], timeout)[0], "lumora-edit did not end"
    finally:
        os.close(descriptor)
    process.wait()


def main():
    home = tempfile.mkdtemp(prefix="lumora-bench-")
    env = environment(home)
    windows = Watcher("windows", APP_CLASS)
    names = Watcher("name", APP_CLASS)
    started = time.monotonic()
    app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        names.next("owned", APP_CLASS, started)
        time.sleep(1.5)  # past the start-up's own timers
        for name, text in texts():
            if sys.argv[1:] and not any(part in name for part in sys.argv[1:]):
                continue
            prompt = os.path.join(home, "prompt.txt")
            with open(prompt, "w") as handle:
                handle.write(text)
            rss_before, _ = memory_kib(app.pid)
            start = time.monotonic()
            edit = subprocess.Popen([EDIT, prompt], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shown = windows.next("mapped", APP_CLASS, start, timeout=600) - start
            rss_shown, _ = memory_kib(app.pid)
            activate_composer()
            start = time.monotonic()
            press("ctrl+Return")
            wait_exited(edit, timeout=600)
            answered = time.monotonic() - start
            with open(prompt) as handle:
                same = handle.read() == text
            windows.next("unmapped", APP_CLASS, start)
            time.sleep(0.5)
            rss_after, _ = memory_kib(app.pid)
            size = len(text.encode())
            print(f"{name:26} shown {shown * 1000:8.1f} ms  answered {answered * 1000:7.1f} ms  "
                  f"memory +{(rss_shown - rss_before) / 1024:6.1f} MiB ({(rss_shown - rss_before) * 1024 / size:.1f} x the text), "
                  f"closed +{(rss_after - rss_before) / 1024:5.1f} MiB"
                  f"{'' if same else '  (text changed!)'}", flush=True)
    finally:
        app.send_signal(signal.SIGTERM)
        app.wait(timeout=30)
        windows.close()
        names.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
