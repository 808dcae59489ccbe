"""The 32-bit Windows build's program under Wine, for scripts/step_x86.py:
started suspended under Wine's debugger stub (winedbg --gdb), with the port
gdb connects to, and its message boxes answered and reported. Settings come
from the environment:
  STEP_BOX_WATCHER  a program that answers every message box with OK and
                    records it (the build's box_watcher.exe); unset: the
                    boxes wait for the person at the screen
  STEP_WORK         a scratch folder for the watcher's files and Wine's
                    debugger log
  STEP_WAIT         seconds to wait for Wine's debugger to listen (a first
                    start in a new Wine prefix takes minutes)
"""
import os
import re
import subprocess
import time

from step_gdb import say
from step_view import column, shown_text

BOX_WATCHER = os.environ.get("STEP_BOX_WATCHER") or None
WORK = os.environ["STEP_WORK"]
WAIT = int(os.environ.get("STEP_WAIT") or "600")

helpers = {}


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True,
                          check=True).stdout.strip()


def start_box_watcher():
    """Answers every box with OK and records it; the view reports each box
    as it goes (report_boxes)."""
    record, stop_file = os.path.join(WORK, "boxes.txt"), os.path.join(WORK, "boxes.stop")
    open(record, "w").close()
    helpers["record"], helpers["stop"], helpers["seen"] = record, stop_file, 0
    environment = dict(os.environ, BOX_WATCHER_SECONDS=str(WAIT + 3600))
    helpers["watcher"] = subprocess.Popen(
        ["wine", BOX_WATCHER, windows_path(record), windows_path(stop_file)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env=environment)


def report_boxes(lead="a box"):
    if "record" not in helpers:
        return
    with open(helpers["record"], "rb") as record:
        # Whole lines only: the watcher may be writing the next one.
        lines = record.read().decode("ascii", "replace").split("\n")[:-1]
    for line in lines[helpers["seen"]:]:
        if not line.startswith("box "):
            continue
        fields = dict(re.findall(r"(\w+)=(\S*)", line))
        say(column("", "%s: caption %s, text %s, icon %s; answered with OK" % (
            lead, shown_text(bytes.fromhex(fields.get("caption", ""))),
            shown_text(bytes.fromhex(fields.get("text", ""))), fields.get("icon", "?"))))
    helpers["seen"] = len(lines)


def listening_sockets():
    """(port, inode) of each TCP socket listening on this machine."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                for line in list(lines)[1:]:
                    fields = line.split()
                    if fields[3] == "0A":
                        inodes.add((int(fields[1].rsplit(":", 1)[1], 16), fields[9]))
        except OSError:
            pass
    return inodes


def held_by_wine(inode):
    """Whether the socket is Wine's: held by winedbg or by the Wine server,
    which makes and holds the sockets of the Windows programs it serves. The
    view connects to a new socket of Wine's only, never to another program's
    port."""
    wanted = "socket:[%s]" % inode
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                command = cmdline.read().decode("utf-8", "replace")
            if "winedbg" not in command and "wineserver" not in command:
                continue
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == wanted:
                    return True
        except OSError:
            continue
    return False


def start_under_winedbg(exe):
    """Starts the program suspended under Wine's debugger stub; returns the
    port it listens on. The stub's own line naming the port comes late when
    its output is a file, so the port is read from the kernel's socket table:
    the listening socket of Wine's that is new since winedbg started."""
    before = listening_sockets()
    log = open(os.path.join(WORK, "winedbg.log"), "w")
    helpers["winedbg"] = subprocess.Popen(["wine", "winedbg", "--gdb", "--no-start", exe],
                                          stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        for port, inode in listening_sockets() - before:
            if held_by_wine(inode):
                return port
        if helpers["winedbg"].poll() is not None:
            break
        time.sleep(0.2)
    with open(os.path.join(WORK, "winedbg.log"), errors="replace") as text:
        said = text.read()[-2000:]
    if helpers["winedbg"].poll() is not None:
        fail("Wine's debugger ended with exit code %d before it listened; it said:\n%s" % (
            helpers["winedbg"].returncode, said))
    fail("Wine's debugger did not start listening within %d s; it said:\n%s" % (WAIT, said))


def end_helpers():
    if "stop" in helpers:
        open(helpers["stop"], "w").close()
    for name in ("watcher", "winedbg"):
        process = helpers.get(name)
        if process is None:
            continue
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()


def fail(reason):
    """Ends the view as failed, with Wine's helpers ended first."""
    say("step: %s" % reason)
    end_helpers()
    os._exit(1)
