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
# program's own symbols). What every build shares is watched by
# step_watch.py, told here how to read this build; what the view prints comes
# from step_view.py, so that another way of stopping a program prints the
# same lines.
import os
import re
import sys

import gdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from step_gdb import (finish, handlers, pc, read_c_text, read_qword, run_to,  # noqa: E402
                      run_to_the_end, running, say, set_up, step_instruction, step_over_call,
                      stop_at)
from step_view import SERVICES, column, shown_text  # noqa: E402
from step_watch import (shown, use, watch_block_copy, watch_cpuid,  # noqa: E402
                        watch_mmx_demo)

PROGRAM = os.environ["STEP_PROGRAM"]
INPUT = os.environ.get("STEP_INPUT", "/dev/null")


def register(name):
    return int(gdb.parse_and_eval("$" + name)) & 0xFFFFFFFFFFFFFFFF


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


def memory_operand_address(text):
    named = re.search(r"# (0x[0-9a-f]+) <", text)
    return int(named.group(1), 16) if named else None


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
    set_up()
    use(function_instructions=function_instructions, main_function="WinMain",
        operand_address=memory_operand_address, name_of=symbol_at, plain=plain, plain_att=plain_att,
        register=register, mm0=mm0, xmm_low=xmm_low,
        return_address=lambda: read_qword(register("rsp")),
        # By the Linux calling convention: RDI, RSI, then EDX.
        copy_arguments=lambda: (register("rdi"), register("rsi"), register("edx") & 0xFFFFFFFF),
        copy_arguments_note=None, string_registers=("rcx", "rsi", "rdi"))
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

    run_to_the_end()
    say("%s ended with exit code %s" % (PROGRAM, gdb.parse_and_eval("$_exitcode")))
    finish()


main()
