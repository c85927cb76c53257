#!/usr/bin/env python3
"""Browser players at a table of the real program, a case at a time.

The program runs in Server Mode on a private X display, in network and process namespaces of its
own, so it takes its ports beside anything else on the machine. The host's window is driven with
keys and clicks and read through the accessibility tree, as tests/e2e/three_copies.py does; the
connections window's web control is ticked there. Two headless Chromium pages (Selenium with
Debian's chromedriver) join at http://127.0.0.1:1813/, a plain TCP player on the program's port
and raw WebSocket clients written here play beside them, and axe-core, installed with npm into
the tools folder before the namespaces are entered, checks the page.

Usage: browser_table.py PROGRAM [--tools DIR] [--screenshots DIR] [--keep DIR]
Exit status 0 when every case passes, 1 when one fails, 77 when the browser or the namespaces
cannot run here (the reason is printed).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "support"))
import private_namespaces  # noqa: E402
import three_copies as desktop  # noqa: E402  the private desktop and the window driving

DicePort = 1812
WebPort = 1813
Loopback = "127.0.0.1"
PageUrl = f"http://{Loopback}:{WebPort}/"
PageOrigin = f"http://{Loopback}:{WebPort}"
LineBound = 32767
RunSeconds = 170
WaitSeconds = 15
PollSeconds = 0.05
Inside = "ALEACAST_BROWSER_INSIDE"
WebControl = "Players can join from a web browser"
Phone = (360, 740)
Desk = (1280, 800)
Offline = "Offline: reconnecting…"

run_end = time.monotonic() + RunSeconds
desktop.session_end = run_end
Failure = desktop.Failure
check = desktop.check
expect_equal = desktop.expect_equal
wait_for = desktop.wait_for
wait_equal = desktop.wait_equal



# A roll line as the host's engine composes it, and the "Punch Lt" table it reads a punch from.
def line_pattern(name, die_type, annotation=""):
    return re.compile(rf"^{re.escape(name)} Rolled {re.escape(die_type)} for a (\d+)"
                      rf"{re.escape(annotation)}$")


def result_of(pattern, line):
    match = pattern.match(line)
    check(match, f"{line!r} is not a line of the form /{pattern.pattern}/")
    return int(match.group(1))


# A plain TCP player on the program's port: it reads what the host relays and sends lines.
class TcpPlayer:
    def __init__(self):
        self.sock = wait_for("the program's port", lambda: private_namespaces.connect(DicePort))
        self.sock.setblocking(False)
        self.received = b""

    def send(self, text):
        self.sock.sendall(text.encode("cp1252"))

    def lines(self):
        """Every complete line received so far, less its "~"."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.received += chunk
        except BlockingIOError:
            pass
        return self.received.decode("cp1252").split("~")[:-1]


# A WebSocket client written out here, so that it can send what no browser would.
class RawSocket:
    def __init__(self, origin=PageOrigin, path="/ws"):
        self.sock = socket.create_connection((Loopback, WebPort), timeout=WaitSeconds)
        key = base64.b64encode(os.urandom(16)).decode()
        head = (f"GET {path} HTTP/1.1\r\nHost: {Loopback}:{WebPort}\r\nUpgrade: websocket\r\n"
                f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n")
        if origin is not None:
            head += f"Origin: {origin}\r\n"
        self.sock.sendall((head + "\r\n").encode("latin-1"))
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        response, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        status_line, *lines = response.decode("latin-1").split("\r\n")
        status = status_line.split()
        self.status = int(status[1]) if len(status) > 1 and status[1].isdigit() else 0
        headers = {name.strip().lower(): value.strip()
                   for name, _, value in (line.partition(":") for line in lines)}
        if self.status == 101:
            accept = base64.b64encode(hashlib.sha1(
                (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
            expect_equal("the upgrade's answer to the key", headers.get("sec-websocket-accept"),
                         accept)

    def close(self):
        self.sock.close()

    def send_frame(self, opcode, payload):
        mask = os.urandom(4)
        size = len(payload)
        if size < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
        elif size < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, size)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, size)
        masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, message):
        text = message if isinstance(message, str) else json.dumps(message)
        self.send_frame(1, text.encode())

    def _read(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the host ended the connection without a close frame")
            self.buffer += chunk
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def receive(self):
        """The next message: ("text", object) or ("close", code, reason)."""
        self.sock.settimeout(max(0.1, min(WaitSeconds, run_end - time.monotonic())))
        message = b""
        while True:
            first, second = self._read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self._read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self._read(8))[0]
            payload = self._read(size)
            opcode = first & 0x0F
            if opcode == 9:
                self.send_frame(10, payload)
            elif opcode == 8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                return ("close", code, payload[2:].decode(errors="replace"))
            elif opcode in (0, 1):
                message += payload
                if first & 0x80:
                    return ("text", json.loads(message))

    def next_of(self, kind):
        """Skips heartbeats until a message of that type, or a close."""
        while True:
            message = self.receive()
            if message[0] == "close" or message[1].get("type") == kind:
                return message
            check(message[1].get("type") in ("heartbeat", "line"),
                  f"waiting for {kind!r}, the host sent {message!r}")

    def join(self):
        check(self.status == 101, f"the upgrade was answered {self.status}")
        self.send({"type": "hello", "last": 0})
        welcome = self.next_of("welcome")
        check(welcome[0] == "text", f"no welcome: {welcome!r}")
        return welcome[1]


# One browser with the page open, read as its player reads it.
class Page:
    def __init__(self, folder, name):
        from selenium import webdriver  # noqa: PLC0415
        from selenium.webdriver.chrome.options import Options  # noqa: PLC0415
        from selenium.webdriver.chrome.service import Service  # noqa: PLC0415
        options = Options()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless=new", "--disable-gpu", "--no-first-run",
                         "--no-default-browser-check", "--disable-extensions",
                         f"--user-data-dir={os.path.join(folder, 'profile-' + name)}",
                         f"--window-size={Desk[0]},{Desk[1]}"):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(shutil.which("chromedriver"),
                          log_path=os.path.join(folder, f"chromedriver-{name}.log"))
        self.name = name
        self.driver = webdriver.Chrome(service=service, options=options)
        self.console = []
        self.driver.execute_cdp_cmd("Network.enable", {})

    def quit(self):
        self.driver.quit()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open(self):
        self.driver.get(PageUrl)
        wait_equal(f"{self.name}'s page to say it is online", self.status, "Online")
        # Every announcement the live region is given, as a screen reader hears it.
        self.js("""
            window.__heard = [];
            new MutationObserver((changes) => {
                for (const change of changes)
                    for (const node of change.addedNodes) __heard.push(node.textContent);
            }).observe(document.querySelector('[aria-live]'), {childList: true, subtree: true,
                                                               characterData: true});""")

    def console_errors(self):
        self.console += self.driver.get_log("browser")
        return [entry["message"] for entry in self.console if entry["level"] == "SEVERE"]

    def status(self):
        return self.js("return document.getElementById('status').textContent")

    def alert(self):
        return self.js("return document.getElementById('alert').textContent")

    def log(self):
        return self.js("return [...document.querySelectorAll('#List1 li')].map(e => e.textContent)")

    def heard(self):
        return self.js("return window.__heard")

    def shown(self):
        """Die type, result, "Last Comment", "Last Roll", as the page shows them."""
        return tuple(self.js("""return [document.getElementById('Label2').textContent,
                                        document.getElementById('ResultLabel').textContent,
                                        document.getElementById('txtLastComment').value,
                                        document.getElementById('txtLastRoll').value]"""))

    def element(self, element_id):
        from selenium.webdriver.common.by import By  # noqa: PLC0415
        return self.driver.find_element(By.ID, element_id)

    def type(self, element_id, text):
        field = self.element(element_id)
        field.clear()
        if text:
            # Long texts are put in at once; send_keys types them a key at a time.
            self.js("arguments[0].value = arguments[1];"
                    "arguments[0].dispatchEvent(new Event('input', {bubbles: true}))",
                    field, text)

    def choose(self, element_id, value):
        from selenium.webdriver.support.ui import Select  # noqa: PLC0415
        Select(self.element(element_id)).select_by_value(value)

    def set_repeat(self, value):
        self.js("const s = document.getElementById('Slider1'); s.value = arguments[0];"
                "s.dispatchEvent(new Event('input', {bubbles: true}))", str(value))

    def set_local_only(self, ticked):
        box = self.element("chkLocalOnly")
        if box.is_selected() != ticked:
            box.click()

    def roll(self, die_type="2d6", comment="", repeat=1, die_set="general"):
        self.element("mnuBTechConfig" if die_set == "btech" else "mnuGeneralConfig").click()
        self.choose("DieCombo", die_type)
        self.type("txtComment", comment)
        self.set_repeat(repeat)
        self.element("Command1").click()

    def network(self, online):
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": not online, "latency": 0, "downloadThroughput": -1,
            "uploadThroughput": -1})

    def size(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2 if width < 600 else 1,
            "mobile": width < 600})

    def screenshot(self, path):
        data = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as out:
            out.write(base64.b64decode(data["data"]))


class Table:
    """The host copy in Server Mode with its web control ticked, a TCP player and two pages."""

    def __init__(self, program, folder, tools, screenshots):
        self.program = program
        self.folder = folder
        self.tools = tools
        self.screenshots = screenshots
        self.desk = desktop.Desktop()
        self.copies = []
        self.host = None
        self.player = None
        self.pages = {}

    def start(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
        self.desk.start()
        desktop.load_atspi()
        self.host = desktop.start_copy(self.desk, self.program, self.copies, "host")
        self.host.menu("&File", "&Server Mode")
        wait_equal("the host's caption", self.host.caption, "Aleacast - Server Mode")
        self.host.focus_main()
        self.host.click(desktop.control(self.host.main(), "push button", "Show Log >>"))
        self.host.menu("&File", "&Connections...")
        window = wait_for("the host's connections window", lambda: self.host.window("TCP Server"))
        control = desktop.control(window, "check box", WebControl)
        self.host.focus("TCP Server")
        self.host.click(control)
        wait_for(f"{WebControl!r} to be ticked",
                 lambda: desktop.has_state(control, desktop.pyatspi.STATE_CHECKED))
        serving = wait_for(f"the program to serve the page on port {WebPort}",
                           lambda: private_namespaces.connect(WebPort))
        serving.close()
        self.player = TcpPlayer()
        for name in ("Ann", "Bea"):
            page = Page(self.folder, name)
            self.pages[name] = page
            page.open()

    def stop(self):
        for page in self.pages.values():
            try:
                page.quit()
            except Exception as error:  # noqa: BLE001
                print(f"browser: {page.name}'s browser did not quit: {error}", file=sys.stderr)
        for copy in self.copies:
            copy.stop()
        self.desk.stop()

    def host_log(self):
        return self.host.log()

    def slots(self):
        return desktop.connections(self.host)[1]

    def output(self):
        return "\n".join(f"copy {copy.name}: {copy.output()}" for copy in self.copies)


# The cases. Each takes the table; they run in this order and share what the table holds.

def page_loads_cleanly(t):
    for page in t.pages.values():
        expect_equal(f"console errors of {page.name}'s page", page.console_errors(), [])
        loaded = page.js("""
            const own = location.origin;
            const entries = [performance.getEntriesByType('navigation')[0],
                             ...performance.getEntriesByType('resource')];
            return {elsewhere: entries.filter(e => new URL(e.name).origin !== own)
                                      .map(e => e.name),
                    bytes: entries.reduce((sum, e) => sum + e.decodedBodySize, 0)};""")
        expect_equal(f"what {page.name}'s page fetched from elsewhere", loaded["elsewhere"], [])
        check(0 < loaded["bytes"] < 64 * 1024, f"the page's files hold {loaded['bytes']} bytes")
    policy = t.pages["Ann"].driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch('/').then(r => done(r.headers.get('content-security-policy')));""")
    check(policy and "script-src 'self'" in policy and "default-src 'none'" in policy,
          f"the page's Content-Security-Policy is {policy!r}")


def browser_roll_reaches_everyone(t):
    ann, bea = t.pages["Ann"], t.pages["Bea"]
    ann.type("txtUserName", "Ann")
    ann.roll("2d6", "for the door")
    pattern = line_pattern("Ann", "2d6", " : for the door")
    line = wait_for("Ann's roll in her log", lambda: ann.log()[-1:])[0]
    result = result_of(pattern, line)
    check(2 <= result <= 12, f"2d6 gave {result}")
    wait_equal("Ann's display", ann.shown, (" 2d6 ", f" {result} ", "for the door",
                                            f"Ann Rolled 2d6 for a {result} "))
    wait_equal("Bea's log", bea.log, [line])
    wait_equal("what the TCP player received", t.player.lines, [line])
    wait_equal("the host's log", t.host_log, [line])
    wait_for("Ann's slot in the host's connections list",
             lambda: any(re.fullmatch(rf"\d+: \[{WebPort},\d+\] Ann", e) for e in t.slots()))

    # Bea punches with BTech's table, three times: the host's engine writes what each strikes.
    bea.type("txtUserName", "Bea")
    before = len(t.host_log())
    bea.roll("Punch Lt", "", repeat=3, die_set="btech")
    lines = wait_for("Bea's three punches at the host",
                     lambda: len(t.host_log()) == before + 3 and t.host_log()[before:])
    punch = re.compile(r"^Bea Rolled Punch Lt for a (\d) : <(.+)> $")
    for text in lines:
        match = punch.match(text)
        check(match, f"{text!r} is not a punch line")
        expect_equal(f"what a punch of {match.group(1)} strikes", match.group(2),
                     desktop.PunchLeft[int(match.group(1))])
    wait_equal("Bea's log after her punches", bea.log, [line, "Rolling 3 times...", *lines])
    expect_equal("Bea's repeat after the roll", bea.element("Slider1").get_attribute("value"), "1")
    wait_equal("Ann's log after Bea's punches", ann.log, [line, *lines])
    wait_equal("what the TCP player received", t.player.lines, [line, *lines])


def tcp_line_reaches_browsers(t):
    line = "Cy Rolled 1d20 for a 13 : for the door: now"
    t.player.send(line + "~")
    for page in t.pages.values():
        wait_for(f"Cy's line in {page.name}'s log", lambda page=page: page.log()[-1] == line)
        wait_equal(f"{page.name}'s display", page.shown,
                   (" 1d20 ", " 13 ", "for the door: now", "Cy Rolled 1d20 for a 13 "))
    wait_for("Cy's line at the host", lambda: t.host_log()[-1] == line)


def local_only_stays(t):
    ann, bea = t.pages["Ann"], t.pages["Bea"]
    before = {"bea": len(bea.log()), "host": len(t.host_log()), "tcp": len(t.player.lines())}
    ann.set_local_only(True)
    ann.roll("1d20")
    local = wait_for("Ann's local roll", lambda: ann.log()[-1].startswith("Rolled ")
                     and ann.log()[-1])
    check(re.fullmatch(r"Rolled 1d20 for a \d+", local), f"Ann's local line is {local!r}")
    ann.set_local_only(False)
    ann.roll("1d20")
    line = wait_for("Ann's next roll", lambda: ann.log()[-1].startswith("Ann ") and ann.log()[-1])
    wait_equal("what Bea got since", lambda: bea.log()[before["bea"]:], [line])
    wait_equal("what the host got since", lambda: t.host_log()[before["host"]:], [line])
    wait_equal("what the TCP player got since", lambda: t.player.lines()[before["tcp"]:], [line])


def cut_connection(port):
    """Destroys the browser's end of its connection, as a phone losing its network does: no
    close frame, nothing the page is told but that its socket is gone."""
    result = subprocess.run(["ss", "-K", "-tn", "src", Loopback, "sport", "=", f":{port}",
                             "dport", "=", f":{WebPort}"], capture_output=True, text=True,
                            timeout=10)
    check(result.returncode == 0, f"ss -K failed: {result.stderr.strip()}")


def dropped_browser_catches_up(t):
    ann, bea = t.pages["Ann"], t.pages["Bea"]
    slot = next((e for e in t.slots() if re.fullmatch(rf"\d+: \[{WebPort},\d+\] Bea", e)), None)
    check(slot, f"no slot of Bea's in {t.slots()!r}")
    index, port = re.match(r"(\d+): \[\d+,(\d+)\]", slot).groups()
    # Her browser stays off the network until the others have rolled.
    bea.network(False)
    try:
        cut_connection(port)
        wait_equal("Bea's page once her socket is gone", bea.status, Offline)
        wait_for("Bea's slot to close", lambda: f"{index}: CLOSED" in t.slots())
        held, at_host = bea.log(), len(t.host_log())
        ann.roll("1d6", "one")
        wait_for("Ann's first roll while Bea is away", lambda: ann.log()[-1].endswith(" : one"))
        ann.roll("3d6", "two")
        wait_for("Ann's second roll while Bea is away", lambda: ann.log()[-1].endswith(" : two"))
        t.player.send("Cy Rolled 1d4 for a 2 : three~")
        missed = wait_for("the three lines at the host", lambda: len(t.host_log()) == at_host + 3
                          and t.host_log()[at_host:])
        expect_equal("Bea's log while away", bea.log(), held)
        expect_equal("Bea's page while away", bea.status(), Offline)
    finally:
        bea.network(True)
    wait_equal("Bea's page once her network is back", bea.status, "Back online")
    wait_equal("Bea's log once back", bea.log, held + missed)
    expect_equal("Bea's table lines, against the host's",
                 [e for e in bea.log() if not e.startswith("Rolling ")], t.host_log())
    # Her live region tells of the three she missed, and of nothing older.
    told = (f"3 new log entries, the last: {missed[-1]}", missed[-1])
    wait_for(f"Bea's live region to tell of what she missed (it said {bea.heard()!r})",
             lambda: bea.heard()[-1:] and bea.heard()[-1] in told)


def origin_is_checked(t):
    for origin, status in [("http://evil.example", 403), (None, 403),
                           (f"{PageOrigin}.evil.example", 403),
                           (f"https://{Loopback}:{WebPort}", 403),
                           (f"http://localhost:{WebPort}", 403), (PageOrigin, 101)]:
        raw = RawSocket(origin)
        expect_equal(f"the upgrade with Origin {origin!r}", raw.status, status)
        raw.close()


def bad_input_is_refused(t):
    raw = RawSocket()
    welcome = raw.join()
    comment = welcome["limits"]["comment"]
    good = {"type": "roll", "name": "Zed", "dieType": "2d6", "repeat": 1, "comment": "",
            "localOnly": False}
    kept_open = [
        ("die type out of range", {"dieType": "1d7"}),
        ("die type in another case", {"dieType": "2D6"}),
        ("repeat 0", {"repeat": 0}),
        ("repeat 11", {"repeat": 11}),
        ("repeat not a whole number", {"repeat": 2.5}),
        ("repeat as text", {"repeat": "3"}),
        ("name empty", {"name": ""}),
        ("name past the bound", {"name": "N" * 257}),
        ("name holding ~, a forged second line", {"name": "Zed~Ann Rolled 1d20 for a 20"}),
        ("name holding a control character", {"name": "Z\ted"}),
        ("comment past the bound", {"comment": "c" * (comment + 1)}),
        ("comment holding a control character", {"comment": "a\nb"}),
        ("Local Only not a boolean", {"localOnly": "yes"}),
        ("a field missing", {"comment": None}),
    ]
    before = {"tcp": len(t.player.lines()), "host": len(t.host_log())}
    kept_open = [(label, {key: value for key, value in {**good, **change}.items()
                          if value is not None}) for label, change in kept_open]
    kept_open += [("an unknown type", {"type": "cheat"}),
                  ("a second hello", {"type": "hello", "last": 0})]
    for label, message in kept_open:
        raw.send(message)
        try:
            answer = raw.next_of("error")
        except (OSError, EOFError) as error:
            raise Failure(f"{label}: no error from the host ({error})") from None
        check(answer[0] == "text" and isinstance(answer[1].get("message"), str)
              and answer[1]["message"], f"{label}: the host answered {answer!r}")

    closing = [
        ("a message past the line bound", lambda s: s.send(json.dumps(
            {**good, "comment": "c" * LineBound})), (1009,)),
        ("malformed JSON", lambda s: s.send('{"type": "roll", '), (1008,)),
        ("JSON that is not an object", lambda s: s.send("[1, 2]"), (1008,)),
        ("a binary message", lambda s: s.send_frame(2, b"\x00\x01"), (1003, 1008)),
    ]
    for label, send, codes in closing:
        other = RawSocket()
        other.join()
        send(other)
        try:
            answer = other.next_of("close")
        except (OSError, EOFError) as error:
            raise Failure(f"{label}: no close from the host ({error})") from None
        check(answer[0] == "close" and answer[1] in codes,
              f"{label}: the host answered {answer!r}, not a close with {codes}")
        other.close()
    early = RawSocket()
    early.send(good)
    answer = early.next_of("close")
    check(answer[0] == "close" and answer[1] == 1008, f"a roll before hello: {answer!r}")
    early.close()

    # None of it was relayed: the next line anyone gets is this good roll's.
    raw.send(good)
    line = wait_for("Zed's good roll at the TCP player",
                    lambda: t.player.lines()[before["tcp"]:])[0]
    result_of(line_pattern("Zed", "2d6"), line)
    wait_equal("what the host got", lambda: t.host_log()[before["host"]:], [line])
    for page in t.pages.values():
        wait_for(f"Zed's line in {page.name}'s log", lambda page=page: page.log()[-1] == line)
    raw.close()

    # The page shows the host's refusal plainly and keeps what was typed.
    ann = t.pages["Ann"]
    ann.type("txtUserName", "Ann~Cy")
    ann.type("txtComment", "kept")
    ann.element("Command1").click()
    message = wait_for("the host's refusal on Ann's page", ann.alert)
    expect_equal("Ann's name after the refusal", ann.element("txtUserName").get_attribute(
        "value"), "Ann~Cy")
    expect_equal("Ann's comment after the refusal", ann.element("txtComment").get_attribute(
        "value"), "kept")
    check(ann.js("return document.getElementById('alert').getAttribute('role')") == "alert",
          f"the refusal {message!r} is not in an alert")
    ann.type("txtUserName", "Ann")


def live_region_tells_each_roll_once(t):
    ann, bea = t.pages["Ann"], t.pages["Bea"]
    check(ann.js("return document.querySelectorAll('[aria-live]').length") == 1,
          "the page has more than one live region")
    from selenium.webdriver.common.keys import Keys  # noqa: PLC0415
    heard_before, log_before = len(ann.heard()), len(ann.log())
    bea.roll("1d20", "")
    t.player.send("Cy Rolled 1d6 for a 6~Cy Rolled 1d6 for a 6~")
    # Ann rolls from the keyboard: Enter in the comment, where her focus then stays.
    ann.type("txtComment", "by key")
    ann.element("txtComment").send_keys(Keys.ENTER)
    bea.roll("1d10", "", repeat=2)
    new = wait_for("six new lines in Ann's log", lambda: len(ann.log()) == log_before + 6
                   and ann.log()[log_before:])
    check(any(re.fullmatch(r"Ann Rolled \S+ for a \d+ : by key", line) for line in new),
          f"Ann's roll by key is not among {new!r}")
    time.sleep(0.5)  # the region speaks lines that come together once they have come
    heard = ann.heard()[heard_before:]
    told = 0
    for said in heard:
        many = re.fullmatch(r"(\d+) new log entries, the last: (.*)", said)
        told += int(many.group(1)) if many else 1
        check((many.group(2) if many else said) in new, f"heard {said!r}, not a new line")
    expect_equal(f"rolls told by the live region (it said {heard!r})", told, len(new))
    check(heard[-1].endswith(new[-1]), f"the last thing heard is {heard[-1]!r}")
    expect_equal("where Ann's focus is", ann.js("return document.activeElement.id"),
                 "txtComment")


def phone_fits(t):
    page = t.pages["Ann"]
    t.player.send("Cy Rolled 1d6 for a 4 : " + "x" * 600 + "~")
    wait_for("the long line on Ann's page", lambda: page.log()[-1].endswith("x" * 600))
    for (width, height), layout in [(Phone, "phone"), (Desk, "desktop")]:
        page.size(width, height)
        page.js("window.scrollTo(0, 0)")
        layout_facts = page.js("""
            const w = document.documentElement.clientWidth;
            const controls = [...document.querySelectorAll('input, select, button, label, #List1')];
            return {scroll: document.documentElement.scrollWidth, width: w,
                    off: controls.filter(c => { const r = c.getBoundingClientRect();
                        return !c.checkVisibility() || r.width === 0 || r.height === 0
                               || r.left < 0 || r.right > w; }).map(c => c.id || c.htmlFor),
                    logBeside: document.getElementById('List1').getBoundingClientRect().left
                        > document.getElementById('Command1').getBoundingClientRect().right};""")
        check(layout_facts["scroll"] <= layout_facts["width"],
              f"{layout}: the page is {layout_facts['scroll']} px wide in {layout_facts['width']}")
        expect_equal(f"{layout}: controls not wholly on screen", layout_facts["off"], [])
        expect_equal(f"{layout}: the log beside the roll", layout_facts["logBeside"],
                     layout == "desktop")
    page.size(*Phone)


def axe_finds_nothing(t):
    source = os.path.join(t.tools, "node_modules", "axe-core", "axe.min.js")
    check(os.path.exists(source), f"no axe-core at {source}: npm could not install it")
    with open(source) as axe:
        script = axe.read()
    page = t.pages["Bea"]
    for (width, height), layout in [(Phone, "phone"), (Desk, "desktop")]:
        page.size(width, height)
        page.js(script)
        violations = page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document).then(r => done(r.violations.map(v =>
                `${v.id}: ${v.nodes.map(n => n.target.join(' ')).join(', ')}`)));""")
        expect_equal(f"axe-core's violations at {layout} size", violations, [])


def reload_keeps_only_the_name(t):
    page = t.pages["Ann"]
    page.type("txtComment", "not kept")
    page.driver.refresh()
    wait_equal("Ann's page after a reload", page.status, "Online")
    expect_equal("Ann's name after a reload", page.element("txtUserName").get_attribute("value"),
                 "Ann")
    expect_equal("Ann's comment after a reload", page.element("txtComment").get_attribute(
        "value"), "")
    expect_equal("what the page stores", page.js("return Object.keys(localStorage)"),
                 ["aleacast.userName"])
    wait_equal("Ann's log after a reload, against the host's", page.log, t.host_log())


def clear_log_empties_only_the_log(t):
    ann = t.pages["Ann"]
    shown = ann.shown()
    ann.element("mnuClearLog").click()
    wait_equal("Ann's log once cleared", ann.log, [])
    expect_equal("Ann's display once the log is cleared", ann.shown(), shown)
    line = "Cy Rolled 1d6 for a 5 : after the clear"
    t.player.send(line + "~")
    wait_equal("Ann's log after the next line", ann.log, [line])


def pictures(t):
    """The page as a player sees it mid-game, for the README."""
    if not t.screenshots:
        return
    ann, bea = t.pages["Ann"], t.pages["Bea"]
    ann.element("mnuClearLog").click()
    t.player.send("Cy Rolled 1d20 for a 17 : initiative~")
    bea.roll("3d6", "")
    ann.roll("Punch Lt", "for the door", die_set="btech")
    wait_for("Ann's punch", lambda: ann.log()[-1:] and "Punch Lt" in ann.log()[-1])
    for (width, height), name in [(Phone, "browser-phone.png"), (Desk, "browser-desktop.png")]:
        ann.size(width, height)
        ann.js("window.scrollTo(0, 0)")
        time.sleep(0.3)
        ann.screenshot(os.path.join(t.screenshots, name))


Cases = [
    ("the page loads with its policy and no console error", page_loads_cleanly),
    ("a browser roll reaches a TCP player, the other browser and the host",
     browser_roll_reaches_everyone),
    ("a TCP player's line reaches both browsers", tcp_line_reaches_browsers),
    ("Local Only stays in its browser", local_only_stays),
    ("a dropped browser gets what it missed once and in order", dropped_browser_catches_up),
    ("an Origin from another site is refused", origin_is_checked),
    ("each bad input gets its error and relays nothing", bad_input_is_refused),
    ("the live region tells each new roll once", live_region_tells_each_roll_once),
    ("every control is on a phone's screen and a desktop's", phone_fits),
    ("axe-core finds no violation", axe_finds_nothing),
    ("a reload keeps the user name and nothing else", reload_keeps_only_the_name),
    ("Clear Log empties the log and nothing else", clear_log_empties_only_the_log),
    ("screenshots", pictures),
]


def play(table):
    results = []
    for label, case in Cases:
        try:
            case(table)
            results.append((label, None))
        except Exception as error:  # noqa: BLE001
            detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
            results.append((label, detail))
    for label, problem in results:
        print(f"[{'FAIL' if problem else 'ok'}] {label}")
        if problem:
            print("      " + problem.replace("\n", "\n      "))
    failed = [label for label, problem in results if problem]
    if failed:
        raise Failure(f"{len(failed)} of {len(results)} cases failed, the first {failed[0]!r}")


def inside(program, folder, tools, screenshots):
    os.setsid()
    table = Table(program, folder, tools, screenshots)
    try:
        table.start()
        play(table)
    except Exception:
        print(table.output(), file=sys.stderr)
        raise
    finally:
        table.stop()


def missing_tools():
    tools = ["chromium", "chromedriver", "Xvfb", "xdotool", "dbus-daemon", "unshare", "ip"]
    missing = [tool for tool in tools if not shutil.which(tool)]
    try:
        import selenium.webdriver  # noqa: PLC0415
        del selenium
    except ImportError:
        missing.append("python3-selenium")
    return missing


def install_axe(tools):
    """axe-core from npm into the tools folder, once; the namespaces have no network."""
    if os.path.exists(os.path.join(tools, "node_modules", "axe-core", "axe.min.js")):
        return
    os.makedirs(tools, exist_ok=True)
    npm = shutil.which("npm")
    if not npm:
        print("browser: npm is not installed; the axe-core case will fail", file=sys.stderr)
        return
    result = subprocess.run([npm, "install", "--no-save", "--no-audit", "--no-fund",
                             "--prefix", tools, "axe-core@4"], capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        print(f"browser: npm could not install axe-core: {result.stderr.strip()}",
              file=sys.stderr)


def outside(args):
    private_namespaces.require(missing_tools())
    tools = os.path.abspath(args.tools or os.path.join(tempfile.gettempdir(), "aleacast-web-tools"))
    install_axe(tools)
    argv = [args.program, "--tools", tools]
    if args.screenshots:
        argv += ["--screenshots", os.path.abspath(args.screenshots)]
    return private_namespaces.run_inside(
            __file__, argv, Inside, args.keep, "aleacast-browser-", RunSeconds + 30,
            lambda folder: f"browser: the browsers' and the program's logs are in {folder}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--tools", help="where axe-core is installed (kept between runs)")
    parser.add_argument("--screenshots", help="save the page at phone and desktop size here")
    parser.add_argument("--keep", help="keep the logs in this folder")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    return private_namespaces.main(
            "browser", Inside,
            lambda folder: inside(args.program, folder, args.tools, args.screenshots),
            lambda: outside(args), (Failure,), "every case")


if __name__ == "__main__":
    sys.exit(main())
