#!/usr/bin/env python3
"""A fault-injecting HTTPS file server for the download clients' tests.

Serves the files under STATE/root by their path (so "/objects/<digest>" is
STATE/root/objects/<digest>), with single byte ranges "bytes=N-" and
"bytes=N-M". Every response closes its connection, so a body without
Content-Length simply ends where the connection does.

Tests steer it through files in STATE (see README.md):
  script.jsonl   one JSON object per line; each request takes the first line
                 (the server removes it) and is answered as it says; with no
                 line left, requests are served normally
  requests.log   one line per request, written before it is answered:
                 method TAB path TAB Range TAB User-Agent TAB Accept-Encoding
                 TAB Cache-Control TAB seconds since the server started
                 (absent headers are empty)

It listens on 127.0.0.1 only and ends by itself after --idle seconds without
a request or --limit seconds in all, so a forgotten server never outlives a
test run for long.
"""

import argparse
import http.server
import itertools
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time

CHUNK = 1024 * 1024


class State:
    def __init__(self, folder):
        self.folder = folder
        self.root = os.path.join(folder, "root")
        self.script = os.path.join(folder, "script.jsonl")
        self.log = os.path.join(folder, "requests.log")
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.last_activity = self.started

    def next_plan(self):
        """Takes the first scripted answer, if any."""
        with self.lock:
            self.last_activity = time.monotonic()
            try:
                with open(self.script, "r", encoding="utf-8") as f:
                    lines = [line for line in f.read().splitlines() if line.strip()]
            except FileNotFoundError:
                return {}
            if not lines:
                return {}
            temporary = self.script + ".tmp"
            with open(temporary, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines[1:]))
            os.replace(temporary, self.script)
            return json.loads(lines[0])

    def record(self, method, path, headers):
        names = ("Range", "User-Agent", "Accept-Encoding", "Cache-Control")
        fields = [method, path] + [headers.get(name, "") for name in names]
        with self.lock:
            # Arrival times let a test measure the pause between two attempts.
            fields.append(f"{time.monotonic() - self.started:.3f}")
            with open(self.log, "a", encoding="utf-8") as f:
                f.write("\t".join(field.replace("\t", " ") for field in fields) + "\n")


def parse_range(header, size):
    """Returns (first, last) for a single satisfiable range, else None."""
    if not header.startswith("bytes=") or "," in header:
        return None
    first_text, _, last_text = header[len("bytes="):].partition("-")
    if not first_text.isdigit() or (last_text and not last_text.isdigit()):
        return None
    first = int(first_text)
    last = int(last_text) if last_text else size - 1
    if first >= size or last < first:
        return None
    return first, min(last, size - 1)


def flip_byte(pieces, offset):
    """Inverts one byte of the body: a damaged transfer of the right length."""
    position = 0
    for piece in pieces:
        if position <= offset < position + len(piece):
            at = offset - position
            piece = piece[:at] + bytes([piece[at] ^ 0xFF]) + piece[at + 1:]
        position += len(piece)
        yield piece


class Drip:
    """The pace of a dripping answer: a byte every `drip_every` seconds, for
    `drip_for` seconds in all."""

    def __init__(self, plan):
        self.every = float(plan.get("drip_every", 2))
        self.until = time.monotonic() + float(plan.get("drip_for", 20))
        self.first = True

    def wait(self):
        """Waits for the next byte's turn; False once the time is up."""
        if not self.first:
            time.sleep(self.every)
        self.first = False
        return time.monotonic() < self.until


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fault-server"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        state = self.server.state
        state.record(self.command, self.path, self.headers)
        plan = state.next_plan()
        self.close_connection = True
        if plan.get("delay"):
            time.sleep(float(plan["delay"]))

        file_path = self.file_for(self.path)
        size = os.path.getsize(file_path) if file_path else None
        requested = self.headers.get("Range")
        status = plan.get("status")
        if status is None:
            if size is None:
                status = 404
            elif requested:
                status = 206 if parse_range(requested, size) else 416
            else:
                status = 200

        headers = {}
        span = None  # the bytes of the file this answer carries
        if status in (200, 206) and size is not None:
            span = (0, size - 1)
            if status == 206:
                span = parse_range(requested or "", size) or span
                headers["Content-Range"] = f"bytes {span[0]}-{span[1]}/{size}"
        elif status == 416 and size is not None:
            headers["Content-Range"] = f"bytes */{size}"
        if "content_range" in plan:
            headers["Content-Range"] = plan["content_range"]
            if plan["content_range"] is None:
                del headers["Content-Range"]
        if "location" in plan:
            headers["Location"] = plan["location"]

        if span:
            first, last = span
            last -= int(plan.get("short", 0))
            pieces = self.file_pieces(file_path, first, last)
            body_length = max(0, last - first + 1)
        else:
            error_body = f"{status}\n".encode()
            pieces = iter([error_body])
            body_length = len(error_body)
        extra = int(plan.get("extra", 0))
        headers["Content-Length"] = str(body_length + extra)
        if "content_length" in plan:
            if plan["content_length"] is None:
                del headers["Content-Length"]
            else:
                headers["Content-Length"] = str(plan["content_length"])
        headers["Connection"] = "close"

        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        drip = plan.get("drip")
        dripping = Drip(plan) if drip in ("headers", "body") else None
        if drip == "headers":
            self._headers_buffer.append(b"\r\n")
            head = b"".join(self._headers_buffer)
            self._headers_buffer = []
            if not self.drip(dripping, [head]):
                return
        else:
            self.end_headers()
        if not send_body:
            return
        if extra:
            pieces = itertools.chain(pieces, [b"X" * extra])
        if "flip" in plan:
            pieces = flip_byte(pieces, int(plan["flip"]))
        if drip == "body":
            self.drip(dripping, pieces)
            return
        cut_after = plan.get("cut_after")
        sent = 0
        try:
            for piece in pieces:
                if cut_after is not None and sent + len(piece) >= cut_after:
                    self.wfile.write(piece[: cut_after - sent])
                    self.wfile.flush()
                    # Ends the connection as a dropped network does: no TLS
                    # close notification, no more bytes.
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def drip(self, dripping, pieces):
        """Sends the pieces one byte at a time; False when the drip ran out of
        time first and dropped the connection."""
        try:
            for piece in pieces:
                for value in piece:
                    if not dripping.wait():
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return False
                    self.wfile.write(bytes([value]))
                    self.wfile.flush()
            return True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            return False

    @staticmethod
    def file_pieces(file_path, first, last):
        remaining = last - first + 1
        with open(file_path, "rb") as f:
            f.seek(first)
            while remaining > 0:
                piece = f.read(min(CHUNK, remaining))
                if not piece:
                    return
                remaining -= len(piece)
                yield piece

    def file_for(self, path):
        relative = path.split("?", 1)[0].lstrip("/")
        parts = [part for part in relative.split("/") if part]
        if not parts or any(part in (".", "..") or "\\" in part for part in parts):
            return None
        candidate = os.path.join(self.server.state.root, *parts)
        return candidate if os.path.isfile(candidate) else None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, state, context):
        self.state = state
        self.context = context
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        connection, address = self.socket.accept()
        # The handshake runs on the request's own thread, so one slow client
        # cannot hold up the others.
        return self.context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


def watchdog(server, state, idle, limit):
    started = time.monotonic()
    while True:
        time.sleep(1)
        now = time.monotonic()
        if now - state.last_activity > idle or now - started > limit:
            server.shutdown()
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True, help="state folder (root/, script.jsonl, requests.log)")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True, help="PEM certificate chain of the server")
    parser.add_argument("--key", required=True, help="PEM private key of the server")
    parser.add_argument("--idle", type=float, default=900, help="seconds without a request before it stops")
    parser.add_argument("--limit", type=float, default=3600, help="seconds after which it stops regardless")
    args = parser.parse_args()

    # A plain kill still removes the ready file on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    state = State(os.path.abspath(args.state))
    os.makedirs(state.root, exist_ok=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(args.port, state, context)
    threading.Thread(target=watchdog, args=(server, state, args.idle, args.limit), daemon=True).start()
    with open(os.path.join(state.folder, "ready"), "w") as f:
        f.write(f"{os.getpid()}\n")
    try:
        server.serve_forever(poll_interval=0.5)
    finally:
        server.server_close()
        try:
            os.remove(os.path.join(state.folder, "ready"))
        except FileNotFoundError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
