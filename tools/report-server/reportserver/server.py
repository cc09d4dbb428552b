"""The HTTPS and HTTP listeners, the scripted answers per path, and the request log."""

import base64
import bisect
import gzip
import http.server
import json
import socket
import ssl
import threading
import time
import urllib.parse

from . import decode

MAX_BODY = 64 * 1024 * 1024
HANDSHAKE_TIMEOUT = 10.0


class Answer:
    """One scripted answer (see --help for its fields)."""

    FIELDS = {"status", "headers", "body", "base64", "json", "gzip", "cookies", "delay",
              "redirect", "close"}

    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise ValueError("an answer is an object")
        unknown = set(spec) - self.FIELDS
        if unknown:
            raise ValueError("unknown answer fields: %s" % ", ".join(sorted(unknown)))
        self.status = int(spec.get("status", 302 if "redirect" in spec else 200))
        if not 100 <= self.status <= 599:
            raise ValueError("status must be 100 to 599")
        headers = spec.get("headers", {})
        self.headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        if "json" in spec:
            self.body = json.dumps(spec["json"]).encode("utf-8")
            self.headers.append(("Content-Type", "application/json"))
        elif "base64" in spec:
            self.body = base64.b64decode(spec["base64"], validate=True)
        else:
            self.body = str(spec.get("body", "")).encode("utf-8")
        if spec.get("gzip"):
            self.body = gzip.compress(self.body)
            self.headers.append(("Content-Encoding", "gzip"))
        for name, value in spec.get("cookies", {}).items():
            self.headers.append(("Set-Cookie", "%s=%s; Path=/" % (name, value)))
        if "redirect" in spec:
            self.headers.append(("Location", str(spec["redirect"])))
        self.delay = float(spec.get("delay", 0))
        self.close = bool(spec.get("close", False))
        for name, value in self.headers:
            if any(c in str(name) + str(value) for c in "\r\n"):
                raise ValueError("header fields hold no line breaks")


NOT_FOUND = {"status": 404, "body": "no route"}


class Routes:
    """Answers per method and path (query ignored): a route's answers go out in turn, its
    last one repeating; paths without a route get the default answer."""

    def __init__(self):
        self._lock = threading.Lock()
        self._routes = {}
        self._default = Answer(NOT_FOUND)

    def set(self, path, method, answers):
        if not path.startswith("/"):
            raise ValueError("a path starts with /")
        if not answers:
            raise ValueError("a route needs an answer")
        parsed = [Answer(a) for a in answers]
        with self._lock:
            self._routes[(method.upper(), path)] = {"answers": parsed, "next": 0}

    def set_default(self, answer):
        parsed = Answer(answer)
        with self._lock:
            self._default = parsed

    def answer(self, method, path):
        with self._lock:
            route = self._routes.get((method, path)) or self._routes.get(("*", path))
            if route is None:
                return self._default
            answers = route["answers"]
            chosen = answers[min(route["next"], len(answers) - 1)]
            route["next"] += 1
            return chosen


class Log:
    """Every request (and every failed TLS handshake) as one JSON line in the log file, and
    the requests in memory for the control socket's waits. A request's number is taken when
    it arrives, so numbers follow arrival even when a long body is logged after a later
    request; the requests in memory are kept in that order."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._cond = threading.Condition()
        self._requests = []
        self._arrived = 0

    def arrival(self):
        with self._cond:
            self._arrived += 1
            return self._arrived

    def request(self, entry, seq):
        with self._cond:
            entry["seq"] = seq
            bisect.insort(self._requests, entry, key=lambda r: r["seq"])
            self._write(entry)
            self._cond.notify_all()

    def tls_failure(self, peer, error):
        with self._cond:
            self._write({"kind": "tls-failure", "peer": peer, "error": error})

    def _write(self, entry):
        self._file.write(json.dumps(entry, sort_keys=True) + "\n")
        self._file.flush()

    def matching(self, path=None, method=None, after=0):
        with self._cond:
            return self._select(path, method, after)

    def wait(self, count, timeout, path=None, method=None, after=0):
        """The matching requests once there are at least count of them; None on time-out."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = self._select(path, method, after)
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def _select(self, path, method, after):
        return [r for r in self._requests
                if r["seq"] > after and (path is None or r["path"] == path)
                and (method is None or r["method"] == method.upper())]


class BadBody(Exception):
    """A body that breaks its own framing: answered 400."""


def _cookies(header):
    jar = {}
    for item in (header or "").split(";"):
        name, sep, value = item.strip().partition("=")
        if sep:
            jar[name] = value
    return jar


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "report-server"

    def log_message(self, *args):  # the log file says it all
        pass

    def _line(self):
        line = self.rfile.readline(65537)
        if not line.endswith(b"\n"):
            if len(line) > 65536:
                raise BadBody("a chunk line too long")
            raise EOFError("the body ended early")
        return line

    def _exactly(self, size):
        data = self.rfile.read(size)
        if len(data) < size:
            raise EOFError("the body ended after %d of %d bytes" % (len(data), size))
        return data

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                size_text = self._line().split(b";")[0].strip()
                if not size_text or size_text.strip(b"0123456789abcdefABCDEF"):
                    raise BadBody("bad chunk size")
                size = int(size_text, 16)
                if size == 0:
                    while self._line() not in (b"\r\n", b"\n"):
                        pass
                    return bytes(body)
                if len(body) + size > MAX_BODY:
                    raise ValueError("body too large")
                body += self._exactly(size)
                if self._line() not in (b"\r\n", b"\n"):
                    raise BadBody("a chunk not ended by CRLF")
        text = (self.headers.get("Content-Length") or "0").strip()
        # int() would take "-1" (read to the end) or "+5".
        if not (text.isascii() and text.isdigit()):
            raise BadBody("bad Content-Length")
        length = int(text)
        if length > MAX_BODY:
            raise ValueError("body too large")
        return self._exactly(length)

    def parse_request(self):
        # Numbered as soon as its request line is in, before its header fields and body.
        self.seq = self.server.log.arrival()
        return super().parse_request()

    def _serve(self):
        try:
            body = self._read_body()
        except BadBody as error:
            self.send_error(400, str(error))
            return
        except ValueError as error:
            self.send_error(413, str(error))
            return
        except (EOFError, ConnectionError):
            # A sender gone mid-body (an app killed while uploading) sent no request.
            self.close_connection = True
            return
        url = urllib.parse.urlsplit(self.path)
        entry = {
            "kind": "request",
            "scheme": self.server.scheme,
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "queryItems": dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True)),
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "cookies": _cookies(self.headers.get("Cookie")),
            "body": decode.describe(body, self.headers.get("Content-Type", ""),
                                    self.headers.get("Content-Encoding", "")),
        }
        answer = self.server.routes.answer(self.command, url.path)
        self.server.log.request(entry, self.seq)
        if answer.delay > 0:
            self.server.stopping.wait(answer.delay)
        if answer.close:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        no_body = answer.status in (204, 304) or answer.status < 200
        if not no_body:
            self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        if not no_body and self.command != "HEAD":
            try:
                self.wfile.write(answer.body)
            except (ConnectionError, ssl.SSLError):
                self.close_connection = True  # the client stopped reading: a cap, not a fault

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _serve


class Listener(http.server.ThreadingHTTPServer):
    """One listener on 127.0.0.1; with a TLS context every connection is TLS, its handshake
    done on the connection's own thread."""

    daemon_threads = True

    def __init__(self, port, scheme, tls, routes, log, stopping):
        self.scheme = scheme
        self.tls = tls
        self.routes = routes
        self.log = log
        self.stopping = stopping
        super().__init__(("127.0.0.1", port), Handler)

    def process_request_thread(self, request, client_address):
        if self.tls is not None:
            try:
                request.settimeout(HANDSHAKE_TIMEOUT)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError) as error:
                self.log.tls_failure("%s:%d" % client_address, str(error))
                self.shutdown_request(request)
                return
        super().process_request_thread(request, client_address)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context
