"""A slide show the simulator plays as the desktop's presentation program would.

Once a show is loaded, the app's presentation keys are answered on the connection they came
on: "PROGRAMKEY" "PRESENTATIONSTART" / "NEXT" / "BACK" / "GOTOSLIDE" n / "STOP" move the
show and answer "PRESENTATIONSWITCHSLIDE" index total (0 0 when it ends); "GETSLIDE" n
answers the slide's pictures as file blocks ("Slide<n>.jpg", build steps "Slide<n>-<k>.jpg")
followed by "PRESENTATIONSLIDEINFO" with one item: index, picture count, notes, title, file
name (empty without pictures), build-step count; "GETSLIDELIST" answers
"PRESENTATIONSLIDELIST" with index and title of every slide defined; "SWITCHMODE"
"PRESENTATION" answers "PRESENTATIONINFO" with the show's name. Next on the last slide and
back on the first change nothing and answer nothing.
"""

import struct
import zlib

from . import codec

US = b"\x1f"
GS = b"\x1d"


def png(width, height, rgb):
    """A solid-colour PNG, written from the format alone."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class Slide:
    def __init__(self, title, notes, pictures):
        self.title = title
        self.notes = notes
        self.pictures = pictures  # bytes of build step 1, 2, ...


class Presentation:
    def __init__(self, name, count, hold=False):
        self.name = name
        self.count = count
        self.hold = hold  # picture requests are logged only; the script pushes slides itself
        self.current = 0
        self.slides = {}

    def define(self, index, title, notes, pictures):
        self.slides[index] = Slide(title, notes, pictures)

    def answer(self, fields):
        """The items (records and file blocks) answering one received record."""
        if fields == [b"SWITCHMODE", b"PRESENTATION"]:
            return [codec.Record("tcp", [b"PRESENTATIONINFO", self.name])]
        if len(fields) < 2 or fields[0] != b"PROGRAMKEY":
            return []
        key, args = fields[1], fields[2:]
        if key == b"PRESENTATIONSTART":
            return self._show(1)
        if key == b"PRESENTATIONSTOP":
            self.current = 0
            return [self._switch(0, 0)]
        if not self.current and key in (b"PRESENTATIONNEXT", b"PRESENTATIONBACK", b"PRESENTATIONGOTOSLIDE"):
            return []
        if key == b"PRESENTATIONNEXT":
            return self._show(self.current + 1) if self.current < self.count else []
        if key == b"PRESENTATIONBACK":
            return self._show(self.current - 1) if self.current > 1 else []
        if key == b"PRESENTATIONGOTOSLIDE" and args:
            n = _number(args[0])
            return self._show(n) if n is not None and 1 <= n <= self.count else []
        if key == b"PRESENTATIONGETSLIDE" and args:
            n = _number(args[0])
            return [] if self.hold or n is None else self.slide_items(n)
        if key == b"PRESENTATIONGETSLIDELIST":
            items = [str(n).encode() + US + self.slides[n].title for n in sorted(self.slides)]
            return [codec.Record("tcp", [b"PRESENTATIONSLIDELIST", GS.join(items)])]
        return []

    def slide_items(self, index):
        slide = self.slides.get(index) or Slide(b"", b"", [])
        items = []
        for step, picture in enumerate(slide.pictures, 1):
            name = "Slide%d.jpg" % index if step == 1 else "Slide%d-%d.jpg" % (index, step)
            items.append(codec.FileBlock("tcp", name.encode(), picture))
        file_name = ("Slide%d.jpg" % index).encode() if slide.pictures else b""
        steps = len(slide.pictures) if len(slide.pictures) > 1 else 0
        item = US.join([str(index).encode(), str(len(slide.pictures)).encode(), slide.notes, slide.title,
                        file_name, str(steps).encode()])
        items.append(codec.Record("tcp", [b"PRESENTATIONSLIDEINFO", item]))
        return items

    def _show(self, index):
        self.current = index
        return [self._switch(index, self.count)]

    @staticmethod
    def _switch(index, total):
        return codec.Record("tcp", [b"PRESENTATIONSWITCHSLIDE", str(index).encode(), str(total).encode()])


def encode(item):
    if item.kind == "file":
        return codec.encode_file_block(item.name, item.data)
    return codec.encode_record(item.fields)


def _number(field):
    try:
        return int(field)
    except ValueError:
        return None
