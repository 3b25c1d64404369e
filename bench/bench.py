#!/usr/bin/python3
"""Side-by-side benchmark of the helper against the engine's floors.

What a person waits for on a sign-in, measured on the helper and on two floors in one run, the
three sides interleaved (their order rotates every round), reported as medians with the ratio
helper / floor:
  - floor: a bare QWebEngineView that answers the redirect (the naive design's floor);
  - tuned: the same view with Qt Quick's software scene graph and the engine's GPU off.
Then, helper against the bare floor only: the hand-over of the refused navigation to the reply
line (time stamps), and the channel's own cost (a stream of hello lines, for reference).

bench/run.sh builds the programs and calls this; docs/performance.md says what each row means.
Debian's python3 with python3-xlib; openssl and certutil for the TLS page. Every wait has a
bound; every process started here (the programs, the engine processes they start, Xvfb) is
killed before this script ends.
"""

import argparse
import array
import http.server
import os
import platform
import pwd
import select
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "e2e", "lib"))
import proctree  # noqa: E402  (the process tests' reading of /proc, shared)
import xwindow  # noqa: E402  (the process tests' window lookup, shared)

REDIRECT_PREFIX = "ms-appx-web://broker.bench/cb"
REDIRECT_TARGET = REDIRECT_PREFIX + "?code=bench-code&state=bench"
TITLE = "Bench"
SIDES = ("helper", "floor", "tuned")
# The steps of the sign-in page's navigation its script reports, in their order.
NAVIGATION_STEPS = ("origin", "fetchStart", "responseEnd", "domInteractive")
STREAM_LINES = 200_000
IDLE_SECONDS = 10.0
START_TIMEOUT = 30.0
SIGNIN_TIMEOUT = 30.0
STREAM_TIMEOUT = 120.0
STOP_TIMEOUT = 15.0
REPORT_TIMEOUT = 10.0
# Keys typed per sign-in, one at a time, each after the page reported the one before: the
# figure of a run is their median, since a single key on a shared machine is mostly noise.
KEYS_PER_RUN = 5
# How long a client that prepares its request takes between the hello reply and the navigate.
PREPARE_SECONDS = 0.3


def log(text):
    print(text, file=sys.stderr, flush=True)


def now_ns():
    # CLOCK_MONOTONIC: the same clock the stamps library reads inside the programs.
    return time.monotonic_ns()


def wall_ms():
    # CLOCK_REALTIME in milliseconds: the clock behind the page's performance.timeOrigin.
    return time.time_ns() / 1e6


# ---------------------------------------------------------------------------------------------
# Process trees through /proc. Every program is started in a session of its own, so its tree is
# every process whose session id is the program's pid, however the engine forks.


def _stat(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("latin-1")
    except OSError:
        return None
    return data[data.rfind(")") + 2:].split()


def _alive(pid):
    fields = _stat(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def session_pids(sid):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = _stat(int(name))
        if fields is not None and int(fields[3]) == sid and fields[0] not in ("Z", "X"):
            pids.append(int(name))
    return pids


def thread_cpu_ns(pids):
    """{(pid, tid): nanoseconds on CPU} for every thread of the given processes."""
    times = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    times[(pid, tid)] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return times


def cpu_delta_ns(before, after):
    # Threads born in between count from zero. A thread that ended in between is lost; idle
    # engines start and end few threads, and all sides are treated alike.
    return sum(max(0, value - before.get(key, 0)) for key, value in after.items())


def tree_memory_kib(sid):
    """(sum of VmHWM, sum of Pss, sum of private pages, number of processes) over the
    session."""
    hwm = pss = uss = 0
    pids = session_pids(sid)
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm += int(line.split()[1])
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Private_"):
                        uss += int(line.split()[1])
        except (OSError, ValueError):
            pass
    return hwm, pss, uss, len(pids)


def tree_pages_kib(sid):
    """KiB of distinct physical pages the session's processes have resident, each page counted
    once however many of them map it: the tree's PSS had nothing outside it mapped the same
    pages. Unlike PSS it does not move with what else runs on the machine. None without the
    right to read page frame numbers (root only)."""
    frames = set()
    page = os.sysconf("SC_PAGE_SIZE")
    mask = (1 << 55) - 1
    for pid in session_pids(sid):
        try:
            fd = os.open("/proc/%d/pagemap" % pid, os.O_RDONLY)
        except OSError:
            continue
        try:
            with open("/proc/%d/smaps" % pid) as f:
                span = None
                for line in f:
                    head = line.split(None, 1)
                    if "-" in head[0] and ":" not in head[0]:
                        start, end = head[0].split("-")
                        span = (int(start, 16), int(end, 16))
                    elif head[0] == "Rss:" and span is not None and int(line.split()[1]) > 0:
                        entries = array.array("Q")
                        entries.frombytes(os.pread(fd, (span[1] - span[0]) // page * 8,
                                                   span[0] // page * 8))
                        frames.update(e & mask for e in entries if e >> 63)
        except (OSError, ValueError):
            pass
        finally:
            os.close(fd)
    frames.discard(0)  # what an unprivileged reader sees for every page
    return len(frames) * page // 1024 if frames else None


MESA_PARTS = ("/dri/", "libLLVM", "libgallium", "libGL", "libEGL", "libglapi", "libgbm",
              "libdrm", "libvulkan", "libxcb-dri", "libxshmfence")


def mapping_kind(name):
    if not name:
        return "heap"
    if "libQt6WebEngineCore" in name:
        return "engine"
    if any(part in name for part in MESA_PARTS):
        return "mesa"
    if name == "[heap]" or name.startswith("[anon"):
        return "heap"
    if name.startswith("/dev/shm") or name.startswith("/memfd:") or "(deleted)" in name:
        return "shm"
    if name.startswith("/"):
        return "files"
    return "other"


def process_role(pid, browser):
    """browser, zygote or renderer. With the sandbox on, a program that keeps the engine's
    unsandboxed zygote (the floors) has three zygote processes (that one, and the sandboxed
    one's namespace init and its fork); the helper leaves the unsandboxed one out."""
    if pid == browser:
        return "browser"
    return "renderer" if proctree.is_renderer(pid) else "zygote"


def tree_breakdown(sid):
    """{role: {kind: Pss KiB, "hwm": VmHWM KiB, "count": n}} over the session, the processes of
    one role summed."""
    roles = {}
    for pid in session_pids(sid):
        role = roles.setdefault(process_role(pid, sid), {"count": 0})
        role["count"] += 1
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        role["hwm"] = role.get("hwm", 0) + int(line.split()[1])
            name = ""
            with open("/proc/%d/smaps" % pid) as f:
                for line in f:
                    head = line.split(None, 5)
                    if "-" in head[0] and ":" not in head[0]:
                        name = head[5].strip() if len(head) > 5 else ""
                    elif head[0] == "Pss:":
                        kind = mapping_kind(name)
                        role[kind] = role.get(kind, 0) + int(head[1])
        except (OSError, ValueError, IndexError):
            pass
    return roles


def kill_session(sid):
    for pid in session_pids(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def wait_session_gone(sid, timeout):
    deadline = time.monotonic() + timeout
    while session_pids(sid):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


# ---------------------------------------------------------------------------------------------
# Who the measured programs run as. The engine's sandbox needs a user other than root: as root,
# the programs run as "nobody" through setpriv with the sandbox on; when that cannot work here
# (no user namespaces, a build tree nobody can read), as root with the sandbox off, and the
# table says so.


class Account:
    def __init__(self, work):
        self.prefix, self.uid, self.gid = [], os.getuid(), os.getgid()
        self.sandbox = True
        self.name = pwd.getpwuid(self.uid).pw_name
        self.home = os.path.join(work, "home")
        self.runtime = os.path.join(work, "xdg")
        self.files = os.path.join(work, "files")
        for path in (self.home, self.runtime, self.files):
            os.mkdir(path, 0o700)

    def settle(self, programs, unprivileged=True):
        """Picks the user; programs are the files the user must be able to run or load.
        unprivileged=False keeps the present user (as root: the sandbox off), to compare."""
        if os.geteuid() == 0 and not unprivileged:
            self.sandbox = False
        elif os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
                prefix = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                          "--clear-groups", "--"]
                probe = " && ".join(["test -r %s" % p for p in programs]
                                    + ["unshare --user true"])
                subprocess.run(prefix + ["/bin/sh", "-c", probe], check=True, timeout=20,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.prefix, self.uid, self.gid = prefix, nobody.pw_uid, nobody.pw_gid
                self.name = "nobody"
            except (KeyError, OSError, subprocess.SubprocessError):
                self.sandbox = False
        elif subprocess.run(["unshare", "--user", "true"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode != 0:
            self.sandbox = False
        for path in (self.home, self.runtime, self.files):
            os.chown(path, self.uid, self.gid)

    def own(self, path):
        for root, dirs, files in os.walk(path):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, self.uid, self.gid)

    def describe(self):
        if self.sandbox:
            return "as %s with the engine's sandbox on" % self.name
        return "as %s with the engine's sandbox OFF (this machine cannot run it)" % self.name


# ---------------------------------------------------------------------------------------------
# TLS for the page: a certificate authority made for this run, trusted in the measured user's
# NSS database (where the engine looks), and a certificate for 127.0.0.1 signed by it.


def make_tls(work, account):
    """An ssl.SSLContext for the page server, or None when the tools are missing."""
    tls = os.path.join(work, "tls")
    os.mkdir(tls)
    ext = os.path.join(tls, "leaf.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=critical,CA:FALSE\n")
    nssdb = os.path.join(account.home, ".pki", "nssdb")
    os.makedirs(nssdb)
    steps = [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=tavisk bench CA", "-keyout", "ca.key", "-out", "ca.pem",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", "leaf.key", "-out", "leaf.csr"],
        ["openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", "leaf.pem"],
        ["certutil", "-N", "-d", "sql:" + nssdb, "--empty-password"],
        ["certutil", "-A", "-d", "sql:" + nssdb, "-n", "tavisk-bench-ca", "-t", "C,,",
         "-i", "ca.pem"],
    ]
    try:
        for step in steps:
            subprocess.run(step, cwd=tls, check=True, timeout=60, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError) as error:
        log("no TLS for the page (%s): plain HTTP" % error)
        return None
    account.own(os.path.join(account.home, ".pki"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls, "leaf.pem"), os.path.join(tls, "leaf.key"))
    return context


# ---------------------------------------------------------------------------------------------
# The sign-in page. /login sets a cookie and shows a text field; the page reports its first
# contentful paint and each mousedown to /report; the field's last input event (or, with
# ?leave_ms=N, a timer N ms after the first paint) sends the page by script to /next, which
# checks the cookie and answers 302 to the redirect URI.
# /start answers that 302 at once (the hand-over runs).

LOGIN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Bench sign-in</title>
<style>
body { margin: 0; font-family: sans-serif; }
h1 { font-size: 1.2em; margin: .5em; }
input { position: fixed; left: 0; top: 3em; width: 100%%; height: 80%%; font-size: 2em;
        box-sizing: border-box; }
</style></head>
<body><h1>Sign in</h1><input id="user" autocomplete="off" autofocus>
<script>
var run = "%s";
var leaveAfter = %d;
function report(what, t) {
  fetch("/report?run=" + run + "&what=" + what + "&t=" + t, {cache: "no-store"});
}
new PerformanceObserver(function (list) {
  list.getEntries().forEach(function (entry) {
    if (entry.name !== "first-contentful-paint")
      return;
    report("fcp", performance.timeOrigin + entry.startTime);
    if (leaveAfter > 0)
      setTimeout(function () { location.href = "/next?run=" + run + "&input=0"; }, leaveAfter);
  });
}).observe({type: "paint", buffered: true});
// Where the time from the navigate to the first paint went, on the same clock.
window.addEventListener("load", function () {
  setTimeout(function () {
    var timing = performance.getEntriesByType("navigation")[0];
    if (!timing)
      return;
    report("origin", performance.timeOrigin);
    ["fetchStart", "responseEnd", "domInteractive"].forEach(function (name) {
      report(name, performance.timeOrigin + timing[name]);
    });
  }, 0);
});
document.addEventListener("mousedown", function () {
  report("mousedown", performance.timeOrigin + performance.now());
});
var inputs = 0;
document.getElementById("user").addEventListener("input", function () {
  var t = performance.timeOrigin + performance.now();
  if (++inputs < %d)
    report("input", t);
  else
    location.href = "/next?run=" + run + "&input=" + t;
});
</script></body></html>
"""


class Reports:
    """What the pages told the server, by run: {run: {what: [values]}}."""

    def __init__(self):
        self._lock = threading.Condition()
        self._runs = {}

    def add(self, run, what, value):
        with self._lock:
            self._runs.setdefault(run, {}).setdefault(what, []).append(value)
            self._lock.notify_all()

    def wait(self, run, what, timeout, count=1):
        """The values of `what` once there are count of them; None after timeout."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                values = self._runs.get(run, {}).get(what, [])
                if len(values) >= count:
                    return values
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)

    def count(self, run, what):
        with self._lock:
            return len(self._runs.get(run, {}).get(what, []))


def make_handler(reports):
    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = 10

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):  # noqa: N802 (the base class's name)
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            run = query.get("run", "")
            if url.path == "/start":
                self.answer(302, headers=[("Location", REDIRECT_TARGET)])
            elif url.path == "/login":
                secure = "; Secure" if isinstance(self.connection, ssl.SSLSocket) else ""
                leave_ms = int(query.get("leave_ms", "0"))
                self.answer(200, (LOGIN_PAGE % (run, leave_ms, KEYS_PER_RUN)).encode(),
                            [("Content-Type", "text/html; charset=utf-8"),
                             ("Set-Cookie", "session=%s; HttpOnly; SameSite=Lax%s"
                              % (run, secure))])
            elif url.path == "/report":
                reports.add(run, query.get("what", ""), float(query.get("t", "0")))
                self.answer(204)
            elif url.path == "/next":
                if ("session=%s" % run) not in (self.headers.get("Cookie") or ""):
                    reports.add(run, "no-cookie", 0.0)
                    self.answer(403, b"no session")
                    return
                reports.add(run, "input", float(query.get("input", "0")))
                self.answer(302, headers=[("Location", REDIRECT_TARGET)])
            else:
                self.answer(404)

        def log_message(self, *args):
            pass

    return Handler


class PageServer:
    def __init__(self, tls_context):
        self.reports = Reports()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     make_handler(self.reports))
        self.httpd.daemon_threads = True
        scheme = "http"
        if tls_context is not None:
            # The handshake runs on the request's own thread, so a connection the engine opens
            # ahead of need never holds up the others.
            self.httpd.socket = tls_context.wrap_socket(self.httpd.socket, server_side=True,
                                                        do_handshake_on_connect=False)
            scheme = "https"
        self.base = "%s://127.0.0.1:%d" % (scheme, self.httpd.server_address[1])
        self.plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     make_handler(self.reports))
        self.plain.daemon_threads = True
        self.start_url = "http://127.0.0.1:%d/start" % self.plain.server_address[1]
        for server in (self.httpd, self.plain):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def shutdown(self):
        for server in (self.httpd, self.plain):
            server.shutdown()
            server.server_close()


# ---------------------------------------------------------------------------------------------
# A person at the X display: XTEST clicks and keys, as a keyboard and a mouse would send them.


class Person:
    def __init__(self, display_name):
        self.name = display_name
        self.x = xdisplay.Display(display_name)
        if not self.x.has_extension("XTEST"):
            raise RuntimeError("the X server has no XTEST")
        self.root = self.x.screen().root
        self.key_a = self.x.keysym_to_keycode(XK.string_to_keysym("a"))

    def close(self):
        self.x.close()

    def window_centre(self, timeout):
        with xwindow.Display(self.name) as windows:
            window_id = windows.wait_for_window(TITLE, timeout=timeout, settle=0.3)
        window = self.x.create_resource_object("window", window_id)
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x + geometry.width // 2, -origin.y + geometry.height // 2

    def click(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def key(self):
        """Presses and releases "a"; returns the wall-clock ms just before the press left."""
        sent = wall_ms()
        xtest.fake_input(self.x, X.KeyPress, self.key_a)
        self.x.sync()
        xtest.fake_input(self.x, X.KeyRelease, self.key_a)
        self.x.sync()
        return sent


# ---------------------------------------------------------------------------------------------
# A started program with a line channel: the helper on --cmdInFd/--cmdOutFd, a floor program on
# its stdin/stdout. Both ends are plain pipes.


class Program:
    def __init__(self, kind, argv, env, log_path):
        self.kind = kind
        in_r, self.in_w = os.pipe()
        self.out_r, out_w = os.pipe()
        if kind == "helper":
            argv = argv + ["--cmdInFd=%d" % in_r, "--cmdOutFd=%d" % out_w]
            stdin, stdout, fds = subprocess.DEVNULL, subprocess.DEVNULL, (in_r, out_w)
        else:
            stdin, stdout, fds = in_r, out_w, ()
        self.log = open(log_path, "ab")
        self.started_wall_ms = wall_ms()
        self.started_ns = now_ns()
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=self.log,
                                     pass_fds=fds, env=env, start_new_session=True)
        os.close(in_r)
        os.close(out_w)
        self.pid = self.proc.pid
        self.pending = b""
        self.closed = False

    def send(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.in_w, view):]

    def read_line(self, timeout):
        """(line, monotonic ns of the read that completed it). Fails after timeout seconds."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.out_r], [], [], left)[0]:
                raise RuntimeError("%s: no reply line within %.0f s" % (self.kind, timeout))
            chunk = os.read(self.out_r, 65536)
            if not chunk:
                raise RuntimeError("%s: channel closed (exit status %s)"
                                   % (self.kind, self.proc.poll()))
            self.pending += chunk
        stamp = now_ns()
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("utf-8", "replace"), stamp

    def end_input(self):
        """The orderly end a client gives: the exit line (helper) and the end of input."""
        try:
            if self.kind == "helper":
                self.send(b'{"jsonrpc":"2.0","id":99,"method":"exit"}\n')
            os.close(self.in_w)
        except OSError:
            pass
        self.closed = True

    def timed_exit(self):
        """Milliseconds from the end of input to the last process of the tree gone (a zombie
        counts as gone: it holds no memory and runs nothing)."""
        pids = set(session_pids(self.pid))
        started = now_ns()
        self.end_input()
        deadline = time.monotonic() + STOP_TIMEOUT
        while pids:
            if self.proc.poll() is not None:
                pids.discard(self.pid)
            pids = {pid for pid in pids if pid == self.pid or _alive(pid)}
            if not pids:
                break
            if time.monotonic() >= deadline:
                raise RuntimeError("%s: tree not gone %.0f s after exit" % (self.kind,
                                                                            STOP_TIMEOUT))
            time.sleep(0.001)
        return (now_ns() - started) / 1e6

    def stop(self):
        """Ends the program the orderly way if that has not happened, and reaps its tree."""
        if not self.closed:
            self.end_input()
        try:
            self.proc.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            log("%s: did not stop within %.0f s; killed" % (self.kind, STOP_TIMEOUT))
        if not wait_session_gone(self.pid, 5.0):
            log("%s: engine processes left behind; killed" % self.kind)
        kill_session(self.pid)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        os.close(self.out_r)
        self.log.close()


# ---------------------------------------------------------------------------------------------


class Bench:
    def __init__(self, build, work, env, account, pages, person):
        self.helper = os.path.join(build, "src", "corvane-tavisk")
        self.floor = os.path.join(build, "bench", "tavisk-bench-floor")
        self.echo = os.path.join(build, "bench", "tavisk-bench-echo")
        self.jsonecho = os.path.join(build, "bench", "tavisk-bench-jsonecho")
        self.channelcost = os.path.join(build, "bench", "tavisk-bench-channelcost")
        self.stamps_lib = os.path.join(build, "bench", "libtavisk-bench-stamps.so")
        self.work = work
        self.env = env
        self.account = account
        self.pages = pages
        self.person = person
        self.log_path = os.path.join(work, "programs.log")
        self.runs = 0

    def start(self, kind, env=None):
        argv = {"helper": [self.helper], "floor": [self.floor, "signin"],
                "tuned": [self.floor, "signin", "tuned"], "echo": [self.echo],
                "jsonecho": [self.jsonecho]}[kind]
        return Program("helper" if kind == "helper" else kind, self.account.prefix + argv,
                       env or self.env, self.log_path)

    @staticmethod
    def until_ready(program):
        """Start-up's end: the hello reply for the helper, the "ready" line for a floor."""
        if program.kind == "helper":
            program.send(b'{"jsonrpc":"2.0","id":1,"method":"hello"}\n')
            line, stamp = program.read_line(START_TIMEOUT)
            if '"corvane-tavisk/1.0"' not in line:
                raise RuntimeError("unexpected hello reply: %s" % line)
        else:
            line, stamp = program.read_line(START_TIMEOUT)
            if line != "ready":
                raise RuntimeError("unexpected floor line: %s" % line)
        return stamp

    @staticmethod
    def navigate(program, url):
        if program.kind == "helper":
            program.send(('{"jsonrpc":"2.0","id":2,"method":"navigate","params":{"url":"%s",'
                          '"redirect_uri":"%s","title":"%s","timeout_ms":%d}}\n'
                          % (url, REDIRECT_PREFIX, TITLE, SIGNIN_TIMEOUT * 1000)).encode())
        else:
            program.send(("%s %s\n" % (url, REDIRECT_PREFIX)).encode())

    @staticmethod
    def idle_cpu(program, result):
        """CPU time of the whole tree over IDLE_SECONDS from now, and over the same window
        without its first second (the tail of what came just before: the steady idle cost)."""
        start = thread_cpu_ns(session_pids(program.pid))
        time.sleep(1.0)
        settled = thread_cpu_ns(session_pids(program.pid))
        time.sleep(IDLE_SECONDS - 1.0)
        end = thread_cpu_ns(session_pids(program.pid))
        result["idle_ms"] = cpu_delta_ns(start, end) / 1e6
        result["steady_ms"] = cpu_delta_ns(settled, end) / 1e6

    def type_into_page(self, run, before_last_key):
        """Clicks into the field until the page saw the click, then types KEYS_PER_RUN keys,
        each once the page reported the one before, calling before_last_key() before the key
        that ends the sign-in; [ms from a key to its input event]."""
        x, y = self.person.window_centre(SIGNIN_TIMEOUT)
        for _ in range(20):
            seen = self.pages.reports.count(run, "mousedown")
            self.person.click(x, y)
            if self.pages.reports.wait(run, "mousedown", 1.0, seen + 1):
                break
        else:
            raise RuntimeError("the page never saw a click")
        delays = []
        for count in range(1, KEYS_PER_RUN + 1):
            if count == KEYS_PER_RUN:
                before_last_key()
            sent = self.person.key()
            seen = self.pages.reports.wait(run, "input", 3.0, count)
            if not seen:
                raise RuntimeError("the page never saw key %d" % count)
            delays.append(seen[count - 1] - sent)
        return delays

    def sign_in(self, kind, idle):
        """One sign-in as a person does it, with every figure a person waits for."""
        self.runs += 1
        run = "r%d" % self.runs
        program = self.start(kind)
        try:
            ready = self.until_ready(program)
            result = {"start_ms": (ready - program.started_ns) / 1e6}
            sent = wall_ms()
            self.navigate(program, "%s/login?run=%s" % (self.pages.base, run))
            fcp = self.pages.reports.wait(run, "fcp", REPORT_TIMEOUT)
            if not fcp:
                raise RuntimeError("%s: no first contentful paint reported" % kind)
            result["fcp_ms"] = fcp[0] - sent
            # Reported once the page's load event has run, which comes soon after its paint.
            for what in NAVIGATION_STEPS:
                reported = self.pages.reports.wait(run, what, 3.0)
                if reported:
                    result["nav_%s_ms" % what] = reported[0] - sent

            def page_up_memory():
                # Every side with the same page up and typed into. At the reply the helper is
                # already ending its page (its renderer goes), which the floors never do.
                result["hwm_kib"], result["pss_kib"], result["uss_kib"], result["processes"] = \
                    tree_memory_kib(program.pid)
                result["breakdown"] = tree_breakdown(program.pid)
                pages = tree_pages_kib(program.pid)
                if pages is not None:
                    result["pages_kib"] = pages

            result["key_ms"] = statistics.median(self.type_into_page(run, page_up_memory))
            line, _ = program.read_line(SIGNIN_TIMEOUT)
            if REDIRECT_TARGET not in line:
                raise RuntimeError("unexpected sign-in reply: %s" % line)
            _, result["reply_pss_kib"], _, result["reply_processes"] = \
                tree_memory_kib(program.pid)
            if idle:
                self.idle_cpu(program, result)
            else:
                # The exit is timed on a settled tree in every round, as after the idle window.
                time.sleep(1.0)
            result["exit_ms"] = program.timed_exit()
            return result
        finally:
            program.stop()

    def first_paint(self, kind, prepare):
        """(milliseconds from the spawn to the page's first contentful paint, from the spawn to
        the hello reply or "ready") as a client starts a sign-in: hello and navigate written at
        once (prepare None; floors: the URL line at once; no reply time), or navigate written
        `prepare` seconds after the hello reply (floors: "ready")."""
        self.runs += 1
        run = "r%d" % self.runs
        program = self.start(kind)
        ready_ms = None
        try:
            if prepare is None:
                if program.kind == "helper":
                    program.send(b'{"jsonrpc":"2.0","id":1,"method":"hello"}\n')
            else:
                ready_ms = (self.until_ready(program) - program.started_ns) / 1e6
                time.sleep(prepare)
            self.navigate(program, "%s/login?run=%s&leave_ms=1" % (self.pages.base, run))
            fcp = self.pages.reports.wait(run, "fcp", REPORT_TIMEOUT)
            if not fcp:
                raise RuntimeError("%s: no first contentful paint reported" % kind)
            # The page leaves for the redirect URI once painted; the helper reads its exit line
            # only after the sign-in's answer.
            while REDIRECT_TARGET not in program.read_line(SIGNIN_TIMEOUT)[0]:
                pass
            return fcp[0] - program.started_wall_ms, ready_ms
        finally:
            program.stop()

    def sign_in_stamped(self, kind):
        """The short flow (/start answers 302 at once) with the stamps library preloaded."""
        stamps_dir = os.path.join(self.account.files, "stamps")
        os.makedirs(stamps_dir, exist_ok=True)
        os.chown(stamps_dir, self.account.uid, self.account.gid)
        path = os.path.join(stamps_dir, "stamps-%d" % now_ns())
        env = dict(self.env, LD_PRELOAD=self.stamps_lib, TAVISK_BENCH_STAMPS=path)
        program = self.start(kind, env)
        try:
            ready = self.until_ready(program)
            self.navigate(program, self.pages.start_url)
            line, received = program.read_line(SIGNIN_TIMEOUT)
            if REDIRECT_TARGET not in line:
                raise RuntimeError("unexpected sign-in reply: %s" % line)
        finally:
            program.stop()
        try:
            with open(path) as f:
                (url_ns, reject_ns, wake_ns, write_ns, _, main_ns, app_ns, app_done_ns,
                 profile_ns, profile_done_ns) = (int(v) for v in f.read().split()[:10])
        except (OSError, ValueError) as error:
            raise RuntimeError("no time stamps from the %s: %s" % (kind, error)) from error
        stamps = {"url_to_write_us": (write_ns - url_ns) / 1e3,
                  "reject_to_write_us": (write_ns - reject_ns) / 1e3,
                  "url_to_received_us": (received - url_ns) / 1e3}
        if 0 not in (main_ns, app_ns, app_done_ns, profile_ns, profile_done_ns):
            # Where the start goes, step by step from the fork to the first line read.
            stamps.update({"start_to_main_ms": (main_ns - program.started_ns) / 1e6,
                           "main_to_application_ms": (app_ns - main_ns) / 1e6,
                           "application_ms": (app_done_ns - app_ns) / 1e6,
                           "application_to_engine_ms": (profile_ns - app_done_ns) / 1e6,
                           "engine_ms": (profile_done_ns - profile_ns) / 1e6,
                           "engine_to_line_ms": (ready - profile_done_ns) / 1e6,
                           "start_to_line_ms": (ready - program.started_ns) / 1e6})
        if kind == "helper":
            # The command thread's wake-up from its sign-in wait: the hand-over between threads.
            stamps["url_to_wake_us"] = (wake_ns - url_ns) / 1e3
            stamps["wake_to_write_us"] = (write_ns - wake_ns) / 1e3
        return stamps

    def stream(self, kind):
        program = self.start(kind)
        try:
            if kind == "helper":
                self.until_ready(program)
            else:
                program.send(b'{"jsonrpc":"2.0","id":0,"method":"hello"}\n')
                program.read_line(START_TIMEOUT)
            data = b"".join(b'{"jsonrpc":"2.0","id":%d,"method":"hello"}\n' % i
                            for i in range(1, STREAM_LINES + 1))
            main_threads = [program.pid]
            cpu_before = thread_cpu_ns(main_threads)
            writer = threading.Thread(target=program.send, args=(data,), daemon=True)
            started = now_ns()
            writer.start()
            seen = program.pending.count(b"\n")
            deadline = time.monotonic() + STREAM_TIMEOUT
            while seen < STREAM_LINES:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([program.out_r], [], [], left)[0]:
                    raise RuntimeError("%s: stream stalled after %d replies" % (program.kind, seen))
                chunk = os.read(program.out_r, 1 << 20)
                if not chunk:
                    raise RuntimeError("%s: channel closed mid-stream" % program.kind)
                seen += chunk.count(b"\n")
            finished = now_ns()
            cpu = cpu_delta_ns(cpu_before, thread_cpu_ns(main_threads))
            writer.join(10)
            seconds = (finished - started) / 1e9
            return {"rate": STREAM_LINES / seconds, "cpu_us": cpu / 1e3 / STREAM_LINES}
        finally:
            program.stop()


def program_env(account, display):
    """The measured programs' environment: this one's, less what would change how the engine
    starts or renders, on the run's display and in the account's folders."""
    env = dict(os.environ)
    for name in ("QT_QPA_PLATFORM", "QTWEBENGINE_CHROMIUM_FLAGS", "LD_PRELOAD",
                 "WAYLAND_DISPLAY", "QTWEBENGINE_DISABLE_SANDBOX", "QT_QUICK_BACKEND",
                 "QSG_RHI_BACKEND", "QMLSCENE_DEVICE", "XAUTHORITY"):
        env.pop(name, None)
    env.update(DISPLAY=display, XDG_RUNTIME_DIR=account.runtime, HOME=account.home,
               QT_LOGGING_RULES="qt.webenginecontext.info=false")
    if not account.sandbox:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


def retried(measure, *args):
    """One measurement; a run that failed (a lost reply, a crashed engine under load) is logged
    and run once more, so one flake does not throw the whole table away."""
    try:
        return measure(*args)
    except (RuntimeError, OSError, AssertionError) as error:
        log("a run failed (%s); running it again" % error)
        return measure(*args)


def channel_cost(bench, rounds):
    """[(command loop, JSON floor)] from tavisk-bench-channelcost, one pair per run."""
    pairs = []
    for _ in range(rounds):
        out = subprocess.run([bench.channelcost, str(STREAM_LINES)], capture_output=True,
                             text=True, timeout=120, check=True).stdout
        figures = {}
        for line in out.splitlines():
            name, allocs, calls, ns = line.split()
            figures[name] = {"allocs": float(allocs), "calls": float(calls), "ns": float(ns)}
        pairs.append((figures["commandLoop"], figures["json-floor"]))
    return pairs


def rotated(rounds, kinds, measure):
    """[{kind: result}] for each round; the order of the kinds rotates every round."""
    results = []
    for i in range(rounds):
        shift = i % len(kinds)
        results.append({kind: retried(measure, kind, i) for kind in kinds[shift:] + kinds[:shift]})
    return results


def start_xvfb(work):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "xvfb.log"), "wb"),
                            start_new_session=True)
    os.close(write_fd)
    text = b""
    deadline = time.monotonic() + 15
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_fd], [], [], left)[0]:
            xvfb.kill()
            raise RuntimeError("Xvfb did not report its display")
        chunk = os.read(read_fd, 64)
        if not chunk:
            raise RuntimeError("Xvfb ended: see %s/xvfb.log" % work)
        text += chunk
    os.close(read_fd)
    return xvfb, ":" + text.decode().strip()


def stop_xvfb(xvfb):
    xvfb.terminate()
    try:
        xvfb.wait(10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait()


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    versions = []
    # Debian 13 renamed Qt's core library package for its 64-bit time_t (libqt6core6t64).
    for packages in (("libqt6core6", "libqt6core6t64"), ("libqt6webenginecore6",)):
        found = "?"
        for package in packages:
            try:
                found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                       capture_output=True, text=True,
                                       timeout=10).stdout.strip() or "?"
            except (OSError, subprocess.SubprocessError):
                pass
            if found != "?":
                break
        versions.append(found)
    return "nproc %d | %s | Linux %s | Qt %s, Qt WebEngine %s" % (
        os.cpu_count(), model, platform.release(), versions[0], versions[1])


# ---------------------------------------------------------------------------------------------
# The tables


def print_table(headers, rows):
    widths = [max(len(r[i]) for r in rows + [headers]) for i in range(len(headers))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(headers, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")


def person_table(runs):
    """runs: [{side: result}]. The helper against both floors, a goal for each."""
    rows = []

    def values(side, key):
        return [r[side][key] for r in runs if key in r[side]]

    def paired(side, key):
        return [(r["helper"][key], r[side][key]) for r in runs
                if key in r["helper"] and key in r[side]]

    def verdict(side, key, ratio, goal):
        if goal is None:
            return "-", ""
        if ratio <= goal:
            return "<= %.2f" % goal, "met"
        # Above the goal: missed when the helper was above it in most rounds; otherwise the
        # noise of a shared machine, shown with the rounds above.
        pairs = paired(side, key)
        above = sum(1 for h, f in pairs if h > f * goal)
        if 2 * above > len(pairs):
            return "<= %.2f" % goal, "MISSED (%d/%d)" % (above, len(pairs))
        return "<= %.2f" % goal, "noise (%d/%d)" % (above, len(pairs))

    def row(name, key, unit, bare_goal, tuned_goal, scale=1.0, fmt="%.1f"):
        h = values("helper", key)
        if not h:
            rows.append((name,) + ("-",) * 9 + ("0",))
            return
        hm = statistics.median(h) * scale
        cells = [name, (fmt % hm) + unit]
        for side, goal in (("floor", bare_goal), ("tuned", tuned_goal)):
            fm = statistics.median(values(side, key)) * scale
            # The ratio of a round's runs, which ran next to each other: what else the shared
            # machine does moves both alike (PSS above all, which the engine library's other
            # users on the machine move), so the median of these is the steadier figure.
            ratios = [h_ / f_ for h_, f_ in paired(side, key) if f_]
            ratio = statistics.median(ratios) if ratios else 0
            goal_text, result = verdict(side, key, ratio, goal)
            cells += [(fmt % fm) + unit, "%.3f" % ratio, goal_text, result]
        cells.append(str(len(h)))
        rows.append(tuple(cells))

    row("first contentful paint after navigate", "fcp_ms", " ms", 0.50, 1.05)
    row("spawn to first contentful paint, hello and navigate at once", "spawn_fcp_ms", " ms",
        0.50, 1.05)
    row("spawn to first contentful paint, navigate %.0f ms after hello" % (PREPARE_SECONDS * 1000),
        "prepared_fcp_ms", " ms", 0.40, 1.05)
    row("typed key (XTEST) to the page's input event", "key_ms", " ms", 1.0, 1.05, fmt="%.2f")
    row("sum of PSS over the tree, page up", "pss_kib", " MiB", 0.65, 1.05, 1 / 1024)
    row("sum of peak RSS (VmHWM) over the tree, page up", "hwm_kib", " MiB", 0.92, 1.05,
        1 / 1024)
    row("   the same, each page counted once (the tree alone)", "pages_kib", " MiB", 0.85, 1.05,
        1 / 1024)
    row("   sum of private pages (USS), page up", "uss_kib", " MiB", None, None, 1 / 1024)
    row("   sum of PSS when the reply is read", "reply_pss_kib", " MiB", None, None, 1 / 1024)
    row("exit to the whole tree gone", "exit_ms", " ms", 1.0, 1.05)
    row("idle CPU of the tree, %.0f s after the sign-in" % IDLE_SECONDS, "idle_ms", " ms",
        1.0, 1.05, fmt="%.2f")
    row("   the same without its first second", "steady_ms", " ms", 1.0, 1.05, fmt="%.2f")
    row("cold start to hello reply / ready", "start_ms", " ms", 0.60, 1.05)
    row("processes in the tree, page up", "processes", "", None, None, fmt="%.0f")
    row("   when the reply is read", "reply_processes", "", None, None, fmt="%.0f")
    print_table(("figure", "helper", "bare floor", "ratio*", "goal", "", "tuned floor", "ratio*",
                 "goal", "", "n"), rows)
    print()
    print("* median over the rounds of helper / floor in the same round; helper and floor "
          "columns are medians")
    # What the goal of the prepared client's row can be held to: the client's own wait is part
    # of both sides' time, and the helper cannot paint before its navigate arrives.
    prepare_ms = PREPARE_SECONDS * 1000
    wait_only = [prepare_ms / f for _, f in paired("floor", "prepared_fcp_ms") if f]
    start_and_wait = [(r["helper"]["prepared_start_ms"] + prepare_ms)
                      / r["floor"]["prepared_fcp_ms"]
                      for r in runs if r["helper"].get("prepared_start_ms") is not None
                      and r["floor"].get("prepared_fcp_ms")]
    if wait_only and start_and_wait:
        print("  With navigate %.0f ms after hello, the client's wait alone is %.3fx of the bare "
              "floor's spawn to first paint,\n  and with the helper's own start to its hello "
              "reply %.3fx: the least any helper could reach, painting the moment the navigate "
              "arrives." % (prepare_ms, statistics.median(wait_only),
                            statistics.median(start_and_wait)))


def navigation_table(runs):
    """Medians, per side, of when each step of the sign-in page's navigation came after the
    navigate line: where navigate to first contentful paint goes."""
    names = {"origin": "navigation starts (the page's time origin)",
             "fetchStart": "the request's fetch starts",
             "responseEnd": "the response read",
             "domInteractive": "the document parsed (domInteractive)"}
    rows = []
    for what in NAVIGATION_STEPS + ("fcp",):
        key = "fcp_ms" if what == "fcp" else "nav_%s_ms" % what
        cells = [names.get(what, "first contentful paint")]
        for side in SIDES:
            values = [r[side][key] for r in runs if key in r[side]]
            cells.append("%.1f ms" % statistics.median(values) if values else "-")
        rows.append(tuple(cells))
    print_table(("ms after the navigate line", "helper", "bare floor", "tuned floor"), rows)


START_STEPS = (
    ("start_to_main_ms", "fork to main (exec, the libraries loaded and initialised)"),
    ("main_to_application_ms", "main to the application object"),
    ("application_ms", "the application object (platform plugin, display connection)"),
    ("application_to_engine_ms", "application object to the engine's start"),
    ("engine_ms", "the engine's start (default profile: context, zygote)"),
    ("engine_to_line_ms", "engine started to first line read (hello reply / ready)"),
    ("start_to_line_ms", "fork to first line read"),
)


def start_table(stamped):
    """Medians, helper against bare floor, of each step of the start in the stamped rounds
    (the stamps library preloaded on both sides): where start to first line goes."""
    rows = []
    for key, name in START_STEPS:
        helper = [h[key] for h, f in stamped if key in h and key in f]
        floor = [f[key] for h, f in stamped if key in h and key in f]
        if not helper:
            continue
        rows.append((name, "%.1f ms" % statistics.median(helper),
                     "%.1f ms" % statistics.median(floor), str(len(helper))))
    if rows:
        print_table(("step of the start", "helper", "bare floor", "n"), rows)


def breakdown_table(runs):
    """Median PSS by process role and by what fills it, per side."""
    kinds = ("engine", "mesa", "files", "heap", "shm", "other")
    rows = []
    for role in ("browser", "zygote", "renderer"):
        for side in SIDES:
            entries = [r[side]["breakdown"].get(role) for r in runs
                       if "breakdown" in r[side]]
            entries = [e for e in entries if e]
            if not entries:
                continue
            shown = any(r[0] == role for r in rows)
            cells = [role if not shown else "", side,
                     "%.0f" % statistics.median(e["count"] for e in entries)]
            total = []
            for kind in kinds:
                cells.append("%.1f" % (statistics.median(e.get(kind, 0) for e in entries) / 1024))
            total = statistics.median(sum(e.get(k, 0) for k in kinds) for e in entries) / 1024
            cells.append("%.1f" % total)
            cells.append("%.1f" % (statistics.median(e.get("hwm", 0) for e in entries) / 1024))
            rows.append(tuple(cells))
    print_table(("process", "side", "n", "engine lib", "Mesa/GL", "other files", "heap+anon",
                 "shm", "other", "PSS MiB", "VmHWM MiB"), rows)


def reference_table(stamped, stream, json_stream, cost):
    rows = []

    def row(name, key, unit, pairs, fmt="%.1f", helper_only=False):
        h = [p[0][key] for p in pairs if key in p[0]]
        if not h:
            return
        hm = statistics.median(h)
        if helper_only:
            rows.append((name, (fmt % hm) + unit, "-", "-", str(len(h))))
            return
        fm = statistics.median(p[1][key] for p in pairs)
        rows.append((name, (fmt % hm) + unit, (fmt % fm) + unit,
                     "%.3f" % (hm / fm if fm else 0), str(len(h))))

    row("navigation handed over to reply write()", "url_to_write_us", " us", stamped, "%.0f")
    if stamped:
        rows.append(("   the same, slowest run",
                     "%.0f us" % max(p[0]["url_to_write_us"] for p in stamped),
                     "%.0f us" % max(p[1]["url_to_write_us"] for p in stamped), "-",
                     str(len(stamped))))
    row("   reject() to reply write() (< 0: written first)", "reject_to_write_us", " us",
        stamped, "%.0f")
    row("   of which: GUI thread to command thread awake", "url_to_wake_us", " us", stamped,
        "%.0f", helper_only=True)
    row("   of which: awake command thread to write()", "wake_to_write_us", " us", stamped,
        "%.0f", helper_only=True)
    row("   navigation handed over to line read by client", "url_to_received_us", " us",
        stamped, "%.0f")
    row("stream: replies per second (vs echo floor)", "rate", " /s", stream, "%.0f")
    row("   CPU time per request (vs echo floor)", "cpu_us", " us", stream, "%.2f")
    row("   replies per second (vs JSON floor)", "rate", " /s", json_stream, "%.0f")
    row("   CPU time per request (vs JSON floor)", "cpu_us", " us", json_stream, "%.2f")
    row("   in-process, vs JSON floor: heap allocations per request", "allocs", "", cost)
    row("   in-process, vs JSON floor: channel system calls per request", "calls", "", cost,
        "%.2f")
    row("   in-process, vs JSON floor: time per request", "ns", " ns", cost, "%.0f")
    print_table(("reference (helper vs bare floor)", "helper", "floor", "ratio", "n"), rows)


def main():
    global IDLE_SECONDS, STREAM_LINES  # pylint: disable=global-statement
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--idle-seconds", type=float, default=IDLE_SECONDS)
    parser.add_argument("--stream-lines", type=int, default=STREAM_LINES)
    parser.add_argument("--rounds", type=int, default=11, help="rounds of the sign-in figures")
    parser.add_argument("--idle-rounds", type=int, default=7)
    parser.add_argument("--paint-rounds", type=int, default=7,
                        help="rounds of the spawn to first paint figures")
    parser.add_argument("--stamp-rounds", type=int, default=7)
    parser.add_argument("--stream-rounds", type=int, default=5)
    parser.add_argument("--as-root", action="store_true",
                        help="run the programs as root with the sandbox off (a comparison)")
    args = parser.parse_args()
    IDLE_SECONDS, STREAM_LINES = args.idle_seconds, args.stream_lines

    work = tempfile.mkdtemp(prefix="tavisk-bench-")
    os.chmod(work, 0o755)
    xvfb = pages = person = None
    started = time.monotonic()
    load_before = os.getloadavg()
    try:
        account = Account(work)
        account.settle([os.path.join(args.build, "src", "corvane-tavisk"),
                        os.path.join(args.build, "bench", "tavisk-bench-floor"),
                        os.path.join(args.build, "bench", "libtavisk-bench-stamps.so")],
                       unprivileged=not args.as_root)
        tls = make_tls(work, account)
        pages = PageServer(tls)
        xvfb, display = start_xvfb(work)
        person = Person(display)
        env = program_env(account, display)
        bench = Bench(args.build, work, env, account, pages, person)
        log("measured programs run %s; page over %s" % (account.describe(), pages.base))

        rounds, idle_rounds = args.rounds, min(args.idle_rounds, args.rounds)
        log("1/4 sign-in as a person (%d rounds x 3 sides, %d with %.0f s idle)"
            % (rounds, idle_rounds, IDLE_SECONDS))
        person_runs = rotated(rounds, list(SIDES),
                              lambda kind, i: bench.sign_in(kind, i < idle_rounds))
        paint_rounds = min(args.paint_rounds, rounds)
        log("    spawn to first paint (%d rounds x 3 sides x 2 ways)" % paint_rounds)

        def paint_run(kind, _round):
            at_once, _no_reply_time = bench.first_paint(kind, None)
            prepared, ready = bench.first_paint(kind, PREPARE_SECONDS)
            return {"spawn_fcp_ms": at_once, "prepared_fcp_ms": prepared,
                    "prepared_start_ms": ready}

        paint_runs = rotated(paint_rounds, list(SIDES), paint_run)
        for person_round, paint_round in zip(person_runs, paint_runs):
            for side in SIDES:
                person_round[side].update(paint_round[side])
        log("2/4 hand-over with time stamps (%d rounds)" % args.stamp_rounds)
        stamped = [(r["helper"], r["floor"]) for r in
                   rotated(args.stamp_rounds, ["helper", "floor"],
                           lambda kind, i: bench.sign_in_stamped(kind))]
        log("3/4 stream of %d hello lines (%d rounds)" % (STREAM_LINES, args.stream_rounds))
        streams = rotated(args.stream_rounds, ["helper", "echo", "jsonecho"],
                          lambda kind, i: bench.stream(kind))
        stream = [(r["helper"], r["echo"]) for r in streams]
        json_stream = [(r["helper"], r["jsonecho"]) for r in streams]
        log("4/4 channel cost in-process (%d runs)" % args.stream_rounds)
        cost = channel_cost(bench, args.stream_rounds)
    finally:
        if person is not None:
            person.close()
        if pages is not None:
            pages.shutdown()
        if xvfb is not None:
            stop_xvfb(xvfb)
    elapsed = time.monotonic() - started
    load_after = os.getloadavg()

    person_table(person_runs)
    print()
    print("Where navigate to first contentful paint goes (medians over the rounds):")
    print()
    navigation_table(person_runs)
    print()
    print("Where start to first line goes (medians over the stamped rounds; the stamps library "
          "preloaded on both sides):")
    print()
    start_table(stamped)
    print()
    print("What fills each process, page up (PSS in MiB by mapping, medians; n processes):")
    print()
    breakdown_table(person_runs)
    print()
    reference_table(stamped, stream, json_stream, cost)
    print()
    print("Machine: %s" % machine())
    print("Measured programs ran %s; the page came over %s." % (
        account.describe(), "TLS" if pages.base.startswith("https") else "plain HTTP"))
    print("Run: %.0f s; load average %.2f before, %.2f after; medians of n runs per side"
          % (elapsed, load_before[0], load_after[0]))

    print("\nRaw runs (helper / floor / tuned):", file=sys.stderr)
    for r in person_runs:
        print("    " + " / ".join(fmt_dict(r[side]) for side in SIDES), file=sys.stderr)
    for title, pairs in (("stamped", stamped), ("stream (helper / echo)", stream),
                         ("stream (helper / JSON floor)", json_stream),
                         ("channel cost (command loop / JSON floor)", cost)):
        print("  %s:" % title, file=sys.stderr)
        for h, f in pairs:
            print("    %s / %s" % (fmt_dict(h), fmt_dict(f)), file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)


def fmt_dict(d):
    return " ".join("%s=%.3g" % (k, v) for k, v in d.items() if isinstance(v, (int, float)))


if __name__ == "__main__":
    main()
