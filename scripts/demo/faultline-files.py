#!/usr/bin/env python3
"""Shows Faultline's files around the demonstration's crash and checks them against the
expected lines (scripts/demo/faultline.expected, "record: ..." and "session: ..." lines).

  faultline-files.py record HOME EXPECTED
      the crash record the crash left under HOME: one line per JSON line (its section), and
      the signal it names; every line must be JSON
  faultline-files.py session HOME SOURCE_ROOT EXPECTED REQUESTS_LOG
      the session file the relaunch made of the record, decoded by protoc with the schema
      (SOURCE_ROOT/Faultline/Session.proto): the one still waiting in prepared/ or, once the
      crash reporter has sent it, the one the report server logged (REQUESTS_LOG); the
      expected lines must be among the decoded ones, and the record must be gone

Prints what it found; exits 1 when it differs from what is expected.
"""
import base64
import glob
import json
import os
import subprocess
import sys


def expected(path, kind):
    prefix = kind + ': '
    with open(path) as f:
        return [line[len(prefix):].rstrip('\n') for line in f if line.startswith(prefix)]


def faultline_files(home, pattern):
    return sorted(glob.glob(os.path.join(home, 'Library', 'Caches', 'com.faultline.data', '*', pattern)))


def record(home, expected_path):
    records = faultline_files(home, '*.flrecord')
    if len(records) != 1:
        print('faultline: %d crash records, not 1' % len(records))
        return False
    with open(records[0], 'rb') as f:
        lines = [json.loads(line) for line in f]
    found = [next(iter(line)) for line in lines]
    signal = next((line['signal'] for line in lines if 'signal' in line), {})
    found.append('signal %s %s' % (signal.get('name'), signal.get('code_name')))
    print('faultline: crash record %s, %d JSON lines' % (os.path.basename(records[0]), len(lines)))
    for line in found:
        print('  ' + line)
    want = expected(expected_path, 'record')
    if found != want:
        print('faultline: the record differs from what was expected: %s' % want)
        return False
    return True


def uploaded_sessions(log_path):
    sessions = []
    with open(log_path, encoding='utf-8') as log:
        for line in log:
            entry = json.loads(line)
            if entry.get('kind') != 'request' or entry.get('path') != '/faultline/reports':
                continue
            parts = {part['name']: part for part in entry['body'].get('parts', [])}
            identifier = parts.get('report[identifier]', {}).get('text')
            data = base64.b64decode(parts.get('report[file]', {}).get('base64', ''))
            sessions.append(('%s.fl' % identifier, data))
    return sessions


def session(home, root, expected_path, log_path):
    # Keyed by file name: a file sent while the app was ending may still wait beside its copy sent.
    sessions = dict(uploaded_sessions(log_path))
    for path in faultline_files(home, os.path.join('prepared', '*.fl')):
        sessions[os.path.basename(path)] = open(path, 'rb').read()
    sessions = list(sessions.items())
    if len(sessions) != 1 or faultline_files(home, '*.flrecord'):
        print('faultline: %d session files (waiting or sent) and the record %s, not 1 and gone' % (
            len(sessions), 'still there' if faultline_files(home, '*.flrecord') else 'gone'))
        return False
    name, data = sessions[0]
    decoded = subprocess.run(['protoc', '--proto_path=' + root, '--decode=Faultline.Session', 'Faultline/Session.proto'],
                             input=data, check=True, capture_output=True).stdout.decode('utf-8', 'replace').splitlines()
    stripped = [line.strip() for line in decoded]
    want = expected(expected_path, 'session')
    print('faultline: session file %s, decoded by protoc: %d lines; the expected ones:' % (name, len(decoded)))
    missing = [line for line in want if line not in stripped]
    for line in want:
        print('  ' + line + ('' if line in stripped else '    <- missing'))
    return not missing


if __name__ == '__main__':
    ok = record(sys.argv[2], sys.argv[3]) if sys.argv[1] == 'record' else session(*sys.argv[2:6])
    sys.exit(0 if ok else 1)
