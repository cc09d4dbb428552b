#!/usr/bin/env python3
"""Reads a multipart/form-data body with the standard library's mail parser.

Usage: fl_multipart_reader.py BODY CONTENT_TYPE OUT.json
Writes a list of the parts in order, each {"name", "filename", "contentType", "hex"}
(filename null for text fields); exits 1 when the body is not multipart or a part lacks its
form-data disposition.
"""
import email.parser
import email.policy
import json
import sys


def main(body_path, content_type, out_path):
    with open(body_path, 'rb') as f:
        body = f.read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b'Content-Type: ' + content_type.encode('ascii') + b'\r\n' + body)
    if not message.is_multipart():
        sys.exit('not multipart: %r' % message.get_content_type())
    parts = []
    for part in message.iter_parts():
        if part.get_content_disposition() != 'form-data':
            sys.exit('part without form-data disposition')
        parts.append({'name': part.get_param('name', header='content-disposition'),
                      'filename': part.get_filename(),
                      'contentType': part.get_content_type(),
                      'hex': part.get_payload(decode=True).hex()})
    with open(out_path, 'w') as f:
        json.dump(parts, f)


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
