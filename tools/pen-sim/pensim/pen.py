"""One pen as an air member: it advertises, takes connections and answers GATT requests from
its table, notifies its subscribers, and misbehaves on request (see FAULTS).

Runs on the loop's thread; the control language (commands.py) drives it through Loop.call."""

import collections
import threading

from . import air
from .gatt import SUCCESS, Table

FAULTS = {
    "none": "behave",
    "no-reply": "never answer",
    "delay": "answer after ARG seconds",
    "short": "answer (and notify) only the first half of the value",
    "garble": "answer (and notify) the value with every bit flipped",
    "vanish": "leave the air on receiving the request",
    "error": "answer the attribute-protocol result ARG",
}
CONNECT_FAULTS = ("none", "ignore", "refuse")


def field_text(data):
    """Bytes as one log field: printable ASCII as is, anything else (and backslash) \\xHH."""
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02x" % b for b in data)


class Pen:
    def __init__(self, loop, kind, air_path, address, name, log, advertising_interval,
                 supervision_timeout):
        self._loop = loop
        self._kind = kind
        self._air_path = air_path
        # Bytes given on the command line that are not UTF-8 reach the air as given.
        self.address = address.encode(errors="surrogateescape")
        self.name = name.encode()
        self.manufacturer = kind.MANUFACTURER
        self.table = Table(kind.services())
        # A kind with a firmware of its own acts on what is written to it (KIND.Behaviour).
        self.behaviour = kind.Behaviour(self, loop) if hasattr(kind, "Behaviour") else None
        self._log = log
        self._interval = advertising_interval
        self._supervision = supervision_timeout
        self._link = None
        self._advert_timer = None
        self.advertising = False
        self.connect_fault = "none"
        self.faults = {}                  # Characteristic -> (mode, argument)
        self.centrals = {}                # address -> set of subscribed Characteristics
        self.heard = set()                # every member a frame came from
        self._out_of_range = {}           # address -> supervision timer
        self.held = collections.deque()   # notifications waiting for "step"
        self.frames = []                  # everything received, for wait/has
        self.frames_changed = threading.Condition()

    # --- the air link ---

    @property
    def joined(self):
        return self._link is not None

    def join(self):
        if self._link:
            return
        link = air.Link(self._air_path, self.address)
        try:
            early = link.sync()
        except (OSError, air.FrameError):
            link.close()
            raise
        self._link = link
        self._loop.add_reader(self._link, self._readable)
        self.note("joined the air as %s" % self.address.decode(errors="replace"))
        if early:
            self._loop.after(0, lambda: self._link is link and self._deliver(early))

    def leave(self):
        if not self._link:
            return
        self._loop.remove_reader(self._link)
        self._link.close()
        self._link = None
        self.centrals.clear()
        for timer in self._out_of_range.values():
            self._loop.cancel(timer)
        self._out_of_range.clear()
        self.note("left the air")

    def _send(self, kind, to, payload=()):
        if self._link:
            self._link.send(kind, to, payload)

    def _readable(self):
        try:
            frames = self._link.readable()
        except (OSError, air.FrameError) as error:
            self.note("air link failed: %s" % error)
            frames = None
        if frames is None:
            self.leave()
            return
        self._deliver(frames)

    def _deliver(self, frames):
        for frame in frames:
            self._record(frame)
            self._frame(frame)
            if not self._link:
                return

    def _record(self, frame):
        if frame.sender:
            self.heard.add(frame.sender)
        fields = [frame.kind, frame.sender] + frame.payload
        self._log("\t".join(field_text(f) for f in fields))
        with self.frames_changed:
            self.frames.append(fields)
            self.frames_changed.notify_all()

    def note(self, text):
        self._log("# " + text)

    # --- advertising ---

    def advertisement(self):
        uuids = ",".join(self._kind.ADVERTISED).encode()
        return [self.name, uuids, self.manufacturer]

    def set_advertising(self, on):
        self.advertising = on
        self._loop.cancel(self._advert_timer)
        self._advert_timer = None
        if on:
            self._advertise_round()

    def advertise_once(self, to=b"*"):
        self._send(b"ADV", to, self.advertisement())

    def _advertise_round(self):
        self._advert_timer = None
        if not self.advertising:
            return
        self.advertise_once()
        if self._interval > 0:
            self._advert_timer = self._loop.after(self._interval, self._advertise_round)

    def battery_uuids(self):
        if not self._kind.BATTERY:
            raise RuntimeError("this kind of pen has no battery")
        return self._kind.BATTERY

    def rename(self, name):
        self.name = name
        for central in self.centrals:
            self._send(b"NAME", central, [name])

    # --- frames from centrals ---

    def _frame(self, f):
        kind, sender, p = f.kind, f.sender, f.payload
        if kind == b"SCAN":
            if self.advertising:
                self.advertise_once(sender)
        elif kind == b"CONNECT":
            self._connect(sender)
        elif kind in (b"DISCONNECT", b"GONE"):
            self._drop(sender)
        elif kind == b"OUT_OF_RANGE":
            self._lost_sight(sender)
        elif kind == b"IN_RANGE":
            self._loop.cancel(self._out_of_range.pop(sender, None))
        elif sender not in self.centrals:
            return
        elif kind == b"DISCOVER":
            self._send(b"GATT", sender, self.table.listing())
        elif kind == b"READ" and len(p) == 3:
            self._read(f)
        elif kind == b"READ_DESC" and len(p) == 4:
            self._read_descriptor(f)
        elif kind == b"WRITE" and len(p) >= 2:
            self._write(f)
        elif kind == b"SUBSCRIBE" and len(p) == 4:
            self._subscribe(f)
        elif kind == b"RSSI" and len(p) == 1:
            self._send(b"RSSI_RSP", sender, [p[0]])

    def _connect(self, central):
        if self.connect_fault == "ignore" or not self.advertising:
            return
        if self.connect_fault == "refuse":
            self._send(b"DISCONNECT", central)
            return
        self.centrals.setdefault(central, set())
        self._send(b"CONNECTED", central, [self.name])

    def _drop(self, central):
        if self.centrals.pop(central, None) is not None:
            self.note("central %s gone" % central.decode())
        self._loop.cancel(self._out_of_range.pop(central, None))

    def _lost_sight(self, central):
        if central not in self.centrals or central in self._out_of_range:
            return

        def expire():
            self._out_of_range.pop(central, None)
            if self.centrals.pop(central, None) is not None:
                self.note("supervision time-out: central %s lost" % central.decode())

        self._out_of_range[central] = self._loop.after(self._supervision, expire)

    def _answer(self, c, to, kind, items, value_at=None):
        """Sends an answer about characteristic c as its fault says."""
        mode, argument = self.faults.get(c, ("none", None))
        if mode == "no-reply":
            return
        if mode == "vanish":
            self.leave()
            return
        if mode == "error":
            items[1] = argument.encode()
            if value_at is not None:
                items[value_at] = b""
        elif value_at is not None:
            items[value_at] = self._spoil(c, items[value_at])
        if mode == "delay":
            self._loop.after(float(argument), lambda: self._send(kind, to, items))
        else:
            self._send(kind, to, items)

    def _refuses(self, c):
        return self.faults.get(c, ("none", None))[0] == "error"

    def _spoil(self, c, value):
        mode = self.faults.get(c, ("none", None))[0]
        if mode == "short":
            return value[:len(value) // 2]
        if mode == "garble":
            return bytes(b ^ 0xFF for b in value)
        return value

    def _read(self, f):
        ident, service, uuid = f.payload
        c = self.table.find(service.decode(), uuid.decode())
        result = c.check_read(f.paired) if c else 10
        value = c.value if c and result == SUCCESS else b""
        if c is None:
            self._send(b"READ_RSP", f.sender, [ident, b"10", b""])
            return
        self._answer(c, f.sender, b"READ_RSP", [ident, str(result).encode(), value], 2)

    def _read_descriptor(self, f):
        ident, service, uuid, descriptor = f.payload
        c = self.table.find(service.decode(), uuid.decode())
        d = c.descriptor(descriptor.decode()) if c else None
        if d is None:
            self._send(b"READ_RSP", f.sender, [ident, b"10", b""])
            return
        self._answer(c, f.sender, b"READ_RSP", [ident, b"0", d.value], 2)

    def _write(self, f):
        ident, with_response, requests = f.payload[0], f.payload[1] == b"0", f.payload[2:]
        batch = []
        for at in range(0, len(requests) - 2, 3):
            c = self.table.find(requests[at].decode(), requests[at + 1].decode())
            result = c.check_write(f.paired, with_response) if c else 10
            if result != SUCCESS:
                # One answer refuses the whole batch, as the radio does.
                self._send(b"WRITE_RSP", f.sender, [ident, str(result).encode()])
                return
            batch.append((c, requests[at + 2]))
        if batch and self._refuses(batch[0][0]):
            # Refused by its first request: none of it is stored or reaches the firmware.
            self._answer(batch[0][0], f.sender, b"WRITE_RSP", [ident, b"0"])
            return
        for c, value in batch:
            c.value = value
        if with_response and batch:
            self._answer(batch[0][0], f.sender, b"WRITE_RSP", [ident, b"0"])
        if self.behaviour:
            for c, value in batch:
                self.behaviour.written(c, value)

    def _subscribe(self, f):
        ident, service, uuid, on = f.payload
        c = self.table.find(service.decode(), uuid.decode())
        if c is None:
            self._send(b"SUBSCRIBE_RSP", f.sender, [ident, b"10"])
            return
        result = c.check_subscribe(f.paired)
        if result == SUCCESS and not self._refuses(c):
            subscriptions = self.centrals[f.sender]
            if on == b"1":
                subscriptions.add(c)
            else:
                subscriptions.discard(c)
        self._answer(c, f.sender, b"SUBSCRIBE_RSP", [ident, str(result).encode()])

    # --- notifications ---

    def notify(self, c, value):
        """Sends value to every subscriber of c; the number of centrals it went to."""
        sent = 0
        for central, subscriptions in self.centrals.items():
            if c in subscriptions:
                self._send(b"NOTIFY", central, [Table.service_item(c), c.uuid.encode(), self._spoil(c, value)])
                sent += 1
        return sent

    def step(self, count):
        stepped = 0
        while self.held and stepped < count:
            c, value = self.held.popleft()
            self.notify(c, value)
            stepped += 1
        return stepped

    def disconnect(self, central=None):
        for address in [central] if central else list(self.centrals):
            if self.centrals.pop(address, None) is not None:
                self._send(b"DISCONNECT", address)

    def hub_command(self, items):
        """A hub command on a connection of its own, answered once the hub carried it out."""
        link = air.Link(self._air_path, b"control:pen-sim:" + self.address)
        try:
            link.send(items[0], b"", items[1:])
            while True:
                frames = link.readable()
                if frames is None:
                    raise RuntimeError("the air refused %s" % items[0].decode())
                if any(frame.kind == b"OK" for frame in frames):
                    return
        finally:
            link.close()
