"""The live setting of measure-timing: JACK's dummy backend, a virtual X display, a JACK
recorder that keeps the frame and clock time of every cycle, the program under test, and a
keyboard made of XTest events.

Every process started here gets a session of its own, so that it ends with everything it
started (the program's message boxes are processes of their own) and Ctrl-C in the terminal
reaches only this script, which cleans up."""

import ctypes
import ctypes.util
import os
import re
import select
import signal
import subprocess
import time

import jack
import numpy as np
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

from timing import analysis

CLIENT = "measure-timing"
MAIN_WINDOW = "DRAVIK"

# The clocks JACK's microseconds may run on, most likely first.
CLOCKS = [("CLOCK_MONOTONIC_RAW", time.CLOCK_MONOTONIC_RAW),
          ("CLOCK_MONOTONIC", time.CLOCK_MONOTONIC),
          ("CLOCK_BOOTTIME", time.CLOCK_BOOTTIME)]


class MeasureError(Exception):
    pass


def stop_session(proc, grace=5.0):
    """Ends a process started with a session of its own, and everything in its session:
    SIGTERM first, SIGKILL after `grace` seconds."""
    if proc is None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        if proc.poll() is not None:
            break
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # what the process left behind in its session
    except (ProcessLookupError, PermissionError):
        pass


def tail(path, lines=15):
    try:
        return "".join(open(path, errors="replace").readlines()[-lines:])
    except OSError:
        return ""


def _quiet(_message):
    pass


def server_running(name=None):
    """Whether a JACK server of that name (default: the user's default server) answers."""
    jack.set_error_function(_quiet)
    jack.set_info_function(_quiet)
    try:
        jack.Client(CLIENT + "-probe", no_start_server=True, servername=name).close()
        return True
    except jack.JackOpenError:
        return False


class JackServer:
    """`jackd -n NAME -S -d dummy -r RATE -p PERIOD`: JACK's timer-driven backend, no sound
    card, under a name of its own, so that no other JACK client (a test that starts its own
    server, say) meets it. Synchronous mode (-S): every cycle waits for all clients. In the
    default asynchronous mode a recorder that runs late (Python, on a busy machine) can read
    the next cycle's frame time or port data, and its blocks would land a period off."""

    def __init__(self, rate, period, log):
        self.log = log
        self.name = f"{CLIENT}-{os.getpid()}"
        self.proc = None
        with open(log, "w") as out:
            self.proc = subprocess.Popen(
                ["jackd", "-n", self.name, "-S", "-d", "dummy", "-r", str(rate), "-p",
                 str(period)],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True)
        deadline = time.monotonic() + 10
        while not server_running(self.name):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise MeasureError("jackd did not start:\n" + tail(log))
            time.sleep(0.2)

    def xruns(self):
        """How many cycles the server itself started late so far: its timer backend then
        starts its clock afresh, later by as much, while the frames go on; a program that keeps
        its notes on time shows the step in the recording (which counts frames)."""
        return open(self.log, errors="replace").read().count("XRun")

    def close(self):
        stop_session(self.proc)


class VirtualDisplay:
    """Xvfb on the first free display number, which it reports through -displayfd."""

    def __init__(self, log, size="1280x960x24"):
        self.proc = None
        read, write = os.pipe()
        try:
            with open(log, "w") as out:
                self.proc = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
                    pass_fds=(write,), stdout=out, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, start_new_session=True)
            os.close(write)
            write = None
            number = b""
            deadline = time.monotonic() + 10
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read], [], [], left)[0]:
                    break
                chunk = os.read(read, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read)
            if write is not None:
                os.close(write)
        if not number.strip().isdigit():
            self.close()
            raise MeasureError("Xvfb did not start:\n" + tail(log))
        self.name = ":" + number.strip().decode()

    def close(self):
        stop_session(self.proc)


class Recording:
    def __init__(self, signal_, start, cycles, period, gaps):
        self.signal = signal_  # the left channel from frame `start` on
        self.start = start
        # (first frame, its usecs, next cycle's usecs, frames, the recorder's callback's
        # moment on JACK's clock) by frame
        self.cycles = cycles
        self.period = period
        self.gaps = gaps       # cycles the recorder missed


class Recorder:
    """A JACK client with two inputs that the program's output connects to: its own JACK
    output, or its ALSA device through ALSA's JACK plugin. While recording it keeps, for every
    cycle, the left channel's block, the cycle's frame and times (jack_get_cycle_times, which
    python-jack does not wrap) and the moment its callback ran (jack_get_time)."""

    def __init__(self, server, name=CLIENT):
        jack.set_error_function(_quiet)
        self.client = jack.Client(name, no_start_server=True, servername=server)
        self.period = self.client.blocksize
        self.rate = self.client.samplerate
        self.left = self.client.inports.register("in_1")
        self.client.inports.register("in_2")
        lib = ctypes.CDLL(ctypes.util.find_library("jack") or "libjack.so.0")
        self._cycle_times = lib.jack_get_cycle_times
        self._cycle_times.restype = ctypes.c_int
        self._cycle_times.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32),
                                      ctypes.POINTER(ctypes.c_uint64),
                                      ctypes.POINTER(ctypes.c_uint64),
                                      ctypes.POINTER(ctypes.c_float)]
        self._get_time = lib.jack_get_time
        self._get_time.restype = ctypes.c_uint64
        self._ptr = ctypes.c_void_p(int(jack._ffi.cast("uintptr_t", self.client._ptr)))
        self._frames = ctypes.c_uint32()
        self._usecs = ctypes.c_uint64()
        self._next = ctypes.c_uint64()
        self._period_usecs = ctypes.c_float()
        self._args = [ctypes.byref(v) for v in
                      (self._frames, self._usecs, self._next, self._period_usecs)]
        self.blocks = None
        self.client.set_process_callback(self._process)
        self.client.activate()

    def _process(self, frames):
        blocks = self.blocks
        if blocks is None:
            return
        woke = self._get_time()
        self._cycle_times(self._ptr, *self._args)
        blocks.append((self._frames.value, self._usecs.value, self._next.value,
                       self.left.get_array().copy(), woke))

    def start(self):
        self.blocks = []

    def wait_connected(self, program, timeout=10.0):
        """Waits until the program's output is connected to the recorder: the performance has
        started and its sound reaches JACK. ALSA's JACK plugin names its client after the
        program and its process id ("dravik.P.PID.N"); the program's own JACK client is
        "dravik", the only one while one program runs."""
        deadline = time.monotonic() + timeout
        mark = f".{program.proc.pid}."
        while not any(mark in port.name or port.name.startswith("dravik:")
                      for port in self.client.get_all_connections(self.left)):
            program.check()
            if time.monotonic() > deadline:
                raise MeasureError(f"dravik's sound did not reach JACK within {timeout:g} s of "
                                   "Return:\n" + tail(program.log))
            time.sleep(0.05)

    def stop(self):
        blocks, self.blocks = self.blocks or [], None
        frames = [b[0] for b in blocks]
        placed, start = analysis.place_blocks(frames, [b[3] for b in blocks], self.period)
        cycles = sorted({(b[0], b[1], b[2], self.period, b[4]) for b in blocks})
        expected = len(placed) // self.period if blocks else 0
        return Recording(placed, start, cycles, self.period, expected - len(blocks))

    def which_clock(self):
        """The clock whose microseconds jack_get_time() gives, and the offset of
        CLOCK_MONOTONIC (Python's time.monotonic()) from it in microseconds."""
        for name, clock in CLOCKS:
            inside = 0
            for _ in range(5):
                before = time.clock_gettime_ns(clock) // 1000
                now = self._get_time()
                after = time.clock_gettime_ns(clock) // 1000
                inside += before - 20 <= now <= after + 20
            if inside == 5:
                monotonic = time.monotonic_ns() // 1000
                return name, clock, int(monotonic - self._get_time())
        return None, None, None

    def close(self):
        self.blocks = None
        try:
            self.client.deactivate()
            self.client.close()
        except jack.JackError:
            pass


class Keyboard:
    """Keys and focus through XTest; every request is synchronised, so that when a method
    returns the X server has queued the event for the program."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)
        if not self.display.has_extension("XTEST"):
            raise MeasureError(f"the X display {name} has no XTEST extension")
        self.root = self.display.screen().root

    def windows(self):
        """The names of the mapped top-level windows."""
        out = []
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                name = window.get_wm_name()
            except Exception:  # a window that went away meanwhile
                continue
            if name:
                out.append((window, name.decode("latin-1") if isinstance(name, bytes) else name))
        return out

    def focus(self, window):
        geometry = window.get_geometry()
        xtest.fake_input(self.display, X.MotionNotify, x=geometry.x + geometry.width // 2,
                         y=geometry.y + geometry.height // 2)
        window.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        self.display.sync()

    def _code(self, key):
        code = self.display.keysym_to_keycode(XK.string_to_keysym(key))
        if not code:
            raise MeasureError(f"no key code for {key!r}")
        return code

    def down(self, key):
        xtest.fake_input(self.display, X.KeyPress, self._code(key))
        self.display.sync()

    def up(self, key):
        xtest.fake_input(self.display, X.KeyRelease, self._code(key))
        self.display.sync()

    def tap(self, key, hold=0.05):
        self.down(key)
        time.sleep(hold)
        self.up(key)

    def close(self):
        self.display.close()


class Program:
    """dravik of one build, started in its run/ folder with a song (or its demo song)."""

    def __init__(self, build, song, env, log, keyboard):
        self.keyboard = keyboard
        self.log = log
        args = [str(build / "bin" / "dravik")] + ([str(song)] if song else [])
        with open(log, "w") as out:
            self.proc = subprocess.Popen(args, cwd=build / "run", env=env, stdout=out,
                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         start_new_session=True)
        try:
            self.window = self._wait_window()
        except BaseException:
            self.close()  # a program that never showed its window ends here
            raise

    def _wait_window(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise MeasureError(f"dravik ended at start with exit code {self.proc.returncode}:\n"
                                   + tail(self.log))
            shown = self.keyboard.windows()
            others = [name for _, name in shown if name != MAIN_WINDOW]
            if others:
                raise MeasureError(f"dravik shows a message box ({others[0]!r}):\n"
                                   + tail(self.log))
            main = [w for w, name in shown if name == MAIN_WINDOW]
            if main:
                time.sleep(0.5)  # a message box of the start-up would show by now
                if not [name for _, name in self.keyboard.windows() if name != MAIN_WINDOW]:
                    self.keyboard.focus(main[0])
                    time.sleep(0.5)
                    return main[0]
            time.sleep(0.1)
        raise MeasureError("dravik showed no window within %d s:\n%s" % (timeout, tail(self.log)))

    def check(self):
        if self.proc.poll() is not None:
            raise MeasureError(f"dravik ended with exit code {self.proc.returncode}:\n"
                               + tail(self.log))
        others = [name for _, name in self.keyboard.windows() if name != MAIN_WINDOW]
        if others:
            raise MeasureError(f"dravik shows a message box ({others[0]!r}):\n" + tail(self.log))

    def placement(self):
        """The sound library's count of starts and stops and of those it placed late, as
        DRAVIK_SOUND_STATS makes it write them when the device closes, or None (a build
        without it)."""
        found = re.findall(r"sos9503: (\d+) starts and stops, (\d+) late",
                           open(self.log, errors="replace").read())
        return tuple(map(int, found[-1])) if found else None

    def output(self):
        """The sound library's line on the output it plays through ("JACK (server ...), 44100
        Hz, period 256 frames"), shortened to its kind and period, or None (a build without
        it)."""
        found = re.findall(r"sos9503: sound through (\w+).*?(?:period|block) (\d+) frames",
                           open(self.log, errors="replace").read())
        return f"{found[-1][0]}, {found[-1][1]} frames" if found else None

    def xruns(self):
        """The late cycles the program's JACK output counted, as DRAVIK_SOUND_STATS makes it
        write them when it closes, or None (SDL, or a build without it)."""
        found = re.findall(r"sos9503: .*; (\d+) xruns", open(self.log, errors="replace").read())
        return int(found[-1]) if found else None

    def alsa_buffer(self):
        """SDL's ALSA period and period count, as SDL_AUDIO_ALSA_DEBUG makes it write them on
        each opening of the device (the last one counts), or None."""
        found = re.findall(r"ALSA: period size = (\d+), periods = (\d+)",
                           open(self.log, errors="replace").read())
        return tuple(map(int, found[-1])) if found else None

    def close(self):
        stop_session(self.proc)


def process_cpu_seconds(pid):
    """utime + stime of a whole process (every thread), in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def processes_cpu_percent(pids, seconds):
    """Each whole process's CPU over the same next `seconds`, in % of one core."""
    used, start = [process_cpu_seconds(pid) for pid in pids], time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [100.0 * (process_cpu_seconds(pid) - u) / elapsed for pid, u in zip(pids, used)]


def cpu_percent(program, seconds):
    """The program's CPU over `seconds`, in % of one core; it must run all along."""
    program.check()
    cpu, = processes_cpu_percent([program.proc.pid], seconds)
    program.check()
    return cpu


def main_thread_wakes(pid):
    """How many times the process's main thread has gone to sleep and woken so far."""
    with open(f"/proc/{pid}/task/{pid}/status") as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise MeasureError(f"no voluntary_ctxt_switches for thread {pid}")


def cpu_with_floor(program, seconds, server, waker, log):
    """The program's CPU over `seconds` and, over the same seconds on the same server, the
    floor's: JACK's own minimal client (jack_simple_client, a sine written into two ports),
    what any active client pays this machine for its wake-up and hand-over each cycle, and
    `waker` (timer_wakes), a bare thread woken on a timer as often as the program's main thread
    wakes. All in % of a core; returns (program, floor, minimal client, wakes a second).
    Without a waker, only the program's CPU is measured."""
    program.check()
    if waker is None:
        return cpu_percent(program, seconds), None, None, None
    pid = program.proc.pid
    wakes, start = main_thread_wakes(pid), time.monotonic()
    time.sleep(2.0)
    rate = (main_thread_wakes(pid) - wakes) / (time.monotonic() - start)
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1")
    procs = []
    try:
        with open(log, "w") as out:
            for args in (["jack_simple_client"], [str(waker), f"{max(rate, 0.1):.1f}"]):
                procs.append(subprocess.Popen(args, env=env, stdout=out,
                                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                              start_new_session=True))
        time.sleep(1.0)  # connected and running
        if any(proc.poll() is not None for proc in procs):
            raise MeasureError("the CPU floor's programs ended at start:\n" + tail(log))
        cpu = processes_cpu_percent([pid] + [proc.pid for proc in procs], seconds)
        program.check()
        return cpu[0], cpu[1] + cpu[2], cpu[1], rate
    finally:
        for proc in procs:
            stop_session(proc)


def level(recording):
    return float(np.abs(recording.signal).max()) if recording.signal.size else 0.0
