"""What the links raise when a line needs one that is not up."""


class NotConnected(RuntimeError):
    """The TCP connection, the USB link or the Bluetooth LE link a send needs is not up (yet)."""
