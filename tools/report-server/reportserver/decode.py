"""Turns a request body into what the log shows: JSON, form fields, multipart parts, text, or
base64 for binary; gzip is undone first (by Content-Encoding, or by its magic bytes)."""

import base64
import email.parser
import email.policy
import gzip
import json
import urllib.parse
import zlib

GZIP_MAGIC = b"\x1f\x8b"
MAX_INFLATED = 64 * 1024 * 1024  # a body that inflates beyond this is shown as it came


def _gunzip(data):
    # A gzip file may hold several members, one after the other; anything else after one is junk.
    out = b""
    while True:
        room = MAX_INFLATED - len(out)
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        out += inflater.decompress(data, room) if room > 0 else b""
        if room <= 0 or inflater.unconsumed_tail or not inflater.eof:
            raise ValueError("not a whole gzip stream within the limit")
        data = inflater.unused_data
        if not data:
            return out
        if not data.startswith(GZIP_MAGIC):
            raise ValueError("%d bytes after the gzip stream" % len(data))


def _media_type(content_type):
    return (content_type or "").split(";")[0].strip().lower()


def describe(data, content_type="", content_encoding=""):
    """A dictionary: "size" (bytes as they came), "gzip" when it was inflated, then one of
    "json", "form", "parts", "text" or "base64"."""
    out = {"size": len(data)}
    if data and (content_encoding.lower() == "gzip" or data.startswith(GZIP_MAGIC)):
        try:
            data = _gunzip(data)
            out["gzip"] = True
            out["inflatedSize"] = len(data)
        except (ValueError, zlib.error, EOFError) as error:
            out["gzipError"] = str(error)
    media = _media_type(content_type)
    if not data:
        out["text"] = ""
        return out
    if media.startswith("multipart/"):
        parts = _parts(data, content_type)
        if parts is not None:
            out["parts"] = parts
            return out
    if media == "application/json" or media.endswith("+json") or data[:1] in (b"{", b"["):
        try:
            out["json"] = json.loads(data.decode("utf-8"))
            return out
        except (UnicodeDecodeError, ValueError):
            pass
    if media == "application/x-www-form-urlencoded":
        try:
            out["form"] = dict(urllib.parse.parse_qsl(data.decode("ascii"), keep_blank_values=True))
            return out
        except (UnicodeDecodeError, ValueError):
            pass
    try:
        text = data.decode("utf-8")
        if all(c.isprintable() or c in "\r\n\t" for c in text):
            out["text"] = text
            return out
    except UnicodeDecodeError:
        pass
    out["base64"] = base64.b64encode(data).decode("ascii")
    return out


def _parts(data, content_type):
    """The parts of a multipart body, each with its name, file name, content type, header
    fields and decoded content; None when the body does not parse as multipart."""
    head = ("Content-Type: %s\r\nMIME-Version: 1.0\r\n\r\n" % content_type).encode("latin-1")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + data)
    # The parser mends what it can (a missing closing delimiter, a part with no blank line
    # after its header fields) and only notes it: such a body is shown as it came.
    if not message.is_multipart() or any(m.defects for m in message.walk()):
        return None
    parts = []
    for part in message.iter_parts():
        payload = part.get_payload(decode=True) or b""
        entry = {
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "contentType": part.get_content_type() if part.get("Content-Type") else None,
            "headers": {k.lower(): str(v) for k, v in part.items()},
        }
        entry.update(describe(payload, part.get("Content-Type", ""), part.get("Content-Encoding", "")))
        parts.append(entry)
    return parts
