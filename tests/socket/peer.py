#!/usr/bin/env python3
"""A scripted TCP peer for the LoopSocket tests, on Python's socket and ssl modules only.

peer.py (--listen HOST | --connect HOST:PORT) [--backlog-only] STEP...
  Listening, it prints "port N" and takes one connection. Steps, in order:
    send:TEXT        send TEXT (escapes \\r \\n \\xNN)
    burst:K:N        send N bytes in one call, the K-th a line feed: "x" * (K - 1) + "\\n" + "y" * (N - K)
    expect:TEXT      read until exactly TEXT more has arrived (anything else fails)
    tls-server:CERT:KEY   wrap the connection as a TLS server
    tls-client:CAFILE:NAME wrap as a TLS client checking the server against CAFILE and NAME
    wait-signal      block until SIGUSR1 arrives
    drain            read to the end; print "drained COUNT SHA256"
    unwrap           end TLS with a close notice
    shutdown         stop sending (FIN), keep reading
    close            close the connection
Every step prints "done STEP" once finished, so tests can follow along.
"""
import hashlib
import signal
import socket
import ssl
import sys


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def say(line):
    print(line, flush=True)


def main(argv):
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    mode, where, steps = argv[0], argv[1], argv[2:]
    if mode == "--listen":
        family = socket.AF_INET6 if ":" in where else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.bind((where, 0))
        listener.listen(1)
        say("port %d" % listener.getsockname()[1])
        conn, _ = listener.accept()
        listener.close()
    else:
        host, port = where.rsplit(":", 1)
        conn = socket.create_connection((host.strip("[]"), int(port)))
    for step in steps:
        name, _, arg = step.partition(":")
        if name == "send":
            conn.sendall(unescape(arg))
        elif name == "burst":
            k, n = (int(v) for v in arg.split(":"))
            conn.sendall(b"x" * (k - 1) + b"\n" + b"y" * (n - k))
        elif name == "expect":
            want = unescape(arg)
            got = b""
            while len(got) < len(want):
                chunk = conn.recv(len(want) - len(got))
                if not chunk:
                    break
                got += chunk
            if got != want:
                say("unexpected %r" % got)
                return 1
        elif name == "tls-server":
            cert, key = arg.split(":")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as error:
                say("tls-failed %s" % error)
                return 1
        elif name == "tls-client":
            cafile, peer = arg.split(":")
            context = ssl.create_default_context(cafile=cafile)
            conn = context.wrap_socket(conn, server_hostname=peer)
        elif name == "wait-signal":
            signal.sigwait({signal.SIGUSR1})
        elif name == "drain":
            digest, count = hashlib.sha256(), 0
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                digest.update(chunk)
                count += len(chunk)
            say("drained %d %s" % (count, digest.hexdigest()))
        elif name == "unwrap":
            conn = conn.unwrap()
        elif name == "shutdown":
            conn.shutdown(socket.SHUT_WR)
        elif name == "close":
            conn.close()
        else:
            say("unknown step %s" % step)
            return 2
        say("done " + name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
