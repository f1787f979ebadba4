"""VimboTool in a real window: a private X server with a window manager, a session bus with
the accessibility bus on it, the virtual brick on a pseudo-terminal, and the tool, read and
driven through its accessibility tree. One desktop per process: the accessibility library
keeps the bus it first connected to (ToolTestCase shares one among a file's tests).

    with Desktop() as desktop:
        brick = desktop.start_brick()
        tool = desktop.start_tool(brick)
        tool.press(tool.button("Run"))
        tool.wait(lambda: tool.status() == "KRNOK")

Everything lives in a temporary folder of its own (home, runtime folder, sockets) and on a
display the X server picked itself, so that runs in parallel never meet. Every process started
here runs in a process group of its own and is ended with it.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    from gi.repository.GLib import Error as GLibError
except ImportError:
    GLibError = OSError

# How long a window or an answer may take before a test gives up.
TIMEOUT = 20.0


class Failure(Exception):
    pass


def wait_until(condition, timeout=TIMEOUT, what="the condition", interval=0.02):
    """Polls condition until it returns something true, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except GLibError:  # a widget that went away under the query
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def _read_line(fd, timeout, what):
    """One line from a pipe, within timeout."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure("no answer from %s" % what)
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure("%s ended before it answered" % what)
        data += chunk
    return data.decode().strip()


class Desktop:
    """An X server with a window manager and a session bus, for one test."""

    def __init__(self, width=1280, height=1024):
        self.size = "%dx%dx24" % (width, height)
        self.processes = []
        self.dir = None
        self.env = None

    # -- set-up and teardown --------------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _spawn(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        if "stdout" not in kw:
            kw["stdout"] = self._log(os.path.basename(argv[0]))
            kw.setdefault("stderr", subprocess.STDOUT)
        try:
            process = subprocess.Popen(argv, env=kw.pop("env", self.env), start_new_session=True, **kw)
        finally:
            for stream in (kw.get("stdout"), kw.get("stderr")):
                if hasattr(stream, "close"):  # the child has its own copy of a log file
                    stream.close()
        self.processes.append(process)
        return process

    def _log(self, name):
        return open(os.path.join(self.dir, name + ".log"), "ab", buffering=0)

    def _start(self):
        self.dir = tempfile.mkdtemp(prefix="vimbo-window-")
        runtime = os.path.join(self.dir, "run")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "QT_", "VIMBO_"))}
        env.update(HOME=self.dir, TMPDIR=self.dir, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_CACHE_HOME=os.path.join(self.dir, "cache"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env

        # The X server writes the display number it chose to the pipe.
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", self.size, "-nolisten", "tcp",
                     "-noreset"], pass_fds=(w,))
        os.close(w)
        env["DISPLAY"] = ":" + _read_line(r, TIMEOUT, "Xvfb")
        os.close(r)

        r, w = os.pipe()
        self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w], pass_fds=(w,))
        os.close(w)
        env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(r, TIMEOUT, "dbus-daemon")
        os.close(r)

        self._spawn(["openbox", "--sm-disable"])
        wait_until(self._window_manager_running, what="the window manager")
        # The accessibility bus and its registry, started now rather than on first use.
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
        # The accessibility library finds the buses through these.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})

    def _window_manager_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True).stdout
        return "window id" in out

    def close(self):
        for process in reversed(self.processes):
            _end(process)
        self.processes = []
        if self.dir and os.environ.get("VIMBO_KEEP_WINDOW_LOGS") != "1":
            shutil.rmtree(self.dir, ignore_errors=True)

    def clear_logs(self):
        for name in os.listdir(self.dir):
            if name.endswith(".log"):
                os.unlink(os.path.join(self.dir, name))

    def logs(self):
        """The logs of every process started, for a failure report."""
        text = ""
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".log"):
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += "--- %s\n%s" % (name, f.read()[-4000:])
        return text

    # -- the programs under test ----------------------------------------------------------

    def start_brick(self, *options):
        return Brick(self, options)

    def start_tool(self, brick=None, args=(), env=None, cwd=None):
        return Tool(self, brick, args, env or {}, cwd)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)

    def key(self, *keys):
        """Real key presses, to whatever window has the keyboard focus."""
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), env=self.env, check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.env, check=True)

    def mouse(self, *commands):
        subprocess.run(["xdotool"] + list(commands), env=self.env, check=True)


def _end(process):
    for stream in (process.stdin, process.stdout):
        if stream:
            try:
                stream.close()
            except OSError:
                pass
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(3)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
    else:
        # Whatever the leader left behind in its group goes with it.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


class Brick:
    """vimbo-sim on a pseudo-terminal; its standard input switches it off and on."""

    def __init__(self, desktop, options):
        sim = os.environ.get("VIMBO_SIM", "vimbo-sim")
        self.process = desktop._spawn([sim, "--baud", "0", "--log", os.path.join(desktop.dir, "frames.log")]
                                      + list(options), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=desktop._log("vimbo-sim"))
        self.frames = os.path.join(desktop.dir, "frames.log")
        self.device = _read_line(self.process.stdout.fileno(), TIMEOUT, "vimbo-sim")

    def say(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def heard(self):
        """The frame log's lines of the commands the brick heard, in order, once each (a
        command sent again under its sequence number counts once), answered ("cmd") or heard
        while switched off ("off"): "cmd 04 vimbo: 47 80 -> b8"."""
        lines, last = [], None
        with open(self.frames) as f:
            for line in f:
                kind, _, rest = line.partition(" ")
                if kind in ("cmd", "off") and rest.split(" ")[0] != last:
                    lines.append(line.rstrip("\n"))
                    last = rest.split(" ")[0]
        return lines


class Tool:
    """VimboTool with accessibility on, found in the accessibility tree by its process."""

    def __init__(self, desktop, brick, args, env, cwd):
        import pyatspi
        self.pyatspi = pyatspi
        self.desktop = desktop
        tool_env = dict(desktop.env, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        VIMBO_RETRIES="1", VIMBO_TIMEOUT_MS="250", VIMBO_INCLUDE="")
        if brick:
            tool_env["VIMBO_PORT"] = brick.device
        tool_env.update(env)
        program = os.environ.get("VIMBO_TOOL", "VimboTool")
        self.process = desktop._spawn([program] + list(args), env=tool_env, cwd=cwd or desktop.dir,
                                      stdout=desktop._log("VimboTool"), stderr=subprocess.STDOUT)
        self.app = wait_until(self._find_app, what="VimboTool in the accessibility tree")
        self.window = self.wait_window("Vimbo Tool")

    def _find_app(self):
        if self.process.poll() is not None:
            raise Failure("VimboTool ended with status %d" % self.process.returncode)
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    # -- finding things -------------------------------------------------------------------

    def windows(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]

    def find_window(self, name):
        for window in self.windows():
            if window is not None and window.name == name:
                return window
        return None

    def wait_window(self, name, timeout=TIMEOUT):
        return wait_until(lambda: self.find_window(name), timeout, "the window %r" % name)

    def wait_gone(self, name, timeout=TIMEOUT):
        wait_until(lambda: self.find_window(name) is None, timeout, "the window %r to go" % name)

    def find(self, role, name=None, within=None):
        """The first control of role (a pyatspi ROLE_ constant) and name, depth first."""
        found = self.find_all(role, name, within)
        return found[0] if found else None

    def find_all(self, role, name=None, within=None):
        return self.descendants(lambda a: a.getRole() == role and (name is None or a.name == name), within)

    def descendants(self, match, within=None):
        """The controls under within (the main window) that match, depth first. Controls that
        go away during the walk are left out."""
        found = []

        def walk(accessible):
            try:
                children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
            except GLibError:
                return
            for child in children:
                if child is None:
                    continue
                try:
                    if match(child):
                        found.append(child)
                except GLibError:
                    continue
                walk(child)

        walk(within or self.window)
        return found

    def find_button(self, name, within=None):
        """The push button, radio button or check box named name, or None."""
        roles = (self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_RADIO_BUTTON, self.pyatspi.ROLE_CHECK_BOX)
        found = self.descendants(lambda a: a.getRole() in roles and a.name == name, within)
        return found[0] if found else None

    def button(self, name, within=None, timeout=TIMEOUT):
        """The push button, radio button or check box named name, waited for."""
        return wait_until(lambda: self.find_button(name, within), timeout, "a button %r" % name)

    def labels(self, within=None):
        return [label.name for label in self.find_all(self.pyatspi.ROLE_LABEL, within=within)]

    def file_dialog(self):
        """The open or save dialog, or None."""
        for window in self.windows():
            if window is not None and window.getRole() == self.pyatspi.ROLE_DIALOG and \
                    not window.name.endswith("Vimbo Tool") and window.name != "Advanced Monitoring":
                return window
        return None

    def find_box(self, text_part=""):
        """The message box whose text holds text_part, or None; of several, the active one
        (the one a later box has not blocked)."""
        boxes = [w for w in self.windows() if w is not None and w.getRole() == self.pyatspi.ROLE_ALERT and
                 any(text_part in label for label in self.labels(w))]
        active = [w for w in boxes if w.getState().contains(self.pyatspi.STATE_ACTIVE)]
        return (active or boxes or [None])[-1]

    def _within(self, accessible, frame):
        x, y, w, h = self.extents(frame)
        ax, ay, aw, ah = self.extents(accessible)
        return aw > 0 and x <= ax and ax + aw <= x + w and y <= ay and ay + ah <= y + h

    def named(self, name, within=None):
        """The control whose accessible name is name (an editor, an indicator), or None."""
        found = self.descendants(lambda a: a.name == name and a.getRole() != self.pyatspi.ROLE_PANEL, within)
        return found[0] if found else None

    def label(self, name, within=None):
        """The text of the label named name: a label of changing text is named "name: text"."""
        prefix = name + ": "
        found = self.descendants(lambda a: a.getRole() == self.pyatspi.ROLE_LABEL and a.name.startswith(prefix),
                                 within)
        return found[0].name[len(prefix):] if found else None

    def status(self):
        """The status line's text."""
        return self.label("Communication Status")

    def label_inside(self, frame, window=None):
        """The text of the first label inside a group box. Group boxes are frames drawn under
        their controls, which are the window's children: the control inside a group is one
        whose extents lie within the frame's."""
        for label in self.find_all(self.pyatspi.ROLE_LABEL, within=window):
            if self._within(label, frame):
                return label.name
        return None

    def text(self, accessible):
        t = accessible.queryText()
        return t.getText(0, t.characterCount)

    def extents(self, accessible):
        e = accessible.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def states(self, accessible):
        return accessible.getState()

    def enabled(self, accessible):
        return self.states(accessible).contains(self.pyatspi.STATE_ENABLED)

    def focused(self, accessible):
        return self.states(accessible).contains(self.pyatspi.STATE_FOCUSED)

    def focus(self):
        """The control that has the keyboard focus in any of the tool's windows, or None."""
        for window in self.windows():
            if window is None:
                continue
            found = self.descendants(lambda a: a.getState().contains(self.pyatspi.STATE_FOCUSED), window)
            if found:
                return found[0]
        return None

    # -- doing things ---------------------------------------------------------------------

    def press(self, accessible):
        """The control's first action (Press for a button), as a screen reader would."""
        action = accessible.queryAction()
        action.doAction(0)

    def grab_focus(self, accessible):
        accessible.queryComponent().grabFocus()

    def click(self, accessible, button=1):
        """A real mouse click at the middle of the control."""
        x, y, w, h = self.extents(accessible)
        self.desktop.mouse("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", str(button))

    def mouse_down(self, accessible):
        x, y, w, h = self.extents(accessible)
        self.desktop.mouse("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "mousedown", "1")

    def mouse_up(self):
        self.desktop.mouse("mouseup", "1")

    def activate(self):
        """Gives the main window the keyboard focus through the window manager."""
        self.desktop.mouse("search", "--sync", "--pid", str(self.process.pid), "--name", "^Vimbo Tool$",
                           "windowactivate", "--sync")

    def wait(self, condition, timeout=TIMEOUT, what="the condition", interval=0.02):
        return wait_until(condition, timeout, what, interval)

    def answer(self, text_part, button, timeout=TIMEOUT):
        """Waits for a message box whose text holds text_part, presses its button, waits for
        the box to go and returns its whole text."""
        def ready():
            # A box may be in the tree a moment before its buttons are.
            box = self.find_box(text_part)
            return box if box is not None and self.find_button(button, box) is not None else None

        box = wait_until(ready, timeout, "a box saying %r with a button %r" % (text_part, button))
        text = self.box_text(box)
        self.close_box(box, button)
        return text

    def box_text(self, box):
        return "\n".join(label for label in self.labels(box) if label)

    def close_box(self, box, button):
        """Presses button of box (a press lands a moment later) and waits for the box to go, or
        for another box to come up over it (which closes first). A press that came while the
        box was still being shown is lost: it is pressed again after a while."""
        def closed():
            return box not in self.windows() or self.find_box() not in (box, None)

        deadline = time.monotonic() + TIMEOUT
        while True:
            self.press(self.button(button, box))
            try:
                wait_until(closed, min(3.0, max(0.1, deadline - time.monotonic())))
                return
            except Failure:
                if time.monotonic() > deadline:
                    raise Failure("the box %r did not close; the windows: %s" %
                                  (self.box_text(box), self.describe_windows()))

    def describe_windows(self):
        return ", ".join("%s %r%s" % (w.getRoleName(), w.name, " (active)" if self.pyatspi.STATE_ACTIVE in
                                      w.getState().getStates() else "")
                         for w in self.windows() if w is not None)

    def ended(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


class ToolTestCase(unittest.TestCase):
    """Test cases that share one desktop (the accessibility library keeps the bus of the first
    it meets for the life of the process); start() starts a brick and a tool of the test's own
    and waits for the start-up exchange, and both are ended after the test. The logs of every
    process are printed when a test fails."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.desktop.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.brick = None
        self.tool = None
        self.started = len(self.desktop.processes)

    def tearDown(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and any(test is self for test, _ in result.errors + result.failures):
            sys.stderr.write(self.desktop.logs())
        for process in self.desktop.processes[self.started:]:
            _end(process)
        del self.desktop.processes[self.started:]
        self.desktop.clear_logs()

    def start(self, brick_options=(), wait=True, **tool_options):
        self.brick = self.desktop.start_brick(*brick_options)
        self.tool = self.desktop.start_tool(self.brick, **tool_options)
        if wait:
            self.tool.wait(lambda: self.tool.status() == "KRNOK", what="the start-up exchange")
        return self.tool


class StallProbe:
    """Measures how long the tool's window thread keeps an accessibility query waiting.

    A second process asks the tool for its window count over the accessibility bus every
    interval; the tool answers on its window thread, so the longest round trip is the
    longest time that thread did not handle events."""

    def __init__(self, tool, interval=0.01):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "probe", str(tool.process.pid), str(interval)],
            env=tool.desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        if _read_line(self.process.stdout.fileno(), TIMEOUT, "the stall probe") != "ready":
            raise Failure("the stall probe did not start")

    def lap(self):
        """The longest round trip in seconds since the last lap (or the start)."""
        self.process.stdin.write(b"lap\n")
        self.process.stdin.flush()
        return float(_read_line(self.process.stdout.fileno(), TIMEOUT, "the stall probe"))

    def stop(self):
        """The longest round trip in seconds over the whole run, and the number of queries."""
        self.process.stdin.close()
        out = _read_line(self.process.stdout.fileno(), TIMEOUT, "the stall probe").split()
        self.process.wait(TIMEOUT)
        self.process.stdout.close()
        return float(out[0]), int(out[1])


def _probe(pid, interval):
    from gi.repository import Gio, GLib
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), 0, 5000, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)

    def call(name, path, interface, method, args, timeout_ms=5000):
        return bus.call_sync(name, path, interface, method, args, None, 0, timeout_ms, None).unpack()

    name = None
    for bus_name, _ in call("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                            "org.a11y.atspi.Accessible", "GetChildren", None)[0]:
        owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", GLib.Variant("(s)", (bus_name,)))[0]
        if owner == pid:
            name = bus_name
    if name is None:
        raise Failure("the tool is not on the accessibility bus")

    lock = threading.Lock()
    state = {"lap": 0.0, "longest": 0.0, "count": 0}
    stop = threading.Event()

    def commands():
        for _ in sys.stdin:
            with lock:
                print(state["lap"], flush=True)
                state["lap"] = 0.0
        stop.set()

    threading.Thread(target=commands, daemon=True).start()
    print("ready", flush=True)
    while not stop.is_set():
        start = time.monotonic()
        call(name, "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "ChildCount")), 60000)
        took = time.monotonic() - start
        with lock:
            state["lap"] = max(state["lap"], took)
            state["longest"] = max(state["longest"], took)
            state["count"] += 1
        stop.wait(interval)
    print(state["longest"], state["count"], flush=True)


if __name__ == "__main__" and sys.argv[1:2] == ["probe"]:
    _probe(int(sys.argv[2]), float(sys.argv[3]))
