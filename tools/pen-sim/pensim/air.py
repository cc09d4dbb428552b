"""The pen simulator's own codec of the simulated Bluetooth LE air (platform/bluetooth/AIR.md).

A frame is a 32-bit big-endian length and that many bytes of items, each item a 32-bit
big-endian length and its bytes. A member sends KIND, TO, payload; it receives KIND, FROM,
RSSI, PAIRED, payload.
"""

import socket
import struct

MAX_FRAME = 1 << 20


class FrameError(ValueError):
    pass


def encode(items):
    body = b"".join(struct.pack(">I", len(i)) + i for i in items)
    if len(body) > MAX_FRAME:
        raise FrameError("frame of %d bytes is over the air's limit" % len(body))
    return struct.pack(">I", len(body)) + body


def decode_body(body):
    items, at = [], 0
    while at < len(body):
        if at + 4 > len(body):
            raise FrameError("truncated item length")
        (n,) = struct.unpack_from(">I", body, at)
        at += 4
        if at + n > len(body):
            raise FrameError("truncated item")
        items.append(body[at:at + n])
        at += n
    return items


class Received:
    """One frame as the hub delivered it."""

    def __init__(self, items):
        if len(items) < 4:
            raise FrameError("a delivered frame has at least four items")
        self.kind, self.sender = items[0], items[1]
        self.rssi = int(items[2])
        self.paired = items[3] == b"1"
        self.payload = items[4:]


class Link:
    """One member's UNIX-socket link to the hub; the owner polls fileno() and calls readable()."""

    def __init__(self, path, address):
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.connect(path)
        self._buffer = b""
        self.send(b"HELLO", b"", [address])

    def sync(self):
        """Waits for the hub's answer to a SYNC: from then on the hub knows this member, so a
        frame sent to its address reaches it. Returns the frames that arrived meanwhile."""
        self.send(b"SYNC", b"")
        early = []
        while True:
            frames = self.readable()
            if frames is None:
                raise OSError("the air closed the link while joining")
            for i, frame in enumerate(frames):
                if frame.kind == b"OK" and not frame.sender:
                    return early + frames[:i] + frames[i + 1:]
            early += frames

    def fileno(self):
        return self._sock.fileno()

    def close(self):
        self._sock.close()

    def send(self, kind, to, payload=()):
        self._sock.sendall(encode([kind, to] + list(payload)))

    def readable(self):
        """The frames that arrived; None once the hub closed the link."""
        chunk = self._sock.recv(65536)
        if not chunk:
            return None
        self._buffer += chunk
        frames = []
        while len(self._buffer) >= 4:
            (n,) = struct.unpack_from(">I", self._buffer, 0)
            if n > MAX_FRAME:
                raise FrameError("the hub sent a frame over the limit")
            if len(self._buffer) < 4 + n:
                break
            body, self._buffer = self._buffer[4:4 + n], self._buffer[4 + n:]
            frames.append(Received(decode_body(body)))
        return frames
