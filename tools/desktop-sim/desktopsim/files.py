"""A small folder tree the simulated computer serves to the app's file browser.

The tree answers the browser's requests on the connection that asked, in the server's byte
formats: "GETFOLDERPATH" folder -> "FOLDERPATH" resolved path; "GETFILESFORPATH" folder sort
order -> "FILELIST" folder list; "GETICONFORPATH" path icon-name -> the icon as a file block,
then "FILEDETAILS" icon-name folder size duration. List items are joined by 0x1D, their
sub-fields (name, full path, icon file name, creation time, type) by 0x1F.

Paths follow the computer's system: on "MAC" they start with "/" and use "/", the top holds
one volume, "Macintosh HD", whose path is "/"; on "WIN" they start with a drive ("C:") and
use "\\", the top holds the drives. A tree with nothing in it answers nothing.
"""

import struct
import zlib

from . import codec

ITEM_SEP = b"\x1d"
FIELD_SEP = b"\x1f"
MAC_VOLUME = b"Macintosh HD"
# Creation times count up from here, one second per item, in the order items are added.
FIRST_CREATION = 1700000000


class Entry:
    def __init__(self, kind, path, number, size=b"", duration=b""):
        self.kind = kind
        self.path = path
        self.number = number
        self.size = size
        self.duration = duration

    @property
    def icon_name(self):
        return b"" if self.kind == b"DIRECTORY" else b"icon-%d.png" % self.number


class Tree:
    def __init__(self, os_name):
        self.windows = os_name == "WIN"
        self.sep = b"\\" if self.windows else b"/"
        self._entries = {}
        self._aliases = {}
        self._raw = {}
        self._count = 0
        self.icon_side = 2

    # --- building (server thread)

    def add(self, kind, path):
        path = self._clean(path)
        if not path or (not self.windows and not path.startswith(b"/")):
            raise ValueError("not a full path: %r" % path)
        parent = self.parent(path)
        if parent and parent != b"/" and parent not in self._entries:
            self.add(b"DIRECTORY", parent)
        entry = self._entries.get(path)
        if entry is None:
            self._count += 1
            entry = Entry(kind, path, self._count)
            self._entries[path] = entry
        entry.kind = kind
        return entry

    def add_file(self, kind, path, size=b"", duration=b""):
        entry = self.add(kind, path)
        entry.size = size
        entry.duration = duration

    def alias(self, token, path):
        self._aliases[token] = self._clean(path)

    def raw_list(self, folder, data):
        self._raw[self._clean(folder)] = data

    # --- reading

    def _clean(self, path):
        while len(path) > 1 and path.endswith(self.sep) and not path.endswith(b":" + self.sep):
            path = path[:-1]
        return path

    def parent(self, path):
        cut = path.rfind(self.sep)
        if cut < 0:
            return b""
        if cut == 0:
            return b"/" if path != b"/" else b""
        return path[:cut]

    def name(self, path):
        if path == b"/":
            return MAC_VOLUME
        return path[path.rfind(self.sep) + 1:]

    def is_folder(self, path):
        if path in (b"", b"/") and not self.windows:
            return True
        entry = self._entries.get(path)
        return entry is not None and entry.kind == b"DIRECTORY"

    def children(self, folder):
        if folder == b"" and not self.windows:
            return [Entry(b"DIRECTORY", b"/", 0)]
        return [e for p, e in self._entries.items() if self.parent(p) == folder and p != folder]

    # --- answers

    def answer(self, fields):
        """The bytes to send back for a received record, or None."""
        if not self._entries and not self._raw:
            return None
        word, args = fields[0], fields[1:]
        if word == b"GETFOLDERPATH" and len(args) >= 1:
            path = self._clean(self._aliases.get(args[0], args[0]))
            resolved = path if self.is_folder(path) else b""
            return codec.encode_record([b"FOLDERPATH", resolved])
        if word == b"GETFILESFORPATH" and len(args) >= 3:
            folder = self._clean(args[0])
            if folder in self._raw:
                return codec.encode_record([b"FILELIST", folder, self._raw[folder]])
            if not self.is_folder(folder) and folder != b"":
                return codec.encode_record([b"FILELIST", folder, b""])
            items = self.children(folder)
            if args[1] == b"DATE":
                items.sort(key=lambda e: e.number)
            else:
                items.sort(key=lambda e: self.name(e.path).lower())
            if args[2] == b"DESC":
                items.reverse()
            return codec.encode_record([b"FILELIST", folder, ITEM_SEP.join(self._item(e) for e in items)])
        if word == b"GETICONFORPATH" and len(args) >= 2:
            entry = self._entries.get(self._clean(args[0]))
            if entry is None or entry.icon_name != args[1]:
                return None
            return (codec.encode_file_block(entry.icon_name, icon_png(entry.number, self.icon_side)) +
                    codec.encode_record([b"FILEDETAILS", entry.icon_name, self.parent(entry.path),
                                         entry.size, entry.duration]))
        return None

    def _item(self, entry):
        created = str(FIRST_CREATION + entry.number).encode()
        return FIELD_SEP.join([self.name(entry.path), entry.path, entry.icon_name, created, entry.kind])


def icon_png(number, side=2):
    """A square PNG of one colour that tells the icons apart."""
    colour = bytes([(number * 53) % 256, (number * 97) % 256, (number * 151) % 256])
    rows = (b"\x00" + colour * side) * side

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))
