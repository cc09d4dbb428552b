"""A generic pen: device information, battery, and a data service with one characteristic of
each kind of access, for tests of the radio and as the shape later kinds follow."""

from ..gatt import (INDICATE, NOTIFY, READ, READABLE, READ_ENCRYPTED, WRITE, WRITE_ENCRYPTED,
                    WRITE_NO_RESPONSE, WRITEABLE, Characteristic, Descriptor, Service)

NAME = "Generic Pen"
DATA_SERVICE = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"
ADVERTISED = [DATA_SERVICE]
MANUFACTURER = bytes([0x4C, 0x00, 0x01, 0x00])
BATTERY = ("180F", "2A19")


def services():
    secret = READABLE | WRITEABLE | READ_ENCRYPTED | WRITE_ENCRYPTED
    return [
        Service("180A", [
            Characteristic("2A24", READ, READABLE, b"GP-1\x00"),
            Characteristic("2A26", READ, READABLE, b"1.0.0\x00"),
        ]),
        Service("180F", [
            Characteristic("2A19", READ | NOTIFY, READABLE, bytes([100]),
                           [Descriptor("2902", b"\x00\x00")]),
        ]),
        Service(DATA_SERVICE, [
            Characteristic("6E400002-B5A3-F393-E0A9-E50E24DCCA9E", WRITE, WRITEABLE),
            Characteristic("6E400003-B5A3-F393-E0A9-E50E24DCCA9E", WRITE_NO_RESPONSE, WRITEABLE),
            Characteristic("6E400004-B5A3-F393-E0A9-E50E24DCCA9E", NOTIFY, READABLE, b"",
                           [Descriptor("2901", b"tip"), Descriptor("2902", b"\x00\x00")]),
            Characteristic("6E400005-B5A3-F393-E0A9-E50E24DCCA9E", READ | WRITE | INDICATE, secret, b"key"),
            Characteristic("6E400006-B5A3-F393-E0A9-E50E24DCCA9E", READ, 0, b"hidden"),
        ]),
    ]
