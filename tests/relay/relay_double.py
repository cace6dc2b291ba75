#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A relay service for tests: HTTPS on 127.0.0.1 with a certificate made at start.

It keeps rooms in memory, checks every signed room request (signature, timestamp window,
nonce never seen before in the room) and stores sealed records per room and collection and
sealed attachments per room, the way the client and the phone expect. Refusals carry a
human-readable text body.

    relay_double.py --dir DIR
writes DIR/cert.pem and DIR/key.pem, then DIR/port once it listens; runs until killed.
POST /_test/clock {"offset": seconds} shifts the double's clock (to make timestamps stale).
POST /_test/refuse {"status": N, "text": T} answers every room request with that status and
text until POST /_test/refuse {} (to make the relay fail as a whole).
POST /_test/drop {"count": N} reads the next N room requests whole and closes their connections
without a reply (a reply lost on the way).
POST /_test/limit {"bytes": N, "text": T} answers a room request whose body is longer than N
bytes 413 with the text, reading the body first and then closing the connection, as a web
server's body-size limit does; with "unread": true it answers from the declared
Content-Length and closes without reading the body, as many servers do; POST /_test/limit {}
lifts it.
POST /_test/cut {"bytes": N} reads only the first N bytes of a room request's longer body and
closes the connection without a reply (a connection lost mid-upload); POST /_test/cut {} lifts
it.
POST /_test/close {"count": N} answers the next N room requests and then ends their connections,
which the client keeps alive, as a TLS server does (close_notify, then closed) without saying so
in the answer: the client meets the end with requests on their way or queued for them.
POST /_test/reply {"bytes": N, "declared": D} answers the next room request 200 with N bytes,
their count in Content-Length when D, else ended by closing the connection; it stops writing
when the client goes. With "sent": K it writes only the first K bytes of the body and then
closes the connection (a reply cut short).
POST /_test/idle {"ms": N} ends a room connection kept alive and left idle for N ms (0: at once
after each answer) the way some TLS servers do: close_notify, with the TCP connection held open
until the client writes or closes; then it is closed with what the client sent unread.
POST /_test/idle {} lifts it.
POST /_test/race {"count": N} ends the connections of the next N room requests that come on a
connection that already carried one, as they arrive, unread: an idle limit met by a request on
its way.
GET /_test/connections answers {"open": N, "held": M}: the room connections open now, and how
many of them were ended by the idle limit and are held open.
GET /_test/nonces answers {"nonces": {nonce: times seen}, "requests": {"METHOD path": times
seen}, "dropped": [nonce, ...]} over the room requests that arrived since the last time it was
asked.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import secrets
import select
import socket
import ssl
import subprocess
import sys
import time
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TIMESTAMP_WINDOW = 300
COLLECTIONS = {"hosts", "panels", "panelEditCommands", "externalEditorCommands",
               "quickTaskCommands", "quickTaskSnapshots"}
UUID_RE = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
ATTACHMENT_RE = re.compile(r"^attachment-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")

rooms = {}
lock = threading.Lock()  # one request at a time touches the rooms
clock_offset = 0
refusal = None  # (status, text) for every room request while set
drops_left = 0  # room requests still to be dropped without a reply
size_limit = None  # (bytes, text, read the body first) while room request bodies are limited
cut_after = None  # bytes of a room request's body read before its connection is closed
closes_left = 0  # room requests whose kept-alive connections are closed after the answer
long_reply = None  # (bytes, declared, bytes sent) for the next room request
idle_limit = None  # seconds a kept-alive room connection may stay idle
races_left = 0  # requests on used room connections still to be met by the connection's end
connections = {"open": 0, "held": 0}  # room connections
nonces_seen = {}  # nonce -> how many room requests carried it
requests_seen = {}  # "METHOD path" -> how many room requests it was
dropped = []  # nonces of the room requests dropped
base_url = ""


def b64url_decode(text):
    if not re.fullmatch(r"[A-Za-z0-9_-]*", text) or len(text) % 4 == 1:
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Refusal(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep test output readable
        sys.stderr.write("relay double: " + (fmt % args) + "\n")

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, payload, content_type="application/json"):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle(self):
        self.carried = 0  # room requests this connection carried
        self.held = False  # ended by the idle limit, held open
        try:
            self.close_connection = True
            self.handle_one_request()
            while not self.close_connection and self.next_request_comes():
                self.handle_one_request()
        finally:
            if self.carried:
                with lock:
                    connections["open"] -= 1
                    connections["held"] -= 1 if self.held else 0

    def next_request_comes(self):
        """Waits for the next request on a kept-alive room connection; False when the relay
        ended the connection first."""
        global races_left
        if not self.carried:
            return True
        idle_since = time.monotonic()
        while not self.readable(0):
            with lock:
                limit = idle_limit  # set while the connection waits, it counts too
            if limit is not None and time.monotonic() - idle_since >= limit:
                self.end_held_open()
                return False
            self.readable(0.02)
        request_came = self.connection.pending() > 0 or self.peer_sent_bytes()  # not the client's end
        with lock:
            race = races_left > 0 and request_came
            races_left -= 1 if race else 0
        if race:
            self.close_connection = True  # closed with the request unread
        return not race

    def readable(self, timeout):
        return self.connection.pending() > 0 or bool(select.select([self.connection], [], [], timeout)[0])

    def peer_sent_bytes(self):
        try:
            with socket.fromfd(self.connection.fileno(), socket.AF_INET, socket.SOCK_STREAM) as raw:
                return raw.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
        except OSError:
            return False

    def end_held_open(self):
        # close_notify, and the TCP connection stays until the client writes or closes: a client
        # that takes no notice writes its next request onto a connection that is gone.
        self.close_connection = True
        self.held = True
        with lock:
            connections["held"] += 1
        try:
            self.connection.setblocking(False)
            self.connection.unwrap()
        except (ssl.SSLError, OSError):
            pass  # the close_notify went out; the client's is not awaited
        self.connection.setblocking(True)
        select.select([self.connection], [], [])

    def handle_any(self):
        global drops_left, closes_left, long_reply
        room_request = self.path.startswith("/v1/rooms/")
        if room_request:
            with lock:
                connections["open"] += 1 if self.carried == 0 else 0
                self.carried += 1
                nonce = self.headers.get("X-Lumora-Nonce", "")
                nonces_seen[nonce] = nonces_seen.get(nonce, 0) + 1
                request = self.command + " " + self.path
                requests_seen[request] = requests_seen.get(request, 0) + 1
                limit, cut = size_limit, cut_after
                reply, long_reply = long_reply, None
            length = int(self.headers.get("Content-Length") or 0)
            if limit and length > limit[0]:
                return self.refuse_too_large(length, limit[1], limit[2])
            if cut is not None and length > cut:
                self.rfile.read(cut)
                return self.close_at_once()
            if reply:
                self.body()
                return self.answer_long(*reply)
        body = self.body()
        if room_request:
            with lock:
                drop = drops_left > 0
                drops_left -= 1 if drop else 0
                close = closes_left > 0 and not drop
                closes_left -= 1 if close else 0
            if drop:
                with lock:
                    dropped.append(nonce)
                self.close_connection = True
                return
        try:
            with lock:
                self.route(body)
        except Refusal as refusal:
            self.answer(refusal.status, refusal.text.encode(), "text/plain; charset=utf-8")
        if room_request and close:
            self.end_tls()

    def close_at_once(self):
        # Closed with the client's bytes unread, the connection is reset: the client meets the
        # end while it still sends, or before it reads what was answered.
        self.close_connection = True

    def end_tls(self):
        self.close_connection = True
        try:
            self.connection.settimeout(1)
            self.connection.unwrap()  # sends close_notify; what the client sent after it is dropped
        except (ssl.SSLError, OSError):
            pass

    def refuse_too_large(self, length, text, read_body):
        # Reading the whole body before answering lets the client take the answer in: one sent
        # while the client still uploads may be lost with the connection's end.
        while read_body and length > 0:
            chunk = self.rfile.read(min(length, 1 << 16))
            if not chunk:
                break
            length -= len(chunk)
        data = text.encode()
        self.send_response(413)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        if not read_body:
            return self.close_at_once()
        self.close_connection = True

    def answer_long(self, length, declared, sent):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if declared:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        chunk = b" " * (1 << 20)
        length = min(length, sent) if sent is not None else length
        try:
            while length > 0:
                self.wfile.write(chunk[:min(length, len(chunk))])
                length -= len(chunk)
        except OSError:
            pass  # the client went
        self.close_connection = True

    do_GET = do_PUT = do_POST = do_DELETE = handle_any

    def route(self, body):
        global clock_offset, refusal, drops_left, size_limit, cut_after, closes_left, long_reply
        global idle_limit, races_left
        path = self.path
        if path == "/_test/clock" and self.command == "POST":
            clock_offset = json.loads(body)["offset"]
            return self.answer(200, {"ok": True})
        if path == "/_test/drop" and self.command == "POST":
            drops_left = json.loads(body)["count"]
            return self.answer(200, {"ok": True})
        if path == "/_test/limit" and self.command == "POST":
            request = json.loads(body)
            size_limit = (request["bytes"], request["text"], not request.get("unread")) if request else None
            return self.answer(200, {"ok": True})
        if path == "/_test/cut" and self.command == "POST":
            cut_after = json.loads(body).get("bytes")
            return self.answer(200, {"ok": True})
        if path == "/_test/close" and self.command == "POST":
            closes_left = json.loads(body)["count"]
            return self.answer(200, {"ok": True})
        if path == "/_test/reply" and self.command == "POST":
            request = json.loads(body)
            long_reply = (request["bytes"], request["declared"], request.get("sent"))
            return self.answer(200, {"ok": True})
        if path == "/_test/idle" and self.command == "POST":
            request = json.loads(body)
            idle_limit = request["ms"] / 1000 if request else None
            return self.answer(200, {"ok": True})
        if path == "/_test/race" and self.command == "POST":
            races_left = json.loads(body)["count"]
            return self.answer(200, {"ok": True})
        if path == "/_test/connections" and self.command == "GET":
            return self.answer(200, dict(connections))
        if path == "/_test/nonces" and self.command == "GET":
            seen = {"nonces": dict(nonces_seen), "requests": dict(requests_seen), "dropped": list(dropped)}
            nonces_seen.clear()
            requests_seen.clear()
            dropped.clear()
            return self.answer(200, seen)
        if path == "/_test/refuse" and self.command == "POST":
            request = json.loads(body)
            refusal = (request["status"], request["text"]) if request else None
            return self.answer(200, {"ok": True})
        if refusal and path.startswith("/v1/rooms/"):
            raise Refusal(*refusal)
        if path == "/v1/rooms" and self.command == "POST":
            return self.create_room(body)
        match = re.fullmatch(r"/v1/rooms/([^/?#]+)(/[^?#]*)", path)
        if not match:
            raise Refusal(404, "Unknown path.")
        room_id, room_path = match.group(1), match.group(2)
        room = rooms.get(room_id)
        if room is None:
            raise Refusal(404, "Unknown room.")
        self.verify(room, room_path, body)
        parts = room_path.split("/")[1:]
        if parts[0] == "records" and len(parts) in (2, 3) and parts[1] in COLLECTIONS:
            collection = room["records"].setdefault(parts[1], {})
            if len(parts) == 2 and self.command == "GET":
                return self.answer(200, {"records": list(collection.values())})
            if len(parts) == 3 and self.command == "PUT":
                return self.put_record(collection, parts[2], body)
        if parts[0] == "attachments" and len(parts) == 2 and ATTACHMENT_RE.match(parts[1]):
            if self.command == "PUT":
                if self.headers.get("Content-Type") != "application/octet-stream" or len(body) < 28:
                    raise Refusal(400, "An attachment is a sealed box of raw bytes.")
                room["attachments"][parts[1]] = body
                return self.answer(200, {"ok": True, "name": parts[1]})
            if self.command == "GET":
                if parts[1] not in room["attachments"]:
                    raise Refusal(404, "No such attachment.")
                return self.answer(200, room["attachments"][parts[1]], "application/octet-stream")
        raise Refusal(404, "Unknown room path.")

    def create_room(self, body):
        try:
            request = json.loads(body)
            auth_key = b64url_decode(request["authKey"])
            for key in ("hostID", "deviceID", "deviceName", "appVersion"):
                if not isinstance(request[key], str):
                    raise ValueError(key)
            if not UUID_RE.match(request["hostID"]):
                raise ValueError("hostID")
        except (ValueError, KeyError, TypeError) as error:
            return self.answer(200, {"ok": False, "error": "Invalid room request (%s)." % error})
        if len(auth_key) != 32:
            return self.answer(200, {"ok": False, "error": "The signing key must be 32 bytes."})
        room_id = "room-" + secrets.token_hex(8)
        rooms[room_id] = {"authKey": auth_key, "records": {}, "attachments": {}, "nonces": {},
                          "hostID": request["hostID"]}
        self.answer(200, {"ok": True, "roomID": room_id, "relayBaseURL": base_url})

    def verify(self, room, room_path, body):
        h = self.headers
        timestamp, nonce = h.get("X-Lumora-Timestamp"), h.get("X-Lumora-Nonce")
        device, signature = h.get("X-Lumora-Device-ID"), h.get("X-Lumora-Signature")
        if None in (timestamp, nonce, device, signature):
            raise Refusal(401, "Missing signature headers.")
        if not re.fullmatch(r"[0-9]+", timestamp):
            raise Refusal(401, "Malformed timestamp.")
        now = time.time() + clock_offset
        if abs(now - int(timestamp)) > TIMESTAMP_WINDOW:
            raise Refusal(401, "Stale timestamp.")
        if not UUID_RE.match(nonce):
            raise Refusal(401, "Malformed nonce.")
        # Header values arrive as Latin-1 text; the signature covers the UTF-8 bytes sent.
        device_bytes = device.encode("latin-1")
        canonical = b"\n".join([self.command.upper().encode(), room_path.encode(), timestamp.encode(),
                                nonce.encode(), device_bytes,
                                b64url(hashlib.sha256(body).digest()).encode()])
        expected = b64url(hmac.new(room["authKey"], canonical, hashlib.sha256).digest())
        if not hmac.compare_digest(expected, signature):
            raise Refusal(401, "Signature does not match.")
        # Only a request whose signature holds spends its nonce. Nonces older than the
        # window can be forgotten: their timestamps are refused anyway.
        seen = room["nonces"]
        for old in [n for n, t in seen.items() if t < now - 2 * TIMESTAMP_WINDOW]:
            del seen[old]
        if nonce in seen:
            raise Refusal(401, "Replayed nonce.")
        seen[nonce] = now

    def put_record(self, collection, record_id, body):
        try:
            envelope = json.loads(body)
            if set(envelope) != {"id", "metadata", "payload", "updatedAt"}:
                raise ValueError("keys")
            if envelope["id"] != record_id or not UUID_RE.match(record_id):
                raise ValueError("id")
            if not isinstance(envelope["payload"], str) or not isinstance(envelope["updatedAt"], str):
                raise ValueError("payload")
            metadata = envelope["metadata"]
            if not isinstance(metadata, dict) or not all(isinstance(v, str) for v in metadata.values()):
                raise ValueError("metadata")
        except (ValueError, TypeError) as error:
            raise Refusal(400, "Invalid record envelope (%s)." % error)
        collection[record_id] = envelope
        self.answer(200, {"ok": True})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The TLS handshake happens here, in the connection's own thread, not in accept(): a
        # client that has connected but not yet spoken must not hold up every other
        # connection (a test waiting on the phone while its own client is mid-connect would
        # otherwise wait for ever).
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def make_certificate(directory):
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    global base_url
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    cert, key = make_certificate(args.dir)
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    base_url = "https://127.0.0.1:%d" % port
    with open(os.path.join(args.dir, "port.tmp"), "w") as f:
        f.write(str(port))
    os.replace(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
