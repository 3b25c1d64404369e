"""What every process test needs around the helper: where the binary under test is, the Qt it
runs on, the helper's environment, free loopback ports, bounded waits and reported figures.

Standard library only. Temporary folders made here are removed when the tests' process ends.
"""

import atexit
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

_temp_dirs = []
# Held open for the life of the process: see free_tcp_port.
_port_claims = []


@atexit.register
def _remove_temp_dirs():
    for path in _temp_dirs:
        shutil.rmtree(path, ignore_errors=True)


def remove_at_exit(path):
    """Removes the folder path, with everything in it, when the tests' process ends."""
    _temp_dirs.append(path)


def qt_version():
    """The (major, minor) of the Qt the tests run on, from qtpaths6 (qt6-base-dev-tools)."""
    out = subprocess.run(["qtpaths6", "--qt-version"], capture_output=True, text=True,
                         timeout=10, check=True).stdout.strip()
    return tuple(int(part) for part in out.split(".")[:2])


def binary_path():
    """The helper binary under test, from TAVISK_BINARY (CTest sets it)."""
    path = os.environ.get("TAVISK_BINARY")
    if not path:
        raise AssertionError("TAVISK_BINARY is not set")
    if not os.access(path, os.X_OK):
        raise AssertionError("TAVISK_BINARY is not an executable: %s" % path)
    return path


def base_env(display=None, offscreen=False):
    """The environment for a helper run: the engine's sandbox off (we run as root), a private
    runtime folder, the engine's start-up chatter silenced, and either an X display or the
    offscreen platform."""
    env = dict(os.environ)
    env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    runtime_dir = tempfile.mkdtemp(prefix="tavisk-xdg-")
    os.chmod(runtime_dir, 0o700)
    remove_at_exit(runtime_dir)
    env["XDG_RUNTIME_DIR"] = runtime_dir
    env["QT_LOGGING_RULES"] = "qt.webenginecontext.info=false"
    if display is not None:
        env["DISPLAY"] = display
        env.pop("QT_QPA_PLATFORM", None)
    if offscreen or display is None:
        env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def _ephemeral_port_floor():
    """The lowest port the kernel hands out by itself, to outgoing connections and bind(0)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_tcp_port():
    """A loopback port that was free a moment ago.

    Most of these go to a program that binds them a while later: the engine binds its DevTools
    endpoint as it starts, a second or so after the port was chosen. A port of the kernel's
    ephemeral range may meanwhile become the local end of any loopback connection on the
    machine, and the endpoint then never comes up; below that range only an explicit bind
    takes a port, so the port is drawn from there when the range leaves room below it.

    Test files run side by side, each drawing ports: a port is claimed by binding an abstract
    Unix socket named after it, which this process holds until it ends, so no other test
    process (nor this one) is handed it again while its program may still be starting."""
    floor = _ephemeral_port_floor()
    low = max(1024, floor - 16384)
    attempts = 200 if floor - low >= 1024 else 0
    draw = random.SystemRandom()
    for _ in range(attempts):
        port = draw.randrange(low, floor)
        claim = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            claim.bind("\0tavisk-e2e-tcp-port-%d" % port)
        except OSError:
            claim.close()
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                claim.close()
                continue
        _port_claims.append(claim)
        return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, interval=0.02):
    """Polls predicate until it returns a true value (returned) or timeout passes (None)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def figure(text):
    """Reports a measured figure in the test's log (`ctest -V` shows it)."""
    sys.stderr.write("FIGURE: %s\n" % text)
