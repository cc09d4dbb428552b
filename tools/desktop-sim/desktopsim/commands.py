"""The line language shared by scripts (--script) and the control socket (--control).

A line is a verb and its arguments, split like a shell splits words ("..." and '...' group
words; backslashes are not special to the splitting). Each argument that stands for a field
or for data is then read in the field text form of the log (\\xHH for any byte, \\\\ for a
backslash). Empty lines and lines starting with '#' are skipped.

Answers on the control socket: zero or more data lines starting with "= ", then one line
"ok" or "error MESSAGE".
"""

import base64
import os
import shlex
import socket
import stat
import threading
import time

from . import codec, link, presentation

# A script started beside a test app waits for it: a loaded machine may take many seconds to
# start the app, and a wait ends as soon as what it waits for comes.
DEFAULT_WAIT_S = 60.0
MAX_WAIT_S = 120.0
MAX_PAUSE_S = 60.0

HELP = r"""
  send FIELD...          send one record (fields joined by 0x1E, then 0x04) on the newest
                         TCP connection
  ble-send FIELD...      send one record to the phone over the Bluetooth LE link (--air),
                         written in pieces of at most 20 bytes
  file NAME DATA         send a file block named NAME holding the bytes DATA
  file-from NAME PATH    send a file block named NAME holding the bytes of the file PATH
  wait [-t S] PATTERN    wait at most S seconds (default 60, at most 120) for a record that
                         matches PATTERN and came after the one this script or control
                         connection matched last; answers the record; fails on time-out
  presentation NAME COUNT [hold]
                         load a slide show of COUNT slides named NAME; from now on the
                         app's presentation keys are answered (start, next, back, go to,
                         stop, slide pictures and details, the slide list); with "hold"
                         picture requests are only logged (push slides with slide-push)
  slide N TITLE NOTES [WxH...]
                         define slide N: one generated PNG picture of each size per build
                         step (the first is the slide itself)
  slide-from N TITLE NOTES [PATH...]
                         the same with the bytes of the files PATH as its pictures
  slide-push N           send slide N's pictures and details now, unasked
  has PATTERN            list the records received so far that match PATTERN
  received               list everything received so far (records and file blocks)
  pause S                pause S seconds (at most 60)
  usb-send FIELD...      send one record in a text frame on the USB link (--usb-port)
  usb-file NAME DATA     send a file block in text frames on the USB link
  usb-file-from NAME PATH
                         the same with the bytes of the file PATH
  usb-ping TAG           send a ping frame; the app's reply is received as "usb-pong TAG"
  usb-frame TYPE TAG PAYLOAD
                         send one raw frame (PAYLOAD as a field: \xHH any byte)
  usb-close              close the USB connection (the link connects again by itself)
  track NAME NUMBER DURATION POSITION PLAYING
                         the media player's track, as the server reports it
                         ("MEDIATRACKUPDATE"): DURATION and POSITION in seconds (a
                         DURATION above 10000 is read as milliseconds), PLAYING 1 or 0;
                         NUMBER -1 means nothing is playing
  progress POSITION [PLAYING]
                         the last track again, at POSITION seconds (and PLAYING)
  album ALBUM ARTIST [IMAGE-PATH]
                         the album ("MEDIAALBUMUPDATE"); with IMAGE-PATH its artwork goes
                         first as a file block named after the image's file name
  volume LEVEL           the computer's volume changed ("AUDIOCHANGED", LEVEL 0 to 1)
  output-devices [NAME SOURCE TYPE]...
                         the outputs the server offers (TYPE "AUDIO" or "VIDEO"): from
                         now on each "GETOUTPUTDEVICES" is answered with them
                         ("OUTPUTDEVICELIST", items joined by 0x1D, their texts by 0x1F)
  app-list ITEM...       send the application list ("APPLIST"); an ITEM is its sub-fields
                         joined by ",": NAME,RUNNING,KEY[,PID[,UNUSED[,VERSION[,HASICON]]]]
  app-icons ICON...      send application icons ("APPICON"); an ICON is NAME,KEY[,SIDE]: a
                         square PNG of SIDE pixels (default 32) in a colour of the key's own
  app-windows MODE WINDOW...
                         send an application's windows ("APPWINDOWLIST") to pick one by MODE
                         (1 switch, 2 hide, 4 close); a WINDOW is TITLE,ID
  foreground NAME ID PID send the foreground application ("SWITCHMODE" with mode "NONE",
                         which keeps the dock)
  drop                   reset the TCP connections (RST; nothing pending is sent)
  close                  close the TCP connections in order (pending bytes, then FIN)
  quit                   end the simulator
  tree-dir PATH          the file browser's tree: a folder (its parents are made too)
  tree-file PATH SIZE [DURATION]
                         a file of SIZE bytes (text), with a duration text (media)
  tree-app PATH          a program
  tree-files FOLDER COUNT SIZE
                         COUNT files file-00001.txt ... of SIZE bytes in FOLDER
  tree-icon-side SIDE    the file icons sent from now on are SIDE pixels square (1 to
                         4096; default 2)
  tree-alias TOKEN PATH  the folder a special name (%PROGRAMS%, %DOCUMENTS%, %DESKTOP%)
                         resolves to
  tree-raw FOLDER LIST   list FOLDER as exactly the bytes LIST (items and sub-fields as
                         given, \x1d and \x1f), however malformed
  Words split as a shell splits them ("a b" is one field, "" an empty one); FIELD, NAME and
  DATA are read like log fields (\xHH any byte, \\ a backslash).
  PATTERN: FIELD... where "*" matches any one field, a last "..." matches any remaining
  fields, and a first "@tcp", "@udp", "@usb", "@usb-pong" or "@ble" limits the transport.""".lstrip("\n")


class CommandError(Exception):
    pass


class Pattern:
    def __init__(self, words):
        self.transport = None
        if words and words[0] in ("@tcp", "@udp", "@usb", "@usb-pong", "@ble"):
            self.transport = words[0][1:]
            words = words[1:]
        self.open_end = bool(words) and words[-1] == "..."
        if self.open_end:
            words = words[:-1]
        if not words and not self.open_end:
            raise CommandError("empty pattern")
        self.fields = [None if w == "*" else _field(w) for w in words]

    def matches(self, item):
        if item.kind != "record" or (self.transport and item.transport != self.transport):
            return False
        n = len(self.fields)
        if len(item.fields) < n or (not self.open_end and len(item.fields) != n):
            return False
        return all(want is None or want == got for want, got in zip(self.fields, item.fields))


class Session:
    """Runs lines for one script or one control connection, keeping its own wait position.

    A line that sends over a link that is not up fails at once, or, when `waits_for_links`
    (a script, written before the app runs), waits until the link is up.
    After "quit" `quit_requested` is set; the caller ends the simulator once it has answered.
    """

    def __init__(self, server, inbox, central=None, waits_for_links=False):
        self._server = server
        self._inbox = inbox
        self._central = central
        self._waits_for_links = waits_for_links
        self._next = 0
        self._track = None
        self.quit_requested = False

    def execute(self, line):
        """Data lines answering `line` (without the "= "); raises CommandError."""
        try:
            words = _split(line)
        except ValueError as error:
            raise CommandError(str(error))
        if not words:
            return []
        verb, args = words[0], words[1:]
        handler = getattr(self, "_do_" + verb.replace("-", "_"), None)
        if handler is None:
            raise CommandError("unknown command %r" % verb)
        try:
            return handler(args)
        except CommandError:
            raise
        except Exception as error:  # e.g. struct.error for a number a format cannot hold
            raise CommandError(str(error))

    def _do_send(self, args):
        if not args:
            raise CommandError("send needs at least one field")
        fields = [_field(a) for a in args]
        self._send(codec.encode_record(fields), codec.Record("tcp", fields))
        return []

    def _do_ble_send(self, args):
        if not args:
            raise CommandError("ble-send needs at least one field")
        if self._central is None:
            raise CommandError("no Bluetooth LE link: start with --air PATH")
        fields = [_field(a) for a in args]

        def send_and_note():
            self._central.send_record(codec.encode_record(fields))
            self._inbox.note("sent " + codec.Record("ble", fields).log_line())
        self._linked(send_and_note)
        return []

    def _do_track(self, args):
        if len(args) != 5:
            raise CommandError("usage: track NAME NUMBER DURATION POSITION PLAYING")
        name, number, duration, position, playing = args
        int(number), float(duration), float(position)
        if playing not in ("0", "1"):
            raise CommandError("PLAYING is 1 or 0")
        self._track = [name, number, duration, position, playing]
        return self._send_media(["MEDIATRACKUPDATE"] + self._track)

    def _do_progress(self, args):
        if not 1 <= len(args) <= 2:
            raise CommandError("usage: progress POSITION [PLAYING]")
        if self._track is None:
            raise CommandError("no track yet: send one with track")
        float(args[0])
        self._track[3] = args[0]
        if len(args) == 2:
            if args[1] not in ("0", "1"):
                raise CommandError("PLAYING is 1 or 0")
            self._track[4] = args[1]
        return self._send_media(["MEDIATRACKUPDATE"] + self._track)

    def _do_album(self, args):
        if len(args) not in (2, 3):
            raise CommandError("usage: album ALBUM ARTIST [IMAGE-PATH]")
        art = ""
        if len(args) == 3:
            with open(args[2], "rb") as source:
                data = source.read()
            art = os.path.basename(args[2])
            self._send_file(art.encode(), data)
        return self._send_media(["MEDIAALBUMUPDATE", args[0], args[1], art])

    def _do_volume(self, args):
        if len(args) != 1:
            raise CommandError("usage: volume LEVEL")
        if not 0 <= float(args[0]) <= 1:
            raise CommandError("LEVEL is between 0 and 1")
        return self._send_media(["AUDIOCHANGED", args[0]])

    def _do_output_devices(self, args):
        if len(args) % 3:
            raise CommandError("usage: output-devices [NAME SOURCE TYPE]...")
        devices = [[_field(a) for a in args[i:i + 3]] for i in range(0, len(args), 3)]
        self._server.call(lambda: self._server.set_output_devices(devices))
        return []

    def _send_media(self, texts):
        fields = [_field(t) for t in texts]
        self._send(codec.encode_record(fields), codec.Record("tcp", fields))
        return []

    def _do_app_list(self, args):
        items = [_sub_fields(a, 3, 7, "NAME,RUNNING,KEY[,PID[,UNUSED[,VERSION[,HASICON]]]]") for a in args]
        return self._send_list(b"APPLIST", [], items)

    def _do_app_icons(self, args):
        items = []
        for arg in args:
            parts = _sub_fields(arg, 2, 3, "NAME,KEY[,SIDE]")
            side = int(parts[2]) if len(parts) > 2 else 32
            if not 1 <= side <= 1024:
                raise CommandError("an icon's side must be between 1 and 1024 pixels")
            items.append(parts[:2] + [base64.b64encode(codec.solid_png(side, parts[1])).decode("ascii").encode()])
        return self._send_list(b"APPICON", [], items)

    def _do_app_windows(self, args):
        if not args:
            raise CommandError("usage: app-windows MODE TITLE,ID...")
        items = [_sub_fields(a, 2, 2, "TITLE,ID") for a in args[1:]]
        return self._send_list(b"APPWINDOWLIST", [str(int(args[0])).encode()], items)

    def _do_foreground(self, args):
        if len(args) != 3:
            raise CommandError("usage: foreground NAME ID PID")
        fields = [b"SWITCHMODE", b"NONE"] + [_field(a) for a in args]
        self._send(codec.encode_record(fields), codec.Record("tcp", fields))
        return []

    def _send_list(self, word, leading, items):
        fields = [word] + leading + [codec.encode_list(items)]
        self._send(codec.encode_record(fields), codec.Record("tcp", fields))
        return []

    def _do_file(self, args):
        name, data = _two(args, "file NAME DATA")
        return self._send_file(_field(name), _field(data))

    def _do_file_from(self, args):
        name, path = _two(args, "file-from NAME PATH")
        with open(path, "rb") as source:
            return self._send_file(_field(name), source.read())

    def _send_file(self, name, data):
        self._send(codec.encode_file_block(name, data), codec.FileBlock("tcp", name, data))
        return []

    def _send(self, data, item):
        def send_and_note():
            # Noted on the server's thread, so the log keeps the order of what happened.
            self._server.send(data)
            self._inbox.note("sent " + item.log_line())
        self._linked(send_and_note)

    def _linked(self, fn):
        """Runs fn on the server's thread; while it finds its link down, waits for a change
        and tries again, when this session waits for links."""
        waiting = False
        while True:
            seen = self._inbox.changes()
            try:
                return self._server.call(fn)
            except link.NotConnected as down:
                if not self._waits_for_links:
                    raise
                if not waiting:
                    self._inbox.note("%s: waiting for one" % down)
                    waiting = True
                    continue
                self._inbox.wait_change(seen)

    def _usb(self):
        usb = self._server.usb
        if usb is None:
            raise CommandError("no USB link (start with --usb-port)")
        return usb

    def _usb_send(self, action, item):
        usb = self._usb()

        def send_and_note():
            action(usb)
            self._inbox.note("sent " + item.log_line())
        self._linked(send_and_note)
        return []

    def _do_usb_send(self, args):
        if not args:
            raise CommandError("usb-send needs at least one field")
        fields = [_field(a) for a in args]
        data = codec.encode_record(fields)
        return self._usb_send(lambda usb: usb.send_records(data), codec.Record("usb", fields))

    def _do_usb_file(self, args):
        name, data = _two(args, "usb-file NAME DATA")
        return self._usb_send_file(_field(name), _field(data))

    def _do_usb_file_from(self, args):
        name, path = _two(args, "usb-file-from NAME PATH")
        with open(path, "rb") as source:
            return self._usb_send_file(_field(name), source.read())

    def _usb_send_file(self, name, data):
        block = codec.encode_file_block(name, data)
        return self._usb_send(lambda usb: usb.send_file(block), codec.FileBlock("usb", name, data))

    def _do_usb_ping(self, args):
        if len(args) != 1:
            raise CommandError("usage: usb-ping TAG")
        tag = int(args[0])
        usb = self._usb()
        self._linked(lambda: usb.ping(tag))
        return []

    def _do_usb_frame(self, args):
        if len(args) != 3:
            raise CommandError("usage: usb-frame TYPE TAG PAYLOAD")
        frame_type, tag, payload = int(args[0]), int(args[1]), _field(args[2])
        usb = self._usb()
        self._linked(lambda: usb.send_frame(frame_type, tag, payload))
        return []

    def _do_usb_close(self, args):
        _none(args, "usb-close")
        usb = self._usb()
        self._server.call(usb.close)
        return []

    def _do_presentation(self, args):
        if len(args) not in (2, 3) or (len(args) == 3 and args[2] != "hold"):
            raise CommandError("usage: presentation NAME COUNT [hold]")
        show = presentation.Presentation(_field(args[0]), int(args[1]), hold=len(args) == 3)

        def load():
            self._server.presentation = show
        self._server.call(load)
        return []

    def _do_slide(self, args):
        if len(args) < 3:
            raise CommandError("usage: slide N TITLE NOTES [WxH...]")
        pictures = []
        for step, size in enumerate(args[3:]):
            width, _, height = size.partition("x")
            pictures.append(presentation.png(int(width), int(height), _step_colour(step)))
        return self._define(args, pictures)

    def _do_slide_from(self, args):
        if len(args) < 3:
            raise CommandError("usage: slide-from N TITLE NOTES [PATH...]")
        pictures = []
        for path in args[3:]:
            with open(path, "rb") as source:
                pictures.append(source.read())
        return self._define(args, pictures)

    def _define(self, args, pictures):
        show = self._show()
        index = int(args[0])
        self._server.call(lambda: show.define(index, _field(args[1]), _field(args[2]), pictures))
        return []

    def _do_slide_push(self, args):
        if len(args) != 1:
            raise CommandError("usage: slide-push N")
        show = self._show()
        index = int(args[0])
        for item in self._server.call(lambda: show.slide_items(index)):
            self._send(presentation.encode(item), item)
        return []

    def _show(self):
        show = self._server.call(lambda: self._server.presentation)
        if show is None:
            raise CommandError("no slide show: load one with presentation NAME COUNT")
        return show

    def _do_wait(self, args):
        timeout = DEFAULT_WAIT_S
        if args[:1] == ["-t"]:
            if len(args) < 2:
                raise CommandError("wait -t needs seconds")
            timeout = _seconds(args[1], MAX_WAIT_S)
            args = args[2:]
        pattern = Pattern(args)
        index = self._inbox.wait_for(pattern.matches, self._next, time.monotonic() + timeout)
        if index is None:
            raise CommandError("timed out after %gs waiting for %s" % (timeout, " ".join(args)))
        self._next = index + 1
        return [self._inbox.items()[index].log_line()]

    def _do_has(self, args):
        pattern = Pattern(args)
        return [item.log_line() for item in self._inbox.items() if pattern.matches(item)]

    def _do_received(self, args):
        _none(args, "received")
        return [item.log_line() for item in self._inbox.items()]

    def _do_pause(self, args):
        if len(args) != 1:
            raise CommandError("usage: pause SECONDS")
        time.sleep(_seconds(args[0], MAX_PAUSE_S))
        return []

    def _do_drop(self, args):
        _none(args, "drop")
        self._server.call(self._server.drop)
        return []

    def _do_close(self, args):
        _none(args, "close")
        self._server.call(self._server.close)
        return []

    def _tree(self, fn):
        self._server.call(lambda: fn(self._server.files))
        return []

    def _do_tree_dir(self, args):
        if len(args) != 1:
            raise CommandError("usage: tree-dir PATH")
        return self._tree(lambda tree: tree.add(b"DIRECTORY", _field(args[0])))

    def _do_tree_file(self, args):
        if len(args) not in (2, 3):
            raise CommandError("usage: tree-file PATH SIZE [DURATION]")
        fields = [_field(a) for a in args] + [b""]
        return self._tree(lambda tree: tree.add_file(b"FILE", fields[0], fields[1], fields[2]))

    def _do_tree_app(self, args):
        if len(args) != 1:
            raise CommandError("usage: tree-app PATH")
        return self._tree(lambda tree: tree.add_file(b"APPLICATION", _field(args[0])))

    def _do_tree_files(self, args):
        if len(args) != 3:
            raise CommandError("usage: tree-files FOLDER COUNT SIZE")
        folder, count, size = _field(args[0]), int(args[1]), _field(args[2])
        if not 0 < count <= 100000:
            raise CommandError("COUNT must be between 1 and 100000")

        def fill(tree):
            tree.add(b"DIRECTORY", folder)
            for n in range(1, count + 1):
                tree.add_file(b"FILE", folder + tree.sep + b"file-%05d.txt" % n, size)
        return self._tree(fill)

    def _do_tree_icon_side(self, args):
        if len(args) != 1:
            raise CommandError("usage: tree-icon-side SIDE")
        side = int(args[0])
        if not 0 < side <= 4096:
            raise CommandError("SIDE must be between 1 and 4096")

        def set_side(tree):
            tree.icon_side = side
        return self._tree(set_side)

    def _do_tree_alias(self, args):
        token, path = _two(args, "tree-alias TOKEN PATH")
        return self._tree(lambda tree: tree.alias(_field(token), _field(path)))

    def _do_tree_raw(self, args):
        folder, data = _two(args, "tree-raw FOLDER LIST")
        return self._tree(lambda tree: tree.raw_list(_field(folder), _field(data)))

    def _do_quit(self, args):
        _none(args, "quit")
        self.quit_requested = True
        return []


def run_script(path, session, inbox, quit):
    """Runs the script's lines in order; a failing line, or a script that cannot be read, ends
    the simulator with status 1."""
    try:
        with open(path, encoding="utf-8") as script:
            lines = script.read().splitlines()
        for number, line in enumerate(lines, 1):
            try:
                session.execute(line)
            except CommandError as error:
                inbox.note("script line %d failed: %s" % (number, error))
                quit(1)
                return
            if session.quit_requested:
                quit(0)
                return
    except Exception as error:  # a script cut short must not end as one that passed
        inbox.note("script failed: %s" % error)
        quit(1)
        return
    inbox.note("script done")


class ControlListener:
    """Serves the line language on a UNIX stream socket; each connection gets a Session and a
    thread of its own. The socket file is removed by `close`."""

    def __init__(self, path, make_session, quit):
        self._path = path
        self._make_session = make_session
        self._quit = quit
        if os.path.exists(path) and _is_socket(path):
            os.unlink(path)
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # Only the owner may connect: the answers show received records in full.
        previous = os.umask(0o177)
        try:
            self._listener.bind(path)
        finally:
            os.umask(previous)
        self._listener.listen(8)
        threading.Thread(target=self._accept_loop, daemon=True).start()

    def close(self):
        self._listener.close()
        if _is_socket(self._path):
            os.unlink(self._path)

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        session = self._make_session()
        # Separate reader and writer: a write on one text stream over both drops the lines
        # it had read ahead, and a client may send several lines at once.
        with conn, conn.makefile("r", encoding="utf-8", newline="\n") as lines, \
                conn.makefile("w", encoding="utf-8", newline="\n") as answers:
            for line in lines:
                try:
                    answer = ["= " + data for data in session.execute(line.rstrip("\n"))]
                    answer.append("ok")
                except CommandError as error:
                    answer = ["error " + str(error).replace("\n", " ")]
                try:
                    answers.write("\n".join(answer) + "\n")
                    answers.flush()
                except OSError:
                    return
                if session.quit_requested:
                    self._quit(0)
                    return


def _split(line):
    stripped = line.strip()
    if not stripped or stripped.startswith("#"):
        return []
    lexer = shlex.shlex(stripped, posix=True)
    lexer.whitespace_split = True
    lexer.escape = ""
    lexer.commenters = ""
    return list(lexer)


def _field(text):
    return codec.unescape(text)


def _sub_fields(text, least, most, usage):
    parts = [_field(p) for p in text.split(",")]
    if not least <= len(parts) <= most:
        raise CommandError("expected " + usage + ", got %r" % text)
    return parts


def _two(args, usage):
    if len(args) != 2:
        raise CommandError("usage: " + usage)
    return args


def _none(args, verb):
    if args:
        raise CommandError("%s takes no arguments" % verb)


def _seconds(text, limit):
    seconds = float(text)
    if not 0 <= seconds <= limit:
        raise CommandError("seconds must be between 0 and %g" % limit)
    return seconds


def _step_colour(step):
    # Build steps differ in colour, so a picture shows which step it is.
    return [(200, 40, 40), (40, 160, 40), (40, 40, 200), (200, 200, 40)][step % 4]


def _is_socket(path):
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False
