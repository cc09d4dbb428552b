"""A Quill pen: the pen service (input, battery, calibration, firmware and hardware texts, the
command-word characteristic and, on colour models, the two LED colours) and, on models with
on-pen storage, the storage service. The model comes from the advertised name's prefix
("JT", "JN", "JPS", "JP", "JS", "Ink", "AM"), and with it the firmware, hardware and
calibration values and which services the pen offers.

The firmware: every word written to 2A21 is logged ("# command word 0xWWWW") and kept; the
LED words 0x3000-0x3002 and colour writes set the LED state. Storage keeps ten locations of
128 bytes. A command written to 2A2C (read 0x84, write 0x81, reset 0x88, with their sums) is
answered on 2A2C by a reply (read: 0x85 SEQ CRC FLAG; write: 0x83 SEQ FLAG); a read's bytes go
out first as notifications of 2A2D of at most 20 bytes; a write's bytes come in on 2A2D and
are stored when complete and their sum matches. The URL ring lives at index 2 (bytes 32-33:
head, count) and indices 3-7 (20 slots of 32 bytes), as the host lays it out."""

from ..gatt import NOTIFY, READ, READABLE, WRITE, WRITEABLE, Characteristic, Descriptor, Service

NAME = "JP Quill"
PEN_SERVICE = "DCD68980-AADC-11E1-A22A-0002A5D5C51B"
STORAGE_SERVICE = "DDA2EE40-2FDC-11E3-8F93-742F68E3A942"
ADVERTISED = [PEN_SERVICE]
MANUFACTURER = bytes([0x50, 0x4D, 0x00, 0x00])
BATTERY = (PEN_SERVICE, "2A19")

READ_COMMAND, WRITE_COMMAND, RESET_COMMAND = 0x84, 0x81, 0x88
READ_REPLY, WRITE_REPLY = 0x85, 0x83
LOCATIONS, LOCATION_SIZE, CHUNK = 10, 128, 20

# prefix, model code, firmware, hardware, calibration word, colour LED, storage
MODELS = [
    ("JT", 2, b"JT4 1.4.2\x00", b"JT4-B\x00", 0x1234, False, False),
    ("JN", 3, b"JN 2.0.1\x00", b"JN-A\x00", 0x0000, False, False),
    ("JPS", 7, b"JPS 3.1.0\x00", b"JPS-C\x00", 0x1334, True, True),
    ("JP", 4, b"JP 2.2.7\x00", b"JP-B\x00", 0x1235, True, True),
    ("JS", 6, b"JS 1.0.4\x00", b"JS-A\x00", 0x0300, True, True),
    ("Ink", 5, b"Ink 1.8.0\x00", b"AI-2\x00", 0x1A36, True, True),
    ("AM", 5, b"AM 1.8.1\x00", b"AI-3\x00", 0x1A36, True, True),
]

HELP = r"""  words                 answers every command word written to 2A21, one per line (0xWWWW)
  led                   answers the LED state: "off", "red", "green" or the colour
                        bytes RRGGBB[TT] last written to 2A2E
  storage INDEX LOCATION [DATA|LENGTH]
                        answers LENGTH (default 32) stored bytes, or stores DATA there
  storage-fault MODE [ARG]
                        how the next storage commands are answered: none, no-reply, late S
                        (the reply S seconds late), type T (reply type T), sequence N (reply
                        sequence N), flag F (error flag F), short (the reply's last byte
                        missing), vanish (leave the air on the next command)"""


def model_of(name):
    text = name.decode(errors="replace") if isinstance(name, bytes) else name
    return next((m for m in MODELS if text.startswith(m[0])), MODELS[3])


def services_for(name):
    _prefix, _code, firmware, hardware, word, colour, storage = model_of(name)
    cccd = lambda: [Descriptor("2902", b"\x00\x00")]
    pen = [
        Characteristic("2A5A", NOTIFY, READABLE, b"", cccd()),
        Characteristic("2A19", READ, READABLE, bytes([28])),
        Characteristic("2A58", READ, READABLE, bytes([word & 0xFF, word >> 8])),
        Characteristic("2A26", READ, READABLE, firmware),
        Characteristic("2A27", READ, READABLE, hardware),
        Characteristic("2A21", WRITE, WRITEABLE, b"\x00\x00"),
    ]
    if colour:
        pen.append(Characteristic("2A2E", READ | WRITE, READABLE | WRITEABLE, b"\x00\x00\x00"))
        pen.append(Characteristic("2A20", READ | WRITE, READABLE | WRITEABLE, b"\x00\x00\xff"))
    found = [Service(PEN_SERVICE, pen)]
    if storage:
        found.append(Service(STORAGE_SERVICE, [
            Characteristic("2A2C", NOTIFY | WRITE, READABLE | WRITEABLE, b"", cccd()),
            Characteristic("2A2D", NOTIFY | WRITE, READABLE | WRITEABLE, b"", cccd()),
        ]))
    return found


def services():
    return services_for(NAME)


def byte_sum(data):
    return sum(data) & 0xFF


class Behaviour:
    COMMANDS = {"words": "cmd_words", "led": "cmd_led", "storage": "cmd_storage", "storage-fault": "cmd_storage_fault"}

    def __init__(self, pen, loop):
        from ..gatt import Table
        self._pen = pen
        self._loop = loop
        pen.table = Table(services_for(pen.name))
        self.words = []
        self.led = "off"
        self.memory = [bytearray(LOCATION_SIZE) for _ in range(LOCATIONS)]
        self.pending = None      # (sequence, index, location, length, sum, received)
        self.fault = ("none", None)

    def _char(self, uuid):
        service = PEN_SERVICE if uuid in ("2A5A", "2A21", "2A2E") else STORAGE_SERVICE
        return self._pen.table.find(service, uuid)

    # --- what the host writes ---

    def written(self, c, value):
        if c.uuid == "2A21" and len(value) == 2:
            word = value[0] | value[1] << 8
            self.words.append(word)
            self._pen.note("command word 0x%04x" % word)
            self.led = {0x3000: "off", 0x3001: "red", 0x3002: "green"}.get(word, self.led)
        elif c.uuid == "2A2E":
            self.led = value.hex().upper()
        elif c.uuid == "2A2C":
            self._command(bytes(value))
        elif c.uuid == "2A2D" and self.pending is not None:
            self._chunk(bytes(value))

    def _command(self, c):
        mode = self.fault[0]
        if mode == "vanish":
            self._pen.leave()
            return
        if len(c) == 6 and c[1] == READ_COMMAND:
            index, location, length = c[2] & 0x0F, c[3], c[4]
            good = byte_sum(c[:5]) == c[5] and c[2] >> 4 <= 1 and index < LOCATIONS
            if good and location + length <= LOCATION_SIZE:
                data = bytes(self.memory[index][location:location + length])
                for at in range(0, len(data), CHUNK):
                    self._pen.notify(self._char("2A2D"), data[at:at + CHUNK])
                self._reply(bytes([READ_REPLY, c[0], byte_sum(data), 0]))
            else:
                self._reply(bytes([READ_REPLY, c[0], 0, 1]))
        elif len(c) == 7 and c[1] == WRITE_COMMAND:
            if byte_sum(c[:6]) != c[6]:
                self._reply(bytes([WRITE_REPLY, c[0], 4]))
                return
            self.pending = (c[0], c[2] & 0x0F, c[3], c[4], c[5], bytearray())
            if c[4] == 0:
                self._complete_write()
        elif len(c) == 3 and c[1] == RESET_COMMAND:
            if (c[0] + RESET_COMMAND) & 0xFF == c[2]:
                self.memory = [bytearray(LOCATION_SIZE) for _ in range(LOCATIONS)]
                self._pen.note("storage reset")
        else:
            self._reply(bytes([WRITE_REPLY, c[0] if c else 0, 1]))

    def _chunk(self, data):
        self.pending[5].extend(data)
        if len(self.pending[5]) >= self.pending[3]:
            self._complete_write()

    def _complete_write(self):
        sequence, index, location, length, total, received = self.pending
        self.pending = None
        if index >= LOCATIONS:
            flag = 2
        elif location + length > LOCATION_SIZE:
            flag = 3
        elif byte_sum(received) != total or len(received) != length:
            flag = 4
        else:
            self.memory[index][location:location + length] = received
            flag = 0
        self._reply(bytes([WRITE_REPLY, sequence, flag]))

    def _reply(self, packet):
        mode, argument = self.fault
        packet = bytearray(packet)
        if mode == "no-reply":
            return
        if mode == "type":
            packet[0] = argument
        elif mode == "sequence":
            packet[1] = argument
        elif mode == "flag":
            packet[-1] = argument
        elif mode == "short":
            packet = packet[:-1]
        send = lambda: self._pen.notify(self._char("2A2C"), bytes(packet))
        if mode == "late":
            self._loop.after(argument, send)
        else:
            send()

    # --- the control language ---

    def cmd_words(self, args):
        return ["0x%04x" % w for w in self.words]

    def cmd_led(self, args):
        return [self.led]

    def cmd_storage(self, args):
        from ..commands import CommandError, unescape
        if len(args) < 2:
            raise CommandError("storage INDEX LOCATION [DATA|LENGTH]")
        index, location = int(args[0]), int(args[1])
        if not (0 <= index < LOCATIONS and 0 <= location < LOCATION_SIZE):
            raise CommandError("no such storage location")
        if len(args) > 2 and not args[2].isdigit():
            data = unescape(args[2])
            if location + len(data) > LOCATION_SIZE:
                raise CommandError("past the end of the location")
            self.memory[index][location:location + len(data)] = data
            return []
        length = int(args[2]) if len(args) > 2 else 32
        from ..pen import field_text
        return [field_text(bytes(self.memory[index][location:location + length]))]

    def cmd_storage_fault(self, args):
        from ..commands import CommandError
        modes = {"none": None, "no-reply": None, "short": None, "vanish": None, "late": float, "type": int,
                 "sequence": int, "flag": int}
        if not args or args[0] not in modes:
            raise CommandError("storage-fault %s" % "|".join(modes))
        convert = modes[args[0]]
        if convert and len(args) < 2:
            raise CommandError("storage-fault %s needs an argument" % args[0])
        self.fault = (args[0], convert(args[1], 0) if convert is int else convert(args[1]) if convert else None)
        return []
