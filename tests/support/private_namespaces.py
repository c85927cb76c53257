"""Runs a test script again inside network, process and mount namespaces of its own, so that the
program may take its fixed ports beside anything else on the machine, and everything the script
starts there ends with it."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def namespaces():
    argv = ["unshare", "--net", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.getuid() != 0:
        argv.insert(1, "--map-root-user")
    return argv


def why_not():
    """Why the namespaces cannot be made here, or None when they can."""
    probe = subprocess.run(namespaces() + ["true"], capture_output=True, text=True, timeout=20)
    return None if probe.returncode == 0 else probe.stderr.strip()


def run_inside(script, argv, marker, keep, prefix, timeout, left_in):
    """Runs script with argv in the namespaces, with marker set to a folder for its logs: keep,
    or a new one removed when the run passes. left_in(folder) says where a failed run's logs
    are. Returns the run's exit status."""
    folder = keep or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, **{marker: folder})
    command = namespaces() + [sys.executable, os.path.abspath(script), *argv]
    code = subprocess.run(command, env=env, timeout=timeout).returncode
    if code == 0 and not keep:
        shutil.rmtree(folder, ignore_errors=True)
    elif code != 0:
        print(left_in(folder), file=sys.stderr)
    return code


SkipStatus = 77


class Skip(Exception):
    """The test cannot run on this machine; the reason is printed and the status is 77."""


def main(label, marker, inside, outside, failures, passed):
    """Runs inside(folder) when already in the namespaces (marker set), else outside(), and says
    how it went, as label: PASS, SKIP or FAIL. Returns the exit status."""
    started = time.monotonic()
    try:
        if marker in os.environ:
            inside(os.environ[marker])
            print(f"{label}: PASS: {passed} ({time.monotonic() - started:.1f} s)")
            return 0
        return outside()
    except Skip as reason:
        print(f"{label}: SKIP: {reason}")
        return SkipStatus
    except (*failures, subprocess.TimeoutExpired) as error:
        print(f"{label}: FAIL: {error}", file=sys.stderr)
        return 1


def require(missing):
    """Skips the test when tools are missing or the namespaces cannot be made."""
    if missing:
        raise Skip("not installed: " + ", ".join(missing) + " (scripts/install-deps.sh)")
    why = why_not()
    if why is not None:
        raise Skip(f"cannot make private namespaces: {why}")


def connect(port):
    """A connection to the program's port on the loopback, or None while nothing listens."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=2)
    except OSError:
        return None
