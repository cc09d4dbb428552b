"""The computer's side of the USB link: the simulator connects to the app's device port on
loopback (as the USB multiplexer would through the cable), exchanges command records in text
frames, answers the login, pings the app and answers its pings.

Runs on the server's thread, in the server's selector; `Server` drives it.
"""

import errno
import socket
import time

from . import codec, frames, link

RETRY_S = 0.1
FILE_CHUNK = 16 * 1024


class UsbLink:
    def __init__(self, port, login, inbox, selector, name, ping_interval):
        self._port = port
        self._login = login
        self._inbox = inbox
        self._selector = selector
        self._name = name
        self._ping_interval = ping_interval
        self._sock = None
        self._connecting = False
        self._reader = None
        self._records = None
        self._pending = b""
        self._next_try = 0.0
        self._next_ping = None
        self._tag = 0

    @property
    def connected(self):
        return self._sock is not None and not self._connecting

    def next_deadline(self):
        if self._sock is None:
            return self._next_try
        if self._next_ping is not None and self.connected:
            return self._next_ping
        return None

    def tick(self, now):
        if self._sock is None and now >= self._next_try:
            self._connect()
        elif self.connected and self._next_ping is not None and now >= self._next_ping:
            self.ping(self._new_tag())

    # --- sending (server thread) ---------------------------------------------------------

    def send_records(self, data):
        self._send(frames.encode_text(data))

    def send_file(self, data):
        for start in range(0, len(data), FILE_CHUNK):
            self._send(frames.encode_text(data[start:start + FILE_CHUNK]), check=start == 0)

    def send_frame(self, frame_type, tag, payload):
        self._send(frames.encode_frame(frame_type, tag, payload))

    def ping(self, tag):
        self._send(frames.encode_frame(frames.PING, tag))
        if self._ping_interval > 0:
            self._next_ping = time.monotonic() + self._ping_interval

    def close(self, why="closed"):
        if self._sock is None:
            return
        self._selector.unregister(self._sock)
        self._sock.close()
        self._sock = None
        self._connecting = False
        self._pending = b""
        self._next_try = time.monotonic() + RETRY_S
        self._inbox.note("usb connection %s" % why)

    def _send(self, data, check=True):
        if check and not self.connected:
            raise link.NotConnected("no usb connection")
        self._pending += data
        self._flush()

    def _new_tag(self):
        self._tag += 1
        return self._tag

    # --- socket events ---------------------------------------------------------------------

    def _connect(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        code = sock.connect_ex(("127.0.0.1", self._port))
        if code not in (0, errno.EINPROGRESS):
            sock.close()
            self._next_try = time.monotonic() + RETRY_S
            return
        self._sock = sock
        self._connecting = True
        self._selector.register(sock, 2, self._ready)  # EVENT_WRITE: the connect's outcome

    def _ready(self, _fileobj, events):
        if self._connecting:
            code = self._sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if code != 0:
                self._selector.unregister(self._sock)
                self._sock.close()
                self._sock = None
                self._connecting = False
                self._next_try = time.monotonic() + RETRY_S
                return
            self._connecting = False
            self._reader = frames.FrameReader()
            self._records = codec.StreamReader("usb")
            self._selector.modify(self._sock, 1, self._ready)
            self._inbox.note("usb connected to port %d" % self._port)
            self._send(frames.encode_text(codec.encode_record([b"ADVERTISE", self._name.encode()])))
            if self._ping_interval > 0:
                self._next_ping = time.monotonic() + self._ping_interval
            return
        if events & 2:
            self._flush()
        if events & 1 and self._sock is not None:
            self._read()

    def _read(self):
        try:
            chunk = self._sock.recv(65536)
        except BlockingIOError:
            return
        except OSError as error:
            self.close("error: %s" % error)
            return
        if not chunk:
            self.close("closed by the app")
            return
        try:
            for frame_type, tag, payload in self._reader.feed(chunk):
                self._frame(frame_type, tag, payload)
                if self._sock is None:
                    return
        except frames.FrameError as error:
            self.close("protocol error: %s" % error)

    def _frame(self, frame_type, tag, payload):
        if frame_type == frames.PING:
            self._send(frames.encode_frame(frames.PONG, tag))
        elif frame_type == frames.PONG:
            self._inbox.add(codec.Record("usb-pong", [str(tag).encode()]))
        elif frame_type == frames.TEXT:
            try:
                data = frames.text_bytes(payload)
            except frames.FrameError as error:
                self._inbox.note("usb dropped a frame: %s" % error)
                return
            for item in self._records.feed(data):
                self._inbox.add(item)
                if item.kind == "record" and item.fields[0] == b"CONNECT":
                    accepted, reply = self._login.reply(item.fields)
                    self._inbox.note("usb login %s" % ("accepted" if accepted else "refused"))
                    self._send(frames.encode_text(codec.encode_record([f.encode() for f in reply])))
                elif item.kind == "record" and item.fields == [b"DISCONNECT"]:
                    # The app stops its channel: the computer lets go and tries again later.
                    self.close("ended by DISCONNECT")
                    return
        else:
            self._inbox.note("usb frame of type %d ignored" % frame_type)

    def _flush(self):
        if self._sock is None or self._connecting:
            return
        try:
            sent = self._sock.send(self._pending) if self._pending else 0
        except BlockingIOError:
            sent = 0
        except OSError as error:
            self.close("send error: %s" % error)
            return
        self._pending = self._pending[sent:]
        self._selector.modify(self._sock, 1 | (2 if self._pending else 0), self._ready)
