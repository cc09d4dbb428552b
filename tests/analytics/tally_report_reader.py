#!/usr/bin/env python3
"""Decodes an analytics report (big-endian, CRC-32 trailer) into JSON.

Usage: tally_report_reader.py REPORT [OUT.json]  (stdout without OUT)
       tally_report_reader.py --server-log LOG [OUT.json]
The second form decodes the body of every request the report server logged (one JSON
object per line, bodies in base64 or as text) of a POST into a list, in the order received.
Written from the byte layout alone; exits 1 with a message on a bad checksum or a
truncated field.
"""
import base64
import json
import struct
import sys
import zlib


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError('truncated at %d (+%d of %d)' % (self.pos, n, len(self.data)))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack('>' + fmt, self.take(struct.calcsize('>' + fmt)))[0]

    def u8(self): return self.unpack('B')
    def u16(self): return self.unpack('H')
    def u32(self): return self.unpack('I')
    def u64(self): return self.unpack('Q')
    def i64(self): return self.unpack('q')
    def f32(self): return self.unpack('f')
    def f64(self): return self.unpack('d')
    def boolean(self): return self.u8() != 0

    def string(self):
        return self.take(self.u16()).decode('utf-8')

    def short_data(self):
        return self.take(self.u16()).hex()

    def large_data(self):
        return self.take(self.u32()).hex()


def properties(r):
    return [{'key': r.string(), 'value': r.string(), 'flag': r.u8()} for _ in range(r.u16())]


def error(r):
    e = {'id': r.u16(), 'time': r.u64(), 'errorId': r.string(), 'message': r.string(),
         'exception': r.string(), 'type': r.u8()}
    e['report'] = r.large_data() if r.u8() else None
    return e


def event(r):
    e = {'id': r.u16(), 'name': r.string()}
    e['parameters'] = {r.string(): r.string() for _ in range(r.u16())}
    e['offset'] = r.i64()
    e['duration'] = r.i64()
    return e


def session(r):
    s = {'version': r.u16(), 'appVersion': r.string(), 'start': r.u64(), 'length': r.i64(),
         'pauses': r.i64(), 'parameters': properties(r), 'locale': r.string(),
         'timeZone': r.string(), 'network': r.u8(), 'userId': r.string(), 'constant': r.u8(),
         'latitude': r.f64(), 'longitude': r.f64(), 'accuracy': r.f32(), 'pageViews': r.u32()}
    r.u8()
    r.u8()
    s['gender'] = r.u8()
    s['birthDate'] = r.u64() if r.boolean() else None
    s['eventCounts'] = {}
    for _ in range(r.u16()):
        name = r.string()
        s['eventCounts'][name] = r.u32()
    s['events'] = [event(r) for _ in range(r.u16())]
    s['eventLogComplete'] = r.boolean()
    s['totalErrors'] = r.u32()
    s['errors'] = [error(r) for _ in range(r.u16())]
    s['end'] = [r.u16(), r.u16()]
    return s


def report(data):
    if len(data) < 4:
        raise ValueError('too short')
    body, trailer = data[:-4], struct.unpack('>I', data[-4:])[0]
    if zlib.crc32(body) & 0xffffffff != trailer:
        raise ValueError('checksum %08x does not match %08x' % (trailer, zlib.crc32(body) & 0xffffffff))
    r = Reader(body)
    out = {'format': r.u16(), 'constants': [r.u16(), r.u16()], 'reserved': [r.u64(), r.u16()],
           'deviceKind': r.u16(), 'agentVersion': r.u16(), 'reportTime': r.u64(),
           'apiKey': r.string(), 'appVersion': r.string()}
    ids = []
    for _ in range(r.u16()):
        kind = r.u16()
        ids.append({'type': kind, 'value': r.short_data() if kind == 4 else r.string()})
    out['identifiers'] = ids
    r.u8()
    out['deliveredBefore'] = r.boolean()
    out['adTracking'] = r.boolean()
    out['firstStart'] = r.u64()
    out['sessionStart'] = r.u64()
    out['deviceProperties'] = properties(r)
    r.u16()
    r.u8()
    out['launchOptions'] = {}
    for _ in range(r.u16()):
        key = r.string()
        out['launchOptions'][key] = [r.string() for _ in range(r.u16())]
    out['origins'] = []
    for _ in range(r.u16()):
        name = r.string()
        out['origins'].append({'name': name, 'parameters': {r.string(): r.string() for _ in range(r.u16())}})
    out['sessions'] = [session(r) for _ in range(r.u16())]
    out['cookies'] = [{'key': r.short_data(), 'value': r.short_data()} for _ in range(r.u16())]
    if r.pos != len(body):
        raise ValueError('%d bytes left over' % (len(body) - r.pos))
    return out


def logged_reports(path):
    out = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            entry = json.loads(line)
            if entry.get('kind') != 'request' or entry.get('method') != 'POST':
                continue
            body = entry['body']
            data = base64.b64decode(body['base64']) if 'base64' in body else body.get('text', '').encode()
            out.append({'path': entry['path'], 'scheme': entry['scheme'], 'report': report(data)})
    return out


def main():
    args = sys.argv[1:]
    try:
        if args[:1] == ['--server-log']:
            args = args[1:]
            decoded = logged_reports(args[0])
        else:
            with open(args[0], 'rb') as f:
                decoded = report(f.read())
    except ValueError as e:
        print('bad report: %s' % e, file=sys.stderr)
        return 1
    text = json.dumps(decoded, indent=1, ensure_ascii=False)
    if len(args) > 1:
        with open(args[1], 'w', encoding='utf-8') as f:
            f.write(text)
    else:
        print(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
