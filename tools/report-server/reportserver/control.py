"""The control socket: one JSON object per line in, one JSON object per line back."""

import json
import os
import socket
import threading

HELP = """\
  {"op": "route", "path": P, "method": M, "answers": [A, ...]}
      answer requests for path P (query ignored) and method M (default "*": any) with the
      answers A in turn, the last one repeating; "answer": A stands for "answers": [A]
  {"op": "default", "answer": A}     the answer for paths without a route (first 404)
  {"op": "requests", "path": P, "method": M, "after": N}
      the logged requests (of path P, method M, sequence number above N; all optional)
  {"op": "wait", "count": C, "timeout": S, "path": P, "method": M, "after": N}
      waits up to S seconds (default 10) until C requests match (default 1), then answers
      them all like "requests"; an error "timed out" otherwise
  {"op": "quit"}                      ends the server
  Answers, as the simulators' control sockets give them: "= JSON" (the answer's object, for
  requests and wait) and then "ok", or "error TEXT".

answer A (all fields optional):
  "status"   status code (default 200; 302 with "redirect")
  "headers"  {NAME: VALUE} or [[NAME, VALUE], ...]
  "body"     text; "base64" binary bytes; "json" any value (sent as application/json)
  "gzip"     true: the body goes gzip-compressed with Content-Encoding: gzip
  "cookies"  {NAME: VALUE}: one Set-Cookie field each (Path=/)
  "redirect" URL for the Location field
  "delay"    seconds to wait before answering
  "close"    true: close the connection instead of answering
  304, 204 and 1xx answers carry no body."""


class Control:
    def __init__(self, path, routes, log, stop):
        self._routes = routes
        self._log = log
        self._stop = stop
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(path):
            os.unlink(path)
        self._socket.bind(path)
        self._socket.listen(4)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            threading.Thread(target=self._session, args=(connection,), daemon=True).start()

    def _session(self, connection):
        with connection, connection.makefile("rwb") as stream:
            for line in stream:
                if not line.strip():
                    continue
                try:
                    answer = self._command(json.loads(line))
                    reply = ("= %s\nok\n" % json.dumps(answer)) if answer else "ok\n"
                except (ValueError, TypeError, KeyError) as error:
                    answer = None
                    reply = "error %s\n" % str(error).replace("\n", " ")
                stream.write(reply.encode("utf-8"))
                stream.flush()
                if answer and answer.get("quitting"):
                    self._stop()
                    return

    def _command(self, command):
        if not isinstance(command, dict):
            raise ValueError("a command is an object")
        op = command.get("op")
        select = {"path": command.get("path"), "method": command.get("method"),
                  "after": int(command.get("after", 0))}
        if op == "route":
            answers = command["answers"] if "answers" in command else [command["answer"]]
            self._routes.set(command["path"], command.get("method", "*"), answers)
            return {}
        if op == "default":
            self._routes.set_default(command["answer"])
            return {}
        if op == "requests":
            return {"requests": self._log.matching(**select)}
        if op == "wait":
            found = self._log.wait(int(command.get("count", 1)), float(command.get("timeout", 10)), **select)
            if found is None:
                raise ValueError("timed out")
            return {"requests": found}
        if op == "quit":
            return {"quitting": True}
        raise ValueError("unknown op %r" % (op,))
