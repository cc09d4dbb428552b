#!/usr/bin/env python3
"""Finds the crash log that arrived at the report server inside an analytics report (a session's
error of type 3, as the independent reader decodes it), writes its bytes to OUT and prints
where it came from; exits 1 when no report carried one.

Usage: crash-log.py READER LOG OUT
"""
import json
import subprocess
import sys

decoded = json.loads(subprocess.run([sys.executable, sys.argv[1], '--server-log', sys.argv[2]],
                                    check=True, capture_output=True, text=True).stdout)
for n, entry in enumerate(decoded, 1):
    for s in entry['report']['sessions']:
        for e in s['errors']:
            if e['type'] == 3 and e['report']:
                log = bytes.fromhex(e['report'])
                with open(sys.argv[3], 'wb') as out:
                    out.write(log)
                print('report %d: a session of %d error(s) carries a crash log of %d bytes (header %r)' % (
                    n, s['totalErrors'], len(log), log[:7].decode('ascii', 'replace')))
                sys.exit(0)
sys.exit(1)
