#!/usr/bin/env python3
"""Time from "q" to the end of scanner-tui while its name lookup hangs.

Each program given runs in a pseudo-terminal of its own with the test stand-in
for the system resolver preloaded (tests/support/slow_resolver.cpp): every
lookup of a name under "slow.invalid" blocks for a minute. Once the stand-in
reports the lookup blocked, "q" is typed and the time until the process has
ended is taken, for the QUIC and the WebSocket transport in turn.

Usage: bench/quit_latency.py [--runs N] [--resolver LIB] PROGRAM [PROGRAM...]
(default resolver: tests/support/libscanner_slow_resolver.so next to the first
program, as a build folder holds it). Pass the programs of two builds to
compare them side by side in one run.
"""

import argparse
import fcntl
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

TRANSPORTS = {
    "QUIC": ["--protocol", "quic", "--quic-url", "quic://feed.slow.invalid:4433"],
    "WebSocket": ["--url", "wss://feed.slow.invalid/api/ws/scanner"],
}
LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"
BLOCKED_WAIT = 15.0  # seconds for the lookup to start
SETTLE = 0.3  # seconds between the lookup blocking and "q"
EXIT_LIMIT = 90.0  # seconds; the stand-in's lookup returns after 60


def drain(master, sink):
    """Reads the program's output until the terminal closes."""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            return
        if not chunk:
            return
        sink.append(chunk)


def wait_for_file(path, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        time.sleep(0.01)
    return False


def one_run(program, options, resolver):
    """Seconds from "q" to the process's end, its exit status, and whether the
    terminal was given back (the alternate screen left)."""
    with tempfile.TemporaryDirectory() as scratch:
        mark = os.path.join(scratch, "blocked")
        env = dict(os.environ)
        env["LD_PRELOAD"] = resolver
        env["SCANNER_SLOW_RESOLVER_MARK"] = mark
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        env["TERM"] = "xterm-256color"
        master, slave = os.openpty()
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        process = subprocess.Popen([program, *options], stdin=slave, stdout=slave, stderr=slave, env=env,
                                   start_new_session=True, close_fds=True)
        os.close(slave)
        output = []
        reader = threading.Thread(target=drain, args=(master, output), daemon=True)
        reader.start()
        try:
            if not wait_for_file(mark, BLOCKED_WAIT):
                raise RuntimeError(f"{program}: the lookup never started")
            time.sleep(SETTLE)
            if process.poll() is not None:
                raise RuntimeError(f"{program}: ended before q (status {process.returncode})")
            asked = time.monotonic()
            os.write(master, b"q")
            try:
                status = process.wait(timeout=EXIT_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                return None, None, False
            took = time.monotonic() - asked
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            reader.join(timeout=2)
            os.close(master)
        restored = LEAVE_ALTERNATE_SCREEN in b"".join(output)[-4096:]
        return took, status, restored


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--resolver")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    resolver = os.path.realpath(args.resolver or os.path.join(
        os.path.dirname(args.programs[0]), "tests", "support", "libscanner_slow_resolver.so"))
    if not os.path.exists(resolver):
        sys.exit(f"no resolver stand-in at {resolver}: build the scanner_slow_resolver target")

    print(f"q to exit with the name lookup hung, {args.runs} runs each (ms: median, min, max)")
    for transport, options in TRANSPORTS.items():
        for program in args.programs:
            times, statuses, restored = [], set(), True
            for _ in range(args.runs):
                took, status, given_back = one_run(os.path.realpath(program), options, resolver)
                if took is None:
                    statuses.add(f"still running after {EXIT_LIMIT:.0f} s")
                    continue
                times.append(took * 1000)
                statuses.add(status)
                restored = restored and given_back
            figures = (f"{statistics.median(times):8.1f} {min(times):8.1f} {max(times):8.1f}"
                       if times else "       -        -        -")
            print(f"{transport:9} {figures}  exit {sorted(map(str, statuses))}  "
                  f"terminal {'given back' if restored else 'NOT given back'}  {program}")


if __name__ == "__main__":
    main()
