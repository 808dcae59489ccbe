"""What both ways of stopping a program share inside gdb: where the view's
lines go, reading the program's memory, and running from one instruction the
view shows to the next. scripts/step.py (the Linux build) and
scripts/step_x86.py (the 32-bit Windows build under Wine's debugger stub)
are run by gdb and import it."""
import os

import gdb

# gdb's own notices go elsewhere (step.sh sends them to /dev/null or a log);
# the stepping lines go to descriptor 3, step.sh's standard output.
VIEW = os.fdopen(3, "w", buffering=1)

SETTINGS = ("disassembly-flavor intel", "print asm-demangle on", "print inferior-events off",
            "print thread-events off", "pagination off", "confirm off",
            "suppress-cli-notifications on")


def say(line=""):
    VIEW.write(line + "\n")
    VIEW.flush()


def set_up():
    for setting in SETTINGS:
        gdb.execute("set " + setting)


def read_memory(address, count):
    return bytes(gdb.selected_inferior().read_memory(address, count))


def read_qword(address):
    return int.from_bytes(read_memory(address, 8), "little")


def read_c_text(address, limit=256):
    data = read_memory(address, limit)
    end = data.find(b"\0")
    return data[: end if end >= 0 else limit]


def att_text(address):
    """gdb's AT&T text of the instruction at an address. The view reads every
    instruction in the Intel order; the AT&T text is disassembled again only
    to be shown, so nothing the view works out depends on the syntax."""
    gdb.execute("set disassembly-flavor att")
    try:
        return gdb.selected_frame().architecture().disassemble(address)[0]["asm"]
    finally:
        gdb.execute("set disassembly-flavor intel")


# --- running -----------------------------------------------------------------

handlers = {}


def stop_at(address, handler):
    gdb.Breakpoint("*0x%x" % address, internal=True)
    handlers[address] = handler


def pc():
    return int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFFFFFFFFFF


def running():
    return gdb.selected_inferior().pid != 0


def step_instruction():
    gdb.execute("stepi", to_string=True)


def run_to(address):
    """Runs on to an address by a breakpoint there. A processor in a virtual
    machine may run CPUID, which the host carries out for it, together with
    the next instruction as one single step, so CPUID is never single-stepped:
    resuming from a place without a breakpoint, gdb lets the processor run."""
    stop = gdb.Breakpoint("*0x%x" % address, internal=True, temporary=True)
    gdb.execute("continue", to_string=True)
    if stop.is_valid():
        stop.delete()


def step_over_call():
    gdb.execute("nexti", to_string=True)


def finish():
    """Ends gdb with 0. step.sh gives gdb "quit 1" to run after the view, and
    gdb ends a Python script that failed with 0 and goes on: a view that did
    not come here has failed."""
    gdb.execute("quit 0")


def run_to_the_end(at_each_stop=None):
    """Runs the program to its end, calling the handler of every instruction
    it stops at; at_each_stop runs first at each stop."""
    while True:
        gdb.execute("continue", to_string=True)
        if at_each_stop is not None:
            at_each_stop()
        # A handler steps past its instruction; where that lands on another
        # instruction to show, the next handler runs at once (resuming from
        # a breakpoint's address would pass it without stopping).
        while running() and pc() in handlers:
            handlers[pc()]()
        if not running():
            break
