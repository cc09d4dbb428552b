"""The USB frame format, written independently of the client's codec.

A frame is four big-endian unsigned 32-bit numbers (version 1, type, tag, payload size) and
then the payload. Types: 101 a text frame (payload: a big-endian 32-bit length N, then N
bytes of records, each ending with 0x04, or a piece of a file block), 102 a ping, 103 the
reply to a ping, carrying the ping's tag and no payload.
"""

import struct

HEADER = struct.Struct(">IIII")
VERSION = 1
TEXT = 101
PING = 102
PONG = 103
MAX_PAYLOAD = 16 << 20


class FrameError(Exception):
    pass


def encode_frame(frame_type, tag, payload=b""):
    return HEADER.pack(VERSION, frame_type, tag, len(payload)) + payload


def encode_text(data):
    return encode_frame(TEXT, 0, struct.pack(">I", len(data)) + data)


def text_bytes(payload):
    """The record bytes of a text frame's payload; raises FrameError when the length is wrong."""
    if len(payload) < 4:
        raise FrameError("text frame without its length")
    (length,) = struct.unpack(">I", payload[:4])
    if length > len(payload) - 4:
        raise FrameError("text frame length %d over its %d bytes" % (length, len(payload) - 4))
    return payload[4:4 + length]


class FrameReader:
    """Cuts a byte stream into (type, tag, payload) frames."""

    def __init__(self):
        self._buffer = b""

    def feed(self, chunk):
        self._buffer += chunk
        frames = []
        while len(self._buffer) >= HEADER.size:
            version, frame_type, tag, size = HEADER.unpack_from(self._buffer)
            if version != VERSION:
                raise FrameError("frame version %d" % version)
            if size > MAX_PAYLOAD:
                raise FrameError("frame payload of %d bytes" % size)
            if len(self._buffer) < HEADER.size + size:
                break
            frames.append((frame_type, tag, self._buffer[HEADER.size:HEADER.size + size]))
            self._buffer = self._buffer[HEADER.size + size:]
        return frames
