"""The computer's side of the Bluetooth LE link, as a central on the simulated radio's air.

Written from the air's wire format (platform/bluetooth/AIR.md) and the link's GATT layout, with
a codec of its own. It scans for the phone's service, connects, pairs (unless told not to),
discovers, subscribes to the notify characteristic and tells the phone its name ("BT0"). The
phone's notifications are pieces of a byte stream that is cut into records at 0x04, as on TCP;
records to the phone are written in pieces of at most 20 bytes, one write batch per record.
When the phone goes away, the central scans again.

Runs on the server's thread: `Server.attach` hands it the socket's readiness.
"""

import socket
import struct
import uuid

from . import codec, link

SERVICE = b"DF80813B-3CB2-403E-9A2B-C0BFCCB71B7B"
NOTIFY = b"AE510383-B98E-4A2F-B47D-A928FE70C02B"
WRITE = b"CC18677A-3E27-47AB-AFB4-D70E76958EB4"
PIECE = 20


def encode_frame(items):
    body = b"".join(struct.pack(">I", len(i)) + i for i in items)
    return struct.pack(">I", len(body)) + body


def decode_items(body):
    items, at = [], 0
    while at < len(body):
        (n,) = struct.unpack_from(">I", body, at)
        items.append(body[at + 4:at + 4 + n])
        at += 4 + n
    return items


class Central:
    def __init__(self, path, name, inbox, paired=True):
        self._inbox = inbox
        self._name = name
        self._paired = paired
        self.address = str(uuid.uuid4()).upper().encode()
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.connect(path)
        self._buffer = b""
        self._phone = None
        self._subscribed = False
        self._next_id = 1
        self._reader = codec.StreamReader("ble")
        self._send(b"HELLO", b"", [self.address])
        self._scan()

    def fileno(self):
        return self._sock.fileno()

    @property
    def subscribed(self):
        return self._subscribed

    def close(self):
        self._sock.close()

    def send_record(self, data):
        """Writes one record's bytes (with its 0x04) to the phone in pieces, as one batch."""
        if not self._subscribed:
            raise link.NotConnected("no Bluetooth LE link to the phone")
        items = [self._id(), b"1"]
        for at in range(0, len(data), PIECE):
            items += [SERVICE, WRITE, data[at:at + PIECE]]
        self._send(b"WRITE", self._phone, items)

    def readable(self):
        chunk = self._sock.recv(65536)
        if not chunk:
            self._inbox.note("ble air closed")
            return False
        self._buffer += chunk
        while len(self._buffer) >= 4:
            (n,) = struct.unpack_from(">I", self._buffer, 0)
            if len(self._buffer) < 4 + n:
                break
            items = decode_items(self._buffer[4:4 + n])
            self._buffer = self._buffer[4 + n:]
            self._frame(items[0], items[1], items[4:])
        return True

    def _id(self):
        self._next_id += 1
        return str(self._next_id).encode()

    def _send(self, kind, to, items):
        self._sock.sendall(encode_frame([kind, to] + items))

    def _scan(self):
        self._phone = None
        self._subscribed = False
        self._reader = codec.StreamReader("ble")
        self._send(b"SCAN", b"*", [])

    def _frame(self, kind, sender, payload):
        if kind == b"ADV" and self._phone is None:
            if SERVICE in payload[1].upper().split(b","):
                self._phone = sender
                self._inbox.note("ble found %s" % sender.decode())
                if self._paired:
                    self._send(b"PAIR", b"", [self.address, sender])
                self._send(b"CONNECT", sender, [])
            return
        if sender != self._phone:
            return
        if kind == b"CONNECTED":
            self._send(b"DISCOVER", sender, [])
        elif kind == b"GATT":
            lines = [item.split(b" ") for item in payload]
            if not any(len(parts) > 1 and parts[0] == b"C" and parts[1].upper() == NOTIFY
                       for parts in lines):
                self._inbox.note("ble the phone's service has no notify characteristic")
                return
            self._send(b"SUBSCRIBE", sender, [self._id(), SERVICE, NOTIFY, b"1"])
        elif kind == b"SUBSCRIBE_RSP":
            if payload[1] != b"0":
                self._inbox.note("ble subscription refused (%s)" % payload[1].decode())
                return
            self._subscribed = True
            self._inbox.note("ble subscribed")
            self.send_record(codec.encode_record([b"BT0", self._name.encode()]))
        elif kind == b"WRITE_RSP":
            self._inbox.note("ble write refused (%s)" % payload[1].decode())
        elif kind == b"NOTIFY" and len(payload) == 3 and payload[1].upper() == NOTIFY:
            for item in self._reader.feed(payload[2]):
                self._inbox.add(item)
        elif kind in (b"DISCONNECT", b"GONE"):
            self._inbox.note("ble disconnected")
            self._scan()
