# The stepping view, run inside gdb by scripts/step.sh: stops at each
# instruction a program exists to show and prints one line for it, with its
# operands' values and the register or memory it changes, before -> after.
#
# It finds the instructions by reading the program's own code (the
# disassembly of its functions), never by fixed addresses, so a rebuilt or
# changed program still steps right. Settings come from the environment:
#   STEP_PROGRAM      the program's name (mmx_logic, block_copy, ...)
#   STEP_INPUT        the program's standard input ("" = the terminal)
#   STEP_CPUID_EDX    when set, EDX is replaced by this value right after
#                     CPUID, to watch the program on a processor without MMX
import os
import re
import sys

import gdb

PROGRAM = os.environ["STEP_PROGRAM"]
INPUT = os.environ.get("STEP_INPUT", "/dev/null")
CPUID_EDX = os.environ.get("STEP_CPUID_EDX") or None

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


def grouped(value, digits=16):
    """The collection's notation: hex digits in groups of four joined by "_"."""
    text = "%0*X" % (digits, value & ((1 << (4 * digits)) - 1))
    return "_".join(text[i:i + 4] for i in range(0, digits, 4))


def shown_text(data):
    """Windows-1252 bytes as readable text: NUL as \\0, other controls escaped."""
    out = []
    for byte in data:
        if byte == 0:
            out.append("\\0")
        elif byte == 0x0D:
            out.append("\\r")
        elif byte == 0x0A:
            out.append("\\n")
        elif byte < 0x20 or byte in (0x81, 0x8D, 0x8F, 0x90, 0x9D):
            out.append("\\x%02X" % byte)
        else:
            out.append(bytes([byte]).decode("cp1252"))
    return '"' + "".join(out) + '"'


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
    return re.sub(r"^(\S+) \+ (\d+)$", r"\1 + \2", name)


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
            stop_at(address, lambda t=text: mmx_load(t))
        elif mnemonic == "movq":
            stop_at(address, lambda t=text: mmx_store(t))
        elif text.split()[1].startswith("mm0,"):
            # Any instruction on MM0, also one a learner put in place of those
            # the demos use (paddb for paddq, say).
            stop_at(address, lambda t=text, m=mnemonic: mmx_operation(t, m))
    watch_cpuid()


def mmx_load(text):
    source = memory_operand_address(text)
    before = mm0()
    step_instruction()
    say(column(plain(text), "%s = %s   MM0 %s -> %s" % (
        symbol_at(source), grouped(read_qword(source)), grouped(before), grouped(mm0()))))


def mmx_operation(text, mnemonic):
    source = memory_operand_address(text)
    operand = read_qword(source)
    before = mm0()
    step_instruction()
    meaning = MMX_OPERATIONS.get(mnemonic)
    say(column(plain(text), "%s = %s   MM0 %s -> %s%s" % (
        symbol_at(source), grouped(operand), grouped(before), grouped(mm0()),
        "   (%s)" % meaning if meaning else "")))


def mmx_store(text):
    target = memory_operand_address(text)
    before = read_qword(target)
    step_instruction()
    say(column(plain(text), "MM0 = %s   %s %s -> %s" % (
        grouped(mm0()), symbol_at(target), grouped(before), grouped(read_qword(target)))))


# --- CPUID ------------------------------------------------------------------

def watch_cpuid():
    # The stop is made on the instruction before CPUID (see run_to).
    instructions = function_instructions("cpuidFeatureFlags")
    for before, (address, length, text) in zip(instructions, instructions[1:]):
        if text.split()[0] == "cpuid":
            stop_at(before[0], lambda t=text, a=address, n=address + length: cpuid(t, a, n))


def cpuid(text, address, next_address):
    run_to(address)
    leaf = register("eax") & 0xFFFFFFFF
    before = register("edx") & 0xFFFFFFFF
    run_to(next_address)
    if CPUID_EDX is not None:
        gdb.execute("set $edx = %d" % int(CPUID_EDX, 0))
    after = register("edx") & 0xFFFFFFFF
    mmx = (after >> 23) & 1
    note = " (replaced for this run)" if CPUID_EDX is not None else ""
    say(column(plain(text), "EAX = %s (leaf %d)   EDX %s -> %s%s" % (
        grouped(leaf, 8), leaf, grouped(before, 8), grouped(after, 8), note)))
    say(column("", "EDX bit 23, MMX technology: %d -> mmxSupported() answers %s" % (
        mmx, "true: MMX is there" if mmx else "false: no MMX")))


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
            stop_at(address, lambda t=text, first=(loads == 1): copy_load(t, first))
        elif mnemonic == "movq" and "xmm" in text:
            stores += 1
            stop_at(address, lambda t=text: copy_store(t))
        elif mnemonic == "rep" or text.startswith("rep movs"):
            stop_at(address, lambda t=text, a=address: copy_tail(t, a))


def copy_entry():
    source, destination, count = register("rdi"), register("rsi"), register("edx") & 0xFFFFFFFF
    copy.update(pass_=0, source=source, destination=destination, count=count)
    say("  copyBlocks(source = %s, destination = %s, count = %d): %d blocks of 16 bytes, "
        "then %d single bytes" % (symbol_at(source), symbol_at(destination), count,
                                  count >> 4, count & 15))
    step_instruction()


def effective_address(text):
    base = re.search(r"\[(r[a-z0-9]+)(?:\+0x([0-9a-f]+))?\]", text)
    return register(base.group(1)) + int(base.group(2) or "0", 16)


def copy_load(text, first):
    if first:
        copy["pass_"] += 1
        blocks = copy["count"] >> 4
        say("  block %d of %d" % (copy["pass_"], blocks))
    address = effective_address(text)
    number = int(re.search(r"xmm(\d)", text).group(1))
    before = xmm_low(number)
    step_instruction()
    after = xmm_low(number)
    say(column(plain(text), "%s: %s   XMM%d low half %s -> %s" % (
        symbol_at(address), shown_text(read_memory(address, 8)), number, grouped(before),
        grouped(after))))


def copy_store(text):
    address = effective_address(text)
    number = int(re.search(r"xmm(\d)", text).group(1))
    before = read_memory(address, 8)
    step_instruction()
    say(column(plain(text), "XMM%d low half = %s   %s: %s -> %s" % (
        number, grouped(xmm_low(number)), symbol_at(address), shown_text(before),
        shown_text(read_memory(address, 8)))))


def copy_tail(text, address):
    count = register("rcx")
    source, destination = register("rsi"), register("rdi")
    moves = 0
    while running() and pc() == address and moves <= 16:
        step_instruction()  # one byte per step: the processor repeats the move RCX times
        moves += 1
    say(column(plain(text), "RCX = %d: %d single bytes, ascending, %s -> %s: %s" % (
        count, count, symbol_at(source), symbol_at(destination),
        shown_text(read_memory(destination, count)))))
    end = copy["destination"] + copy["count"]
    say("  after the copy, the %d bytes at %s: %s; the next 8 bytes: %s" % (
        copy["count"], symbol_at(copy["destination"]),
        shown_text(read_memory(copy["destination"], copy["count"])),
        " ".join("%02X" % b for b in read_memory(end, 8))))


# --- msg_proc -----------------------------------------------------------------

def watch_procedure_call():
    for address, _, text in function_instructions("WinMain"):
        if text.split()[0] == "call" and "<showBox" in text:
            stop_at(address, lambda t=text: procedure_call(t))


REGISTERS = ("rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp", "r8", "r9")


def registers_now():
    return {name: register(name) for name in REGISTERS}


def changes(before, after):
    return ", ".join("%s %s -> %s" % (name.upper(), describe(before[name]), describe(after[name]))
                     for name in REGISTERS if before[name] != after[name])


def describe(value):
    name = symbol_at(value)
    return "0x%x" % value + ("" if name.startswith("0x") else " (%s)" % name)


def parameter(name, register_name, value, is_text):
    if is_text:
        return "%s in %s = %s %s" % (name, register_name, describe(value),
                                    shown_text(read_c_text(value)))
    return "%s in %s = 0x%X" % (name, register_name, value)


def procedure_call(text):
    say(column(plain(text), "the parameters, by the x86-64 calling convention of Linux "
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
        instruction = gdb.selected_frame().architecture().disassemble(pc())[0]["asm"]
        before = registers_now()
        if instruction.split()[0] == "call":
            say(column(plain(instruction), "MessageBoxA's parameters: hWnd in RDI = 0x%X, "
                       "lpText in RSI %s, lpCaption in RDX %s, uType in ECX = 0x%X" % (
                           register("rdi"), shown_text(read_c_text(register("rsi"))),
                           shown_text(read_c_text(register("rdx"))), register("ecx"))))
            step_over_call()
            say(column("", "the box was closed: MessageBoxA returned %d in EAX" % (
                register("eax") & 0xFFFFFFFF)))
            continue
        step_instruction()
        say(column(plain(instruction), changes(before, registers_now()) or "no register changed"))
    say("  back in WinMain")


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
