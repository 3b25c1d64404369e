"""Processes as /proc shows them: whether one runs, what runs below it or in its process group,
and fields of its status (peak memory). Linux, or FreeBSD with procfs mounted."""

import os


def _stat_fields(pid):
    """(state, ppid, pgid) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("latin-1")
    except OSError:
        return None
    # The command name is in parentheses and may itself hold spaces or parentheses.
    rest = data[data.rfind(")") + 2:].split()
    return rest[0], int(rest[1]), int(rest[2])


def _all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def is_running(pid):
    """True while pid exists and is not a zombie."""
    fields = _stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def descendants(pid):
    """Every living process below pid, found by walking parent links in /proc."""
    children = {}
    for p in _all_pids():
        fields = _stat_fields(p)
        if fields is not None:
            children.setdefault(fields[1], []).append(p)
    found, todo = set(), [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in found:
                found.add(child)
                todo.append(child)
    return {p for p in found if is_running(p)}


def group_members(pgid):
    """Every living process in the process group pgid."""
    members = set()
    for p in _all_pids():
        fields = _stat_fields(p)
        if fields is not None and fields[2] == pgid and fields[0] not in ("Z", "X"):
            members.add(p)
    return members


def arguments(pid):
    """A process's command line as a list of byte strings ([] when it is gone)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def is_renderer(pid):
    """True when pid is one of the engine's render processes. They keep the zygote's command
    line, so a renderer is told by its compositor thread."""
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() == "Compositor":
                    return True
    except OSError:
        pass
    return False


def status_field(pid, name):
    """A field of /proc/<pid>/status as text (e.g. "VmHWM" -> "123456 kB"), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key == name:
                    return value.strip()
    except OSError:
        return None
    return None


def peak_rss_kib(pid):
    """The process's peak resident set size (VmHWM) in KiB, or None when it is gone."""
    value = status_field(pid, "VmHWM")
    return int(value.split()[0]) if value else None


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace").strip()
    except OSError:
        return ""


# The system calls a waiting thread is most often found in, by their x86-64 numbers.
_X86_64_CALLS = {"0": "read", "1": "write", "7": "poll", "74": "fsync", "75": "fdatasync",
                 "202": "futex", "232": "epoll_wait", "257": "openat", "271": "ppoll",
                 "281": "epoll_pwait", "230": "clock_nanosleep", "61": "wait4"}


def _waits_in(task):
    """The kernel function a thread sleeps in, or else the system call it is in."""
    wchan = _read(task + "/wchan")
    if wchan and wchan != "0":
        return wchan
    call = _read(task + "/syscall").split(" ", 1)[0]
    if not call:
        return "-"
    if call in ("running", "-1"):
        return call
    if os.uname().machine == "x86_64":
        return _X86_64_CALLS.get(call, "syscall " + call)
    return "syscall " + call


def where_they_wait(pids):
    """What each thread of these processes is doing, as text for a failing test's log: its name,
    state and the kernel function it sleeps in (a D state in an I/O wait, or every thread in a
    futex wait, tell a stalled machine from a stuck program), with the machine's load and
    pressure beside it."""
    lines = ["load %s; io pressure: %s; cpu pressure: %s"
             % (_read("/proc/loadavg"), _read("/proc/pressure/io").replace("\n", " | "),
                _read("/proc/pressure/cpu").split("\n")[0])]
    for pid in sorted(pids):
        name = _read("/proc/%d/comm" % pid)
        lines.append("process %d %s: %s" % (pid, name, b" ".join(arguments(pid)[:3])[:160]))
        try:
            threads = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
        except OSError:
            continue
        for tid in threads:
            task = "/proc/%d/task/%d" % (pid, tid)
            stat = _read(task + "/stat")
            state = stat[stat.rfind(")") + 2:].split(" ", 1)[0] if stat else "?"
            line = "  %d %-16s %s %s" % (tid, _read(task + "/comm"), state, _waits_in(task))
            if state == "D":
                # The kernel's stack says which lock or disk the thread waits for (root only).
                line += " " + " < ".join(l.split()[-1] for l in _read(task + "/stack").split("\n")
                                          if l)[:400]
            lines.append(line)
    return "\n".join(lines)
