"""DNS-SD registration of the simulator through an `avahi-publish` child process."""

import ctypes
import signal
import subprocess
import threading

SERVICE_TYPE = "_mobileremote._tcp"
DOMAIN = "local"
_PR_SET_PDEATHSIG = 1


# How to go on without a daemon, for every failure to register.
ADVICE = """\
DNS-SD needs a running avahi-daemon. To go on without one:
  start the simulator with --no-dnssd (and the app with --server 127.0.0.1:PORT), or
  run it in the test network, which has its own daemon:
    sudo scripts/testnet/run.sh tools/desktop-sim/desktop-sim ...
  or try the app and the simulator together there: sudo scripts/try.sh"""


class RegistrationError(Exception):
    pass


class Registration:
    """Keeps SERVICE_TYPE registered in DOMAIN under `name` while it lives.

    The constructor returns once avahi reports the service established, or raises
    RegistrationError when avahi-publish ends first (its last message says why: no daemon, most
    often) or does not report within `timeout_s`; `close` withdraws it by ending the child.
    The child also ends when the simulator dies without closing it.
    """

    def __init__(self, name, port, note, timeout_s=10.0):
        self._note = note
        self._settled = threading.Event()
        self._established = False
        self._last_message = ""
        try:
            self._child = subprocess.Popen(
                ["avahi-publish", "-s", "-d", DOMAIN, name, SERVICE_TYPE, str(port)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                text=True, preexec_fn=_end_with_parent)
        except OSError as error:
            raise RegistrationError("cannot start avahi-publish: %s\n%s" % (error, ADVICE))
        threading.Thread(target=self._follow, daemon=True).start()
        settled = self._settled.wait(timeout_s)
        if self._established:
            return
        self.close()
        if settled:
            raise RegistrationError("could not register %r by DNS-SD: avahi-publish: %s\n%s"
                                    % (name, self._last_message or "ended", ADVICE))
        raise RegistrationError("avahi-publish did not register %r within %gs\n%s"
                                % (name, timeout_s, ADVICE))

    def close(self):
        if self._child.poll() is None:
            self._child.terminate()
        self._child.wait()

    def _follow(self):
        for line in self._child.stderr:
            line = line.strip()
            self._note("dnssd: " + line)
            self._last_message = line
            if line.startswith("Established under name"):
                self._established = True
                self._settled.set()
        self._settled.set()


def _end_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
