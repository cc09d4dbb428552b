#!/usr/bin/env python3
"""Prints what the crash reporter sent the report server: the settings requests, each
uploaded session file decoded by protoc with the schema, and the event logs (gzip) sent.
Exits 1 unless the settings were fetched, a session file of a SIGSEGV crash arrived and an
event log was sent.

usage: faultline-reports.py REQUESTS_LOG SESSION_PROTO_DIR
"""
import base64
import json
import subprocess
import sys

log_path, proto_dir = sys.argv[1], sys.argv[2]
settings, uploads, events = [], [], []
with open(log_path, encoding="utf-8") as log:
    for line in log:
        entry = json.loads(line)
        if entry.get("kind") != "request":
            continue
        if entry["path"].endswith("/settings"):
            settings.append(entry)
        elif entry["path"] == "/faultline/reports":
            uploads.append(entry)
        elif entry["path"] == "/faultline/events":
            events.append(entry)

for entry in settings:
    items = entry.get("queryItems", {})
    print(f"settings fetched: {entry['method']} {entry['path']} build_version={items.get('build_version')}")
ok = bool(settings)
for entry in uploads:
    parts = {part["name"]: part for part in entry["body"].get("parts", [])}
    identifier = parts.get("report[identifier]", {}).get("text")
    data = base64.b64decode(parts.get("report[file]", {}).get("base64", ""))
    decoded = subprocess.run(["protoc", f"--proto_path={proto_dir}", "--decode=Faultline.Session",
                              "Faultline/Session.proto"], input=data, capture_output=True, check=False)
    text = decoded.stdout.decode("utf-8", "replace")
    print(f"session file uploaded: {identifier}.fl ({len(data)} bytes), decoded:")
    print("\n".join("  " + line for line in text.splitlines()[:12]))
    ok = ok and decoded.returncode == 0 and 'name: "SIGSEGV"' in text
for entry in events:
    for part in entry["body"].get("parts", []):
        print(f"event log sent: {part['filename']} ({part['contentType']}, gzip {part.get('gzip', False)}, "
              f"{part.get('inflatedSize', part.get('size'))} bytes inflated)")
if not uploads or not events:
    ok = False
sys.exit(0 if ok else 1)
