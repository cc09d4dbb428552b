"""The line language of scripts (--script) and the control socket (--control).

A line is a verb and its words, split like a shell splits them ("..." and '...' group words;
backslashes are not special to the splitting). A word that stands for bytes is read in the
log's field text form: \\xHH is any byte, every other character is itself. Empty lines and
lines starting with '#' are skipped. On the control socket each line is answered with zero or
more data lines "= DATA", then "ok" or "error MESSAGE".
"""

import os
import shlex
import socket
import stat
import threading
import time

from .pen import CONNECT_FAULTS, FAULTS, field_text

# A script started beside a test app waits for it: a loaded machine may take many seconds to
# start the app, and a wait ends as soon as what it waits for comes.
DEFAULT_WAIT_S = 60.0
MAX_WAIT_S = 120.0
MAX_PAUSE_S = 60.0

HELP = r"""
  advertise on|off|once  advertise repeatedly (every --advertising-interval), stop, or send
                         one advertisement now; a pen that is not advertising ignores
                         connection requests
  name NAME              the advertised name; connected centrals are told at once
  manufacturer DATA      the advertisement's manufacturer data
  set CHAR DATA          the value reads of CHAR answer
  get CHAR               answers CHAR's value (a write changes it)
  notify CHAR DATA       notify CHAR's subscribers of DATA now; answers how many got it
  queue CHAR DATA        hold a notification of DATA until "step"
  step [N]               send the next N (default 1) held notifications; answers how many
  held                   answers how many notifications are held
  battery LEVEL          the battery level (0 to 100), notified to its subscribers
  rssi CENTRAL|* DBM|out the signal strength between the pen and CENTRAL (or every
                         member it has heard from) in dBm, as the air reports it; "out": out
                         of range
                         (after the supervision time-out both ends drop the connection)
  fault CHAR MODE [ARG]  how requests about CHAR are answered from now on:
%s
  fault connect ignore|refuse|none
                         ignore connection requests, refuse them (answered DISCONNECT), or
                         accept them again
  disconnect [CENTRAL]   end the connection with CENTRAL (default: every central)
  centrals               answers the connected centrals' addresses
  leave                  leave the air (centrals see the pen vanish); "join" comes back
  join                   join the air again under the same address
  wait [-t S] PATTERN    wait at most S seconds (default 60, at most 120) for a received
                         frame that matches PATTERN and came after the one this script or
                         control connection matched last; answers the frame
  has PATTERN            answers the frames received so far that match PATTERN
  received               answers every frame received so far
  pause S                pause S seconds (at most 60)
  quit                   end the simulator

CHAR is a characteristic's UUID (the first of that UUID), SERVICE/UUID, or its handle.
A PATTERN is KIND then payload words, as in the log: "*" matches any one word, a last "..."
any remaining words; the sender is not part of the pattern.""" % "\n".join(
    "%25s%-9s %s" % ("", mode, text) for mode, text in FAULTS.items())


class CommandError(Exception):
    pass


def unescape(text):
    out, at = bytearray(), 0
    while at < len(text):
        if text.startswith("\\x", at) and at + 4 <= len(text):
            try:
                out.append(int(text[at + 2:at + 4], 16))
                at += 4
                continue
            except ValueError:
                pass
        out += text[at].encode()
        at += 1
    return bytes(out)


def split(line):
    lexer = shlex.shlex(line, posix=True)
    lexer.whitespace_split = True
    lexer.escape = ""
    lexer.commenters = ""
    try:
        return list(lexer)
    except ValueError as error:
        raise CommandError(str(error))


def matches(pattern, fields):
    """A pattern (KIND, payload words) against a received frame (KIND, FROM, payload)."""
    frame = [fields[0]] + fields[2:]
    if pattern and pattern[-1] == b"...":
        head = pattern[:-1]
        return len(frame) >= len(head) and all(p == b"*" or p == f for p, f in zip(head, frame))
    return len(frame) == len(pattern) and all(p == b"*" or p == f for p, f in zip(pattern, frame))


def frame_line(fields):
    return "\t".join(field_text(f) for f in fields)


class Session:
    """One script's or control connection's commands, with its own place in the frames."""

    def __init__(self, loop, pen):
        self._loop = loop
        self._pen = pen
        self._matched = 0   # frames before this index are behind the last match

    def run(self, line):
        """The answer's data lines; raises CommandError."""
        words = split(line)
        if not words:
            return []
        verb, args = words[0], words[1:]
        if verb == "wait":
            return self._wait(args)
        if verb == "pause":
            seconds = self._number(args, 0)
            time.sleep(min(max(seconds, 0.0), MAX_PAUSE_S))
            return []
        handler = getattr(self, "_" + verb.replace("-", "_"), None)
        kind_commands = getattr(self._pen.behaviour, "COMMANDS", {})
        if handler is None and verb in kind_commands:
            behaviour = self._pen.behaviour
            return self._loop.call(lambda: getattr(behaviour, kind_commands[verb])(args))
        if handler is None or verb.startswith("_"):
            raise CommandError("unknown command %r" % verb)
        return self._loop.call(lambda: handler(args))

    @staticmethod
    def _number(args, at, default=None):
        if at >= len(args):
            if default is None:
                raise CommandError("a number is missing")
            return default
        try:
            return float(args[at])
        except ValueError:
            raise CommandError("not a number: %r" % args[at])

    def _char(self, text):
        c = self._pen.table.named(text)
        if c is None:
            raise CommandError("no characteristic %r" % text)
        return c

    @staticmethod
    def _want(args, count):
        if len(args) != count:
            raise CommandError("%d arguments expected" % count)

    # --- commands run on the loop ---

    def _advertise(self, args):
        self._want(args, 1)
        if args[0] == "once":
            self._pen.advertise_once()
        elif args[0] in ("on", "off"):
            self._pen.set_advertising(args[0] == "on")
        else:
            raise CommandError("advertise on, off or once")
        return []

    def _name(self, args):
        self._want(args, 1)
        self._pen.rename(unescape(args[0]))
        return []

    def _manufacturer(self, args):
        self._want(args, 1)
        self._pen.manufacturer = unescape(args[0])
        return []

    def _set(self, args):
        self._want(args, 2)
        self._char(args[0]).value = unescape(args[1])
        return []

    def _get(self, args):
        self._want(args, 1)
        return [field_text(self._char(args[0]).value)]

    def _notify(self, args):
        self._want(args, 2)
        return [str(self._pen.notify(self._char(args[0]), unescape(args[1])))]

    def _queue(self, args):
        self._want(args, 2)
        self._pen.held.append((self._char(args[0]), unescape(args[1])))
        return []

    def _step(self, args):
        return [str(self._pen.step(int(self._number(args, 0, 1))))]

    def _held(self, args):
        self._want(args, 0)
        return [str(len(self._pen.held))]

    def _battery(self, args):
        self._want(args, 1)
        level = int(self._number(args, 0))
        if not 0 <= level <= 100:
            raise CommandError("a battery level is 0 to 100")
        battery = self._pen.table.find(*self._pen.battery_uuids())
        battery.value = bytes([level])
        self._pen.notify(battery, battery.value)
        return []

    def _rssi(self, args):
        self._want(args, 2)
        if args[1] != "out":
            self._number(args, 1)
        centrals = sorted(self._pen.heard) if args[0] == "*" else [args[0].encode()]
        for central in centrals:
            self._pen.hub_command([b"RANGE", self._pen.address, central, args[1].encode()])
        return []

    def _fault(self, args):
        if len(args) < 2:
            raise CommandError("fault CHAR MODE [ARG]")
        if args[0] == "connect":
            if args[1] not in CONNECT_FAULTS:
                raise CommandError("fault connect %s" % "|".join(CONNECT_FAULTS))
            self._pen.connect_fault = args[1]
            return []
        c, mode = self._char(args[0]), args[1]
        if mode not in FAULTS:
            raise CommandError("unknown fault %r" % mode)
        argument = args[2] if len(args) > 2 else None
        if mode in ("delay", "error"):
            self._number(args, 2)
        self._pen.faults[c] = (mode, argument)
        return []

    def _disconnect(self, args):
        self._pen.disconnect(args[0].encode() if args else None)
        return []

    def _centrals(self, args):
        return [c.decode() for c in self._pen.centrals]

    def _leave(self, args):
        self._pen.leave()
        return []

    def _join(self, args):
        self._pen.join()
        if self._pen.advertising:
            self._pen.set_advertising(True)
        return []

    def _has(self, args):
        pattern = [unescape(a) for a in args]
        with self._pen.frames_changed:
            return [frame_line(f) for f in self._pen.frames if matches(pattern, f)]

    def _received(self, args):
        with self._pen.frames_changed:
            return [frame_line(f) for f in self._pen.frames]

    def _quit(self, args):
        self._loop.stop(0)
        return []

    # --- commands that block their own thread only ---

    def _wait(self, args):
        timeout = DEFAULT_WAIT_S
        if args[:1] == ["-t"]:
            timeout = min(self._number(args, 1), MAX_WAIT_S)
            args = args[2:]
        if not args:
            raise CommandError("wait for what?")
        pattern = [unescape(a) for a in args]
        deadline = time.monotonic() + timeout
        frames = self._pen.frames_changed
        with frames:
            while True:
                for at in range(self._matched, len(self._pen.frames)):
                    if matches(pattern, self._pen.frames[at]):
                        self._matched = at + 1
                        return [frame_line(self._pen.frames[at])]
                left = deadline - time.monotonic()
                if left <= 0 or not self._loop.running:
                    raise CommandError("timed out waiting for %s" % " ".join(args))
                frames.wait(left)


def run_script(loop, pen, path, log):
    """Runs the script's lines in order on a thread of its own; a failing line ends the simulator."""
    session = Session(loop, pen)

    def body():
        with open(path, encoding="utf-8") as script:
            for number, line in enumerate(script, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                try:
                    session.run(line)
                except (CommandError, RuntimeError, OSError, ValueError) as error:
                    log("# script line %d failed: %s" % (number, error))
                    loop.stop(1)
                    return
        log("# script done")

    threading.Thread(target=body, daemon=True).start()


def serve_control(loop, pen, path):
    """Serves the language on a UNIX socket at path, one thread per connection."""
    if os.path.exists(path) and stat.S_ISSOCK(os.lstat(path).st_mode):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)

    def client(conn):
        session = Session(loop, pen)
        with conn, conn.makefile("rwb") as stream:
            for raw in stream:
                line = raw.decode("utf-8", "replace").strip()
                try:
                    lines = ["= " + data for data in session.run(line)] + ["ok"]
                except (CommandError, RuntimeError, OSError, ValueError) as error:
                    lines = ["error " + str(error).replace("\n", " ")]
                try:
                    stream.write(("\n".join(lines) + "\n").encode())
                    stream.flush()
                except OSError:
                    return

    def accept():
        conn, _ = listener.accept()
        threading.Thread(target=client, args=(conn,), daemon=True).start()

    loop.add_reader(listener, accept)
    return listener
