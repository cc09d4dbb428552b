"""A Kestrel Connect pen: device information, battery, the device service AC50 and one pen
service AC70 with their command channels, and the firmware-image service.

The firmware: each service's data characteristic (AC61, AC8B) is a stack; every byte written
is pushed in the order written, so a host that writes its argument block last byte first has
the pen pop it front to back. A write to the command characteristic (AC60, AC8C; one byte, or
two little-endian for numbers above 255) runs that command on the service's stack; replies are
pushed onto the stack and read out with "pop one" (1) and "pop count" (4), each answered by one
notification of the data characteristic. Firmware older than 1.2.0 takes settings as one-byte
writes of their own characteristics instead; they are logged the same way. The application
data store keeps slots 161 (the index) to 191; a slot's checksum is CRC-16 (polynomial 0x8005,
initial 0) over its bytes last to first."""

from ..gatt import (INDICATE, NOTIFY, READ, READABLE, READ_ENCRYPTED, WRITE, WRITE_NO_RESPONSE, WRITEABLE,
                    Characteristic, Descriptor, Service)

NAME = "Kestrel Connect"


def kc(short):
    return "0000%s-5FD4-11E1-9651-0002A5D5C51B" % short


DEVICE_SERVICE, PEN_SERVICE = kc("AC50"), kc("AC70")
FIRMWARE_SERVICE = "F000FFC0-0451-4000-B000-000000000000"
ADVERTISED = [DEVICE_SERVICE]
COMPANY = bytes([0x4E, 0x57])
MANUFACTURER = COMPANY + bytes([0x00, 0x00])   # byte 3: the locator beacon
BATTERY = ("180F", "2A19")
COMMAND_OF = {DEVICE_SERVICE: kc("AC60"), PEN_SERVICE: kc("AC8C")}
DATA_OF = {DEVICE_SERVICE: kc("AC61"), PEN_SERVICE: kc("AC8B")}
SLOTS = range(161, 192)

HELP = r"""  commands              answers every command the pen ran, one line each (see below)
  slot NVID [DATA]      answers slot NVID's bytes, or stores DATA there (161: the index)
  beacon on|off         the locator beacon (the advertisement's byte 3 is 1 while on)
  reply lost|late|short [N] [S]
                        misbehave for the next N (default 1) replies: lost never sends
                        the notification; late stalls the pen S seconds (default 1)
                        before it (and everything after it, in order) goes out; short
                        sends the first half
  reply badsum [N] [SKIP]
                        the next N checksums after SKIP (default 0) right ones are wrong
  input tip|pressure|proximity|location|buttons VALUE
                        pen input as the firmware sends it: a type/value frame on AC8C
                        (firmware 1.2.0 and later), else AC7E, AC80 (VALUE/4) or AC7D
  command lines: clearStack, pop N, readIndex, writeIndex LENGTH, readData NVID SIZE,
  writeData NVID LENGTH, checksum NVID LENGTH, tipUpHint, batchMP COMMAND=VALUE...,
  connectionParameterUpdate MIN MAX LATENCY TIMEOUT, disconnectWithOption O,
  setIdleEnabled S, setInactivityDisconnect MS, requireAuthentication,
  stopRequiringAuthentication, setTipInterrupt E, sdkBuildNumber N, setBeaconRate R,
  readLocatorBeacon, setLEDColor DURATION FADE RED GREEN BLUE, setDefaultLEDColor R G B,
  parameter COMMAND VALUE (a measurement parameter, firmware below 1.2.0),
  envelope (not opened), unknown SERVICE COMMAND, and for older firmware
  write CHAR VALUE (CHAR as its four digits, VALUE the byte)"""


def services():
    w = WRITE | WRITE_NO_RESPONSE
    setting = lambda short: Characteristic(kc(short), READ | w, READABLE | WRITEABLE, b"\x00")
    return [
        Service("1800", [
            Characteristic("2A00", READ, READABLE, NAME.encode()),
            Characteristic("2A01", READ, READABLE, b"\x00\x00"),
        ]),
        Service("1801", [Characteristic("2A05", INDICATE, READABLE, b"", [Descriptor("2902", b"\x00\x00")])]),
        Service("180A", [
            Characteristic("2A24", READ, READABLE, b"KC-2\x00"),
            Characteristic("2A29", READ, READABLE, b"Nordwell Design\x00"),
            Characteristic("2A27", READ, READABLE, b"H\x00"),
            Characteristic("2A26", READ, READABLE, b"1.2.0\x00"),
            Characteristic("2A23", READ, READABLE, bytes([0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88])),
        ]),
        Service("180F", [
            Characteristic("2A19", READ | NOTIFY, READABLE, bytes([87]), [Descriptor("2902", b"\x00\x00")]),
        ]),
        Service(DEVICE_SERVICE, [setting(s) for s in ("AC51", "AC52", "AC53", "AC54", "AC55", "AC56", "AC57",
                                                      "AC58")] + [
            Characteristic(kc("AC59"), NOTIFY, READABLE, b"", [Descriptor("2902", b"\x00\x00")]),
            setting("AC5A"), setting("AC5B"), setting("AC5C"), setting("AC5D"),
            Characteristic(kc("AC5E"), NOTIFY, READABLE, b"", [Descriptor("2902", b"\x00\x00")]),
            Characteristic(kc("AC60"), READ | w | NOTIFY, READABLE | WRITEABLE, b"\x00",
                           [Descriptor("2901", b"device command"), Descriptor("2902", b"\x00\x00")]),
            Characteristic(kc("AC61"), w | NOTIFY, READABLE | WRITEABLE, b"",
                           [Descriptor("2901", b"device data"), Descriptor("2902", b"\x00\x00")]),
        ]),
        Service(PEN_SERVICE, [setting(s) for s in ("AC71", "AC72", "AC74", "AC75", "AC76", "AC7A", "AC7B",
                                                   "AC7C", "AC85", "AC86", "AC88", "AC89", "AC8A")] + [
            Characteristic(kc("AC7D"), NOTIFY, READABLE, b"", [Descriptor("2902", b"\x00\x00")]),
            Characteristic(kc("AC7E"), NOTIFY, READABLE, b"", [Descriptor("2902", b"\x00\x00")]),
            Characteristic(kc("AC80"), NOTIFY, READABLE, b"", [Descriptor("2902", b"\x00\x00")]),
            Characteristic(kc("AC8B"), w | NOTIFY, READABLE | WRITEABLE, b"",
                           [Descriptor("2901", b"pen data"), Descriptor("2902", b"\x00\x00")]),
            Characteristic(kc("AC8C"), w | NOTIFY, READABLE | WRITEABLE, b"",
                           [Descriptor("2901", b"pen command"), Descriptor("2902", b"\x00\x00")]),
        ]),
        Service(FIRMWARE_SERVICE, [
            Characteristic("F000FFC1-0451-4000-B000-000000000000", w | NOTIFY, READABLE | WRITEABLE, b"",
                           [Descriptor("2902", b"\x00\x00")]),
            Characteristic("F000FFC2-0451-4000-B000-000000000000", w | NOTIFY, READABLE | WRITEABLE, b"",
                           [Descriptor("2902", b"\x00\x00")]),
        ]),
    ]


def slot_checksum(data):
    crc = 0
    for byte in reversed(data):
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def version_tuple(text):
    parts = (text.split(".") + ["0", "0", "0"])[:3]
    return tuple(int("".join(ch for ch in p if ch.isdigit()) or 0) for p in parts)


class Behaviour:
    COMMANDS = {"commands": "cmd_commands", "slot": "cmd_slot", "beacon": "cmd_beacon", "reply": "cmd_reply",
                "input": "cmd_input"}

    def __init__(self, pen, loop):
        self._pen = pen
        self._loop = loop
        self.stacks = {DEVICE_SERVICE: [], PEN_SERVICE: []}
        self.slots = {161: b""}
        self.commands = []
        self.beacon_rate = 0
        self.misbehaviour = []     # (mode, seconds) per coming reply
        self.bad_checksums = []    # per coming checksum: wrong or not
        self.outbox = []           # notifications held while the pen stalls
        self._old_writes = {kc(s) for s in ("AC51", "AC52", "AC53", "AC54", "AC55", "AC56", "AC57", "AC5A",
                                            "AC5D", "AC71", "AC72", "AC74", "AC75", "AC76", "AC7A", "AC7B",
                                            "AC7C", "AC85", "AC86", "AC88", "AC89", "AC8A")}

    # --- what the host writes ---

    def written(self, c, value):
        service = c.service.uuid
        if DATA_OF.get(service) == c.uuid:
            self.stacks[service].extend(value)
        elif COMMAND_OF.get(service) == c.uuid and value:
            number = value[0] if len(value) == 1 else value[0] | value[1] << 8
            self.run(service, number)
        elif c.uuid in self._old_writes:
            self.log("write %s %d" % (c.uuid[4:8], value[0] if value else 0))
            if c.uuid == kc("AC5D"):
                self.set_beacon(bool(value and value[0]))

    def log(self, line):
        self.commands.append(line)
        self._pen.note("kestrel: " + line)

    def pop(self, service, count=1):
        stack = self.stacks[service]
        return [stack.pop() if stack else 0 for _ in range(count)]

    def pop16(self, service):
        low, high = self.pop(service, 2)
        return low | high << 8

    def pop32(self, service):
        b = self.pop(service, 4)
        return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24

    def push_reply(self, service, data):
        """Leaves data for the host's pops, first byte on top."""
        self.stacks[service].extend(reversed(data))

    def reply(self, service, data):
        data = bytes(data)
        c = self._pen.table.find(service, DATA_OF[service])
        mode, seconds = self.misbehaviour.pop(0) if self.misbehaviour else ("none", 0)
        if mode == "lost":
            self._pen.note("kestrel: reply lost")
            return
        if mode == "short":
            data = data[:len(data) // 2]
        if mode == "late":
            # A stalled pen: this reply and every later one wait, in order.
            self.outbox.append((c, data))
            if len(self.outbox) == 1:
                self._loop.after(seconds, self.flush)
            return
        if self.outbox:
            self.outbox.append((c, data))
            return
        self._pen.notify(c, data)

    def flush(self):
        outbox, self.outbox = self.outbox, []
        for c, data in outbox:
            self._pen.notify(c, data)

    def run(self, service, number):
        if service == PEN_SERVICE:
            self.run_pen(number)
        else:
            self.run_device(number)

    def run_common(self, service, number):
        if number == 1:
            self.log("pop 1")
            self.reply(service, self.pop(service))
            return True
        if number == 4:
            count = self.pop(service)[0]
            self.log("pop %d" % count)
            self.reply(service, self.pop(service, count))
            return True
        return False

    def run_device(self, number):
        s = DEVICE_SERVICE
        stack = self.stacks[s]
        if self.run_common(s, number):
            return
        if number == 0:
            stack.clear()
            self.log("clearStack")
        elif number == 10:
            nvid = self.pop(s)[0]
            if len(stack) > 1:
                length = self.pop(s)[0]
                data = bytes(self.pop(s, length))
                if nvid in SLOTS:
                    self.slots[nvid] = data
                self.log("writeData %d %d" % (nvid, length))
            else:
                size = self.pop(s)[0]
                self.push_reply(s, self.slots.get(nvid, b"").ljust(size, b"\x00")[:size])
                self.log("readData %d %d" % (nvid, size))
        elif number == 11:
            nvid, length = self.pop(s, 2)
            crc = slot_checksum(self.slots.get(nvid, b"")[:length])
            if self.bad_checksums and self.bad_checksums.pop(0):
                crc ^= 0x5A5A
            self.push_reply(s, [crc & 0xFF, crc >> 8])
            self.log("checksum %d %d" % (nvid, length))
        elif number == 100:
            timeout, latency, maximum, minimum = (self.pop16(s) for _ in range(4))
            self.log("connectionParameterUpdate %d %d %d %d" % (minimum, maximum, latency, timeout))
        elif number == 101:
            self.log("disconnectWithOption %d" % self.pop(s)[0])
        elif number == 102:
            self.log("setIdleEnabled %d" % self.pop(s)[0])
        elif number == 104:
            self.log("setInactivityDisconnect %d" % self.pop32(s))
        elif number == 106:
            value = self.pop16(s)
            secure = value == 260
            ac60 = self._pen.table.find(s, kc("AC60"))
            ac60.permissions = READABLE | WRITEABLE | (READ_ENCRYPTED if secure else 0)
            self.log("requireAuthentication" if secure else "stopRequiringAuthentication")
        elif number == 114:
            self.log("setTipInterrupt %d" % self.pop(s)[0])
        elif number == 115:
            if stack:
                length = self.pop(s)[0]
                self.slots[161] = bytes(self.pop(s, length))
                self.log("writeIndex %d" % length)
            else:
                index = self.slots.get(161, b"")
                self.push_reply(s, bytes([len(index)]) + index)
                self.log("readIndex")
        elif number == 116:
            self.log("sdkBuildNumber %d" % self.pop16(s))
        elif number == 118:
            if stack:
                self.beacon_rate = self.pop16(s)
                self.set_beacon(self.beacon_rate != 0)
                self.log("setBeaconRate %d" % self.beacon_rate)
            else:
                self.push_reply(s, [self.beacon_rate & 0xFF, self.beacon_rate >> 8])
                self.log("readLocatorBeacon")
        elif number == 119:
            duration, fade = self.pop32(s), self.pop32(s)
            blue, green, red = self.pop(s, 3)
            self.log("setLEDColor %d %d %d %d %d" % (duration, fade, red, green, blue))
        elif number == 121:
            stack.clear()
            self.log("envelope")
        elif number == 122:
            blue, green, red = self.pop(s, 3)
            self.log("setDefaultLEDColor %d %d %d" % (red, green, blue))
        else:
            self.log("unknown AC50 %d" % number)

    def run_pen(self, number):
        s = PEN_SERVICE
        if self.run_common(s, number):
            return
        if number == 0:
            self.log("parameter 0 %d" % self.pop(s)[0])
        elif number == 70:
            self.log("tipUpHint")
        elif number == 99:
            count = self.pop(s)[0]
            pairs = []
            for _ in range(count):
                value, command = self.pop(s, 2)
                pairs.append("%d=%d" % (command, value))
            self.log("batchMP " + " ".join(reversed(pairs)))
        elif number >= 100:
            self.log("parameter %d %d" % (number - 100, self.pop(s)[0]))
        else:
            self.log("unknown AC70 %d" % number)

    def set_beacon(self, on):
        self._pen.manufacturer = COMPANY + bytes([0x00, 1 if on else 0])
        self._pen.table.find(DEVICE_SERVICE, kc("AC5D")).value = bytes([8 if on else 0])

    # --- control commands ---

    def cmd_commands(self, args):
        return list(self.commands)

    def cmd_slot(self, args):
        from ..commands import unescape
        if not args or not args[0].isdigit() or int(args[0]) not in SLOTS:
            raise ValueError("slot NVID [DATA], NVID 161 to 191")
        nvid = int(args[0])
        if len(args) > 1:
            self.slots[nvid] = unescape(args[1])
            return []
        from ..pen import field_text
        return [field_text(self.slots.get(nvid, b""))]

    def cmd_beacon(self, args):
        if args not in (["on"], ["off"]):
            raise ValueError("beacon on|off")
        self.set_beacon(args[0] == "on")
        return []

    def cmd_reply(self, args):
        modes = ("lost", "late", "short", "badsum")
        if not args or args[0] not in modes:
            raise ValueError("reply %s [N] [S]" % "|".join(modes))
        count = int(args[1]) if len(args) > 1 else 1
        seconds = float(args[2]) if len(args) > 2 else 1.0
        if args[0] == "badsum":
            skip = int(args[2]) if len(args) > 2 else 0
            self.bad_checksums = [False] * skip + [True] * count
        else:
            self.misbehaviour.extend([(args[0], seconds)] * count)
        return []

    def cmd_input(self, args):
        kinds = {"tip": 0, "pressure": 1, "proximity": 2, "location": 3, "buttons": 4}
        if len(args) != 2 or args[0] not in kinds:
            raise ValueError("input %s VALUE" % "|".join(kinds))
        value = int(args[1])
        firmware = self._pen.table.find("180A", "2A26").value.rstrip(b"\x00").decode("ascii", "replace")
        if version_tuple(firmware) >= (1, 2, 0):
            frame = bytes([kinds[args[0]], value & 0xFF]) + (bytes([value >> 8]) if args[0] == "pressure" else b"")
            return [str(self._pen.notify(self._pen.table.find(PEN_SERVICE, kc("AC8C")), frame))]
        old = {"tip": ("AC7E", value), "pressure": ("AC80", value // 4), "buttons": ("AC7D", value)}
        if args[0] not in old:
            raise ValueError("firmware %s has no %s input" % (firmware, args[0]))
        short, byte = old[args[0]]
        return [str(self._pen.notify(self._pen.table.find(PEN_SERVICE, kc(short)), bytes([byte & 0xFF])))]
