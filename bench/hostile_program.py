#!/usr/bin/python3
"""The whole program against hostile feeds, on a real pseudo-terminal.

A loopback WebSocket server plays one hostile scenario while scanner-tui runs
against it on a 160x30 pseudo-terminal whose output feeds a terminal
emulator (Debian's python3-pyte). While the scenario runs, keys are pressed
and timed from the keystroke to the screen showing its effect; then "q" is
pressed and timed to the process's exit. Peak resident memory comes from
/proc. Give several builds to compare them side by side in one run:

    bench/hostile_program.py [--scenario NAME ...] BUILD [BUILD ...]

Scenarios:
  long-names   15,000 rows whose names are 10,000 characters, searched
  slow-frame   one 60 MiB text frame trickled at 4 MiB/s
  huge-header  a frame header declaring 2^62 bytes, then silence
  tiny-flood   1,000,000 one-row updates, as fast as the socket takes them
  big-snapshot a 300,000-row snapshot
"""

import argparse
import base64
import fcntl
import hashlib
import json
import multiprocessing
import os
import pty
import queue
import signal
import socket
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time

import pyte

TERMINAL = (160, 30)
BASE_SYMBOLS = 50
PROBE_SECONDS = 8.0
MAX_PROBE_SECONDS = 30.0
AFTER_SENT_SECONDS = 3.0
KEY_TIMEOUT = 15.0


# ---- the server -----------------------------------------------------------


def frame_header(length, opcode=0x1):
    """A final, unmasked server frame header for a payload of `length` bytes."""
    first = bytes([0x80 | opcode])
    if length < 126:
        return first + bytes([length])
    if length < 1 << 16:
        return first + bytes([126]) + struct.pack("!H", length)
    return first + bytes([127]) + struct.pack("!Q", length)


def frame(text):
    payload = text.encode() if isinstance(text, str) else text
    return frame_header(len(payload)) + payload


def row(sym, vol, name=None, last=12.5):
    fields = {"sym": sym, "last": last, "chg": 3.25, "vol": vol, "rvol": 2.0, "gap": 1.5,
              "hod": last + 0.5, "hodc": 1, "dvol": vol * last, "sector": "Technology",
              "tc": vol // 10, "vpm": vol // 100}
    if name is not None:
        fields["name"] = name
    return fields


def message(kind, rows):
    return json.dumps({"type": kind, "symbols": rows}, ensure_ascii=False, separators=(",", ":"))


BASE_SNAPSHOT = message("snapshot", [row(f"BASE{i:02d}", 1_000_000 + i, f"Base Company {i}")
                                     for i in range(BASE_SYMBOLS)])


def long_name(index):
    unit = "Ünïcödé Holdings ß Ωmega 株式会社 "
    text = (unit * (10_000 // len(unit) + 1))[:10_000 - 6]
    return text + f"{index:06d}"


# Each scenario: prepare() builds what it sends, before the program starts and
# in the harness's process; play(send, stop, loaded, data) sends it on one
# connection, in the server's own process, so neither building nor sending
# competes with the harness's timing. `loaded` is set once the opening burst
# is sent; keys are timed from shortly after.


def prepare_long_names():
    rows = [row(f"LN{i:05d}", 5_000_000 + i, long_name(i)) for i in range(15_000)]
    # A 10,000-character name is about 16 KB of text: messages of 1,000 rows
    # stay well under the client's message limit.
    burst = [frame(message("snapshot" if start == 0 else "update", rows[start : start + 1_000]))
             for start in range(0, len(rows), 1_000)]
    return burst, frame(message("update", rows[:10]))


def play_long_names(send, session, data):
    burst, refresh = data
    for piece in burst:
        send(piece)
    session.loaded.set()
    session.sent()
    while not session.stop.wait(0.1):
        send(refresh)


def prepare_slow_frame():
    size = 60 * 1024 * 1024
    one_row = message("update", [row("S0000000", 7, "x" * 200)])
    count = size // len(one_row)
    body = message("update", [row(f"S{i:07d}", 7, "x" * 200) for i in range(count)]).encode()
    return body + b" " * (size - len(body))  # trailing whitespace: still one valid text


def play_slow_frame(send, session, body):
    send(frame(BASE_SNAPSHOT))
    session.loaded.set()
    send(frame_header(len(body)))
    chunk = 64 * 1024
    rate = 4 * 1024 * 1024
    sent = 0
    start = time.monotonic()
    while sent < len(body) and not session.stop.is_set():
        send(body[sent : sent + chunk])
        sent += chunk
        ahead = sent / rate - (time.monotonic() - start)
        if ahead > 0:
            session.stop.wait(ahead)
    session.sent()
    session.stop.wait()


def play_huge_header(send, session, _):
    send(frame(BASE_SNAPSHOT))
    session.loaded.set()
    send(frame_header(1 << 62))
    session.sent()
    session.stop.wait()


def prepare_tiny_flood():
    template = ('{"type":"update","symbols":[{"sym":"BASE%02d","last":%d.5,"vol":%d,'
                '"hod":99.5,"hodc":1,"dvol":1.0,"tc":1,"vpm":1}]}')
    return b"".join(frame(template % (i % BASE_SYMBOLS, 10 + i % 90, 2_000_000 + i))
                    for i in range(1_000_000))


def play_tiny_flood(send, session, blob):
    send(frame(BASE_SNAPSHOT))
    session.loaded.set()
    view = memoryview(blob)
    for start in range(0, len(blob), 1 << 20):
        if session.stop.is_set():
            return
        send(view[start : start + (1 << 20)])
    session.sent()
    session.stop.wait()


def prepare_big_snapshot():
    template = '{"sym":"B%06d","last":%d.25,"vol":%d,"hod":99.5,"hodc":0,"dvol":1.0,"tc":1,"vpm":1}'
    return frame('{"type":"snapshot","symbols":[' +
                 ",".join(template % (i, 1 + i % 500, 10_000 + i) for i in range(300_000)) + "]}")


def play_big_snapshot(send, session, snapshot):
    send(frame(BASE_SNAPSHOT))
    session.loaded.set()
    send(snapshot)
    session.sent()
    session.stop.wait()


def nothing():
    return None


# name: (prepare, play, a text on screen once connected, the search to keep
# active, seconds from the opening burst to the first key)
SCENARIOS = {
    "long-names": (prepare_long_names, play_long_names, "LN", "HOLD", 2.0),
    "slow-frame": (prepare_slow_frame, play_slow_frame, "BASE", None, 0.2),
    "huge-header": (nothing, play_huge_header, "BASE", None, 0.2),
    "tiny-flood": (prepare_tiny_flood, play_tiny_flood, "BASE", None, 0.2),
    "big-snapshot": (prepare_big_snapshot, play_big_snapshot, "BASE", None, 0.2),
}


class HostileServer:
    """Accepts WebSocket connections on 127.0.0.1 and plays the scenario on
    each, until stopped. Runs in a process of its own."""

    def __init__(self, play, data):
        context = multiprocessing.get_context("fork")
        self.stop = context.Event()
        self.loaded = context.Event()
        self.sent_at = context.Value("d", 0.0)  # when the hostile part was all sent
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.play = play
        self.data = data
        self.process = context.Process(target=self.run, daemon=True)
        self.process.start()
        self.listener.close()

    def run(self):
        self.connections = []
        threading.Thread(target=self.accept_loop, daemon=True).start()
        self.stop.wait()
        for conn in self.connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def sent(self):
        with self.sent_at.get_lock():
            if not self.sent_at.value:
                self.sent_at.value = time.monotonic()

    def accept_loop(self):
        self.listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections.append(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            key = ""
            for line in request.decode("latin-1").split("\r\n"):
                if line.lower().startswith("sec-websocket-key:"):
                    key = line.split(":", 1)[1].strip()
            accept = base64.b64encode(hashlib.sha1(
                (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          f"Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n").encode())
            threading.Thread(target=self.drain, args=(conn,), daemon=True).start()
            self.play(conn.sendall, self, self.data)
        except OSError:
            pass

    def drain(self, conn):
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def close(self):
        self.stop.set()
        self.process.join(5)
        if self.process.is_alive():
            self.process.kill()


# ---- the program in a terminal --------------------------------------------


KEYS = {"Escape": b"\x1b", "Enter": b"\r"}


class Pane:
    """The program on a pseudo-terminal of its own, its output read at once
    into a terminal emulator (pyte), so a key's effect is seen as soon as the
    program writes it."""

    def __init__(self, program, url):
        width, height = TERMINAL
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", height, width, 0, 0))
            os.environ["TERM"] = "xterm-256color"
            os.execv(program, [program, "--url", url])
        self.screen_model = pyte.Screen(width, height)
        self.stream = pyte.ByteStream(self.screen_model)
        self.chunks = queue.SimpleQueue()
        self.changed = threading.Condition()
        self.watch = None  # (predicate, [time it first held])
        self.status = None
        threading.Thread(target=self.read_output, daemon=True).start()
        threading.Thread(target=self.emulate, daemon=True).start()

    def read_output(self):
        """Takes the program's output as it comes, each piece with the time it
        was read: emulating it can lag behind under a flood of changes, and
        must not count as the program's delay."""
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except OSError:
                data = b""
            self.chunks.put((time.monotonic(), data))
            if not data:
                return

    def emulate(self):
        while True:
            read_at, data = self.chunks.get()
            with self.changed:
                if not data:
                    self.changed.notify_all()
                    return
                self.stream.feed(data)
                if self.watch and not self.watch[1] and self.watch[0](self.screen()):
                    self.watch[1].append(read_at)
                self.changed.notify_all()

    def screen(self):
        return "\n".join(self.screen_model.display)

    def keys(self, *keys):
        for key in keys:
            os.write(self.fd, KEYS.get(key, key.encode()))

    def wait_for(self, predicate, timeout=KEY_TIMEOUT, since=None):
        """Seconds from `since` (default: now) until the program wrote the
        output that made predicate(screen) hold, or None at the timeout."""
        start = time.monotonic() if since is None else since
        with self.changed:
            if predicate(self.screen()):
                return time.monotonic() - start
            held = []
            self.watch = (predicate, held)
            while not held:
                left = timeout - (time.monotonic() - start)
                if left <= 0:
                    self.watch = None
                    return None
                self.changed.wait(left)
            self.watch = None
        return held[0] - start

    def alive(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is None

    def peak_mb(self):
        try:
            with open(f"/proc/{self.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return float("nan")

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def timed_key(pane, key, shown):
    """Presses `key` and returns the seconds until the program showed its
    effect (`shown(screen)` holds)."""
    start = time.monotonic()
    pane.keys(key)
    return pane.wait_for(shown, since=start)


def key_round(text):
    """The keys of one round, each with what the screen shows once it acted:
    start a search, type `text` a character at a time (every row is matched
    against the growing text), keep it as a filter, clear it."""
    keys = [("/", lambda s: "Search: _" in s)]
    for typed in range(1, len(text) + 1):
        keys.append((text[typed - 1], lambda s, want=f"Search: {text[:typed]}_": want in s))
    keys.append(("Enter", lambda s: f"Filter: {text}" in s))
    keys.append(("Escape", lambda s: "Search:" not in s and "Filter:" not in s))
    return keys


def keep_probing(end, sent_at):
    """Keys go on for PROBE_SECONDS, and for as long as the hostile part of
    the feed is still being sent (up to MAX_PROBE_SECONDS) plus the time to
    take in what was sent last (AFTER_SENT_SECONDS)."""
    now = time.monotonic()
    if now < end:
        return True
    if not sent_at:
        return now < end - PROBE_SECONDS + MAX_PROBE_SECONDS
    return now < sent_at + AFTER_SENT_SECONDS


def probe(build, name, data):
    _, play, ready_prefix, search, settle = SCENARIOS[name]
    program = os.path.join(build, "scanner-tui")
    server = HostileServer(play, data)
    pane = Pane(program, f"ws://127.0.0.1:{server.port}/ws")
    result = {"keys": [], "missed": 0}
    try:
        if pane.wait_for(lambda s: ready_prefix in s, timeout=60) is None:
            raise RuntimeError(f"{build}: no rows on screen")
        if not server.loaded.wait(120):
            raise RuntimeError(f"{build}: the scenario did not start")
        time.sleep(settle)
        probe_start = time.monotonic()
        profile = None
        if os.environ.get("HOSTILE_PERF"):
            events = os.environ.get("HOSTILE_PERF_EVENTS", "cpu-clock").split()
            profile = subprocess.Popen(["perf", "record", "-q", "-g", *[f"-e{e}" for e in events],
                                        "-p", str(pane.pid), "-o", os.environ["HOSTILE_PERF"]],
                                       stderr=subprocess.DEVNULL)
        end = time.monotonic() + PROBE_SECONDS
        while keep_probing(end, server.sent_at.value):
            for key, shown in key_round(search or "x"):
                waited = timed_key(pane, key, shown)
                if waited is None:
                    result["missed"] += 1
                else:
                    result["keys"].append(waited)
        if search:
            # Quit with the search in force, as a filter.
            for key, shown in key_round(search)[:-1]:
                pane.keys(key)
            pane.wait_for(lambda s: f"Filter: {search}" in s)
        result["peak_mb"] = pane.peak_mb()
        if profile:
            profile.send_signal(2)
            profile.wait()
        # "q" right behind a key that starts a new frame: a program that
        # composes a whole frame before it reads the next key makes it wait.
        pane.keys("2")
        time.sleep(0.02)
        start = time.monotonic()
        pane.keys("q")
        while pane.alive() and time.monotonic() - start < 30:
            time.sleep(0.002)
        result["quit"] = time.monotonic() - start if not pane.alive() else None
        result["status"] = os.waitstatus_to_exitcode(pane.status) if pane.status is not None else None
        sent_at = server.sent_at.value
        result["sent"] = sent_at - probe_start if sent_at else None
    finally:
        pane.close()
        server.close()
    return result


def describe(result):
    keys = sorted(result["keys"])
    if keys:
        median = statistics.median(keys) * 1000
        worst = keys[-1] * 1000
        text = f"keys {len(keys)}: median {median:6.0f} ms, worst {worst:6.0f} ms"
    else:
        text = "keys: none acted"
    if result["missed"]:
        text += f", {result['missed']} missed (> {KEY_TIMEOUT:.0f} s)"
    quit_time = result.get("quit")
    if quit_time is None:
        text += "; quit: still running after 30 s"
    else:
        text += f"; quit {quit_time * 1000:6.0f} ms"
        if result["status"] != 0:
            text += f" (exit status {result['status']})"
    text += f"; peak RSS {result['peak_mb']:7.1f} MB"
    if result["sent"] is None:
        text += "; feed still sending at quit"
    else:
        text += f"; feed all sent {result['sent']:.1f} s into the keys"
    if os.environ.get("HOSTILE_VERBOSE"):
        text += "\n    " + " ".join(f"{k * 1000:.0f}" for k in result["keys"])
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scenario", action="append", choices=sorted(SCENARIOS))
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    for name in args.scenario or list(SCENARIOS):
        data = SCENARIOS[name][0]()
        for build in args.builds:
            result = probe(build, name, data)
            print(f"{name:13s} {build}: {describe(result)}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
