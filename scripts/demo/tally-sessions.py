#!/usr/bin/env python3
"""Prints the analytics sessions in the reports the report server logged, as the independent
reader (tests/analytics/tally_report_reader.py) decodes them; exits 1 when none arrived.

Usage: tally-sessions.py READER LOG
"""
import json
import subprocess
import sys

decoded = json.loads(subprocess.run([sys.executable, sys.argv[1], '--server-log', sys.argv[2]],
                                    check=True, capture_output=True, text=True).stdout)
count = 0
for n, entry in enumerate(decoded, 1):
    report = entry['report']
    print('report %d (%s %s): key %s, agent %d, %d session(s)' % (
        n, entry['scheme'], entry['path'], report['apiKey'], report['agentVersion'], len(report['sessions'])))
    for s in report['sessions']:
        count += 1
        print('  session: %d ms long, %d pause(s), %d page view(s), %d error(s), network %d, app %s' % (
            s['length'], s['pauses'], s['pageViews'], s['totalErrors'], s['network'], s['appVersion'] or '""'))
        for e in s['events']:
            print('    event %s %s' % (e['name'], json.dumps(e['parameters'], sort_keys=True)))
        if not s['events']:
            print('    no events')
sys.exit(0 if count else 1)
