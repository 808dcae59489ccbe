# The stepping view, run inside gdb by scripts/step.sh: stops at each
# instruction a program exists to show and prints one line for it, with its
# operands' values and the register or memory it changes, before -> after.
#
# It finds the instructions by reading the program's own code (the
# disassembly of its functions), never by fixed addresses, so a rebuilt or
# changed program still steps right. Settings come from the environment:
#   STEP_PROGRAM      the program's name (mmx_logic, block_copy, ...)
#   STEP_INPUT        the program's standard input ("" = the terminal)
#   STEP_SYNTAX       "intel" (unset: the same) or "att": the order the
#                     instructions are shown in. The view always reads them
#                     in the Intel order; AT&T is only how they are shown.
#   STEP_CPUID_EDX    when set, EDX is replaced by this value right after
#                     CPUID, to watch the program on a processor without MMX
#   STEP_CPU          when set, the CPUID answer of that named processor
#                     (step_view.PROCESSORS) replaces the processor's own, so
#                     that the view shows the same on every machine
#   STEP_HOST_CPUID_EDX  when set, taken as the processor's own EDX answer, as
#                     if the view ran on another processor. It exists to show
#                     that pages made with STEP_CPU do not depend on the
#                     processor they are checked on (scripts/pages.py --check
#                     passes with any value); it is no option of step.sh.
#
# This file is the view's way of stopping the Linux x86-64 build (gdb, the
# program's own symbols); what it prints comes from step_view.py, so that
# another way of stopping a program prints the same lines.
import os
import re
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from step_view import (PROCESSORS, bit_name, counted, feature_bits, grouped,  # noqa: E402
                       shown_text)

PROGRAM = os.environ["STEP_PROGRAM"]
INPUT = os.environ.get("STEP_INPUT", "/dev/null")
CPUID_EDX = os.environ.get("STEP_CPUID_EDX") or None
CPU = PROCESSORS[os.environ["STEP_CPU"]] if os.environ.get("STEP_CPU") else None
HOST_CPUID_EDX = os.environ.get("STEP_HOST_CPUID_EDX") or None
SYNTAX = os.environ.get("STEP_SYNTAX") or "intel"
if SYNTAX not in ("intel", "att"):
    sys.exit("step: STEP_SYNTAX is intel or att, not %s" % SYNTAX)

MMX_OPERATIONS = {
    "pand": "MM0 = MM0 AND source",
    "por": "MM0 = MM0 OR source",
    "pxor": "MM0 = MM0 XOR source",
    "pandn": "MM0 = (NOT MM0) AND source",
    "paddq": "MM0 = MM0 + source, one 64-bit addition",
    "psubq": "MM0 = MM0 - source, one 64-bit subtraction",
    "pmuludq": "MM0 = low 32 bits of MM0 * low 32 bits of source",
    # What a learner may put in their place to compare.
    "paddb": "eight 8-bit additions, no carry between bytes",
    "paddw": "four 16-bit additions, no carry between words",
    "paddd": "two 32-bit additions, no carry between halves",
    "psubb": "eight 8-bit subtractions, no borrow between bytes",
    "psubw": "four 16-bit subtractions, no borrow between words",
    "psubd": "two 32-bit subtractions, no borrow between halves",
}
SERVICES = (
    "SHRegCreateUSKeyA", "SHRegOpenUSKeyA", "SHRegWriteUSValueA", "SHRegDeleteUSValueA",
    "SHRegQueryUSValueA", "SHRegGetUSValueA", "SHRegCloseUSKey", "SHDeleteKeyA",
    "wsprintfA", "lstrlenA", "MessageBoxA", "ExitProcess",
)


# gdb's own notices go to its standard output, which step.sh sends to
# /dev/null; the stepping lines and the program's output go to descriptor 3,
# which the program inherits as its standard output and error.
VIEW = os.fdopen(3, "w", buffering=1)


def say(line=""):
    VIEW.write(line + "\n")
    VIEW.flush()


def register(name):
    return int(gdb.parse_and_eval("$" + name)) & 0xFFFFFFFFFFFFFFFF


def read_memory(address, count):
    return bytes(gdb.selected_inferior().read_memory(address, count))


def read_qword(address):
    return int.from_bytes(read_memory(address, 8), "little")


def read_c_text(address, limit=256):
    data = read_memory(address, limit)
    end = data.find(b"\0")
    return data[: end if end >= 0 else limit]


def mm0():
    # gdb on x86-64 has no $mm0: MM0 is the low 64 bits of the x87 register
    # R0, which is st((0 - TOP) mod 8) with TOP from the status word.
    top = (register("fstat") >> 11) & 7
    raw = gdb.execute("info registers st%d" % ((0 - top) & 7), to_string=True)
    return int(re.search(r"raw 0x([0-9a-fA-F]+)", raw).group(1), 16) & 0xFFFFFFFFFFFFFFFF


def xmm_low(number):
    return register("xmm%d.v2_int64[0]" % number)


def symbol_at(address):
    """The program's name for an address: "destinationBuffer + 16"."""
    text = gdb.execute("info symbol 0x%x" % address, to_string=True).strip()
    if text.startswith("No symbol"):
        return "0x%x" % address
    name = text.split(" in section")[0]
    named = re.match(r"^(\S+) \+ (\d+)$", name)
    if named and not within(named.group(1), int(named.group(2))):
        return "0x%x" % address  # past the end of the nearest name: not that name's
    return name


def within(name, offset):
    """False when the program's debug information says the named object is
    shorter than the offset (a text with no name of its own lies after it)."""
    try:
        symbol = gdb.lookup_static_symbol(name) or gdb.lookup_global_symbol(name)
    except gdb.error:
        return True
    if symbol is None or symbol.type is None or symbol.type.code == gdb.TYPE_CODE_FUNC:
        return True
    return offset < symbol.type.sizeof


def function_instructions(name):
    """(address, length, text) of every instruction of the named function."""
    try:
        start = int(gdb.parse_and_eval(name).address)
    except gdb.error:
        return []
    block = gdb.block_for_pc(start)
    architecture = gdb.selected_frame().architecture()
    return [(i["addr"], i["length"], i["asm"])
            for i in architecture.disassemble(block.start, block.end - 1)]


def plain(text):
    """An instruction as the processor runs it, with the program's names in
    place of rip-relative addresses: "paddq mm0,QWORD PTR [konst1]"."""
    named = re.search(r"# 0x[0-9a-f]+ <([^>+]+)>", text)
    text = text.split("#")[0].strip()
    if named:
        text = re.sub(r"\[rip[+-]0x[0-9a-f]+\]", "[%s]" % named.group(1), text)
    text = re.sub(r"\s+", " ", text)
    text = text.replace("rep movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]", "rep movsb")
    text = re.sub(r" (0x[0-9a-f]+) <([^>(]+)(\([^>]*\))?>", r" \2", text)  # call targets by name
    return text


def plain_att(text):
    """plain() for gdb's AT&T text: "paddq konst1(%rip),%mm0"."""
    named = re.search(r"# 0x[0-9a-f]+ <([^>+]+)>", text)
    text = text.split("#")[0].strip()
    if named:
        text = re.sub(r"-?0x[0-9a-f]+\(%rip\)", "%s(%%rip)" % named.group(1), text)
    text = re.sub(r"\s+", " ", text)
    text = re.sub(r"^rep movsb %ds:\(%rsi\),%es:\(%rdi\)$", "rep movsb", text)
    text = re.sub(r" (0x[0-9a-f]+) <([^>(]+)(\([^>]*\))?>", r" \2", text)  # call targets by name
    return text


def shown(address, text):
    """The instruction at an address as the view shows it, in the syntax
    asked for. text is gdb's Intel text of it, which the view reads; the
    AT&T text is disassembled again only to be shown, so nothing the view
    works out depends on the syntax."""
    if SYNTAX == "intel":
        return plain(text)
    gdb.execute("set disassembly-flavor att")
    try:
        att = gdb.selected_frame().architecture().disassemble(address)[0]["asm"]
    finally:
        gdb.execute("set disassembly-flavor intel")
    return plain_att(att)


def memory_operand_address(text):
    named = re.search(r"# (0x[0-9a-f]+) <", text)
    return int(named.group(1), 16) if named else None


def column(instruction, rest):
    return "  %-34s %s" % (instruction, rest)


# --- running -----------------------------------------------------------------

handlers = {}


def stop_at(address, handler):
    gdb.Breakpoint("*0x%x" % address, internal=True)
    handlers[address] = handler


def pc():
    return register("pc")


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


# --- the MMX demos -------------------------------------------------------------

def watch_mmx_demo():
    for address, _, text in function_instructions("WinMain"):
        mnemonic = text.split()[0]
        if "mm0" not in text or "xmm" in text:
            continue
        if mnemonic == "movq" and text.split()[1].startswith("mm0"):
            stop_at(address, lambda a=address, t=text: mmx_load(a, t))
        elif mnemonic == "movq":
            stop_at(address, lambda a=address, t=text: mmx_store(a, t))
        elif text.split()[1].startswith("mm0,"):
            # Any instruction on MM0, also one a learner put in place of those
            # the demos use (paddb for paddq, say).
            stop_at(address, lambda a=address, t=text, m=mnemonic: mmx_operation(a, t, m))
    watch_cpuid()


def mmx_load(address, text):
    source = memory_operand_address(text)
    before = mm0()
    step_instruction()
    say(column(shown(address, text), "%s = %s   MM0 %s -> %s" % (
        symbol_at(source), grouped(read_qword(source)), grouped(before), grouped(mm0()))))


def mmx_operation(address, text, mnemonic):
    source = memory_operand_address(text)
    operand = read_qword(source)
    before = mm0()
    step_instruction()
    meaning = MMX_OPERATIONS.get(mnemonic)
    say(column(shown(address, text), "%s = %s   MM0 %s -> %s%s" % (
        symbol_at(source), grouped(operand), grouped(before), grouped(mm0()),
        "   (%s)" % meaning if meaning else "")))


def mmx_store(address, text):
    target = memory_operand_address(text)
    before = read_qword(target)
    step_instruction()
    say(column(shown(address, text), "MM0 = %s   %s %s -> %s" % (
        grouped(mm0()), symbol_at(target), grouped(before), grouped(read_qword(target)))))


# --- CPUID ------------------------------------------------------------------

def watch_cpuid():
    """Stops where mmxSupported begins: from there the view runs to CPUID
    (never single-stepping it, see run_to), shows its answer, and runs on to
    mmxSupported's return to show what the program made of it."""
    test = function_instructions("mmxSupported")
    asked = [(address, length, text) for address, length, text in
             function_instructions("cpuidFeatureFlags") + test if text.split()[0] == "cpuid"]
    if test and asked:
        address, length, text = asked[0]
        stop_at(test[0][0], lambda: cpuid(text, address, address + length, tested_mask(test)))


def tested_mask(instructions):
    """The EDX bits mmxSupported tests, read from its code: a mask it ANDs or
    TESTs with, a bit it tests with BT, or the bit a right shift brings to
    bit 0 (SHR by 23, AND 1). None when the code does something else."""
    shift, mask = 0, None
    for _, _, text in instructions:
        words = text.replace(",", " ").split()
        if len(words) < 3 or words[1] not in ("eax", "edx", "al", "ah"):
            continue
        operand = words[2]
        if not re.match(r"0x[0-9a-f]+$|\d+$", operand):
            continue
        value = int(operand, 0)
        offset = shift + (8 if words[1] == "ah" else 0)
        if words[0] == "shr":
            shift += value
        elif words[0] in ("and", "test"):
            mask = (value << offset) & 0xFFFFFFFF
            break
        elif words[0] == "bt":
            mask = 1 << (value + offset)
            break
    if mask is None and shift == 31:
        mask = 1 << 31  # SHR by 31 alone leaves bit 31 as the answer
    return mask


def cpuid(text, address, next_address, mask):
    return_address = read_qword(register("rsp"))
    run_to(address)
    leaf = register("eax") & 0xFFFFFFFF
    before = register("edx") & 0xFFFFFFFF
    run_to(next_address)
    if HOST_CPUID_EDX is not None:
        gdb.execute("set $edx = %d" % int(HOST_CPUID_EDX, 0))
    note = ""
    if CPU is not None:
        gdb.execute("set $edx = %d" % CPU["edx"])
        note = " (the answer of an %s, given for this run)" % CPU["name"]
    elif CPUID_EDX is not None:
        gdb.execute("set $edx = %d" % int(CPUID_EDX, 0))
        note = " (replaced for this run)"
    after = register("edx") & 0xFFFFFFFF
    say(column(shown(address, text), "EAX = %s (leaf %d)   EDX %s -> %s%s" % (
        grouped(leaf, 8), leaf, grouped(before, 8), grouped(after, 8), note)))
    # What the program makes of it is what it computes: the answer is read
    # from the function's return, the bit from its code.
    run_to(return_address)
    answer = "true" if register("eax") & 0xFF else "false"
    if mask is None:
        say(column("", "mmxSupported() answers %s (which bits it tests is not read from its "
                       "code)" % answer))
        return
    bits = feature_bits(mask)
    tested = "; ".join("EDX bit %d, %s: %d" % (bit, bit_name(bit)[1], after >> bit & 1)
                       for bit in bits)
    meaning = ""
    if len(bits) == 1:
        short = bit_name(bits[0])[0]
        meaning = ": %s is there" % short if answer == "true" else ": no %s" % short
    say(column("", "%s -> mmxSupported() answers %s%s" % (tested, answer, meaning)))


# --- block_copy ---------------------------------------------------------------

copy = {"pass_": 0}


def watch_block_copy():
    instructions = function_instructions("copyBlocks")
    if not instructions:
        return
    stop_at(instructions[0][0], copy_entry)
    loads = stores = 0
    for address, _, text in instructions:
        mnemonic = text.split()[0]
        if mnemonic == "movq" and text.split()[1].startswith("xmm"):
            loads += 1
            stop_at(address, lambda a=address, t=text, first=(loads == 1): copy_load(a, t, first))
        elif mnemonic == "movq" and "xmm" in text:
            stores += 1
            stop_at(address, lambda a=address, t=text: copy_store(a, t))
        elif mnemonic == "rep" or text.startswith("rep movs"):
            stop_at(address, lambda t=text, a=address: copy_tail(t, a))


def copy_entry():
    source, destination, count = register("rdi"), register("rsi"), register("edx") & 0xFFFFFFFF
    copy.update(pass_=0, source=source, destination=destination, count=count)
    say("  copyBlocks(source = %s, destination = %s, count = %d): %s of 16 bytes, then %s" % (
        symbol_at(source), symbol_at(destination), count, counted(count >> 4, "block"),
        counted(count & 15, "single byte")))
    step_instruction()


def effective_address(text):
    base = re.search(r"\[(r[a-z0-9]+)(?:\+0x([0-9a-f]+))?\]", text)
    return register(base.group(1)) + int(base.group(2) or "0", 16)


def copy_load(here, text, first):
    if first:
        copy["pass_"] += 1
        blocks = copy["count"] >> 4
        say("  block %d of %d" % (copy["pass_"], blocks))
    address = effective_address(text)
    number = int(re.search(r"xmm(\d)", text).group(1))
    before = xmm_low(number)
    step_instruction()
    after = xmm_low(number)
    say(column(shown(here, text), "%s: %s   XMM%d low half %s -> %s" % (
        symbol_at(address), shown_text(read_memory(address, 8)), number, grouped(before),
        grouped(after))))


def copy_store(here, text):
    address = effective_address(text)
    number = int(re.search(r"xmm(\d)", text).group(1))
    before = read_memory(address, 8)
    step_instruction()
    say(column(shown(here, text), "XMM%d low half = %s   %s: %s -> %s" % (
        number, grouped(xmm_low(number)), symbol_at(address), shown_text(before),
        shown_text(read_memory(address, 8)))))


def copy_tail(text, address):
    count = register("rcx")
    source, destination = register("rsi"), register("rdi")
    moves = 0
    while running() and pc() == address and moves <= 16:
        step_instruction()  # one byte per step: the processor repeats the move RCX times
        moves += 1
    say(column(shown(address, text), "RCX = %d: %s, ascending, %s -> %s: %s" % (
        count, counted(count, "single byte"), symbol_at(source), symbol_at(destination),
        shown_text(read_memory(destination, count)))))
    end = copy["destination"] + copy["count"]
    say("  after the copy, the %s at %s: %s; the next 8 bytes: %s" % (
        counted(copy["count"], "byte"), symbol_at(copy["destination"]),
        shown_text(read_memory(copy["destination"], copy["count"])),
        " ".join("%02X" % b for b in read_memory(end, 8))))


# --- msg_proc -----------------------------------------------------------------

def watch_procedure_call():
    for address, _, text in function_instructions("WinMain"):
        if text.split()[0] == "call" and "<showBox" in text:
            stop_at(address, lambda a=address, t=text: procedure_call(a, t))


REGISTERS = ("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8", "r9")


def registers_now():
    return {name: register(name) for name in REGISTERS}


def changes(before, after):
    return ", ".join("%s %s -> %s" % (name.upper(), describe(before[name]), describe(after[name]))
                     for name in REGISTERS if before[name] != after[name])


def describe(value):
    name = symbol_at(value)
    if name.startswith("0x"):
        name = stack_place(value)
    return "0x%x" % value + (" (%s)" % name if name else "")


def stack_place(address):
    """The routine whose stack frame holds an address, by the frames gdb
    unwinds: from a frame's stack pointer up to its caller's."""
    try:
        frame = gdb.newest_frame()
        while frame is not None:
            caller = frame.older()
            if caller is None:
                return None
            low = int(frame.read_register("rsp"))
            high = int(caller.read_register("rsp"))
            if low <= address < high:
                return "in %s's frame" % frame.name()
            frame = caller
    except gdb.error:
        pass
    return None


def parameter(name, register_name, value, is_text):
    if is_text:
        return "%s in %s = %s %s" % (name, register_name, describe(value),
                                    shown_text(read_c_text(value)))
    return "%s in %s = 0x%X" % (name, register_name, value)


def procedure_call(address, text):
    say(column(shown(address, text), "the parameters, by the x86-64 calling convention of Linux "
                            "(first integer parameters in RDI, RSI, RDX, RCX, R8, R9):"))
    say(column("", parameter("text", "RDI", register("rdi"), True)))
    say(column("", parameter("caption", "RSI", register("rsi"), True)))
    say(column("", parameter("style", "EDX", register("rdx") & 0xFFFFFFFF, False)))
    before = registers_now()
    step_instruction()  # into showBox
    after = registers_now()
    say(column("", "RSP %s -> %s: the return address %s was pushed" % (
        describe(before["rsp"]), describe(after["rsp"]), describe(read_qword(after["rsp"])))))
    return_address = read_qword(after["rsp"])
    say("  in showBox:")
    while running() and pc() != return_address:
        here = pc()
        instruction = gdb.selected_frame().architecture().disassemble(here)[0]["asm"]
        before = registers_now()
        if instruction.split()[0] == "call":
            say(column(shown(here, instruction), "MessageBoxA's parameters: hWnd in RDI = 0x%X, "
                       "lpText in RSI %s, lpCaption in RDX %s, uType in ECX = 0x%X" % (
                           register("rdi"), shown_text(read_c_text(register("rsi"))),
                           shown_text(read_c_text(register("rdx"))), register("ecx"))))
            step_over_call()
            say(column("", "the box was closed: MessageBoxA returned %d in EAX" % (
                register("eax") & 0xFFFFFFFF)))
            continue
        step_instruction()
        say(column(shown(here, instruction), changes(before, registers_now()) or "no register changed"))
    say("  back in WinMain")


# --- frame_demo: the program frame -------------------------------------------

FRAME_WORDS = ("link", "handler", "context", "savedFrameBase", "resume")


def chain_head():
    return int(gdb.parse_and_eval("handlerChainHead")) & 0xFFFFFFFFFFFFFFFF


def watch_program_frame():
    for name, handler in (("linkProgramFrame", frame_linked), ("raiseFailure", failure_raised),
                          ("reportUnhandledFailure", failure_reported)):
        instructions = function_instructions(name)
        if instructions:
            stop_at(instructions[0][0], handler)


def routine_frame(frame):
    """The routine a frame runs in: a build without optimisation still
    inlines installProgramFrame, and gdb shows that as a frame of its own on
    the same stack."""
    while frame.type() == gdb.INLINE_FRAME and frame.older() is not None:
        frame = frame.older()
    return frame


def frame_words(frame):
    return [read_qword(frame + 8 * i) for i in range(len(FRAME_WORDS))]


def frame_linked():
    frame, body_frame_base = register("rdi"), register("rsi")
    head_before = chain_head()
    run_to(read_qword(register("rsp")))  # back in the body, the frame filled in
    say("  installProgramFrame(): the program frame, five words on %s's stack at 0x%x:" % (
        routine_frame(gdb.selected_frame()).name(), frame))
    for word, value in zip(FRAME_WORDS, frame_words(frame)):
        say(column("", "%-15s %s" % (word, describe(value))))
    say(column("", "the handler chain's head (handlerChainHead) %s -> %s: the frame heads the "
                   "chain; %s is the body's frame base (RBP)" % (
                       describe(head_before), describe(chain_head()), describe(body_frame_base))))


def failure_raised():
    code = register("edi") & 0xFFFFFFFF
    callers = []
    frame = gdb.newest_frame().older()
    while frame is not None and frame.name() not in (None, "main", "__libc_start_call_main"):
        callers.append(frame.name())
        frame = frame.older()
    say("  raiseFailure(code = %d), called by %s" % (code, " <- ".join(callers)))
    say(column("", "RSP = %s, RBP = %s" % (describe(register("rsp")), describe(register("rbp")))))
    record = chain_head()
    while record != 0:
        words = frame_words(record)
        say(column("", "the chain: the record at %s, handler %s%s" % (
            describe(record), describe(words[1]),
            ": the program frame, where the raise ends" if symbol_at(words[1]).startswith(
                "programFrameHandler") else "")))
        record = words[0]
    abandoned = [name for name in callers if not name.startswith("WinMain")]
    frame_state["abandoned"] = abandoned
    step_instruction()


frame_state = {"abandoned": []}


def failure_reported():
    say(column("", "at reportUnhandledFailure: RSP = %s, RBP = %s (the body's frame base again); "
                   "abandoned, never returned to: %s" % (
                       describe(register("rsp")), describe(register("rbp")),
                       ", ".join(frame_state["abandoned"]))))
    say(column("", "the chain's head is %s again: the frame was unlinked" % describe(chain_head())))
    step_instruction()


# --- the registry programs ------------------------------------------------------

calls = {"count": 0}


def watch_service_calls():
    # At the entry of each service: the program's calls land there, whichever
    # of its routines makes them.
    for name in SERVICES:
        instructions = function_instructions(name)
        if instructions:
            stop_at(instructions[0][0], lambda n=name: service_call(n))


def service_call(name):
    calls["count"] += 1
    say("  step %d: %s" % (calls["count"], name))
    step_instruction()


# --- main ---------------------------------------------------------------------

def main():
    gdb.execute("set disassembly-flavor intel")
    gdb.execute("set print asm-demangle on")
    gdb.execute("set print inferior-events off")
    gdb.execute("set print thread-events off")
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set suppress-cli-notifications on")
    if PROGRAM in ("reg_edit", "reg_query", "reg_get"):
        gdb.execute("set environment STANDIN_TRACE 1")
    gdb.execute("starti%s >&3 2>&1" % (" < " + INPUT if INPUT else ""), to_string=True)

    if PROGRAM in ("mmx_logic", "mmx_arith"):
        watch_mmx_demo()
    elif PROGRAM == "mmx_probe":
        watch_cpuid()
    elif PROGRAM == "block_copy":
        watch_block_copy()
    elif PROGRAM == "msg_proc":
        watch_procedure_call()
    elif PROGRAM == "frame_demo":
        watch_program_frame()
        watch_service_calls()
    else:
        watch_service_calls()
    if not handlers:
        say("step: found none of the instructions %s exists to show" % PROGRAM)
        gdb.execute("kill")
        sys.exit(1)

    while True:
        gdb.execute("continue", to_string=True)
        # A handler steps past its instruction; where that lands on another
        # instruction to show, the next handler runs at once (resuming from
        # a breakpoint's address would pass it without stopping).
        while running() and pc() in handlers:
            handlers[pc()]()
        if not running():
            break
    say("%s ended with exit code %s" % (PROGRAM, gdb.parse_and_eval("$_exitcode")))


main()
