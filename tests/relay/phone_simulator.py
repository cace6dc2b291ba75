#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A phone for tests, written from the protocol alone (it shares no code with the client).

    phone_simulator.py --state FILE pair LINK
    phone_simulator.py vectors VECTORS.json
    phone_simulator.py --state FILE --ca CERT [--command-id ID] write-quick-task-command PROMPT [ATTACHMENT-NAME]
    phone_simulator.py --state FILE --ca CERT [--command-id ID] write-external-editor-command
    phone_simulator.py --state FILE --ca CERT [--command-id ID] write-panel-edit PANEL BASE-REVISION BASE-TEXT
                       TEXT SEQUENCE [submit|cancel]      (each write prints the command id)
    phone_simulator.py --state FILE --ca CERT write-batch COMMANDS.json  (commands of a JSON list, below)
    phone_simulator.py --state FILE --ca CERT upload FILE        (prints the record name)
    phone_simulator.py --state FILE --ca CERT read COLLECTION    (prints the opened records)
    phone_simulator.py --state FILE --ca CERT serve

serve keeps one phone running for a whole test: it reads requests from standard input, one a
line, each a JSON list of the arguments of one of the commands above (options included, for
example ["--device", "PHONE-B", "read", "panels"]), and answers each with one JSON line
{"status": N, "out": TEXT, "err": TEXT}: what that command would have exited with and
printed. It ends at the end of its input.

--device ID sends as another phone of the same room (its device id signs the requests and is
the commands' sourceDeviceID).

write-batch writes the commands of a JSON list in its order, in one run, and prints their ids
one a line. Each entry has "kind" ("panel-edit", "external-editor" or "quick-task") and
optionally "id", "device" and "requestedAt" (ISO 8601). A panel edit has "panel",
"baseRevision", "baseText" (hashed as the phone would), "text" and "sequence", and optionally
"baseAttachmentIDs", "selection" (an object, or null for none; a caret at 0 when left out),
"flag" ("submit" or "cancel") and "attachments": entries with "filename" and optionally
"recordName" (an uploaded file; its id follows from it), "id" and "displayName". A quick task
has "prompt".

The state file holds the pairing read from the link. Exit status 0 on success; on failure
the relay's text or the reason goes to standard error.
"""
import argparse
import base64
import contextlib
import io
import hashlib
import hmac
import json
import os
import ssl
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid
from datetime import datetime, timezone

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SALT, AUTH_INFO, PAYLOAD_INFO = b"lumora-relay-v1", b"auth", b"lumora-payload-key"
DEVICE_ID = "PHONE-SIMULATOR"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def derive(secret, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=SALT, info=info).derive(unb64url(secret))


def query_items(link):
    # Values are percent-decoded; "+" stays "+" (the link is not form encoding).
    items = {}
    for part in urllib.parse.urlsplit(link).query.split("&"):
        name, sep, value = part.partition("=")
        name = urllib.parse.unquote(name)
        if name not in items:
            items[name] = urllib.parse.unquote(value) if sep else None
    return items


def pair(state_path, link):
    parts = urllib.parse.urlsplit(link)
    if parts.scheme.lower() != "lumora" or parts.hostname != "pair":
        sys.exit("not a pairing link")
    items = query_items(link)
    if not items.get("relay") or not items.get("room") or not items.get("secret"):
        sys.exit("pairing link lacks relay, room or secret")
    state = {"relay": items["relay"], "room": items["room"], "secret": items["secret"],
             "host": items.get("host"), "name": items.get("name")}
    with open(state_path, "w") as f:
        json.dump(state, f)
    print(json.dumps(state, ensure_ascii=False))


def check_vectors(path):
    with open(path, encoding="utf-8") as f:
        v = json.load(f)
    auth, enc = derive(v["roomSecret"], AUTH_INFO), derive(v["roomSecret"], PAYLOAD_INFO)
    s = v["signing"]
    canonical = "\n".join([s["method"].upper(), s["roomPath"], s["timestamp"], s["nonce"], s["deviceID"],
                           b64url(hashlib.sha256(s["body"].encode()).digest())])
    box = unb64url(v["sealing"]["box"])
    checks = {
        "authKey": b64url(auth) == v["authKey"],
        "encryptionKey": b64url(enc) == v["encryptionKey"],
        "bodyHash": b64url(hashlib.sha256(s["body"].encode()).digest()) == s["bodyHash"],
        "signature": b64url(hmac.new(auth, canonical.encode(), hashlib.sha256).digest()) == s["signature"],
        "opens": AESGCM(enc).decrypt(box[:12], box[12:], None).decode() == v["sealing"]["plaintext"],
        "nonce": box[:12].hex() == v["sealing"]["nonceHex"],
    }
    failed = [name for name, ok in checks.items() if not ok]
    if failed:
        sys.exit("vectors differ: " + ", ".join(failed))
    print("vectors ok")


class Room:
    def __init__(self, state_path, ca, device=DEVICE_ID):
        self.device = device
        with open(state_path) as f:
            self.state = json.load(f)
        self.auth = derive(self.state["secret"], AUTH_INFO)
        self.aead = AESGCM(derive(self.state["secret"], PAYLOAD_INFO))
        self.context = ssl.create_default_context(cafile=ca)

    def request(self, method, room_path, body=b"", content_type=None):
        timestamp, nonce = str(int(time.time())), str(uuid.uuid4()).upper()
        canonical = "\n".join([method, room_path, timestamp, nonce, self.device,
                               b64url(hashlib.sha256(body).digest())])
        headers = {"Accept": "application/json", "X-Lumora-Timestamp": timestamp, "X-Lumora-Nonce": nonce,
                   "X-Lumora-Device-ID": self.device,
                   "X-Lumora-Signature": b64url(hmac.new(self.auth, canonical.encode(), hashlib.sha256).digest())}
        if content_type:
            headers["Content-Type"] = content_type
        url = self.state["relay"].rstrip("/") + "/v1/rooms/" + self.state["room"] + room_path
        request = urllib.request.Request(url, data=body or None, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, context=self.context) as reply:
                return reply.read()
        except urllib.error.HTTPError as error:
            sys.exit("relay refused (%d): %s" % (error.code, error.read().decode(errors="replace")))

    def seal(self, data):
        nonce = os.urandom(12)
        return nonce + self.aead.encrypt(nonce, data, None)

    def open(self, box):
        return self.aead.decrypt(box[:12], box[12:], None)


def iso_now():
    return datetime.now(timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z")


def put_record(room, collection, record):
    now = int(time.time())
    payload = b64url(room.seal(json.dumps(record, sort_keys=True).encode()))
    envelope = {"id": record["id"], "payload": payload, "updatedAt": record["updatedAt"],
                "metadata": {"hostID": room.state["host"], "state": record["state"],
                             "requestedAt": str(now), "updatedAt": str(now)}}
    room.request("PUT", "/records/" + collection + "/" + record["id"], json.dumps(envelope).encode(),
                 "application/json")
    print(record["id"])


def command_base(room, command_id):
    now = iso_now()
    return {"id": command_id or str(uuid.uuid4()).upper(), "hostID": room.state["host"], "sourceDeviceID": room.device,
            "state": "pending", "requestedAt": now, "updatedAt": now}


def write_quick_task_command(room, prompt, attachment_name, command_id):
    record = command_base(room, command_id)
    attachments = []
    if attachment_name:
        attachments.append({"id": attachment_name[len("attachment-"):], "displayName": "photo.png",
                            "filename": "photo.png", "assetRecordName": attachment_name, "isImage": True,
                            "createdAt": record["requestedAt"]})
    record.update({"prompt": prompt, "backend": "codex", "preset": {"model": "gpt-5", "reasoningEffort": "high"},
                   "attachments": attachments})
    put_record(room, "quickTaskCommands", record)


def write_external_editor_command(room, command_id):
    put_record(room, "externalEditorCommands", command_base(room, command_id))


def write_panel_edit(room, panel, base_revision, base_text, text, sequence, flag, command_id):
    """An edit of a panel, based on what the phone saw of it (its revision and text)."""
    record = command_base(room, command_id)
    record.update({"panelID": panel, "baseRevision": int(base_revision),
                   "baseTextHash": hashlib.sha256(base_text.encode()).hexdigest(), "baseAttachmentIDs": [],
                   "proposedText": text, "proposedSelection": {"location": 0, "length": 0}, "attachments": [],
                   "clientSequence": int(sequence)})
    if flag == "submit":
        record["submitPanelAfterApply"] = True
    if flag == "cancel":
        record["cancelPanelAfterApply"] = True
    put_record(room, "panelEditCommands", record)


def remote_attachment(entry, created_at):
    """An attachment as the phone lists it; with a record name, the uploaded file's id."""
    record_name = entry.get("recordName")
    attachment_id = entry.get("id") or (record_name[len("attachment-"):] if record_name and
                                       record_name.startswith("attachment-") else str(uuid.uuid4()).upper())
    attachment = {"id": attachment_id, "displayName": entry.get("displayName", entry["filename"]),
                  "filename": entry["filename"], "isImage": False, "createdAt": created_at}
    if record_name is not None:
        attachment["assetRecordName"] = record_name
    return attachment


def write_batch(room, path):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    default_device = room.device
    for entry in entries:
        room.device = entry.get("device", default_device)
        record = command_base(room, entry.get("id"))
        if "requestedAt" in entry:
            record["requestedAt"] = record["updatedAt"] = entry["requestedAt"]
        kind = entry["kind"]
        if kind == "panel-edit":
            record.update({"panelID": entry["panel"], "baseRevision": int(entry["baseRevision"]),
                           "baseTextHash": hashlib.sha256(entry["baseText"].encode()).hexdigest(),
                           "baseAttachmentIDs": entry.get("baseAttachmentIDs", []), "proposedText": entry["text"],
                           "attachments": [remote_attachment(a, record["requestedAt"])
                                           for a in entry.get("attachments", [])],
                           "clientSequence": int(entry["sequence"])})
            selection = entry.get("selection", {"location": 0, "length": 0})
            if selection is not None:
                record["proposedSelection"] = selection
            if entry.get("flag") == "submit":
                record["submitPanelAfterApply"] = True
            if entry.get("flag") == "cancel":
                record["cancelPanelAfterApply"] = True
            put_record(room, "panelEditCommands", record)
        elif kind == "external-editor":
            put_record(room, "externalEditorCommands", record)
        elif kind == "quick-task":
            record.update({"prompt": entry["prompt"], "backend": "codex",
                           "preset": {"model": "gpt-5", "reasoningEffort": "high"}, "attachments": []})
            put_record(room, "quickTaskCommands", record)
        else:
            sys.exit("unknown kind " + kind)


def upload(room, path):
    name = "attachment-" + str(uuid.uuid4()).upper()
    with open(path, "rb") as f:
        box = room.seal(f.read())
    reply = json.loads(room.request("PUT", "/attachments/" + name, box, "application/octet-stream"))
    if reply.get("name") != name:
        sys.exit("relay stored the attachment under another name")
    print(name)


def read(room, collection):
    reply = json.loads(room.request("GET", "/records/" + collection))
    records = [json.loads(room.open(unb64url(e["payload"]))) for e in reply["records"]]
    print(json.dumps(records, ensure_ascii=False))


def parser():
    result = argparse.ArgumentParser()
    result.add_argument("--state")
    result.add_argument("--ca")
    result.add_argument("--command-id", help="write the command under this id (a replay of an old copy)")
    result.add_argument("--device", default=DEVICE_ID, help="the device id of this phone")
    result.add_argument("command")
    result.add_argument("arguments", nargs="*")
    return result


def run(args):
    if args.command == "pair":
        return pair(args.state, args.arguments[0])
    if args.command == "vectors":
        return check_vectors(args.arguments[0])
    room = Room(args.state, args.ca, args.device)
    a = args.arguments
    if args.command == "write-quick-task-command":
        return write_quick_task_command(room, a[0], a[1] if len(a) > 1 else None, args.command_id)
    if args.command == "write-external-editor-command":
        return write_external_editor_command(room, args.command_id)
    if args.command == "write-panel-edit":
        return write_panel_edit(room, a[0], a[1], a[2], a[3], a[4], a[5] if len(a) > 5 else None, args.command_id)
    if args.command == "write-batch":
        return write_batch(room, a[0])
    if args.command == "upload":
        return upload(room, args.arguments[0])
    if args.command == "read":
        return read(room, args.arguments[0])
    sys.exit("unknown command " + args.command)


def serve(defaults):
    """Answers one request a line until the input ends; a request's options default to the
    serving phone's (its state file and certificate)."""
    for line in sys.stdin:
        out, err = io.StringIO(), io.StringIO()
        status = 0
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                args = parser().parse_args(json.loads(line), namespace=argparse.Namespace(**vars(defaults)))
                run(args)
            except SystemExit as end:
                if isinstance(end.code, str):
                    print(end.code, file=sys.stderr)
                    status = 1
                else:
                    status = end.code or 0
            except Exception as error:  # the phone keeps serving; the test sees why this failed
                print("%s: %s" % (type(error).__name__, error), file=sys.stderr)
                status = 1
        answer = {"status": status, "out": out.getvalue().strip(), "err": err.getvalue().strip()}
        sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def main():
    args = parser().parse_args()
    if args.command == "serve":
        return serve(argparse.Namespace(state=args.state, ca=args.ca, command_id=None, device=DEVICE_ID))
    run(args)


if __name__ == "__main__":
    main()
