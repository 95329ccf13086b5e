"""The stand-in lobby's own clock, which the tests may slow, speed, freeze or
move on, so the lobby's timers (long polls held, line places and quick-match
tickets kept) run at the pace a test wants. Delays injected as faults stay in
real time: they stand for the network, not the lobby."""
import asyncio
import time


class Clock:
    def __init__(self):
        self.scale = 1.0
        self._real = time.monotonic()
        self._ms = 0.0
        self._moved = asyncio.Event()

    def now_ms(self):
        return self._ms + (time.monotonic() - self._real) * 1000.0 * self.scale

    def set(self, scale=None, advance_ms=0):
        # Re-anchor first, so a new scale applies from now on only.
        self._ms = self.now_ms() + max(0.0, float(advance_ms))
        self._real = time.monotonic()
        if scale is not None:
            self.scale = max(0.0, float(scale))
        self._moved.set()
        self._moved = asyncio.Event()

    async def wait(self, event, ms):
        """Waits until `event` is set or `ms` of lobby time have passed; true
        when the event was set."""
        end = self.now_ms() + ms
        while not event.is_set():
            left = end - self.now_ms()
            if left <= 0:
                return False
            real = left / 1000.0 / self.scale if self.scale > 0 else 3600.0
            waits = [asyncio.ensure_future(event.wait()), asyncio.ensure_future(self._moved.wait())]
            try:
                await asyncio.wait(waits, timeout=min(real, 1.0), return_when=asyncio.FIRST_COMPLETED)
            finally:
                for w in waits:
                    w.cancel()
        return True
