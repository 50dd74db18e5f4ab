#!/usr/bin/env python3
"""Seconds from a broken or dead WebSocket feed to "● Disconnected" on screen.

scanner-tui runs in a tmux pane of its own (100x30) against a raw WebSocket
server on 127.0.0.1 that this script plays itself: it answers the upgrade,
sends one snapshot, and once the header shows "● Connected" it causes the
case's failure and then holds the TCP connection open without reading,
writing or closing until the case ends. The pane is read every 50 ms; the
time is taken from the failure (the case's bytes sent, or the last byte the
server sent for "silent") to the first screen showing "● Disconnected".
Later connections get the handshake and a snapshot and are then read and
left quiet, so a reconnect shows as "● Connected" again.

Cases:
  invalid-utf8     a text frame that is not UTF-8 (81 02 c3 28)
  reserved-opcode  a frame with the reserved opcode 3 (83 00)
  masked           a masked server frame (81 82 01 02 03 04 49 6b)
  length-2^62      a binary frame header declaring 2^62 bytes, then nothing
  silent           nothing at all after the snapshot
  sim-sigstop      scanner-sim (--symbols 400 --rate 400) stopped with SIGSTOP
                   once connected, and resumed with SIGCONT after the measure

Usage:
  python3 bench/feed_liveness.py --tui BUILD/scanner-tui --sim BUILD/scanner-sim
      [--cases a,b,...] [--watch SECONDS] [--runs N]

Give the binaries of two builds in two runs to compare them.
"""

import argparse
import base64
import hashlib
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

TMUX_SOCKET = f"feedliveness-{os.getpid()}"
PANE_SIZE = ("100", "30")
POLL = 0.05  # seconds between looks at the pane
CONNECT_LIMIT = 20.0  # seconds for the first "● Connected"
RECONNECT_LIMIT = 20.0  # seconds for "● Connected" after "● Disconnected"
QUIT_LIMIT = 5.0  # seconds for the program to end after "q"
SIM_URL_LIMIT = 10.0  # seconds for scanner-sim to print its URL
CONNECTED = "● Connected"
DISCONNECTED = "● Disconnected"
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

PROTOCOL_CASES = {
    "invalid-utf8": bytes.fromhex("8102c328"),
    "reserved-opcode": bytes.fromhex("8300"),
    "masked": bytes.fromhex("818201020304496b"),
    "length-2^62": bytes.fromhex("827f") + struct.pack("!Q", 1 << 62),
    "silent": b"",
}
ALL_CASES = [*PROTOCOL_CASES, "sim-sigstop"]


# ---- the server -----------------------------------------------------------


def frame(text):
    """One final, unmasked text frame."""
    payload = text.encode()
    length = len(payload)
    if length < 126:
        header = bytes([0x81, length])
    elif length < 1 << 16:
        header = bytes([0x81, 126]) + struct.pack("!H", length)
    else:
        header = bytes([0x81, 127]) + struct.pack("!Q", length)
    return header + payload


def snapshot():
    rows = []
    for index, sym in enumerate(["AAA", "BBB", "CCC", "DDD", "EEE"]):
        rows.append({"sym": sym, "last": 3 + index, "vol": 10 + index, "hod": 4 + index, "hodc": 2,
                     "dvol": 30 + index, "tc": 5, "vpm": 1})
    return frame(json.dumps({"type": "snapshot", "symbols": rows}, separators=(",", ":")))


def upgrade(conn):
    """Reads the HTTP upgrade request and answers 101; False when it is not one."""
    request = b""
    conn.settimeout(5.0)
    try:
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return False
            request += chunk
            if len(request) > 65536:
                return False
    except OSError:
        return False
    key = None
    for line in request.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    if key is None:
        return False
    accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    conn.settimeout(None)
    return True


class FeedServer:
    """Loopback WebSocket server: the first connection is the case's, held as
    it is; later ones are answered and read quietly."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.first = None
        self.first_ready = threading.Event()
        self.last_sent = None  # monotonic time of the first connection's last byte sent
        self.connections = []
        self.threads = [threading.Thread(target=self.accept_loop, daemon=True)]
        self.threads[0].start()

    def accept_loop(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections.append(conn)
            if self.first is None:
                if upgrade(conn):
                    conn.sendall(snapshot())
                    self.last_sent = time.monotonic()
                    self.first = conn
                    self.first_ready.set()
                continue
            reader = threading.Thread(target=self.answer_quietly, args=(conn,), daemon=True)
            self.threads.append(reader)
            reader.start()

    def answer_quietly(self, conn):
        try:
            if not upgrade(conn):
                return
            conn.sendall(snapshot())
            while not self.stopping.is_set():
                ready, _, _ = select.select([conn], [], [], 0.2)
                if ready and not conn.recv(65536):
                    return
        except OSError:
            return

    def send_case(self, data):
        """Sends the case's bytes on the first connection; returns the moment
        of its last byte."""
        if data:
            self.first.sendall(data)
            self.last_sent = time.monotonic()
        return self.last_sent

    def close(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=2)
        self.listener.close()
        for conn in self.connections:
            try:
                conn.close()
            except OSError:
                pass


# ---- the program in tmux ----------------------------------------------------


def tmux(*args, check=False):
    return subprocess.run(["tmux", "-L", TMUX_SOCKET, "-f", "/dev/null", *args], capture_output=True,
                          text=True, check=check, timeout=10)


class Pane:
    def __init__(self, tui, url):
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        subprocess.run(["tmux", "-L", TMUX_SOCKET, "-f", "/dev/null", "new-session", "-d",
                        "-x", PANE_SIZE[0], "-y", PANE_SIZE[1], f"exec '{tui}' --url '{url}'"],
                       env=env, check=True, capture_output=True, timeout=10)
        shown = tmux("display", "-p", "#{pane_pid}").stdout.strip()
        self.pid = int(shown) if shown.isdigit() else None

    def content(self):
        return tmux("capture-pane", "-p").stdout

    def wait_for(self, text, limit):
        """The monotonic time of the first look showing `text`, or None."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if text in self.content():
                return time.monotonic()
            time.sleep(POLL)
        return None

    def alive(self):
        if self.pid is None:
            return False
        try:
            os.kill(self.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def close(self):
        tmux("send-keys", "q")
        end = time.monotonic() + QUIT_LIMIT
        while self.alive() and time.monotonic() < end:
            time.sleep(POLL)
        tmux("kill-server")
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)


# ---- the cases ----------------------------------------------------------------


def watch(pane, failed_at, limit):
    """(seconds to Disconnected or None, seconds from Disconnected to Connected
    again or None)."""
    seen = pane.wait_for(DISCONNECTED, max(0.0, failed_at + limit - time.monotonic()))
    if seen is None:
        return None, None
    back = pane.wait_for(CONNECTED, RECONNECT_LIMIT)
    return seen - failed_at, None if back is None else back - seen


def protocol_case(tui, name, limit):
    server = FeedServer()
    pane = None
    try:
        pane = Pane(tui, f"ws://127.0.0.1:{server.port}/feed")
        if not server.first_ready.wait(CONNECT_LIMIT) or pane.wait_for(CONNECTED, CONNECT_LIMIT) is None:
            raise RuntimeError(f"{name}: never connected:\n{pane.content()}")
        failed_at = server.send_case(PROTOCOL_CASES[name])
        return watch(pane, failed_at, limit)
    finally:
        if pane is not None:
            pane.close()
        server.close()


def start_sim(sim):
    process = subprocess.Popen([sim, "--symbols", "400", "--rate", "400"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    ready, _, _ = select.select([process.stdout], [], [], SIM_URL_LIMIT)
    url = process.stdout.readline().decode().strip() if ready else ""
    if not url.startswith("ws://127.0.0.1:"):
        stop_sim(process)
        raise RuntimeError(f"scanner-sim gave no loopback URL (got {url!r})")
    return process, url


def stop_sim(process):
    if process.poll() is None:
        process.send_signal(signal.SIGCONT)
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    process.stdout.close()


def sigstop_case(tui, sim, limit):
    process, url = start_sim(sim)
    pane = None
    try:
        pane = Pane(tui, url)
        if pane.wait_for(CONNECTED, CONNECT_LIMIT) is None:
            raise RuntimeError(f"sim-sigstop: never connected:\n{pane.content()}")
        time.sleep(1.0)  # the feed in full flow
        process.send_signal(signal.SIGSTOP)
        stopped_at = time.monotonic()
        seen = pane.wait_for(DISCONNECTED, limit)
        process.send_signal(signal.SIGCONT)
        if seen is None:
            return None, None
        back = pane.wait_for(CONNECTED, RECONNECT_LIMIT)
        return seen - stopped_at, None if back is None else back - seen
    finally:
        if pane is not None:
            pane.close()
        stop_sim(process)


def describe(result, limit):
    took, back = result
    if took is None:
        return f"not within {limit:g} s", "-"
    return f"{took:.2f} s", "no" if back is None else f"yes, {back:.1f} s later"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tui", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--cases", default=",".join(ALL_CASES))
    parser.add_argument("--watch", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    cases = [name.strip() for name in args.cases.split(",") if name.strip()]
    unknown = [name for name in cases if name not in ALL_CASES]
    if unknown:
        sys.exit(f"unknown cases {unknown}; known: {', '.join(ALL_CASES)}")
    tui, sim = os.path.realpath(args.tui), os.path.realpath(args.sim)
    for program in (tui, sim):
        if not os.access(program, os.X_OK):
            sys.exit(f"not an executable: {program}")

    # A signal ends the run through the cleanup of the case under way.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))

    print(f"{tui}: failure to \"{DISCONNECTED}\", watched {args.watch:g} s")
    print(f"{'case':16} {'run':>3}  {'to Disconnected':>16}  reconnected")
    try:
        for name in cases:
            for run in range(1, args.runs + 1):
                if name == "sim-sigstop":
                    result = sigstop_case(tui, sim, args.watch)
                else:
                    result = protocol_case(tui, name, args.watch)
                took, back = describe(result, args.watch)
                print(f"{name:16} {run:>3}  {took:>16}  {back}", flush=True)
    finally:
        tmux("kill-server")


if __name__ == "__main__":
    main()
