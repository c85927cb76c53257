#!/usr/bin/env python3
"""A table of three separate copies of the real program on one private X display.

A host and the players Ann and Bob play a session; Bob leaves and Carl takes his seat. Everything
is done with keys and clicks through xdotool, and everything checked is read back from the
accessibility tree (AT-SPI) on a private D-Bus session, as a screen reader would read it.

Usage: three_copies.py PROGRAM [--screenshot FILE]
"""

import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DicePort = 1812
# The whole run is bounded; every wait takes what is left of it at most.
SessionSeconds = 110
WaitSeconds = 20
PollSeconds = 0.05
Host = "127.0.0.1"
Screen = (1920, 1080)
# Where the user puts each main window (and the host's connections window), so none hides another.
Places = {"host": (10, 30), "Ann": (660, 30), "Bob": (1310, 30), "Carl": (1310, 30)}
ConnectionsPlace = (10, 560)

# The "Punch Lt" table: what each roll of its die strikes.
PunchLeft = {1: "Left Torso", 2: "Left Torso", 3: "C. Torso", 4: "Left Arm", 5: "Left Arm",
             6: "Head"}
BTechSet = ["1d6", "2d6", "HitLoc. Ctr", "HitLoc. Lt", "HitLoc. Rt", "Punch Ctr.", "Punch Lt",
            "Punch Rt", "Kick Ctr.", "Critical"]

session_end = time.monotonic() + SessionSeconds


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(what, actual, expected):
    if actual != expected:
        raise Failure(f"{what}:\n  shown:    {actual!r}\n  expected: {expected!r}")


def first(nodes, what):
    for node in nodes:
        return node
    raise Failure(f"no {what}")


def wait_for(what, probe, seconds=WaitSeconds):
    """Polls probe() until it returns something true, within seconds and the session's bound."""
    end = min(time.monotonic() + seconds, session_end)
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
            last = value
        # Windows and their controls come and go while the tree is read: try again.
        except Exception as error:  # noqa: BLE001
            last = f"{type(error).__name__}: {error}"
        if time.monotonic() >= end:
            raise Failure(f"timed out waiting for {what} (last seen: {last!r})")
        time.sleep(PollSeconds)


def wait_equal(what, read, expected, seconds=WaitSeconds):
    """Waits until read() gives expected; on time-out says what it gave instead."""
    seen = []

    def probe():
        value = read()
        seen[:] = [value]
        return value == expected

    try:
        wait_for(what, probe, seconds)
    except Failure:
        raise Failure(f"{what}:\n  shown:    {seen[0] if seen else None!r}\n"
                      f"  expected: {expected!r}") from None


def port_is_free(port):
    # Bound as the program binds (address reuse on), so a lingering TIME_WAIT does not count.
    families = [(socket.AF_INET, "0.0.0.0")]
    if socket.has_ipv6:
        families.append((socket.AF_INET6, "::"))
    for family, address in families:
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind((address, port))
                probe.listen(1)
            except OSError as error:
                if family == socket.AF_INET6 and error.errno == 97:  # no IPv6 on this machine
                    continue
                return False, f"{address} port {port}: {error.strerror}"
    return True, ""


def stop_process(process, name, seconds=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        print(f"e2e: {name} (pid {process.pid}) ignored SIGTERM; killing it", file=sys.stderr)
        process.kill()
        process.wait(timeout=seconds)


def adopt_orphans():
    """Makes this process the parent of what the buses start and leave behind (the accessibility
    bus's own daemon and its registry outlive the launcher), so that it can stop them by PID."""
    import ctypes  # noqa: PLC0415
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    check(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0,
          f"prctl failed: {os.strerror(ctypes.get_errno())}")


def stop_orphans(seconds=5):
    me = str(os.getpid())
    orphans = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[1] == me:
            orphans.append(int(entry))
    for pid in orphans:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.monotonic() + seconds
    for pid in orphans:
        while True:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                break
            if done:
                break
            if time.monotonic() >= end:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                break
            time.sleep(PollSeconds)


class Desktop:
    """A private X display, D-Bus session and accessibility bus, stopped by PID."""

    def __init__(self):
        self.processes = []
        self.dir = tempfile.mkdtemp(prefix="aleacast-e2e-")
        self.env = {}

    def start(self):
        adopt_orphans()
        read_end, write_end = os.pipe()
        xvfb = self._spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                    f"{Screen[0]}x{Screen[1]}x24", "-nolisten", "tcp"],
                           pass_fds=(write_end,))
        os.close(write_end)
        number = self._read_line(read_end, xvfb, "the display number from Xvfb")
        os.close(read_end)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        base = {key: value for key, value in os.environ.items()
                if key in ("PATH", "HOME", "LANG", "LC_ALL", "USER", "LOGNAME")}
        base.update(DISPLAY=f":{number}", XDG_RUNTIME_DIR=runtime)

        bus = self._spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                          "--print-address=1"],
                          env=base, stdout=subprocess.PIPE)
        base["DBUS_SESSION_BUS_ADDRESS"] = self._read_line(bus.stdout.fileno(), bus,
                                                           "the session bus address")
        self.env = base
        self._spawn("at-spi-bus-launcher",
                    [find_libexec("at-spi-bus-launcher"), "--launch-immediately", "--a11y=1"],
                    env=base)
        # Asked without starting it, so that the bus has this launcher and no second one.
        wait_for("the accessibility bus", lambda: "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.a11y.Bus"], env=base, capture_output=True, text=True,
            timeout=5).stdout)
        # The accessibility client library reads the bus from the environment when first used.
        os.environ.update(base)

    def _spawn(self, name, argv, **options):
        log = open(os.path.join(self.dir, f"{name}.log"), "wb")
        options.setdefault("stdout", log)
        process = subprocess.Popen(argv, stderr=log, stdin=subprocess.DEVNULL, **options)
        self.processes.append((name, process))
        return process

    @staticmethod
    def _read_line(fd, process, what):
        data = b""
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(0.0, session_end - time.monotonic()))
            check(ready, f"timed out reading {what}")
            chunk = os.read(fd, 256)
            check(chunk, f"no {what}: the process ended with {process.poll()}")
            data += chunk
        return data.decode().strip()

    def run(self, argv):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=10)
        check(result.returncode == 0, f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])

    def stop(self):
        for name, process in reversed(self.processes):
            stop_process(process, name)
        self.processes.clear()
        stop_orphans()


def find_libexec(name):
    for folder in ("/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/at-spi2"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    found = shutil.which(name)
    check(found, f"{name} is not installed (Debian: at-spi2-core)")
    return found


# Reading the accessibility tree. Imported once the private bus is in the environment.
pyatspi = None
Atspi = None


def load_atspi():
    global pyatspi, Atspi
    import pyatspi as module  # noqa: PLC0415
    from gi.repository import Atspi as atspi  # noqa: PLC0415
    pyatspi, Atspi = module, atspi
    Atspi.set_timeout(3000, 10000)


def role(node):
    return node.getRoleName()


def states(node):
    return node.getState()


def has_state(node, state):
    return states(node).contains(state)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def descendants(node):
    for child in children(node):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def shown_text(node):
    """What a control shows: a text box's contents; a label named for what it holds (the result,
    the die type) carries what it shows as its description; otherwise its accessible name."""
    if role(node) in ("text", "entry", "password text"):
        text = node.queryText()
        return text.getText(0, text.characterCount)
    if role(node) == "label" and node.description:
        return node.description
    return node.name


def control(parent, kind, name):
    """The control of that role named name. A control is named after the label beside it, less
    its '&' and trailing ':'; one that has no such name yet is found as the first control of that
    role after the label "name:" among its siblings."""
    nodes = list(descendants(parent))
    for node in nodes:
        if role(node) == kind and node.name == name:
            return node
    for node in nodes:
        if role(node) == "label" and node.name == name + ":":
            siblings = children(node.parent)
            index = siblings.index(node)
            for sibling in siblings[index + 1:]:
                if role(sibling) == kind:
                    return sibling
    raise Failure(f"no {kind} named {name!r}")


def only(parent, kind):
    found = [node for node in descendants(parent) if role(node) == kind]
    check(len(found) == 1, f"{len(found)} controls of role {kind} where one was expected")
    return found[0]


def plain(caption):
    return caption.replace("&", "")


def access_key(caption):
    return caption[caption.index("&") + 1].lower()


def caption(node):
    """A menu item's caption with "&" before its access key, from its name and the key binding
    that the menu reports (the key's first letter in the name is taken as the marked one)."""
    action = node.queryAction()
    binding = next((action.getKeyBinding(i) for i in range(action.nActions)
                    if action.getKeyBinding(i).startswith("Alt+")), "")
    if not binding:
        return node.name
    key = binding[len("Alt+"):]
    at = node.name.lower().find(key.lower())
    check(at >= 0, f"the access key {binding} is not in {node.name!r}")
    return node.name[:at] + "&" + node.name[at:]


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(box.width > 0 and box.height > 0, f"{role(node)} {node.name!r} has no area on screen")
    return box.x + box.width // 2, box.y + box.height // 2


class Copy:
    """One running program, found in the accessibility tree by its process id."""

    def __init__(self, desktop, program, name):
        self.desktop = desktop
        self.name = name
        self.log_path = os.path.join(desktop.dir, f"aleacast-{name}.log")
        env = dict(desktop.env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
        self.app = None
        self.window_id = None

    def stop(self):
        stop_process(self.process, f"copy {self.name}")

    def alive(self):
        check(self.process.poll() is None,
              f"copy {self.name} ended with {self.process.returncode}: {self.output()}")

    def output(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace").strip()

    def application(self):
        self.alive()
        if self.app is None:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in children(desktop):
                if app is not None and app.get_process_id() == self.process.pid:
                    app.set_cache_mask(Atspi.Cache.NONE)
                    self.app = app
        check(self.app is not None, f"copy {self.name} is not on the accessibility bus")
        return self.app

    def frames(self):
        """The copy's top-level windows, shown or hidden."""
        return [node for node in children(self.application()) if node is not None]

    def main(self):
        for frame in self.frames():
            if any(role(child) == "menu bar" for child in children(frame)):
                return frame
        raise Failure(f"copy {self.name} shows no main window")

    def window(self, title):
        """The copy's window with that title while it is on screen."""
        for frame in self.frames():
            if frame.name == title and has_state(frame, pyatspi.STATE_SHOWING):
                return frame
        raise Failure(f"copy {self.name} shows no window {title!r}")

    def has_window(self, title):
        return any(frame.name == title and has_state(frame, pyatspi.STATE_SHOWING)
                   for frame in self.frames())

    def message_boxes(self):
        boxes = []
        for frame in self.frames():
            if role(frame) == "alert" and has_state(frame, pyatspi.STATE_SHOWING):
                boxes.append(" / ".join(node.name for node in descendants(frame)
                                        if role(node) == "label" and node.name))
        return boxes

    def x_window(self, title):
        def find():
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  str(self.process.pid), "--name", f"^{re.escape(title)}$"],
                                 env=self.desktop.env, capture_output=True, text=True, timeout=5)
            ids = out.stdout.split()
            return ids[0] if len(ids) == 1 else None

        return wait_for(f"the X window {title!r} of copy {self.name}", find)

    # Input, as a user gives it.

    def xdotool(self, *args):
        self.desktop.run(["xdotool", *args])

    def focus(self, title, window_id=None):
        """Gives the keyboard to one of the copy's windows, as clicking its title bar would."""
        window_id = window_id or self.x_window(title)
        self.xdotool("windowfocus", "--sync", window_id)
        wait_for(f"{title!r} of copy {self.name} to be active",
                 lambda: has_state(self.window(title), pyatspi.STATE_ACTIVE))

    def focus_main(self):
        title = self.main().name
        self.focus(title, self.window_id)

    def move(self, title, place):
        window_id = self.x_window(title)
        self.xdotool("windowmove", "--sync", window_id, str(place[0]), str(place[1]))

        def moved():
            box = self.window(title).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (box.x, box.y) == place

        wait_for(f"{title!r} of copy {self.name} to move to {place}", moved)
        return window_id

    def click(self, node):
        x, y = centre(node)
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def keys(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type_into(self, window_title, field, text):
        self.focus(window_title)
        self.click(field)
        wait_for(f"the field to take the keyboard in copy {self.name}",
                 lambda: has_state(field, pyatspi.STATE_FOCUSED))
        self.xdotool("type", "--delay", "20", text)
        wait_equal(f"what copy {self.name} shows typed", lambda: shown_text(field), text)

    def menu(self, menu_caption, item_caption):
        """Opens a menu of the main window and picks an item, both by their access keys, as in
        menu("&File", "&Settings")."""
        title, item = plain(menu_caption), plain(item_caption)
        self.focus_main()
        popup = self.popup(title)
        items = [node for node in children(popup) if role(node) == "menu item"]
        wanted = first((node for node in items if node.name == item), f"{title} > {item}")
        check(has_state(wanted, pyatspi.STATE_ENABLED), f"{title} > {item} is greyed")
        self.keys(f"alt+{access_key(menu_caption)}")
        wait_for(f"the {title} menu of copy {self.name} to open",
                 lambda: has_state(popup, pyatspi.STATE_SHOWING))
        key = access_key(item_caption)

        def highlighted():
            return next((node for node in items if has_state(node, pyatspi.STATE_FOCUSED)), None)

        def answer(before):
            if not has_state(popup, pyatspi.STATE_SHOWING):
                return "closed"
            now = highlighted()
            return now if now not in (None, before) else None

        # A key that one item alone has picks it; where several share it, each press
        # highlights the next of them, and Return picks the highlighted one.
        for _ in items:
            before = highlighted()
            self.keys(key)
            after = wait_for(f"copy {self.name} to answer {key!r} in the {title} menu",
                             lambda: answer(before))
            if after == "closed":
                return
            if after == wanted:
                self.keys("Return")
                wait_for(f"the {title} menu of copy {self.name} to close",
                         lambda: not has_state(popup, pyatspi.STATE_SHOWING))
                return
        raise Failure(f"{item!r} cannot be reached by its access key {key!r}")

    def popup(self, title):
        bar = first((child for child in children(self.main()) if role(child) == "menu bar"),
                    f"menu bar in copy {self.name}")
        menu = first((node for node in children(bar) if node.name == title), f"menu {title}")
        return first(children(menu), f"items in the {title} menu")

    # What the windows show.

    def caption(self):
        return self.main().name

    def file_items(self):
        """Caption (with its access key), enabled, checked: the mode as the File menu shows it."""
        return [(caption(node), has_state(node, pyatspi.STATE_ENABLED),
                 has_state(node, pyatspi.STATE_CHECKED))
                for node in children(self.popup("File")) if role(node) == "menu item"]

    def roll_display(self):
        """Die type, result, "Last Comment", "Last Roll" and the log, as this copy shows them."""
        main = self.main()
        results = first((node for node in descendants(main)
                         if role(node) in ("panel", "grouping") and node.name == "Die Results"),
                        "frame Die Results")
        labels = [node for node in descendants(results) if role(node) == "label"]
        check(len(labels) == 2, f"Die Results holds {len(labels)} labels")
        result, die_type = (shown_text(label) for label in labels)
        return (die_type, result, shown_text(control(main, "text", "Last Comment")),
                shown_text(control(main, "text", "Last Roll")), self.log())

    def log(self):
        return [item.name for item in children(control(self.main(), "list", "Roller Log"))]


def session(program, screenshot):
    free, why = port_is_free(DicePort)
    if not free:
        holders = ", ".join(f"pid {pid} ({process_name(pid)})" for pid in sorted(listening_pids()))
        raise Failure(f"TCP port {DicePort} is taken ({why}; held by {holders or 'unknown'}); "
                      "the host copy needs it. Stop whatever listens there and run again.")
    desktop = Desktop()
    copies = []
    passed = False
    try:
        desktop.start()
        load_atspi()
        play(desktop, program, copies, screenshot)
        passed = True
    finally:
        if not passed:
            keep_evidence(desktop, copies)
        for copy in copies:
            copy.stop()
        desktop.stop()
        if passed:
            shutil.rmtree(desktop.dir, ignore_errors=True)


def keep_evidence(desktop, copies):
    """Leaves a picture of the screen and every process's output for whoever reads the failure."""
    try:
        desktop.screenshot(os.path.join(desktop.dir, "screen.png"))
    except Exception as error:  # noqa: BLE001
        print(f"e2e: no screenshot: {error}", file=sys.stderr)
    for copy in copies:
        state = "running" if copy.process.poll() is None else f"ended {copy.process.returncode}"
        print(f"e2e: copy {copy.name} (pid {copy.process.pid}, {state}) said: {copy.output()!r}",
              file=sys.stderr)
    print(f"e2e: screen and logs kept in {desktop.dir}", file=sys.stderr)


def start_copy(desktop, program, copies, name):
    copy = Copy(desktop, program, name)
    copies.append(copy)
    wait_for(f"the main window of copy {name}",
             lambda: has_state(copy.main(), pyatspi.STATE_SHOWING))
    copy.window_id = copy.move("Aleacast", Places[name])
    expect_equal(f"the caption of copy {name} at start", copy.caption(), "Aleacast")
    expect_equal(f"the File menu of copy {name} at start", copy.file_items(), standalone_items())
    return copy


def dump(node, depth=0):
    print("  " * depth + f"[{role(node)}] {node.name!r} {shown_text(node)!r} "
          f"{[s.value_nick for s in states(node).getStates()]}")
    for child in children(node):
        dump(child, depth + 1)


def client_ports():
    """Local port of each established connection to the host port, by the process that made it."""
    out = subprocess.run(["ss", "-Htnp", "state", "established", f"( dport = :{DicePort} )"],
                         capture_output=True, text=True, timeout=5)
    check(out.returncode == 0, f"ss failed: {out.stderr.strip()}")
    ports = {}
    for line in out.stdout.splitlines():
        fields = line.split()
        pid = re.search(r"pid=(\d+)", line)
        if pid and len(fields) >= 3:
            ports.setdefault(int(pid.group(1)), []).append(int(fields[2].rsplit(":", 1)[1]))
    return ports


def listening_pids():
    out = subprocess.run(["ss", "-Htlnp", f"( sport = :{DicePort} )"], capture_output=True,
                         text=True, timeout=5)
    return {int(pid) for pid in re.findall(r"pid=(\d+)", out.stdout)}


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def standalone_items():
    return [("&Server Mode", True, False), ("&Connections...", False, False),
            ("&Settings", True, False), ("Co&nnect!", True, False), ("E&xit", True, False)]


def connected_items(connect_caption="&Disconnect!"):
    return [("&Server Mode", False, False), ("&Connections...", False, False),
            ("&Settings", True, False), (connect_caption, True, False), ("E&xit", True, False)]


def join(copy, user):
    """Types the host and the user name into Settings, connects and dismisses the dialog."""
    copy.menu("&File", "&Settings")
    settings = wait_for(f"the Settings window of copy {copy.name}", lambda: copy.window("Settings"))
    copy.type_into("Settings", control(settings, "text", "Host IP"), Host)
    copy.type_into("Settings", control(settings, "text", "UserName"), user)
    copy.click(control(settings, "push button", "OK"))
    wait_for(f"copy {copy.name} to hide Settings", lambda: not copy.has_window("Settings"))

    copy.menu("&File", "Co&nnect!")
    wait_equal(f"the caption of copy {copy.name} once connected", copy.caption,
               f"Aleacast - Connected to {Host}")
    expect_equal(f"the File menu of copy {copy.name} once connected", copy.file_items(),
                 connected_items())
    dialog = copy.window("Connecting")
    wait_equal(f"the Connecting dialog of copy {copy.name}",
               lambda: [(role(node), node.name, has_state(node, pyatspi.STATE_SHOWING))
                        for node in descendants(copy.window("Connecting"))
                        if role(node) in ("label", "push button")],
               [("label", "Connected!", True), ("push button", "Dismiss", True)])
    copy.focus("Connecting")
    copy.click(control(dialog, "push button", "Dismiss"))
    wait_for(f"copy {copy.name} to close the Connecting dialog",
             lambda: not copy.has_window("Connecting"))
    return wait_for(f"the connection of copy {copy.name} in the socket table",
                    lambda: client_ports().get(copy.process.pid, [None])[0])


def connections(host):
    """The connection count and the entries of the host's connections window."""
    window = host.window("TCP Server")
    count = first((node.name for node in descendants(window)
                   if role(node) == "label" and node.name.startswith("Connections:")),
                  "connection count")
    return count, [item.name for item in children(only(window, "list"))]


def roll(copy):
    copy.focus_main()
    copy.click(control(copy.main(), "push button", "Roll!"))


def play(desktop, program, copies, screenshot):
    host = start_copy(desktop, program, copies, "host")
    host.menu("&File", "&Server Mode")
    wait_equal("the host's caption", host.caption, "Aleacast - Server Mode")
    expect_equal("the host's File menu", host.file_items(),
                 [("&Server Mode", True, True), ("&Connections...", True, False),
                  ("&Settings", True, False), ("Co&nnect!", False, False),
                  ("E&xit", True, False)])
    wait_equal(f"who listens on port {DicePort}", listening_pids, {host.process.pid})

    ann = start_copy(desktop, program, copies, "Ann")
    bob = start_copy(desktop, program, copies, "Bob")
    ann_port = join(ann, "Ann")
    bob_port = join(bob, "Bob")

    host.menu("&File", "&Connections...")
    wait_for("the host's connections window", lambda: host.window("TCP Server"))
    host.move("TCP Server", ConnectionsPlace)
    wait_equal("the host's connections once both have joined", lambda: connections(host),
               ("Connections:  2", [f"1: [{DicePort},{ann_port}] INCOMING!...",
                                    f"2: [{DicePort},{bob_port}] INCOMING!..."]))
    for copy in (host, ann, bob):
        copy.focus_main()
        copy.click(control(copy.main(), "push button", "Show Log >>"))
        wait_for(f"copy {copy.name} to open its log",
                 lambda: control(copy.main(), "push button", "Hide Log <<"))

    # Ann's punch with a comment: her own display, then the host's and Bob's, field by field.
    ann.menu("&Misc", "&BTech Config")
    combo = only(ann.main(), "combo box")
    expect_equal("Ann's die list", [item.name for item in descendants(combo)
                                     if role(item) == "list item"], BTechSet)
    pick(ann, combo, "Punch Lt")
    ann.type_into("Aleacast - Connected to " + Host,
                  control(ann.main(), "text", "Comment"), "for the door: now")
    roll(ann)
    shown = wait_for("Ann's roll", lambda: ann.roll_display()[4] and ann.roll_display())
    result = shown[1]
    check(result in {str(n) for n in PunchLeft}, f"Ann's punch shows the result {result!r}")
    where = f"<{PunchLeft[int(result)]}> for the door: now"
    ann_line = f"Ann Rolled Punch Lt for a {result} : {where}"
    expect_equal("Ann's display after her roll", shown,
                 ("Punch Lt", result, where, f"Ann Rolled Punch Lt for a {result} ", [ann_line]))
    received = (" Punch Lt ", f" {result} ", where, f"Ann Rolled Punch Lt for a {result} ",
                [ann_line])
    for copy in (host, bob):
        wait_equal(f"Ann's roll as copy {copy.name} shows it", copy.roll_display, received)
    wait_equal("the host's connections once Ann has rolled", lambda: connections(host),
               ("Connections:  2", [f"1: [{DicePort},{ann_port}] Ann",
                                    f"2: [{DicePort},{bob_port}] INCOMING!..."]))

    # The host's own roll reaches both players.
    roll(host)
    shown = wait_for("the host's roll", lambda: len(host.roll_display()[4]) == 2
                     and host.roll_display())
    value = shown[1]
    server_line = f"Server Rolled 2d6 for a {value}"
    expect_equal("the host's display after its roll", shown,
                 ("2d6", value, "", server_line, [ann_line, server_line]))
    check(value in {str(n) for n in range(2, 13)}, f"the host's 2d6 shows {value!r}")
    for copy in (ann, bob):
        wait_equal(f"the host's roll as copy {copy.name} shows it", copy.roll_display,
                   (" 2d6 ", value, "", server_line, [ann_line, server_line]))

    # Bob's "Local Only" roll stays with him: the next roll the others see is his next one.
    local_only = control(bob.main(), "check box", "Local Only")
    bob.focus_main()
    bob.click(local_only)
    wait_for("Local Only to be ticked", lambda: has_state(local_only, pyatspi.STATE_CHECKED))
    roll(bob)
    shown = wait_for("Bob's local roll", lambda: len(bob.roll_display()[4]) == 3
                     and bob.roll_display())
    local_line = f"Rolled 2d6 for a {shown[1]}"
    expect_equal("Bob's display after his local roll", shown,
                 ("2d6", shown[1], "", local_line, [ann_line, server_line, local_line]))
    bob.click(local_only)
    wait_for("Local Only to be cleared", lambda: not has_state(local_only, pyatspi.STATE_CHECKED))
    roll(bob)
    shown = wait_for("Bob's roll", lambda: len(bob.roll_display()[4]) == 4 and bob.roll_display())
    bob_line = f"Bob Rolled 2d6 for a {shown[1]}"
    expect_equal("Bob's log", shown[4], [ann_line, server_line, local_line, bob_line])
    for copy in (host, ann):
        wait_equal(f"the log of copy {copy.name} after Bob's rolls", copy.log,
                   [ann_line, server_line, bob_line])
    wait_equal("the host's connections once Bob has rolled", lambda: connections(host),
               ("Connections:  2", [f"1: [{DicePort},{ann_port}] Ann",
                                    f"2: [{DicePort},{bob_port}] Bob"]))
    if screenshot:
        desktop.screenshot(screenshot)

    # Bob leaves: his slot reads CLOSED, and Carl, the next to join, gets it.
    bob.menu("&File", "&Disconnect!")
    wait_equal("the host's connections once Bob has left", lambda: connections(host),
               ("Connections:  2", [f"1: [{DicePort},{ann_port}] Ann", "2: CLOSED"]))
    expect_equal("Bob's caption after leaving", bob.caption(), f"Aleacast - Connected to {Host}")
    expect_equal("Bob's File menu after leaving", bob.file_items(), connected_items("&Connect!"))
    expect_equal("message boxes of copy Bob", bob.message_boxes(), [])
    bob.menu("&File", "E&xit")
    try:
        code = bob.process.wait(timeout=max(1, min(WaitSeconds, session_end - time.monotonic())))
    except subprocess.TimeoutExpired:
        raise Failure("Bob's copy did not end on File > Exit") from None
    expect_equal("Bob's exit status", code, 0)

    carl = start_copy(desktop, program, copies, "Carl")
    carl_port = join(carl, "Carl")
    wait_equal("the host's connections once Carl has joined", lambda: connections(host),
               ("Connections:  2", [f"1: [{DicePort},{ann_port}] Ann",
                                    f"2: [{DicePort},{carl_port}] INCOMING!..."]))
    roll(carl)
    shown = wait_for("Carl's roll", lambda: carl.roll_display()[4] and carl.roll_display())
    carl_line = f"Carl Rolled 2d6 for a {shown[1]}"
    expect_equal("Carl's log", shown[4], [carl_line])
    for copy in (host, ann):
        wait_equal(f"the log of copy {copy.name} after Carl's roll", copy.log,
                   [ann_line, server_line, bob_line, carl_line])
    wait_equal("the host's connections once Carl has rolled", lambda: connections(host),
               ("Connections:  2", [f"1: [{DicePort},{ann_port}] Ann",
                                    f"2: [{DicePort},{carl_port}] Carl"]))

    for copy in (host, ann, carl):
        expect_equal(f"message boxes of copy {copy.name}", copy.message_boxes(), [])
    # The end of a desktop session closes each main window; every copy ends cleanly.
    for copy in (carl, ann, host):
        copy.stop()
        expect_equal(f"the exit status of copy {copy.name}", copy.process.returncode, 0)


def pick(copy, combo, entry):
    """Opens the die list with a click and clicks the entry."""
    copy.focus_main()
    copy.click(combo)
    items = [node for node in descendants(combo) if role(node) == "list item"]
    wanted = first((node for node in items if node.name == entry), f"die type {entry}")
    wait_for("the die list to open", lambda: has_state(wanted, pyatspi.STATE_SHOWING)
             and centre(wanted))
    copy.click(wanted)
    # Qt 6.4 gives a combo box no text of its own: its name is the entry it shows.
    wait_equal(f"the die type copy {copy.name} shows", lambda: combo.name, entry)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--screenshot", help="save a picture of the screen in mid-session")
    args = parser.parse_args()
    started = time.monotonic()
    try:
        check(os.access(args.program, os.X_OK), f"{args.program} is not an executable program")
        session(os.path.abspath(args.program), args.screenshot)
    except Failure as error:
        print(f"e2e: FAIL: {error}", file=sys.stderr)
        return 1
    print(f"e2e: PASS: three copies played the session ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
