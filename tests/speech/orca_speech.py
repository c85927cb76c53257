#!/usr/bin/env python3
"""What a blind player hears: the real program under the Orca screen reader, step by step.

Orca runs headless: its own X display and window manager, its own D-Bus session, and a speech
server that speaks with espeak-ng into ALSA's null device, all in private network, process and
mount namespaces, so that the program may take its port and no other Orca on the machine gets in
the way. The program is driven with keys through xdotool, a host and a player on the program's
port are played by this script, and each step of the table below is checked against what Orca
spoke, read from its debug log: the phrases it must speak exactly once, in order, and those it
must not speak at all.

Usage: orca_speech.py PROGRAM [--keep DIR] [--keep-going]
Exit status 0 when every step passes, 1 when one fails, 77 when Orca cannot run here (the reason
is printed).
"""

import argparse
import ast
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import private_namespaces  # noqa: E402

DicePort = 1812
Loopback = "127.0.0.1"
# The whole run is bounded, and so is every wait within it.
RunSeconds = 130
# Orca gives no sign that it has finished with an event: a step is over once its phrases are
# spoken and the debug log has been still this long. Long enough for Orca to process the events
# a key or a line causes (tens of milliseconds each), short enough to keep the run brisk.
QuietSeconds = 0.6
PhraseSeconds = 8
PollSeconds = 0.05
Inside = "ALEACAST_SPEECH_INSIDE"

run_end = time.monotonic() + RunSeconds


class Failure(Exception):
    pass



def remaining(seconds):
    return max(0.0, min(seconds, run_end - time.monotonic()))


def wait_for(what, probe, seconds):
    end = time.monotonic() + remaining(seconds)
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(PollSeconds)


# What Orca said. Its debug log has one "SPEECH OUTPUT:" line per utterance, the text as a
# Python string literal followed by the voice (in a list when flat review speaks).
SpeechLine = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - SPEECH OUTPUT: ('.*'|\".*\")\s*\[?\{", re.M)


class OrcaLog:
    """Orca's debug log as it is written. Orca writes it through a buffer and never flushes
    it, so it is handed a terminal for a file, which Python writes line by line; a thread
    drains the terminal into memory and into a file that outlives the run."""

    def __init__(self, path):
        self.path = path
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.terminal = os.ttyname(self.slave)
        self.text = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        with open(self.path, "wb") as copy:
            while True:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                copy.write(chunk)
                copy.flush()
                with self.lock:
                    self.text += chunk

    def size(self):
        with self.lock:
            return len(self.text)

    def speech(self, start):
        with self.lock:
            text = self.text[start:].decode("utf-8", "replace")
        return [ast.literal_eval(match).strip() for match in SpeechLine.findall(text)]

    def wait_quiet(self, seconds=QuietSeconds):
        """Waits until the log has not grown for the given time."""
        last, since = self.size(), time.monotonic()
        end = time.monotonic() + remaining(PhraseSeconds)
        while time.monotonic() - since < seconds:
            if time.monotonic() >= end:
                raise Failure("Orca's log does not come to rest")
            time.sleep(PollSeconds)
            size = self.size()
            if size != last:
                last, since = size, time.monotonic()


# The table of steps. A phrase is a regular expression searched in each utterance; "says" must
# each be heard exactly once in the step, in that order, "never" not at all.
class Step:
    def __init__(self, label, action, says, never=(), seconds=PhraseSeconds):
        self.label, self.action, self.says, self.never = label, action, list(says), list(never)
        self.seconds = seconds


def lit(text):
    return re.escape(text)


OwnRoll = r"^Rolled 2d6 for a \d+\.?$"
# What Orca said when selecting the newest log entry moved its focus into the hidden log.
LogStealsFocus = [r"Roller Log", r"List with \d+ item"]


def check_step(step, speech):
    problems = []
    position = -1
    for phrase in step.says:
        hits = [i for i, said in enumerate(speech) if re.search(phrase, said)]
        if len(hits) != 1:
            problems.append(f"heard {len(hits)} times, wanted once: /{phrase}/")
        elif hits[0] < position:
            problems.append(f"heard out of order: /{phrase}/")
        else:
            position = hits[0]
    for phrase in step.never:
        if any(re.search(phrase, said) for said in speech):
            problems.append(f"heard, wanted never: /{phrase}/")
    return problems


class Session:
    """The desktop, Orca and the program, inside the namespaces. Everything started here ends
    with this process, which is the first of its process namespace."""

    def __init__(self, program, folder):
        self.program = program
        self.dir = folder
        self.env = {}
        self.log = OrcaLog(os.path.join(folder, "orca-debug.out"))
        self.app = None
        self.host = None
        self.connection = None

    def spawn(self, name, argv, **options):
        out = open(os.path.join(self.dir, f"{name}.log"), "wb")
        options.setdefault("stdout", out)
        return subprocess.Popen(argv, stderr=out, stdin=subprocess.DEVNULL,
                                env=options.pop("env", self.env), **options)

    def start(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "runtime")
        config = os.path.join(home, ".config")
        os.makedirs(os.path.join(config, "speech-dispatcher"))
        os.mkdir(runtime, 0o700)
        self.env = {key: value for key, value in os.environ.items()
                    if key in ("PATH", "LANG", "LC_ALL", "USER", "LOGNAME")}
        # Set before the session bus starts: the services it starts (the accessibility bus, the
        # speech server) take their folders from its environment, and must not share a user's.
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.write_speech_settings(os.path.join(config, "speech-dispatcher", "speechd.conf"))

        read_end, write_end = os.pipe()
        self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            "1280x1024x24", "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise Failure("Xvfb gave no display number")
        self.env["DISPLAY"] = f":{number}"

        bus = self.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                         "--print-address=1"], stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        # A window manager makes the program's window the active one, as a desktop does; Orca
        # ignores a program whose window never becomes active.
        self.spawn("openbox", ["openbox"])
        wait_for("the window manager", lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 10)
        self.spawn("orca", ["orca", "-u", os.path.join(self.dir, "orca-prefs"),
                            f"--debug-file={self.log.terminal}"])
        self.wait_said(lit("Screen reader on."), 0, 20)
        self.log.wait_quiet()

    def write_speech_settings(self, path):
        # The machine's speech settings (punctuation and symbols as a user hears them), with
        # espeak-ng into ALSA's null device: there is no sound card, and the speech server's
        # dummy output does not start without one.
        with open("/etc/speech-dispatcher/speechd.conf") as system:
            lines = [line for line in system
                     if not line.startswith(("LogLevel", "LogDir", "AudioOutputMethod",
                                             "DefaultModule", "AddModule"))]
        text = "".join(lines).replace('Include "clients/',
                                      'Include "/etc/speech-dispatcher/clients/')
        text += (f'LogLevel 3\nLogDir "{self.dir}"\nAudioOutputMethod "alsa"\n'
                 'AudioALSADevice "null"\nAddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                 'DefaultModule espeak-ng\nDefaultLanguage "en"\n')
        with open(path, "w") as out:
            out.write(text)

    def run(self, argv):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                                timeout=remaining(10))
        return result.stdout

    def launch(self):
        self.app = self.spawn("aleacast", [self.program])

    def stopped(self):
        return self.app is not None and self.app.poll() is not None

    # Waiting on Orca.

    def wait_said(self, phrase, start, seconds=PhraseSeconds):
        return wait_for(f"Orca to say /{phrase}/",
                        lambda: any(re.search(phrase, said) for said in self.log.speech(start)),
                        seconds)

    def play(self, step):
        start = self.log.size()
        step.action(self, start)
        for phrase in step.says:
            try:
                self.wait_said(phrase, start, step.seconds)
            except Failure:
                break
        self.log.wait_quiet()
        return self.log.speech(start)

    # Keys, as a player presses them.

    def keys(self, *keys):
        self.run(["xdotool", "key", "--delay", "40", *keys])

    def chord(self, modifier, key):
        # Held as a hand holds it: sent in one burst, Qt sometimes closes the menu that the
        # keys have just opened.
        self.run(["xdotool", "keydown", modifier])
        time.sleep(0.1)
        self.run(["xdotool", "key", key])
        time.sleep(0.1)
        self.run(["xdotool", "keyup", modifier])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "60", text])

    # The far end of the program's port.

    def listen(self):
        self.host = socket.create_server((Loopback, DicePort))

    def accept(self):
        self.host.settimeout(remaining(PhraseSeconds))
        self.connection, _ = self.host.accept()
        self.host.close()

    def join(self):
        self.connection = wait_for("the program to listen",
                                   lambda: private_namespaces.connect(DicePort), PhraseSeconds)

    def send(self, text):
        self.connection.sendall(text.encode("cp1252"))

    def hang_up(self):
        self.connection.close()
        self.connection = None


# Step actions. Each takes the session and the log's size when the step began.
def press(*keys):
    return lambda s, start: s.keys(*keys)


def menu(letter, first_item):
    def open_menu(s, start):
        s.chord("alt", letter)
        try:
            s.wait_said(lit(first_item), start, 3)
        except Failure:
            # Now and then the very first menu of a run closes as it opens; a player would
            # simply press the keys again.
            s.chord("alt", letter)
    return open_menu


def review_up_to(phrase):
    def review(s, start):
        # KP_Home reads the line above in flat review; how many lie between depends on fonts.
        for _ in range(8):
            s.keys("KP_Home")
            s.log.wait_quiet()
            if any(re.search(phrase, said) for said in s.log.speech(start)):
                return
    return review


def typed(text):
    return lambda s, start: s.type(text)


def connect_to_host(s, start):
    s.listen()
    s.chord("alt", "f")
    s.wait_said(lit("Server Mode"), start, 3)
    s.keys("n")
    s.accept()


def send(text):
    return lambda s, start: s.send(text)


def join_and_send(text):
    def joined(s, start):
        s.join()
        s.send(text)
    return joined


def launch(s, start):
    s.launch()


def steps():
    ann = "Ann Rolled 2d6 for a 7 : hi"
    burst = "Ann Rolled 2d6 for a 7~Bob Rolled 1d20 for a 12 : hi~Cy Rolled 3d6 for a 11~"
    return [
        Step("window shown", launch, [lit("Aleacast frame"), lit("Last Roll")], seconds=20),
        Step("Tab, Tab to Show Log", press("Tab", "Tab"), [lit("Show Log >> push button")]),
        Step("Tab to Roll!", press("Tab"), [lit("Roll Setup panel"), lit("Roll! push button")]),
        Step("Space on Roll!", press("space"), [OwnRoll], LogStealsFocus),
        Step("flat review, line by line up from Roll!", review_up_to(r"^Result: \d+$"),
             [r"^Rolled die type: 2d6$", r"^Result: \d+$"]),
        Step("Tab to the repeat slider", press("Tab"), [r"^Repeat slider 1\.?$"], [r"Repeat: 1"]),
        Step("Right on the slider", press("Right"), [r"^2$"]),
        Step("Space on Roll! rolls twice", press("shift+Tab", "space"),
             [lit("Roll! push button"), r"^3 new log entries, the last: Rolled 2d6 for a \d+\.?$"],
             LogStealsFocus),
        Step("Tab to Local Only", press("Tab", "Tab"), [lit("Local Only check box")]),
        Step("Tab to Comment", press("Tab"), [lit("Comment: text")]),
        Step("Tab to the die list", press("Tab"), [r"^Die type: 2d6 combo box\.?$"]),
        Step("Down on the die list", press("Down"), [r"^3d6\.?$"]),
        Step("Tab back to Show Log", press(*["shift+Tab"] * 5),
             [lit("Show Log >> push button")]),
        Step("Space on Show Log", press("space"), [lit("Hide Log <<")]),
        Step("Space on Hide Log", press("space"), [lit("Show Log >>")]),
        # The Settings window, then a host that takes the connection.
        Step("Alt+F opens File", menu("f", "Server Mode"), [lit("Server Mode")]),
        Step("S picks Settings", press("s"), [lit("Settings")], [lit("Server Mode")]),
        Step("Return opens Settings", press("Return"), [lit("Settings"), lit("Host IP")]),
        Step("type the host", typed(Loopback), [r"^7$"]),
        Step("Tab to UserName", press("Tab"), [lit("UserName")]),
        Step("type the name", typed("Cy"), [r"^y$"]),
        Step("Tab, Space on OK", press("Tab", "space"), [lit("OK push button")]),
        Step("Connect!, the host accepts", connect_to_host,
             [lit(f"Aleacast - Connected to {Loopback}")]),
        Step("a line arrives from the host", send(ann + "~"), [r"^" + lit(ann) + r"\.?$"],
             LogStealsFocus),
        # Dismiss has the focus only if the connection was made before the dialog was up.
        Step("Tab, Space on Dismiss", press("Tab", "space"),
             [lit(f"Aleacast - Connected to {Loopback} frame")]),
        Step("the host closes the connection", lambda s, start: s.hang_up(),
             [lit("Connection Closed!")]),
        Step("Return on the message box", press("Return"), [lit("Aleacast frame")]),
        # Server Mode, and a player who joins.
        Step("Alt+F opens File again", menu("f", "Server Mode"), [lit("Server Mode")]),
        Step("Return on Server Mode", press("Return"), [lit("Aleacast - Server Mode")]),
        Step("a line arrives from a player", join_and_send(ann + "~"),
             [r"^" + lit(ann) + r"\.?$"], LogStealsFocus),
        Step("Tab to Comment", press("Tab", "Tab", "Tab", "Tab"), [lit("Comment: text")]),
        Step("type hi", typed("hi"), [r"^h$", r"^i$"]),
        Step("a line arrives while typing", send(ann + "~"), [r"^" + lit(ann) + r"\.?$"],
             LogStealsFocus),
        Step("Left: Comment still has Orca's focus", press("Left"), [r"^i$"]),
        Step("Left", press("Left"), [r"^h$"]),
        Step("three lines arrive in one pass", send(burst),
             [r"^3 new log entries, the last: Cy Rolled 3d6 for a 11\.?$"],
             LogStealsFocus + [r"^Ann Rolled", r"^Bob Rolled"]),
        Step("Tab goes on from Comment", press("Tab"), [lit("Die type: 3d6 combo box")]),
        # In the open log, Orca follows the selection to the newest entry: heard once all the same.
        Step("back to Show Log", press(*["shift+Tab"] * 5), [lit("Show Log >> push button")]),
        Step("Space on Show Log again", press("space"), [lit("Hide Log <<")]),
        Step("Tab into the log", press(*["Tab"] * 6), [lit("Roller Log")]),
        Step("a line arrives while in the log", send("Bob Rolled 1d20 for a 12~"),
             [r"^Bob Rolled 1d20 for a 12"]),
    ]


def speak_table(results):
    for step, speech, problems in results:
        mark = "FAIL" if problems else "ok"
        print(f"[{mark}] {step.label}")
        for said in speech:
            print(f"        {said!r}")
        for problem in problems:
            print(f"      - {problem}")


def inside(program, folder, keep_going):
    # A session of its own: a signal one of the desktop's programs sends its process group stays
    # inside the namespaces.
    os.setsid()
    session = Session(program, folder)
    session.start()
    results = []
    try:
        for step in steps():
            speech = session.play(step)
            problems = check_step(step, speech)
            if session.stopped():
                problems.append(f"the program ended with status {session.app.returncode}")
            results.append((step, speech, problems))
            if session.stopped() or (problems and not keep_going):
                break
    finally:
        speak_table(results)
    failed = [step.label for step, _, problems in results if problems]
    if failed:
        raise Failure(f"{len(failed)} of {len(results)} steps failed, the first {failed[0]!r}")


def missing_tools():
    tools = ["orca", "Xvfb", "openbox", "xdotool", "xprop", "dbus-daemon", "speech-dispatcher",
             "unshare", "ip"]
    missing = [tool for tool in tools if not shutil.which(tool)]
    if not os.path.exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng"):
        missing.append("sd_espeak-ng (speech-dispatcher-espeak-ng)")
    if not os.path.exists("/etc/speech-dispatcher/speechd.conf"):
        missing.append("/etc/speech-dispatcher/speechd.conf")
    return missing


def outside(args):
    private_namespaces.require(missing_tools())
    # A process namespace of its own also keeps this Orca from seeing (and refusing to start
    # beside) any other Orca of the same user.
    argv = [args.program] + (["--keep-going"] if args.keep_going else [])
    return private_namespaces.run_inside(
            __file__, argv, Inside, args.keep, "aleacast-speech-", RunSeconds + 20,
            lambda folder: f"speech: Orca's log and the program's output are in {folder}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--keep", help="keep Orca's log and the other logs in this folder")
    parser.add_argument("--keep-going", action="store_true",
                        help="play the steps after one that fails (later ones may fail with it)")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    return private_namespaces.main(
            "speech", Inside, lambda folder: inside(args.program, folder, args.keep_going),
            lambda: outside(args), (Failure,), "Orca heard every step")


if __name__ == "__main__":
    sys.exit(main())
