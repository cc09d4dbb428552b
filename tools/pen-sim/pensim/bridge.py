"""pen-sim --kind kestrel-bridge: a relaying device that holds a pen and forwards its events to
the app's pen bridge as UDP datagrams. It finds the bridge by DNS-SD (avahi-browse), runs a
script of pen events and checks the commands the bridge sends back. Its own codec of the
12-byte bridge message: little-endian signed 32-bit type, one length byte, four data bytes,
three bytes of padding."""

import argparse
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

SERVICE_TYPE = "_nwkestrelbridge._udp"
EVENTS = {"tip down": 1, "tip up": 2, "button down": 3, "button up": 4, "pressure": 5,
          "connect": 6, "disconnect": 7}
REPLIES = {2: "tip-up", 9: "red", 10: "green", 11: "blue", 12: "fade-time", 13: "duration"}

HELP = """\
pen-sim --kind kestrel-bridge [--service NAME] [--host H --port P] [--find-timeout S]
                             [--timeout S] [--script FILE] [--control PATH]

Waits for the bridge ("_nwkestrelbridge._udp" in "local", the service NAME when given, else
the first found; or --host and --port) for up to --find-timeout seconds (default 90), prints
"READY HOST PORT", runs FILE line by line, then serves the same lines on the UNIX socket
PATH until SIGTERM (one answer a line: "ok" or "error MESSAGE"):
  connect | disconnect | tip down | tip up      one message of that type, no data
  button down N | button up N                   data[0] = N (signed byte)
  pressure F                                    data = F as a little-endian 32-bit float
  header                                        one 16-byte header datagram
  raw HEX                                       these bytes as they are (any length)
  expect NAME [VALUE]                           waits for a command from the bridge (tip-up,
                                                red, green, blue, fade-time, duration) and
                                                prints "REPLY NAME LENGTH VALUE"
  input tip 0|1 | input pressure N | input buttons BITS
                                                a Kestrel pen's input as its firmware reports
                                                it (pressure N of 1024; buttons: bit 0 is
                                                button 0), relayed as the messages above
Each datagram sent is printed as "SENT LINE". A failed script line ends it with status 1.
A bridge found by DNS-SD is followed: when its name resolves to a new address, the lines go
there, "BRIDGE HOST PORT" is printed, and a pen connected before is connected to it again."""


_stdout_lock = threading.Lock()


def say(line):
    """One whole line on stdout: the browser's thread writes beside the main one."""
    with _stdout_lock:
        print(line, flush=True)


def encode(kind, data=b""):
    return struct.pack("<iB4s3x", kind, len(data), data.ljust(4, b"\0"))


def decode(datagram):
    if len(datagram) != 12:
        return None
    kind, length, data = struct.unpack("<iB4s3x", datagram)
    return kind, length, struct.unpack("<f", data)[0]


def datagram_for(line):
    words = line.split()
    if words[0] == "raw":
        return bytes.fromhex("".join(words[1:]))
    if words[0] == "header":
        return struct.pack("<i8s4B", 1, b"kestrel\0", 0, 0, 0, 0)
    if words[0] == "pressure":
        return encode(EVENTS["pressure"], struct.pack("<f", float(words[1])))
    if words[0] == "button":
        return encode(EVENTS[" ".join(words[:2])], struct.pack("<b", int(words[2])))
    if line in EVENTS:
        return encode(EVENTS[line])
    raise ValueError("unknown line: %s" % line)


class LineReader:
    """Lines of a pipe as they come. Reads the descriptor itself: select() on a buffered reader
    misses the lines already in its buffer."""

    def __init__(self, stream):
        self.stream = stream
        self.pending = b""

    def line(self, deadline=None):
        """The next line; None at the stream's end or once `deadline` (monotonic) has passed."""
        while b"\n" not in self.pending:
            left = None if deadline is None else deadline - time.monotonic()
            if (left is not None and left <= 0) or not select.select([self.stream], [], [], left)[0]:
                return None
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace")


class BridgeBrowser:
    """avahi-browse for the bridge service, kept running. A bridge that has just gone stays
    in the daemon's cache for a second after its goodbye, so the first address found may be
    one nobody listens on any more; the browser keeps reporting where the name resolves."""

    def __init__(self):
        self.process = subprocess.Popen(["avahi-browse", "--resolve", "--parsable", "--no-db-lookup", SERVICE_TYPE],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = LineReader(self.process.stdout)

    def resolved(self, name, deadline=None):
        """(name, (host, port)) of the next IPv4 resolution of `name` (any name when None), or
        None once `deadline` has passed or the browse ended."""
        while True:
            line = self.reader.line(deadline)
            if line is None:
                return None
            fields = line.split(";")
            if fields[0] != "=" or len(fields) < 9 or fields[2] != "IPv4":
                continue
            # --parsable writes names with \DDD (decimal) escapes.
            found = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), fields[3])
            if name is None or found == name:
                return found, (fields[7], int(fields[8]))

    def follow(self, name, moved):
        """Calls `moved((host, port))` on a thread of its own each time `name` resolves anew."""
        def watch():
            while (found := self.resolved(name)) is not None:
                moved(found[1])
        threading.Thread(target=watch, daemon=True).start()

    def close(self):
        self.process.terminate()
        self.process.wait()


class Relay:
    """Sends the lines of the script and control language to the bridge; keeps the pen's
    buttons, as its firmware reports them all at once and the bridge takes one a message."""

    def __init__(self, sock, bridge, timeout):
        self.sock = sock
        self.bridge = bridge
        self.timeout = timeout
        self.buttons = 0
        self.connected = False
        self.lock = threading.Lock()  # the bridge's address and the pen's connection

    def move_to(self, bridge):
        """The bridge is now at `bridge`: a new one, which is told of a connected pen again."""
        with self.lock:
            if bridge == self.bridge:
                return
            self.bridge = bridge
            if self.connected:
                self.sock.sendto(encode(EVENTS["connect"]), bridge)
        say("BRIDGE %s %d" % bridge)

    def run(self, line):
        """Runs one line; the lines it printed. Raises ValueError when it failed."""
        if line.startswith("expect "):
            return [self.expect(line.split()[1:])]
        if line.startswith("input "):
            return [out for sent in self.translated(line.split()[1:]) for out in self.run(sent)]
        try:
            datagram = datagram_for(line)
        except (KeyError, IndexError) as error:
            raise ValueError("bad line: %s (%s)" % (line, error)) from error
        with self.lock:
            self.sock.sendto(datagram, self.bridge)
            if line in ("connect", "disconnect"):
                self.connected = line == "connect"
        return ["SENT %s" % line]

    def expect(self, wanted):
        if not select.select([self.sock], [], [], self.timeout)[0]:
            raise ValueError("no %s from the bridge" % wanted[0])
        reply = decode(self.sock.recv(65536))
        if reply is None or REPLIES.get(reply[0]) != wanted[0] or \
                (len(wanted) > 1 and abs(reply[2] - float(wanted[1])) > 1e-6):
            raise ValueError("expected %s, got %r" % (" ".join(wanted), reply))
        return "REPLY %s %d %g" % (REPLIES[reply[0]], reply[1], reply[2])

    def translated(self, words):
        if len(words) != 2 or words[0] not in ("tip", "pressure", "buttons"):
            raise ValueError("input tip|pressure|buttons VALUE")
        value = int(words[1])
        if words[0] == "tip":
            return ["tip down" if value else "tip up"]
        if words[0] == "pressure":
            return ["pressure %r" % (value / 1024.0)]
        changed, self.buttons = self.buttons ^ value, value
        return ["button %s %d" % ("down" if value >> bit & 1 else "up", bit)
                for bit in range(8) if changed >> bit & 1]


def listening(path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    return listener


def serve(relay, listener):
    """Serves the lines on `listener`, one connection at a time, until SIGTERM."""
    while True:
        conn, _ = listener.accept()
        with conn, conn.makefile("rwb") as stream:
            for raw in stream:
                try:
                    for out in relay.run(raw.decode("utf-8", "replace").strip()):
                        say(out)
                    answer = "ok"
                except (ValueError, OSError) as error:
                    answer = "error %s" % error
                stream.write((answer + "\n").encode())
                stream.flush()


def main(argv):
    parser = argparse.ArgumentParser(prog="pen-sim --kind kestrel-bridge", description=HELP,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kind")
    parser.add_argument("--service", help="the bridge's DNS-SD service name")
    parser.add_argument("--host")
    parser.add_argument("--port", type=int)
    # The bridge comes up when the app gets to it, later on a loaded machine.
    parser.add_argument("--find-timeout", type=float, default=90.0,
                        help="seconds to wait for the bridge to appear (default 90)")
    # An expect ends as soon as its command comes; the app may be slow to send it under load.
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds for each expect (default 60)")
    parser.add_argument("--script")
    parser.add_argument("--control", metavar="PATH")
    args = parser.parse_args(argv)
    if not args.script and not args.control:
        parser.error("give --script FILE, --control PATH or both")

    # Ends by unwinding at any stage, so that the browser and control socket go with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    browser = None
    try:
        if args.host:
            name, bridge = None, (args.host, args.port)
        else:
            browser = BridgeBrowser()
            found = browser.resolved(args.service, time.monotonic() + args.find_timeout)
            if not found:
                print("pen-sim: no bridge found", file=sys.stderr)
                return 1
            name, bridge = found
        return relay_to(bridge, args, browser, name)
    finally:
        if browser:
            browser.close()


def relay_to(bridge, args, browser=None, name=None):
    """Runs the script and serves the control socket, relaying to `bridge`, and to where
    `browser` next resolves `name` when given."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    relay = Relay(sock, bridge, args.timeout)
    if browser:
        browser.follow(name, relay.move_to)
    # Listening before the script runs: what the script sets off may lead to control lines.
    listener = listening(args.control) if args.control else None
    try:
        say("READY %s %d" % bridge)
        if args.script:
            with open(args.script, encoding="utf-8") as script:
                for line in (raw.strip() for raw in script):
                    if not line or line.startswith("#"):
                        continue
                    try:
                        for out in relay.run(line):
                            say(out)
                    except ValueError as error:
                        print("pen-sim: %s" % error, file=sys.stderr)
                        return 1
        if listener:
            serve(relay, listener)
        return 0
    finally:
        if listener:
            listener.close()
            os.unlink(args.control)
