# The stepping view of the 32-bit Windows build, run inside gdb by
# scripts/step.sh --windows-x86: starts the program under Wine's debugger
# stub (winedbg --gdb), connects gdb to it and stops at each instruction the
# program exists to show, printing one line for it, as scripts/step.py does
# for the Linux build. What is 32-bit only is shown here: the parameters on
# the stack (the slots they fill and ESP), the call that pushes the return
# address, the called routine's frame (EBP), the stdcall return of a Windows
# service that takes its parameters off the stack, and the program frame
# linked into the thread's handler chain through fs:0.
#
# The instructions are found by reading the program's code (gdb disassembles
# the .exe by its symbols), never by fixed addresses. Settings come from the
# environment, as for step.py (STEP_PROGRAM, STEP_SYNTAX, STEP_CPUID_EDX,
# STEP_CPU; what every build shares is watched by step_watch.py, told here how
# to read this build), and
#   STEP_BOX_WATCHER, STEP_WORK, STEP_WAIT: see step_wine.py, which starts
#                     the program under Wine's stub and answers its boxes
import os
import re
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from step_gdb import (finish, handlers, pc, read_c_text, read_memory, run_to,  # noqa: E402
                      run_to_the_end, running, say, set_up, step_instruction, step_over_call,
                      stop_at)
from step_view import SERVICES, column, shown_text  # noqa: E402
from step_wine import (BOX_WATCHER, end_helpers, fail, report_boxes,  # noqa: E402
                       start_box_watcher, start_under_winedbg)
from step_watch import (shown, use, watch_block_copy, watch_cpuid,  # noqa: E402
                        watch_mmx_demo)

PROGRAM = os.environ["STEP_PROGRAM"]
CHAIN_END = 0xFFFFFFFF  # the last record's link


def stop(reason):
    if running():
        gdb.execute("kill", to_string=True)
    fail(reason)


# --- reading the program ---------------------------------------------------------

def register(name):
    return int(gdb.parse_and_eval("$" + name)) & 0xFFFFFFFF


def read_dword(address):
    return int.from_bytes(read_memory(address, 4), "little")


def mm0():
    return int(gdb.parse_and_eval("$mm0.uint64")) & 0xFFFFFFFFFFFFFFFF


def xmm_low(number):
    return int(gdb.parse_and_eval("$xmm%d.v2_int64[0]" % number)) & 0xFFFFFFFFFFFFFFFF


# The import table's slots, by address: a call of a Windows service goes
# through its slot ("call DWORD PTR ds:0x4071a8"), named _imp__NAME@BYTES.
imports = {}


def read_imports():
    listing = gdb.execute("maint print msymbols", to_string=True)
    for address, name in re.findall(r" (0x[0-9a-f]+) _imp__(\w+?)(?:@\d+)? section \.idata",
                                    listing):
        imports[int(address, 16)] = name


# What the loader put in the import slots: a service's address -> its name.
loaded = {}


def called_service(text):
    """The Windows service a call instruction calls: through its import slot
    ("call DWORD PTR ds:0x4071a8"), or through a register the compiler loaded
    from the slot ("call ebx"). None for any other call."""
    if not text.startswith("call"):
        return None
    slot = absolute_operand(text)
    if slot is not None:
        return imports.get(slot)
    target = re.match(r"call\s+(e[a-z]{2})$", text)
    if not target:
        return None
    if not loaded:  # the slots as the loader filled them in
        loaded.update({read_dword(slot): name for slot, name in imports.items()})
    return loaded.get(register(target.group(1)))


def symbol_at(address):
    """The program's name for an address, "messageText", "WinMain@16 + 65",
    without a function's parameter list; None when it has none."""
    if address in imports:
        return "the import slot of %s" % imports[address]
    text = gdb.execute("info symbol 0x%x" % address, to_string=True).strip()
    if text.startswith("No symbol"):
        return None
    # One line per file that holds the address (gdb may read the .exe twice:
    # as the file given and as a module Wine reports): the first will do.
    name = re.sub(r" in section .*$", "", text.splitlines()[0])
    return re.sub(r"\((?:[^()]|\([^()]*\))*\)", "", name)


def named(address):
    return symbol_at(address) or "0x%x" % address


def describe(value):
    name = symbol_at(value)
    return "0x%x" % value + (" (%s)" % name if name else "")


def function_instructions(name):
    """(address, length, text) of every instruction of the named function.
    The .exe holds symbols but no debug information, so a function ends
    where gdb's disassembly of it by its symbol ends."""
    try:
        start = int(gdb.parse_and_eval("&'%s'" % name))
    except gdb.error:
        return []
    listing = gdb.execute("disassemble 0x%x" % start, to_string=True)
    addresses = [int(a, 16) for a in re.findall(r"^\s*(?:=> )?(0x[0-9a-f]+)", listing, re.M)]
    if not addresses:
        return []
    architecture = gdb.selected_inferior().architecture()
    instructions = [(i["addr"], i["length"], i["asm"])
                    for i in architecture.disassemble(start, addresses[-1])]
    while instructions and re.match(r"(nop|int3|xchg\s+ax,ax|lea\s+esi,\[esi)",
                                    instructions[-1][2]):
        instructions.pop()  # the padding up to the next function
    return instructions


def plain(text):
    """An instruction as the pages write it: names in place of the addresses
    they stand for ("ds:[MessageBoxA]", "OFFSET messageText", "call showBox")."""
    text = re.sub(r"\s+", " ", text.split("#")[0]).strip()
    text = text.replace("rep movs BYTE PTR es:[edi],BYTE PTR ds:[esi]", "rep movsb")
    text = re.sub(r" (0x[0-9a-f]+) <([^>(+]+)(\([^>]*\))?>", r" \2", text)  # call targets

    def slot(match):
        address = int(match.group(1), 16)
        name = imports.get(address) or symbol_at(address)
        return "ds:[%s]" % name if name else match.group(0)

    def offset(match):
        name = symbol_at(int(match.group(0), 16))
        return "OFFSET %s" % name if name and "+" not in name else match.group(0)

    text = re.sub(r"ds:(0x[0-9a-f]+)", slot, text)
    return re.sub(r"(?<![:\w])0x[0-9a-f]{6,8}\b", offset, text)


def plain_att(text):
    text = re.sub(r"\s+", " ", text.split("#")[0]).strip()
    text = re.sub(r"^rep movsb %ds:\(%esi\),%es:\(%edi\)$", "rep movsb", text)
    text = re.sub(r" (0x[0-9a-f]+) <([^>(+]+)(\([^>]*\))?>", r" \2", text)

    def address(match):
        value = int(match.group(2), 16)
        name = imports.get(value) or symbol_at(value)
        if not name or "+" in name:
            return match.group(0)
        return "%s%s" % (match.group(1), name)

    return re.sub(r"(\$|\*|\b)(0x[0-9a-f]{6,8})\b", address, text)


def absolute_operand(text):
    """The address of an operand written as an absolute address (ds:0x...)."""
    match = re.search(r"ds:(0x[0-9a-f]+)", text)
    return int(match.group(1), 16) if match else None


def memory_operand(text):
    """(the operand as written, its address) of a [register+offset] operand."""
    match = re.search(r"\[(e[a-z]{2})(?:([+-])0x([0-9a-f]+))?\]", text)
    if not match:
        return None
    offset = int(match.group(3) or "0", 16) * (-1 if match.group(2) == "-" else 1)
    return match.group(0), (register(match.group(1)) + offset) & 0xFFFFFFFF


def slot_name(operand):
    """"[ESP+8]" for gdb's "[esp+0x8]"."""
    return re.sub(r"0x([0-9a-f]+)", lambda m: str(int(m.group(1), 16)), operand).upper()


def return_address():
    return read_dword(register("esp"))


# --- the program frame: its record heads the handler chain at fs:0 ------------

frame = {"head": None, "record": None}


def watch_program_frame():
    instructions = function_instructions("linkProgramFrame")
    if not instructions:
        return
    raised = function_instructions("raiseFailure")
    for address, _, text in instructions + raised:
        if "fs:0x0" in text:
            stop_at(address, lambda a=address, t=text: chain_head_access(a, t))
    stop_at(instructions[0][0], frame_link)
    if raised:
        stop_at(raised[0][0], failure_raised)
    reported = function_instructions("reportUnhandledFailure")
    if reported:
        stop_at(reported[0][0], failure_reported)


def frame_link():
    esp = register("esp")
    frame["record"], base = read_dword(esp + 4), read_dword(esp + 8)
    frame["caller"] = named(return_address())
    say("  linkProgramFrame(frame = 0x%x, bodyFrameBase = 0x%x), called by %s:" % (
        frame["record"], base, frame["caller"]))
    step_instruction()


def chain_head_access(address, text):
    """fs:0 is the first word of the thread information block, which FS
    selects on 32-bit Windows: the head of the thread's handler chain."""
    destination, source = [part.strip() for part in text.split(None, 1)[1].split(",", 1)]
    if "fs:" in source:
        register_name = destination
        step_instruction()
        frame["head"] = register(register_name)
        say(column(shown(address, text), "fs:0, the head of the thread's handler chain, = %s"
                   % describe(frame["head"])))
        return
    written = register(source)
    before = frame["head"]
    step_instruction()
    say(column(shown(address, text), "fs:0 %s -> %s" % (
        "0x%x" % before if before is not None else "?", describe(written))))
    frame["head"] = written
    if written == frame["record"]:
        run_to(return_address())
        show_frame_record(frame["record"])


FRAME_WORDS = ("link", "handler", "context", "savedFrameBase", "resume")


def show_frame_record(record):
    say("  the program frame, five words on %s's stack at 0x%x:" % (
        frame["caller"].split(" + ")[0], record))
    for number, word in enumerate(FRAME_WORDS):
        say(column("", "%-15s %s" % (word, describe(read_dword(record + 4 * number)))))
    say(column("", "the handler chain from fs:0: %s" % chain(record)))


def chain(head):
    """The records from head on, each with its handler, to the chain's end."""
    links, record = [], head
    while record != CHAIN_END and len(links) < 16:
        handler = read_dword(record + 4)
        links.append("the record at 0x%x (handler %s)" % (record, named(handler)))
        record = read_dword(record)
    return " -> ".join(links + ["0x%X, the end" % CHAIN_END])


def failure_raised():
    esp = register("esp")
    say("  raiseFailure(code = %d), called by %s" % (read_dword(esp + 4), named(read_dword(esp))))
    say(column("", "ESP = 0x%x, EBP = 0x%x" % (esp, register("ebp"))))
    if frame["head"] is not None:
        say(column("", "the handler chain from fs:0: %s" % chain(frame["head"])))
    here = pc()
    text = gdb.selected_frame().architecture().disassemble(here)[0]["asm"]
    if "fs:0x0" in text:
        chain_head_access(here, text)  # the raise starts by reading the chain's head
    else:
        step_instruction()


def failure_reported():
    say(column("", "at reportUnhandledFailure: ESP = 0x%x, EBP = 0x%x (the body's frame base "
                   "again)" % (register("esp"), register("ebp"))))
    step_instruction()


# --- msg_proc: a call with its parameters on the stack ---------------------------

REGISTERS = ("eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp")
PARAMETERS = ("text", "caption", "style")  # showBox's, first one lowest


def registers_now():
    return {name: register(name) for name in REGISTERS}


def changes(before, after):
    return ", ".join("%s %s -> %s" % (name.upper(), describe(before[name]), describe(after[name]))
                     for name in REGISTERS if before[name] != after[name])


def watch_procedure_call():
    instructions = function_instructions("WinMain@16")
    for index, (address, _, text) in enumerate(instructions):
        if text.startswith("call") and re.search(r"<showBox\b", text):
            first = index
            while first > 0 and not instructions[first - 1][2].startswith("call"):
                first -= 1  # the set-up starts after the call before it
            stop_at(instructions[first][0], lambda a=address: parameters_placed(a))


def parameter_value(index, value):
    if PARAMETERS[index] == "style":
        return "0x%X" % value
    return "%s %s" % (describe(value), shown_text(read_c_text(value)))


def parameters_placed(call_address):
    say("  the call of showBox, set up (ESP = 0x%x):" % register("esp"))
    stored = 0
    while running() and pc() != call_address:
        here = pc()
        text = gdb.selected_frame().architecture().disassemble(here)[0]["asm"]
        place = memory_operand(text)
        if not (place and place[0].startswith("[esp")):
            show_one_instruction(here, text)  # a parameter put in a register, say
            continue
        before = read_dword(place[1])
        step_instruction()
        index = (place[1] - register("esp")) // 4
        what = ": showBox's %s" % PARAMETERS[index] if 0 <= index < len(PARAMETERS) else ""
        say(column(shown(here, text), "%s at 0x%x%s = %s (was 0x%x)" % (
            slot_name(place[0]), place[1], what,
            parameter_value(index, read_dword(place[1])) if what else
            "0x%x" % read_dword(place[1]), before)))
        stored += 1
    if stored:
        say(column("", "GCC reserved these slots once, at WinMain's start, and stores into them: "
                       "the stack is as three pushes, last parameter first, would leave it"))
    else:
        say(column("", "no parameter was stored on the stack before the call: in this build "
                       "they travel in registers (the lines above)"))
    procedure_call(call_address, stored > 0)


def procedure_call(address, on_stack):
    call_state["on_stack"] = on_stack
    text = gdb.selected_frame().architecture().disassemble(address)[0]["asm"]
    before = register("esp")
    step_instruction()  # into showBox
    esp = register("esp")
    say(column(shown(address, text), "ESP 0x%x -> 0x%x: the return address %s was pushed" % (
        before, esp, describe(read_dword(esp)))))
    if on_stack:
        say(column("", "above it the parameters: %s" % ", ".join(
            "%s [ESP+%d] = 0x%x" % (name, 4 + 4 * i, read_dword(esp + 4 + 4 * i))
            for i, name in enumerate(PARAMETERS))))
    back = read_dword(esp)
    say("  in showBox:")
    while running() and pc() != back:
        here = pc()
        text = gdb.selected_frame().architecture().disassemble(here)[0]["asm"]
        service = called_service(text)
        if service:
            service_call_in_frame(here, text, service)
            continue
        show_one_instruction(here, text)
    say("  back in WinMain: ESP = 0x%x; showBox's parameters stay where they were: the caller "
        "owns their space (cdecl)" % register("esp"))


# "on_stack": whether showBox's parameters came on the stack; "popped": what
# the last stdcall return took off the stack.
call_state = {}

# What the instructions of a routine's frame do, by their text.
FRAME_NOTES = (
    (r"push ebp", "the caller's frame base saved"),
    (r"mov ebp,esp", "EBP marks showBox's frame"),
    (r"leave", "ESP = EBP, then EBP popped: showBox's frame is given back"),
    (r"ret", "the return address was popped"),
)


def show_one_instruction(here, text):
    """One instruction with every register it changed and the stack slot it
    wrote or read."""
    words = text.split()
    place = memory_operand(text)
    written = None
    if words[0] == "push":
        written = ("[ESP]", register("esp") - 4)
    elif place and len(words) > 1 and words[1].startswith(("DWORD", "[")):
        written = (slot_name(place[0]), place[1])
    slot_before = read_dword(written[1]) if written else None
    read_from = place if place and not written else None
    before = registers_now()
    step_instruction()
    changed = changes(before, registers_now())
    notes = [changed] if changed else [] if written else ["no register changed"]
    if written:
        notes.append("%s at 0x%x %s -> %s" % (written[0], written[1], "0x%x" % slot_before,
                                              describe(read_dword(written[1]))))
    if read_from and read_from[0].startswith("[ebp+"):
        offset = read_from[1] - before["ebp"]
        if offset >= 8 and (offset - 8) // 4 < len(PARAMETERS):
            notes.append("from %s, showBox's %s (above the saved EBP and the return address)"
                         % (slot_name(read_from[0]), PARAMETERS[(offset - 8) // 4]))
    notes += [note for instruction, note in FRAME_NOTES
              if re.fullmatch(instruction, " ".join(words))]
    if " ".join(words) == "mov ebp,esp" and call_state.get("on_stack"):
        notes[-1] += ": its parameters lie at [EBP+8] and up"
    if words[0] == "sub" and words[1] == "esp,0x%x" % call_state.get("popped", -1):
        notes.append("the %d bytes the stdcall return took off are reserved again, for the next "
                     "call" % call_state.pop("popped"))
    say(column(shown(here, text), "; ".join(notes)))


def service_call_in_frame(here, text, service):
    esp = register("esp")
    words = [read_dword(esp + 4 * i) for i in range(4)]
    say(column(shown(here, text), "%s's parameters on the stack: hWnd [ESP] = 0x%X, lpText "
               "[ESP+4] %s, lpCaption [ESP+8] %s, uType [ESP+12] = 0x%X" % (
                   service, words[0], shown_text(read_c_text(words[1])),
                   shown_text(read_c_text(words[2])), words[3])))
    step_over_call()
    report_boxes("the box")
    after = register("esp")
    call_state["popped"] = after - esp
    say(column("", "%s returned %d in EAX; ESP 0x%x -> 0x%x: stdcall, %s took its %d bytes of "
                   "parameters off the stack as it returned" % (
                       service, register("eax"), esp, after, service, after - esp)))


# --- the registry programs and the frame's box: the services they call ------------

calls = {"count": 0}


def own_functions():
    """WinMain and every routine of the program it reaches by direct calls:
    the program's own code, not the start-up code the compiler adds."""
    found, waiting = [], ["WinMain@16"]
    while waiting:
        name = waiting.pop()
        if name in found:
            continue
        found.append(name)
        for _, _, text in function_instructions(name):
            called = re.match(r"call\s+0x[0-9a-f]+ <([^>+]+)>$", text)
            if called and not called.group(1).startswith("_"):
                waiting.append(called.group(1))
    return found


def watch_service_calls():
    """Stops at each call of a service in the program's own routines: the
    program's calls, not the services' own."""
    for name in own_functions():
        for address, _, text in function_instructions(name):
            through_slot = absolute_operand(text) in imports
            through_register = re.match(r"call\s+e[a-z]{2}$", text) is not None
            if text.startswith("call") and (through_slot or through_register):
                stop_at(address, lambda t=text: service_call(t))


def service_call(text):
    name = called_service(text)
    if name not in SERVICES:
        step_instruction()
        return
    calls["count"] += 1
    say("  step %d: %s" % (calls["count"], name))
    if name == "ExitProcess":
        step_instruction()
    else:
        step_over_call()
    report_boxes()


# --- main -----------------------------------------------------------------------

def main():
    set_up()
    use(function_instructions=function_instructions, main_function="WinMain@16",
        operand_address=absolute_operand, name_of=named, plain=plain, plain_att=plain_att,
        register=register, mm0=mm0, xmm_low=xmm_low, return_address=return_address,
        # cdecl: the parameters lie above the return address, the first lowest.
        copy_arguments=lambda: [read_dword(register("esp") + 4 * n) for n in (1, 2, 3)],
        copy_arguments_note="on the stack above the return address: source [ESP+4], "
                            "destination [ESP+8], count [ESP+12]",
        string_registers=("ecx", "esi", "edi"))
    # The DLLs are this machine's own files; the program's code is read from
    # the .exe rather than through the stub.
    gdb.execute("set sysroot /")
    gdb.execute("set trust-readonly-sections on")
    read_imports()
    exe = gdb.current_progspace().filename
    if BOX_WATCHER:
        start_box_watcher()
    port = start_under_winedbg(exe)
    # gdb waits 2 s for an answer by default; under emulation or load the stub
    # answers later, and a late answer is taken for the next question's.
    gdb.execute("set remotetimeout 120")
    gdb.execute("target remote 127.0.0.1:%d" % port, to_string=True)

    watch_program_frame()
    if PROGRAM in ("mmx_logic", "mmx_arith"):
        watch_mmx_demo()
    elif PROGRAM == "mmx_probe":
        watch_cpuid()
    elif PROGRAM == "block_copy":
        watch_block_copy()
    elif PROGRAM == "msg_proc":
        watch_procedure_call()
    else:
        watch_service_calls()
    if len(handlers) <= 1:
        stop("found none of the instructions %s exists to show" % PROGRAM)

    run_to_the_end(report_boxes)  # the boxes shown since the last stop, in their place
    report_boxes()
    end_helpers()
    say("%s ended with exit code %s" % (PROGRAM, gdb.parse_and_eval("$_exitcode")))
    finish()


try:
    main()
except Exception as error:  # noqa: BLE001 - any fault of the view is a failed view
    # gdb reports a Python error and still ends with 0: say it and fail.
    stop("the view failed: %s: %s" % (type(error).__name__, error))
