"""The command-record byte format, written independently of the client's codec.

A record is a list of byte fields joined by 0x1E; on TCP each record ends with 0x04, a UDP
datagram holds exactly one record without it. A file block is
"$$FILEINFO$$" name 0x1E size "$$FILESTART$$" data "$$FILEEND$$", with no 0x04 after it.

Text forms used by the log and the line language: a field is shown as UTF-8 with every control
byte, DEL, backslash and byte that is not valid UTF-8 written as \\xHH (a backslash may also be
written \\\\ in input).
"""

import struct
import zlib

RS = b"\x1e"
GS = b"\x1d"  # between the items of a list inside one field
US = b"\x1f"  # between the texts of one list item
EOT = b"\x04"
FILE_INFO = b"$$FILEINFO$$"
FILE_START = b"$$FILESTART$$"
FILE_END = b"$$FILEEND$$"


def encode_record(fields, end=EOT):
    return RS.join(fields) + end


def split_record(data):
    return data.split(RS)


GS = b"\x1d"
US = b"\x1f"


def encode_list(items):
    """A list payload: items joined by 0x1D, the sub-fields of each by 0x1F."""
    return GS.join(US.join(item) for item in items)


def solid_png(side, seed):
    """A square RGBA PNG of `side` pixels in one opaque colour chosen by the bytes `seed`."""
    colour = zlib.crc32(seed).to_bytes(4, "big")[:3] + b"\xff"
    row = b"\x00" + colour * side
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(row * side))
            + chunk(b"IEND", b""))


def encode_file_block(name, data):
    return FILE_INFO + name + RS + str(len(data)).encode() + FILE_START + data + FILE_END


class Record:
    """One received record; `fields` are bytes."""

    kind = "record"

    def __init__(self, transport, fields):
        self.transport = transport
        self.fields = fields

    def log_line(self):
        return "\t".join([self.transport] + [escape(f) for f in self.fields])


class FileBlock:
    """One received file block, kept with its name and the size of its data."""

    kind = "file"

    def __init__(self, transport, name, data):
        self.transport = transport
        self.name = name
        self.data = data

    def log_line(self):
        return "%s-file\t%s\t%d" % (self.transport, escape(self.name), len(self.data))


class StreamReader:
    """Cuts a TCP byte stream into records and file blocks, in stream order.

    Bytes of an unfinished record or block stay buffered until the rest arrives; a block whose
    "$$FILESTART$$" is missing gets the whole stretch up to "$$FILEEND$$" as its name.
    """

    def __init__(self, transport="tcp"):
        self._transport = transport
        self._buffer = b""

    def feed(self, chunk):
        self._buffer += chunk
        items = []
        while True:
            end = self._buffer.find(EOT)
            info = self._buffer.find(FILE_INFO)
            if end >= 0 and (info < 0 or end < info):
                items.append(Record(self._transport, split_record(self._buffer[:end])))
                self._buffer = self._buffer[end + 1:]
                continue
            if info < 0:
                return items
            stop = self._buffer.find(FILE_END, info + len(FILE_INFO))
            if stop < 0:
                return items
            block = self._buffer[info + len(FILE_INFO):stop]
            header, sep, data = block.partition(FILE_START)
            name = header.split(RS)[0]
            items.append(FileBlock(self._transport, name, data if sep else b""))
            self._buffer = self._buffer[stop + len(FILE_END):]


def escape(field):
    out = []
    for ch in field.decode("utf-8", "surrogateescape"):
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F or ch == "\\":
            out.append("\\x%02x" % code)
        else:
            out.append(ch)
    return "".join(out)


def unescape(text):
    """The bytes a field's text form stands for; raises ValueError on a bad escape."""
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch != "\\":
            out += ch.encode("utf-8")
            i += 1
        elif text.startswith("\\\\", i):
            out += b"\\"
            i += 2
        elif text.startswith("\\x", i) and _is_hex(text[i + 2:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            raise ValueError("bad escape in %r" % text)
    return bytes(out)


def _is_hex(digits):
    return len(digits) == 2 and all(c in "0123456789abcdefABCDEF" for c in digits)
