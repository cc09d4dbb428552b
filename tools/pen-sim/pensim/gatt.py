"""The table form of a pen's GATT database, and its listing on the air.

A kind module (pensim/kinds/KIND.py) defines NAME (the advertised name), SERVICES (a list of
Service), ADVERTISED (service UUIDs put in the advertisement), MANUFACTURER (bytes) and
BATTERY (the (service, characteristic) UUIDs of the battery level, or None).
"""

# Characteristic properties and attribute permissions, numbered as on the air.
READ, WRITE_NO_RESPONSE, WRITE, NOTIFY, INDICATE = 0x02, 0x04, 0x08, 0x10, 0x20
READABLE, WRITEABLE, READ_ENCRYPTED, WRITE_ENCRYPTED = 0x01, 0x02, 0x04, 0x08

# Attribute-protocol results.
SUCCESS, READ_NOT_PERMITTED, WRITE_NOT_PERMITTED = 0, 2, 3
REQUEST_NOT_SUPPORTED, ATTRIBUTE_NOT_FOUND, INSUFFICIENT_ENCRYPTION = 6, 10, 15


class Descriptor:
    def __init__(self, uuid, value=b""):
        self.uuid = uuid.upper()
        self.value = value


class Characteristic:
    def __init__(self, uuid, properties, permissions, value=b"", descriptors=()):
        self.uuid = uuid.upper()
        self.properties = properties
        self.permissions = permissions
        self.value = value
        self.descriptors = list(descriptors)
        self.handle = 0
        self.service = None

    def check_read(self, paired):
        if not self.permissions & READABLE:
            return READ_NOT_PERMITTED
        if self.permissions & READ_ENCRYPTED and not paired:
            return INSUFFICIENT_ENCRYPTION
        return SUCCESS

    def check_write(self, paired, with_response=False):
        # Only a characteristic with the write property answers a write.
        if with_response and not self.properties & WRITE:
            return WRITE_NOT_PERMITTED
        if not self.permissions & WRITEABLE:
            return WRITE_NOT_PERMITTED
        if self.permissions & WRITE_ENCRYPTED and not paired:
            return INSUFFICIENT_ENCRYPTION
        return SUCCESS

    def check_subscribe(self, paired):
        if not self.properties & (NOTIFY | INDICATE):
            return REQUEST_NOT_SUPPORTED
        if self.permissions & (READ_ENCRYPTED | WRITE_ENCRYPTED) and not paired:
            return INSUFFICIENT_ENCRYPTION
        return SUCCESS

    def descriptor(self, uuid):
        uuid = uuid.upper()
        return next((d for d in self.descriptors if d.uuid == uuid), None)


class Service:
    def __init__(self, uuid, characteristics):
        self.uuid = uuid.upper()
        self.characteristics = list(characteristics)
        self.handle = 0
        for c in self.characteristics:
            c.service = self


class Table:
    """A pen's services with handles numbered in table order from 1."""

    def __init__(self, services):
        self.services = services
        handle = 1
        for s in services:
            s.handle, handle = handle, handle + 1
            for c in s.characteristics:
                c.handle, handle = handle, handle + 1

    def listing(self):
        """The GATT frame's items."""
        items = []
        for s in self.services:
            items.append(b"S %s %d" % (s.uuid.encode(), s.handle))
            for c in s.characteristics:
                items.append(b"C %s %x %x %d" % (c.uuid.encode(), c.properties, c.permissions, c.handle))
                for d in c.descriptors:
                    items.append(b"D %s %s" % (d.uuid.encode(), d.value.hex().encode()))
        return items

    def service(self, text):
        """The service an air item names: "UUID" (the first of that UUID) or "UUID#HANDLE"."""
        uuid, _, handle = text.upper().partition("#")
        for s in self.services:
            if s.uuid == uuid and (not handle or str(s.handle) == handle):
                return s
        return None

    def find(self, service, characteristic):
        s = self.service(service)
        if s is None:
            return None
        return next((c for c in s.characteristics if c.uuid == characteristic.upper()), None)

    def named(self, text):
        """A characteristic named on the command line: its handle, "UUID" or "SERVICE/UUID"."""
        if text.isdigit():
            return next((c for s in self.services for c in s.characteristics if c.handle == int(text)), None)
        if "/" in text:
            service, _, uuid = text.partition("/")
            return self.find(service, uuid)
        return next((c for s in self.services for c in s.characteristics if c.uuid == text.upper()), None)

    @staticmethod
    def service_item(c):
        """How a characteristic's service is named in the frames this pen sends."""
        return b"%s#%d" % (c.service.uuid.encode(), c.service.handle)
