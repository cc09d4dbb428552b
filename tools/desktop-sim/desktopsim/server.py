"""The simulated desktop server: TCP command stream, UDP realtime channel, login replies.

One thread (the one that calls `Server.run`) owns every socket. Other threads (the script
runner, control connections) act through `Server.call`, which runs a function on that thread
and returns its result, and read what came in through `Inbox`.
"""

import os
import queue
import selectors
import socket
import struct
import threading
import time

from . import codec, link, presentation, usb

PASSWORD_REFUSAL = "Incorrect password"


class Inbox:
    """Every record and file block received, in arrival order, each also written to the log.

    Safe to use from any thread; `wait_for` blocks on a condition until a new item arrives or
    its deadline passes, `wait_change` until anything (an item or a note) is added.
    """

    def __init__(self, out):
        self._out = out
        self._items = []
        self._changes = 0
        self._changed = threading.Condition()

    def note(self, text):
        self._write("# " + text)

    def changes(self):
        """A count that grows with every item and note: what `wait_change` compares."""
        with self._changed:
            return self._changes

    def wait_change(self, seen, deadline=None):
        """Blocks until `changes()` differs from `seen` or `deadline` passes (None: no limit)."""
        with self._changed:
            while self._changes == seen:
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    return
                self._changed.wait(remaining)

    def add(self, item):
        # Logged before any waiter wakes: a test reads the log as soon as its wait is answered.
        with self._changed:
            self._items.append(item)
            self._write(_for_log(item))

    def items(self):
        with self._changed:
            return list(self._items)

    def wait_for(self, matches, start, deadline):
        """Index of the first item at or after `start` for which `matches(item)` holds, or None
        when none has arrived by `deadline` (a time.monotonic() value)."""
        with self._changed:
            index = start
            while True:
                while index < len(self._items):
                    if matches(self._items[index]):
                        return index
                    index += 1
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._changed.wait(remaining)

    def _write(self, line):
        with self._changed:
            self._out.write(line + "\n")
            self._out.flush()
            self._changes += 1
            self._changed.notify_all()


def _for_log(item):
    """The item's log line, with the login password hidden: logs outlive the test."""
    fields = getattr(item, "fields", None)
    if fields and fields[0] == b"CONNECT" and len(fields) > 1 and fields[1]:
        item = codec.Record(item.transport, [fields[0], b"***"] + fields[2:])
    return item.log_line()


class Login:
    """Answers the client's login record ("CONNECT", password, device id, device name, ...).

    The accepting reply has 4, 6, 7 or 8 fields: "CONNECTED" "YES" os name, then an unused
    field (the server's address), the MAC address, the protocol version, the OS version text.
    A refusal is "CONNECTED" "NO" os name reason.
    """

    def __init__(self, password, os_name, computer_name, form, address, mac, version,
                 os_version, refuse):
        self._password = password
        self._os = os_name
        self._name = computer_name
        self._form = form
        self._extra = [address, mac, str(version), os_version]
        self._refuse = refuse

    def reply(self, fields):
        """(accepted, reply fields as text) for a login record's fields (bytes)."""
        given = fields[1].decode("utf-8", "replace") if len(fields) > 1 else ""
        reason = self._refuse
        if reason is None and self._password is not None and given != self._password:
            reason = PASSWORD_REFUSAL
        if reason is not None:
            return False, ["CONNECTED", "NO", self._os, self._name, reason]
        return True, ["CONNECTED", "YES", self._os, self._name] + self._extra[:self._form - 4]


class _Connection:
    def __init__(self, sock, peer):
        self.sock = sock
        self.peer = peer
        self.reader = codec.StreamReader("tcp")
        self.pending = b""
        self.closing = False  # no more sends; shut down for writing once pending is out
        self.shut = False


class Server:
    """Listens on TCP `port` and UDP `port` + 1 of one loopback address.

    Records go to the newest open TCP connection. "PINGUDP" datagrams are answered with
    "PINGUDP" to their sender, so that the client turns its UDP path on.
    """

    def __init__(self, host, port, login, inbox, usb_port=None, name="", usb_ping_interval=0):
        self._login = login
        self._inbox = inbox
        self._selector = selectors.DefaultSelector()
        self._connections = []
        self._calls = queue.Queue()
        self._wake_r, self._wake_w = os.pipe()
        self._running = True
        self._tcp, self._udp = self._bind(host, port)
        self._tcp.listen(8)
        self._tcp.setblocking(False)
        self._udp.setblocking(False)
        self._selector.register(self._tcp, selectors.EVENT_READ, self._accept)
        self._selector.register(self._udp, selectors.EVENT_READ, self._datagram)
        self._selector.register(self._wake_r, selectors.EVENT_READ, self._run_calls)
        self._output_devices = None
        self.usb = None
        # The folder tree the file browser walks (files.Tree); set by the caller.
        self.files = None
        self.presentation = None  # the slide show played, once a script loads one
        if usb_port is not None:
            self.usb = usb.UsbLink(usb_port, login, inbox, self._selector, name, usb_ping_interval)

    @property
    def port(self):
        return self._tcp.getsockname()[1]

    def run(self):
        while self._running:
            timeout = None
            if self.usb is not None:
                deadline = self.usb.next_deadline()
                if deadline is not None:
                    timeout = max(0.0, deadline - time.monotonic())
            for key, events in self._selector.select(timeout):
                key.data(key.fileobj, events)
            if self.usb is not None:
                self.usb.tick(time.monotonic())
        for conn in list(self._connections):
            self._close(conn, "closed at exit")
        if self.usb is not None:
            self.usb.close("closed at exit")
        self._selector.close()
        self._tcp.close()
        self._udp.close()
        os.close(self._wake_r)
        os.close(self._wake_w)

    def call(self, fn):
        """Runs fn() on the server's thread and returns its result (or raises its exception)."""
        done = threading.Event()
        result = {}

        def task():
            try:
                result["value"] = fn()
            except Exception as error:  # handed back to the caller's thread
                result["error"] = error
            done.set()

        self._calls.put(task)
        os.write(self._wake_w, b"x")
        done.wait()
        if "error" in result:
            raise result["error"]
        return result["value"]

    def attach(self, peer):
        """Watches another peer's socket on this thread: `peer.readable()` runs whenever it is
        readable and returns False once the peer is done, which detaches it."""
        def ready(_fileobj, _events):
            if not peer.readable():
                self._selector.unregister(peer)
        self._selector.register(peer, selectors.EVENT_READ, ready)

    def stop(self):
        """Ends `run`; safe from any thread and from a signal handler (it takes no lock)."""
        self._running = False
        os.write(self._wake_w, b"x")

    # The operations below run on the server's thread only (through `call`).

    def send(self, data):
        conn = self._newest()
        conn.pending += data
        self._flush(conn)

    def drop(self):
        """Resets every open TCP connection (RST, nothing pending is sent)."""
        for conn in list(self._connections):
            self._close(conn, "reset", reset=True)

    def close(self):
        """Closes every open TCP connection in order: pending bytes first, then FIN; what the
        client still sends is read until it closes its side."""
        for conn in list(self._connections):
            conn.closing = True
            self._flush(conn)

    def _newest(self):
        open_ones = [c for c in self._connections if not c.closing]
        if not open_ones:
            raise link.NotConnected("no open connection")
        return open_ones[-1]

    @staticmethod
    def _bind(host, port):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        for _ in range(50):
            tcp = socket.socket(family, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            tcp.bind((host, port))
            chosen = tcp.getsockname()[1]
            udp = socket.socket(family, socket.SOCK_DGRAM)
            try:
                udp.bind((host, (chosen + 1) % 65536))
                return tcp, udp
            except OSError:
                tcp.close()
                udp.close()
                if port != 0:
                    raise
        raise OSError("found no free TCP port whose next port is free for UDP")

    def _run_calls(self, _fileobj, _events):
        os.read(self._wake_r, 4096)
        while True:
            try:
                task = self._calls.get_nowait()
            except queue.Empty:
                return
            task()

    def _accept(self, _fileobj, _events):
        sock, peer = self._tcp.accept()
        sock.setblocking(False)
        conn = _Connection(sock, peer)
        self._connections.append(conn)
        self._selector.register(sock, selectors.EVENT_READ, lambda _f, ev: self._ready(conn, ev))
        self._inbox.note("tcp connection from %s port %d" % peer[:2])

    def _ready(self, conn, events):
        if events & selectors.EVENT_WRITE:
            self._flush(conn)
        if events & selectors.EVENT_READ and conn in self._connections:
            self._read(conn)

    def _read(self, conn):
        try:
            chunk = conn.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError as error:
            self._close(conn, "error: %s" % error)
            return
        if not chunk:
            self._close(conn, "closed by the client")
            return
        for item in conn.reader.feed(chunk):
            self._inbox.add(item)
            if item.kind == "record" and item.fields[0] == b"CONNECT":
                self._answer_login(conn, item.fields)
            elif item.kind == "record":
                if item.fields == [b"GETOUTPUTDEVICES"]:
                    self._answer_output_devices(conn)
                if self.files is not None:
                    self._answer_files(conn, item.fields)
                if self.presentation is not None:
                    self._answer_presentation(conn, item.fields)
            if conn not in self._connections:
                break  # an answer met a reset: the rest of the batch has nobody to go to

    def _answer_login(self, conn, fields):
        if conn.closing:
            return
        accepted, reply = self._login.reply(fields)
        self._inbox.note("login %s" % ("accepted" if accepted else "refused"))
        conn.pending += codec.encode_record([f.encode() for f in reply])
        self._flush(conn)

    def _answer_files(self, conn, fields):
        reply = self.files.answer(fields)
        if reply is None or conn.closing:
            return
        self._inbox.note("sent %s answer" % codec.escape(fields[0]))
        conn.pending += reply
        self._flush(conn)

    def _answer_presentation(self, conn, fields):
        for answer in self.presentation.answer(fields):
            if conn.closing:
                return
            conn.pending += presentation.encode(answer)
            self._inbox.note("sent " + answer.log_line())
        self._flush(conn)

    def set_output_devices(self, devices):
        """From now on "GETOUTPUTDEVICES" is answered with these devices (lists of byte
        fields: name, source, type)."""
        self._output_devices = devices

    def _answer_output_devices(self, conn):
        if conn.closing or self._output_devices is None:
            return
        payload = codec.GS.join(codec.US.join(device) for device in self._output_devices)
        fields = [b"OUTPUTDEVICELIST", payload]
        conn.pending += codec.encode_record(fields)
        self._inbox.note("sent " + codec.Record("tcp", fields).log_line())
        self._flush(conn)

    def _flush(self, conn):
        if conn not in self._connections:
            return
        try:
            sent = conn.sock.send(conn.pending) if conn.pending else 0
        except BlockingIOError:
            sent = 0
        except OSError as error:
            self._close(conn, "send error: %s" % error)
            return
        conn.pending = conn.pending[sent:]
        if conn.pending:
            self._selector.modify(conn.sock, selectors.EVENT_READ | selectors.EVENT_WRITE,
                                  self._selector.get_key(conn.sock).data)
        else:
            if conn.closing and not conn.shut:
                conn.sock.shutdown(socket.SHUT_WR)
                conn.shut = True
                self._inbox.note("tcp connection shut down for writing")
            self._selector.modify(conn.sock, selectors.EVENT_READ,
                                  self._selector.get_key(conn.sock).data)

    def _close(self, conn, why, reset=False):
        if reset:
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self._selector.unregister(conn.sock)
        conn.sock.close()
        self._connections.remove(conn)
        self._inbox.note("tcp connection %s" % why)

    def _datagram(self, _fileobj, _events):
        try:
            data, sender = self._udp.recvfrom(65536)
        except BlockingIOError:
            return
        fields = codec.split_record(data)
        self._inbox.add(codec.Record("udp", fields))
        if fields == [b"PINGUDP"]:
            try:
                self._udp.sendto(codec.encode_record(fields, end=b""), sender)
            except OSError as error:
                self._inbox.note("udp send error: %s" % error)
