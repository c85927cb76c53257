#!/usr/bin/env python3
"""The host without a window, the built aleacast-host, case by case.

It runs in network and process namespaces of its own, so it takes its default ports beside
anything else on the machine. Raw TCP players and a browser player (the browser test's WebSocket,
framed by hand) play at it; everything checked is read from its standard output and error, its
exit status and what its players receive. Every wait reads until what it waits for comes, within
a deadline.

Usage: host_program.py PROGRAM [--keep DIR]
Exit status 0 when every case passes, 1 when one fails, 77 when the namespaces cannot be made.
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
import time

here = os.path.dirname(os.path.abspath(__file__))
for folder in ("support", "e2e", "web"):
    sys.path.insert(0, os.path.join(here, "..", folder))
import private_namespaces  # noqa: E402
from browser_table import RawSocket  # noqa: E402  a browser's WebSocket, framed by hand
from three_copies import Failure, check, expect_equal  # noqa: E402

Inside = "ALEACAST_HOST_INSIDE"
Loopback = "127.0.0.1"
DicePort = 1812
WebPort = 1813
WaitSeconds = 10
# A signal ends the host within this, with no port open on a router.
EndSeconds = 1.0
Stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
LogLine = re.compile(rf"^{Stamp} (roll|player|router|log) [^\x00-\x1f\x7f-\x9f]*$")
Help = "Try 'aleacast-host --help'."


def deadline(seconds=WaitSeconds):
    return time.monotonic() + seconds


def as_the_system_starts_it():
    # Whatever this test was started with (a background job ignores SIGINT), the program gets
    # the ending signals at their defaults, unblocked, as a service manager or a shell gives them.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


class Host:
    """The program with its output read line by line as it comes."""

    def __init__(self, program, *arguments, ignore=()):
        def start():
            as_the_system_starts_it()
            for number in ignore:
                signal.signal(number, signal.SIG_IGN)

        self.process = subprocess.Popen([program, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=start)
        self.out = b""
        self.err = b""
        self.read_lines = 0

    def _read(self, until):
        """Takes what has come, waiting until then for the first of it."""
        streams = {self.process.stdout.fileno(): "out", self.process.stderr.fileno(): "err"}
        ready, _, _ = select.select(list(streams), [], [], max(0, until - time.monotonic()))
        for fd in ready:
            chunk = os.read(fd, 65536)
            if streams[fd] == "out":
                self.out += chunk
            else:
                self.err += chunk

    def _read_to_the_end(self):
        # The program has ended, so both streams end.
        self.out += self.process.stdout.read()
        self.err += self.process.stderr.read()

    def lines(self):
        check(self.out.endswith(b"\n") or not self.out, f"a line left unfinished: {self.out!r}")
        return self.out.decode().splitlines()

    def wait_line(self, kind, text):
        """The next line of that kind and text, after the last one waited for."""
        self.wait_match(kind, re.escape(text))

    def wait_match(self, kind, pattern):
        """The match of the next line of that kind whose text matches the pattern."""
        wanted = re.compile(rf"{Stamp} {kind} {pattern}")
        until = deadline()
        while True:
            lines = self.out.decode(errors="replace").split("\n")[:-1]
            for index in range(self.read_lines, len(lines)):
                match = wanted.fullmatch(lines[index])
                if match:
                    self.read_lines = index + 1
                    return match
            check(time.monotonic() < until and self.process.poll() is None,
                  f"no line {kind} {pattern!r}; the output:\n{self.out.decode(errors='replace')}"
                  f"\nerrors:\n{self.err.decode(errors='replace')}")
            self._read(until)

    def end(self, number=signal.SIGTERM, read=True):
        """Sends the signal; the seconds until the program had ended. Its output is read as it
        comes unless told not to, as by a reader that has stopped."""
        sent = time.monotonic()
        self.process.send_signal(number)
        if read:
            until = deadline()
            while self.process.poll() is None:
                check(time.monotonic() < until, "the program did not end")
                self._read(until)
        self.process.wait(timeout=WaitSeconds)
        took = time.monotonic() - sent
        self._read_to_the_end()
        return took

    def finish(self):
        """Runs it to its end; its exit status."""
        status = self.process.wait(timeout=WaitSeconds)
        self._read_to_the_end()
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def check_output(self):
        """Every output line is a log line, and nothing went to standard error."""
        for line in self.lines():
            check(LogLine.match(line), f"not a log line: {line!r}")
        expect_equal("the errors", self.err.decode(), "")


def wait_for(what, probe):
    until = deadline()
    while True:
        result = probe()
        if result:
            return result
        check(time.monotonic() < until, f"timed out waiting for {what}")
        time.sleep(0.05)


class TcpPlayer:
    """A player on the table's port, as a desktop copy is: bytes of Windows-1252."""

    def __init__(self, address=Loopback, port=DicePort):
        self.sock = wait_for(f"the table's port at {address}", lambda: connect(address, port))
        self.received = b""

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def send(self, data):
        self.sock.sendall(data)

    def wait_for(self, data):
        until = deadline()
        while not self.received.endswith(data):
            self.sock.settimeout(max(0.01, until - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except TimeoutError:
                raise Failure(f"{data!r} did not come; what came: {self.received!r}") from None
            check(chunk, f"the host closed the connection before {data!r} came")
            self.received += chunk

    def wait_closed(self):
        """Whether the host closes the connection in time; what came before is kept."""
        until = deadline()
        while True:
            self.sock.settimeout(max(0.01, until - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return True
            except TimeoutError:
                return False
            if not chunk:
                return True
            self.received += chunk


def connect(address, port):
    try:
        return socket.create_connection((address, port), timeout=WaitSeconds)
    except OSError:
        return None


def entry(index, local_port, remote_port, rest):
    """A slot's entry in the connections list."""
    return f"{index}: [{local_port},{remote_port}] {rest}"


# The cases. Each starts what it needs and leaves nothing running.

def links_no_display(program):
    needed = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                            check=True).stdout
    names = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", needed)
    for library in ("libQt6Core.so.6", "libQt6Network.so.6"):
        check(library in names, f"{library} not linked: {names}")
    # Everything it loads, the libraries' own included.
    loaded = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    for display in ("libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libwayland", "libGL",
                    "libEGL"):
        check(display not in loaded, f"{display} is loaded:\n{loaded}")


WrongOptions = [
    # name, arguments, what standard error says
    ("unknown option", ["--bogus"], "Unknown option 'bogus'."),
    ("one-letter option", ["-p", "1812"], "Unknown option 'p'."),
    ("port without value", ["--port"], "Missing value after '--port'."),
    ("port 0", ["--port", "0"], "--port takes a port number from 1 to 65535, not '0'."),
    ("port too high", ["--port", "65536"],
     "--port takes a port number from 1 to 65535, not '65536'."),
    ("port with a letter", ["--port", "18l2"],
     "--port takes a port number from 1 to 65535, not '18l2'."),
    ("port with a sign", ["--port=+1812"],
     "--port takes a port number from 1 to 65535, not '+1812'."),
    ("port with a blank", ["--port", " 1812"],
     "--port takes a port number from 1 to 65535, not ' 1812'."),
    ("empty web port", ["--web", "--web-port="],
     "--web-port takes a port number from 1 to 65535, not ''."),
    ("port twice", ["--port", "1812", "--port", "1814"], "--port is given more than once."),
    ("web twice", ["--web", "--web"], "--web is given more than once."),
    ("value for a switch", ["--web=yes"], "Unexpected value after '--web'."),
    ("web port without web", ["--web-port", "1900"],
     "--web-port serves browser players, so it needs --web."),
    ("web port equal to the port", ["--web", "--port", "1900", "--web-port", "1900"],
     "--web-port and --port are both 1900; the two need ports of their own."),
    ("listen on a name", ["--listen", "example.org"],
     "--listen takes an IP address of this machine, not 'example.org'."),
    ("listen on a short IPv4 form", ["--listen", "127.1"],
     "--listen takes an IP address of this machine, not '127.1'."),
    ("listen on no address", ["--listen", "300.1.2.3"],
     "--listen takes an IP address of this machine, not '300.1.2.3'."),
    ("escape sequence in a value", ["--listen", "\x1b[2J\n"],
     "--listen takes an IP address of this machine, not '\\x1b[2J\\x0a'."),
    ("router for the loopback", ["--open-router", "--listen", "127.0.0.1"],
     "--open-router cannot reach a table on the loopback address 127.0.0.1."),
    ("an argument", ["table"], "Unexpected argument 'table'."),
]


def wrong_options(program):
    for name, arguments, message in WrongOptions:
        run = subprocess.run([program, *arguments], capture_output=True, timeout=WaitSeconds)
        expect_equal(f"{name}: the exit status", run.returncode, 2)
        expect_equal(f"{name}: the output", run.stdout, b"")
        expect_equal(f"{name}: the error", run.stderr.decode(),
                     f"aleacast-host: {message} {Help}\n")
    # Nothing was left listening by any of them.
    check(connect(Loopback, DicePort) is None, "a refused command line left the port open")


def help_and_version(program):
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=WaitSeconds)
    expect_equal("--help's status", run.returncode, 0)
    expect_equal("--help's errors", run.stderr, "")
    for said in ("--port N", "--web ", "--web-port N", "--listen ADDRESS", "--open-router",
                 "--help", "--version", "(default 1812)", "(default 1813)", "SIGHUP", "Exit status"):
        check(said in run.stdout, f"--help does not say {said!r}:\n{run.stdout}")
    run = subprocess.run([program, "--version"], capture_output=True, text=True,
                         timeout=WaitSeconds)
    expect_equal("--version's status", run.returncode, 0)
    check(re.fullmatch(r"aleacast-host \d+\.\d+\.\d+\n", run.stdout), repr(run.stdout))


def relay_and_log(program):
    host = Host(program)
    try:
        ann, bob, cy = TcpPlayer(), TcpPlayer(), TcpPlayer()
        for index, player in enumerate((ann, bob, cy), 1):
            host.wait_line("player", entry(index, DicePort, player.port, "INCOMING!..."))
        # Clearing the screen, moving the cursor and a line of its own, from a player's roll.
        roll = b"Ann Rolled 2d6 for a 7 : \x1b[2J\x1b[1;1Hforged\n2026 roll x\\~"
        ann.send(roll)
        bob.wait_for(roll)
        cy.wait_for(roll)
        host.wait_line("player", entry(1, DicePort, ann.port, "Ann"))
        host.wait_line("roll", r"Ann Rolled 2d6 for a 7 : \x1b[2J\x1b[1;1Hforged\x0a2026 roll x\\")
        # A name holding C1 controls (undefined bytes of the code page) and BEL.
        cy.send(b"Cy\x9d\x07 Rolled 1d6 for a 3~")
        ann.wait_for(b"Cy\x9d\x07 Rolled 1d6 for a 3~")
        host.wait_line("player", entry(3, DicePort, cy.port, r"Cy\x9d\x07"))
        host.wait_line("roll", r"Cy\x9d\x07 Rolled 1d6 for a 3")
        bob.sock.close()
        host.wait_line("player", "2: CLOSED")
        # The slot Bob left is the next player's.
        dee = TcpPlayer()
        host.wait_line("player", entry(2, DicePort, dee.port, "INCOMING!..."))
        check(ann.received == b"Cy\x9d\x07 Rolled 1d6 for a 3~", "Ann got her own roll back")
        host.end()
        host.check_output()
        kinds = [line.split(" ")[1] for line in host.lines()]
        expect_equal("the kinds of line, in order", kinds,
                     ["player"] * 4 + ["roll", "player", "roll", "player", "player"])
    finally:
        host.stop()


def listen_on_one_address(program):
    host = Host(program, "--listen", Loopback, "--web")
    try:
        player = TcpPlayer(Loopback)
        host.wait_line("player", entry(1, DicePort, player.port, "INCOMING!..."))
        check(connect(Loopback, WebPort), "the web port is not served")
        # The whole of 127.0.0.0/8 is this machine's, but only one address of it is served.
        for port in (DicePort, WebPort):
            check(connect("127.0.0.2", port) is None, f"port {port} is served on 127.0.0.2 too")
        host.end()
    finally:
        host.stop()


EndingSignals = [("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT),
                 ("SIGHUP", signal.SIGHUP)]


def signals_end_it_with_players_closed(program):
    for name, number in EndingSignals:
        host = Host(program)
        try:
            players = [TcpPlayer(), TcpPlayer()]
            host.wait_line("player", entry(2, DicePort, players[1].port, "INCOMING!..."))
            took = host.end(number)
            check(took < EndSeconds, f"{name}: ended after {took:.3f} s")
            expect_equal(f"{name}: the exit status", host.process.returncode, 0)
            for player in players:
                check(player.wait_closed(), f"{name}: a player's connection is still open")
            host.check_output()
        finally:
            host.stop()


def ignored_hangup_stays_ignored(program):
    # As nohup starts it: the hang-up passes, and the table goes on relaying.
    host = Host(program, ignore=(signal.SIGHUP,))
    try:
        ann, bob = TcpPlayer(), TcpPlayer()
        host.wait_line("player", entry(2, DicePort, bob.port, "INCOMING!..."))
        host.process.send_signal(signal.SIGHUP)
        ann.send(b"Ann Rolled 1d20 for a 20~")
        bob.wait_for(b"Ann Rolled 1d20 for a 20~")
        check(host.process.poll() is None, "the program ended on an ignored SIGHUP")
        host.end()
    finally:
        host.stop()


def seat(ann, bob):
    """With no log read to say when Bob is seated, Ann rolls until he hears her: a line sent
    before the host took his connection is rightly not his."""
    until = deadline()
    bob.sock.settimeout(0.05)
    while not bob.received and time.monotonic() < until:
        ann.send(b"Ann Rolled 1d6 for a 1~")
        try:
            bob.received += bob.sock.recv(65536)
        except TimeoutError:
            pass


def a_closed_output_costs_lines_not_the_table(program):
    # A reader of the log that went away (a pipe's reader ended): the lines are lost, the players
    # are served, and the end is clean.
    process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               preexec_fn=as_the_system_starts_it)
    try:
        process.stdout.close()
        ann, bob = TcpPlayer(), TcpPlayer()
        seat(ann, bob)
        line = b"Ann Rolled 1d6 for a 2~"
        ann.send(line)
        bob.wait_for(line)
        check(process.poll() is None, f"the program ended with status {process.returncode}")
        process.send_signal(signal.SIGTERM)
        expect_equal("the exit status", process.wait(timeout=WaitSeconds), 0)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


# Long roll lines, so a few hundred fill the pipe and a couple of thousand the host's own bound.
Padding = "x" * 900


def flood(ann, bob, tag, count):
    """Ann's rolls, each relayed to Bob; their texts, as the log writes them."""
    texts = [f"Ann Rolled 1d6 for a 4 : {tag} {n} {Padding}" for n in range(count)]
    for start in range(0, count, 100):
        batch = "".join(text + "~" for text in texts[start:start + 100]).encode()
        ann.send(batch)
        try:
            bob.wait_for(batch)
        except Failure:
            raise Failure(f"{tag} {start + 99} did not reach Bob: the host stopped relaying") \
                from None
    return texts


def logged_rolls(host, texts):
    wanted = set(texts)
    return [line.split(" roll ", 1)[1] for line in host.lines()
            if " roll " in line and line.split(" roll ", 1)[1] in wanted]


def an_unread_output_holds_no_player_up(program):
    # A pager left on a page: nobody reads the log, its pipe fills, and every roll is still
    # relayed. What the host keeps for the reader it writes once he reads again, and then one
    # line for the lines it could not keep.
    host = Host(program)
    try:
        ann, bob = TcpPlayer(), TcpPlayer()
        seat(ann, bob)
        stalled = flood(ann, bob, "stalled", 1500)
        dropped = int(host.wait_match(
            "log", r"(\d+) lines of the log were dropped: the output was not read\.")[1])
        shown = logged_rolls(host, stalled)
        expect_equal("the lines shown before the notice", shown, stalled[:len(shown)])
        expect_equal("the lines shown and dropped", len(shown) + dropped, len(stalled))
        check(dropped > 0, "nothing was dropped")
        after = "Ann Rolled 1d6 for a 6 : read again"
        ann.send(after.encode() + b"~")
        host.wait_line("roll", after)
        # Stalled again, with less than the host keeps: the end writes what waits.
        queued = flood(ann, bob, "at the end", 300)
        took = host.end()
        check(took < EndSeconds, f"ended after {took:.3f} s")
        expect_equal("the lines written at the end", logged_rolls(host, queued), queued)
        host.check_output()
    finally:
        host.stop()
    # A reader that never reads again does not hold the end up.
    host = Host(program)
    try:
        ann, bob = TcpPlayer(), TcpPlayer()
        seat(ann, bob)
        flood(ann, bob, "never read", 300)
        took = host.end(read=False)
        check(took < EndSeconds, f"ended after {took:.3f} s with its output unread")
        expect_equal("the exit status", host.process.returncode, 0)
    finally:
        host.stop()


def taken_port_is_an_error(program):
    for name, arguments, port, message in [
            ("the table's port", [], DicePort, "cannot serve port 1812: "),
            ("the web port", ["--web"], WebPort, "cannot serve the web port 1813: ")]:
        holder = socket.socket()
        # Past the connections of the cases before, in TIME_WAIT; a listener still holds it.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", port))
        holder.listen()
        try:
            host = Host(program, *arguments)
            expect_equal(f"{name}: the exit status", host.finish(), 1)
            expect_equal(f"{name}: the output", host.out, b"")
            error = host.err.decode()
            check(error.startswith("aleacast-host: " + message) and error.count("\n") == 1
                  and error.endswith("\n"), f"{name}: {error!r}")
        finally:
            holder.close()


def browser_player_plays(program):
    host = Host(program, "--web")
    try:
        tcp = TcpPlayer()
        host.wait_line("player", entry(1, DicePort, tcp.port, "INCOMING!..."))
        # Both ports were served before the first player's line was written.
        browser = RawSocket()
        port = browser.sock.getsockname()[1]
        host.wait_line("player", entry(2, WebPort, port, "INCOMING!..."))
        browser.join()
        browser.send({"type": "roll", "name": "Bea", "dieType": "2d6", "repeat": 1,
                      "comment": "hi", "localOnly": False})
        line = browser.next_of("line")[1]["text"]
        check(re.fullmatch(r"Bea Rolled 2d6 for a \d+ : hi", line), repr(line))
        tcp.wait_for((line + "~").encode())
        host.wait_line("player", entry(2, WebPort, port, "Bea"))
        host.wait_line("roll", line)
        tcp.send(b"Ann Rolled 1d4 for a 2 : \x1b[31m~")
        expect_equal("the TCP player's line at the browser", browser.next_of("line")[1]["text"],
                     "Ann Rolled 1d4 for a 2 : \x1b[31m")
        host.wait_line("roll", r"Ann Rolled 1d4 for a 2 : \x1b[31m")
        took = host.end()
        check(took < EndSeconds, f"ended after {took:.3f} s")
        try:
            expect_equal("what the browser got at the end", browser.next_of("close")[0], "close")
        except (EOFError, ConnectionResetError):
            pass  # closed without a close frame: closed all the same
        check(tcp.wait_closed(), "the TCP player's connection is still open")
        host.check_output()
    finally:
        host.stop()


Cases = [links_no_display, wrong_options, help_and_version, relay_and_log,
         listen_on_one_address, signals_end_it_with_players_closed, ignored_hangup_stays_ignored,
         a_closed_output_costs_lines_not_the_table, an_unread_output_holds_no_player_up,
         taken_port_is_an_error, browser_player_plays]


def inside(program, folder):
    del folder  # nothing is kept: every case's evidence is in its failure message
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=WaitSeconds)
    for case in Cases:
        started = time.monotonic()
        try:
            case(program)
        except Failure as failure:
            raise Failure(f"{case.__name__}: {failure}") from None
        print(f"host: {case.__name__}: passed ({time.monotonic() - started:.2f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--keep", help="a folder for the run's logs, kept")
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    def outside():
        missing = [tool for tool in ("ip", "unshare", "readelf", "ldd")
                   if not shutil.which(tool)]
        private_namespaces.require(missing)
        return private_namespaces.run_inside(
            __file__, [program], Inside, args.keep, "aleacast-host-", 120,
            lambda folder: f"host: the run's folder: {folder}")

    return private_namespaces.main("host", Inside, lambda folder: inside(program, folder),
                                   outside, (Failure,), "every case")


if __name__ == "__main__":
    sys.exit(main())
