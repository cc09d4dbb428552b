"""The simulator's one event loop: readers, timers, and calls handed in from other threads.

Everything the pen holds is touched on the loop's thread only; control connections and the
script run on threads of their own and hand each command to the loop through call()."""

import heapq
import itertools
import os
import selectors
import threading
import time


class Loop:
    def __init__(self):
        self._sel = selectors.DefaultSelector()
        self._timers = []
        self._order = itertools.count()
        self._calls = []
        self._lock = threading.Lock()
        self._wake_r, self._wake_w = os.pipe()
        os.set_blocking(self._wake_w, False)
        self._sel.register(self._wake_r, selectors.EVENT_READ, self._drain_wake)
        self._running = True
        self.exit_status = 0
        self.thread = threading.current_thread()

    def add_reader(self, fileobj, callback):
        self._sel.register(fileobj, selectors.EVENT_READ, lambda: callback())

    def remove_reader(self, fileobj):
        self._sel.unregister(fileobj)

    def after(self, seconds, fn):
        """Runs fn on the loop after `seconds`; returns a handle that cancel() takes."""
        entry = [time.monotonic() + seconds, next(self._order), fn]
        heapq.heappush(self._timers, entry)
        return entry

    @staticmethod
    def cancel(entry):
        if entry is not None:
            entry[2] = None

    def post(self, fn):
        with self._lock:
            self._calls.append(fn)
        try:
            os.write(self._wake_w, b"x")
        except BlockingIOError:
            pass

    def call(self, fn):
        """Runs fn on the loop and returns its result (or raises its exception) here."""
        if threading.current_thread() is self.thread:
            return fn()
        done = threading.Event()
        outcome = {}

        def run():
            try:
                outcome["value"] = fn()
            except Exception as error:  # handed back to the calling thread
                outcome["error"] = error
            done.set()

        self.post(run)
        while not done.wait(0.5):
            if not self._running:
                raise RuntimeError("the simulator is ending")
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def stop(self, status=0):
        self.exit_status = status
        self._running = False
        self.post(lambda: None)

    @property
    def running(self):
        return self._running

    def _drain_wake(self):
        os.read(self._wake_r, 4096)
        with self._lock:
            calls, self._calls = self._calls, []
        for fn in calls:
            fn()

    def run(self):
        while self._running:
            timeout = None
            if self._timers:
                timeout = max(0.0, self._timers[0][0] - time.monotonic())
            for key, _ in self._sel.select(timeout):
                # An earlier callback of this round may have removed the reader (a pen leaving
                # the air closes its link): its stale readiness must not reach the callback.
                if self._sel.get_map().get(key.fd) is key:
                    key.data()
            now = time.monotonic()
            while self._timers and self._timers[0][0] <= now:
                _, _, fn = heapq.heappop(self._timers)
                if fn is not None:
                    fn()
