#!/usr/bin/env python3
"""Shows Faultline's files around the demonstration's crash and checks them against the
expected lines (scripts/demo/faultline.expected, "record: ..." and "session: ..." lines).

  faultline-files.py record HOME EXPECTED
      the crash record the crash left under HOME: one line per JSON line (its section), and
      the signal it names; every line must be JSON
  faultline-files.py session HOME SOURCE_ROOT EXPECTED
      the session file the relaunch made of the record, decoded by protoc with the schema
      (SOURCE_ROOT/Faultline/Session.proto): the expected lines must be among the decoded ones,
      and the record must be gone

Prints what it found; exits 1 when it differs from what is expected.
"""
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


def session(home, root, expected_path):
    sessions = faultline_files(home, os.path.join('prepared', '*.fl'))
    if len(sessions) != 1 or faultline_files(home, '*.flrecord'):
        print('faultline: %d session files and the record still there, not 1 and gone' % len(sessions))
        return False
    with open(sessions[0], 'rb') as f:
        decoded = subprocess.run(['protoc', '--proto_path=' + root, '--decode=Faultline.Session', 'Faultline/Session.proto'],
                                 stdin=f, check=True, capture_output=True, text=True).stdout.splitlines()
    stripped = [line.strip() for line in decoded]
    want = expected(expected_path, 'session')
    print('faultline: session file prepared/%s, decoded by protoc: %d lines; the expected ones:' % (
        os.path.basename(sessions[0]), len(decoded)))
    missing = [line for line in want if line not in stripped]
    for line in want:
        print('  ' + line + ('' if line in stripped else '    <- missing'))
    return not missing


if __name__ == '__main__':
    ok = record(sys.argv[2], sys.argv[3]) if sys.argv[1] == 'record' else session(sys.argv[2], sys.argv[3], sys.argv[4])
    sys.exit(0 if ok else 1)
