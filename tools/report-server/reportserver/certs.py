"""A test certificate authority made with the openssl command, and a server certificate it signs."""

import os
import secrets
import subprocess

SERVER_NAMES = ("DNS:localhost", "IP:127.0.0.1", "IP:::1")


def _openssl(*args, cwd):
    result = subprocess.run(("openssl",) + args, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.strip()))


def make(directory, days=2):
    """Writes ca.pem (the CA to trust), server.pem and server.key into directory; answers
    the paths (ca, cert, key). Keys are P-256, made fresh on every start."""
    curve = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    _openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", str(days),
             "-subj", "/CN=Trevlin Report Server Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=directory)
    with open(os.path.join(directory, "server.ext"), "w", encoding="ascii") as ext:
        ext.write("basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=%s\n" % ",".join(SERVER_NAMES))
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", "0x" + secrets.token_hex(8), "-days", str(days),
             "-extfile", "server.ext", "-out", "server.pem", cwd=directory)
    return tuple(os.path.join(directory, name) for name in ("ca.pem", "server.pem", "server.key"))
