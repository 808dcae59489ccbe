"""The instructions every build shares, watched the same way in each: the MMX
demos' work on MM0, CPUID and what mmxSupported makes of it, and the block
copy. Each way of stopping a program (scripts/step.py for the Linux build,
scripts/step_x86.py for the 32-bit Windows build) tells this module how to
read its build with use(): the names below are what it must give.

  function_instructions(name)  (address, length, gdb's Intel text) of each
                               instruction of a function of the program
  main_function                the name of the program's WinMain
  operand_address(text)        the address of an instruction's named memory
                               operand (rip-relative or absolute)
  name_of(address)             the program's name for an address
  plain(text), plain_att(text) an instruction as the view shows it in the
                               Intel and the AT&T order, from gdb's text of it
  register(name)               a register's value
  mm0(), xmm_low(number)       MM0, the low half of an XMM register
  return_address()             at a function's entry, where it returns to
  copy_arguments()             at copyBlocks' entry: source, destination, count
  copy_arguments_note          a line on where those arrived, or None
  string_registers             the registers of REP MOVSB: count, source,
                               destination ("rcx", "rsi", "rdi")
"""
import os
import re
import sys
import types

import gdb

from step_gdb import (att_text, pc, read_memory, read_qword, run_to, running, say,
                      step_instruction, stop_at)
from step_view import (PROCESSORS, column, copy_block_line, copy_entry_line, copy_load_line,
                       copy_result_line, copy_store_line, copy_tail_line, cpuid_line,
                       mmx_load_line, mmx_operation_line, mmx_store_line, mmx_supported_line,
                       tested_mask)

# STEP_CPUID_EDX: EDX replaced right after CPUID; STEP_CPU: a named
# processor's answer instead of this one's; STEP_HOST_CPUID_EDX: taken as
# this processor's own answer, as if the view ran on another one (it shows
# that what STEP_CPU gives does not depend on the processor).
CPUID_EDX = os.environ.get("STEP_CPUID_EDX") or None
CPU = PROCESSORS[os.environ["STEP_CPU"]] if os.environ.get("STEP_CPU") else None
HOST_CPUID_EDX = os.environ.get("STEP_HOST_CPUID_EDX") or None
# STEP_SYNTAX: the order instructions are shown in, "intel" (unset: the same)
# or "att".
SYNTAX = os.environ.get("STEP_SYNTAX") or "intel"
if SYNTAX not in ("intel", "att"):
    sys.exit("step: STEP_SYNTAX is intel or att, not %s" % SYNTAX)

machine = types.SimpleNamespace()


def use(**reading):
    vars(machine).update(reading)


def shown(address, text):
    """The instruction at an address as the view shows it, in the syntax
    asked for; text is gdb's Intel text of it."""
    return machine.plain(text) if SYNTAX == "intel" else machine.plain_att(att_text(address))


# --- the MMX demos -------------------------------------------------------------

def watch_mmx_demo():
    for address, _, text in machine.function_instructions(machine.main_function):
        words = text.split()
        if "mm0" not in text or "xmm" in text:
            continue
        if words[0] == "movq" and words[1].startswith("mm0"):
            stop_at(address, lambda a=address, t=text: mmx_load(a, t))
        elif words[0] == "movq":
            stop_at(address, lambda a=address, t=text: mmx_store(a, t))
        elif words[1].startswith("mm0,"):
            # Any instruction on MM0, also one a learner put in place of those
            # the demos use (paddb for paddq, say).
            stop_at(address, lambda a=address, t=text, m=words[0]: mmx_operation(a, t, m))
    watch_cpuid()


def mmx_load(address, text):
    source = machine.operand_address(text)
    before = machine.mm0()
    step_instruction()
    say(mmx_load_line(shown(address, text), machine.name_of(source), read_qword(source),
                      before, machine.mm0()))


def mmx_operation(address, text, mnemonic):
    source = machine.operand_address(text)
    operand = read_qword(source)
    before = machine.mm0()
    step_instruction()
    say(mmx_operation_line(shown(address, text), mnemonic, machine.name_of(source), operand,
                           before, machine.mm0()))


def mmx_store(address, text):
    target = machine.operand_address(text)
    before = read_qword(target)
    step_instruction()
    say(mmx_store_line(shown(address, text), machine.mm0(), machine.name_of(target), before,
                       read_qword(target)))


# --- CPUID ------------------------------------------------------------------

def watch_cpuid():
    """Stops where mmxSupported begins: from there the view runs to CPUID
    (never single-stepping it, see run_to), shows its answer, and runs on to
    mmxSupported's return to show what the program made of it."""
    instructions = machine.function_instructions
    test = instructions("mmxSupported")
    asked = [(address, length, text) for address, length, text in
             instructions("cpuidFeatureFlags") + test if text.split()[0] == "cpuid"]
    if test and asked:
        address, length, text = asked[0]
        mask = tested_mask([text for _address, _, text in test])
        stop_at(test[0][0], lambda: cpuid(text, address, address + length, mask))


def cpuid(text, address, next_address, mask):
    register = machine.register
    back = machine.return_address()
    run_to(address)
    leaf = register("eax") & 0xFFFFFFFF
    before = register("edx") & 0xFFFFFFFF
    run_to(next_address)
    if HOST_CPUID_EDX is not None:
        gdb.execute("set $edx = %d" % int(HOST_CPUID_EDX, 0))
    if CPU is not None:
        gdb.execute("set $edx = %d" % CPU["edx"])
    elif CPUID_EDX is not None:
        gdb.execute("set $edx = %d" % int(CPUID_EDX, 0))
    after = register("edx") & 0xFFFFFFFF
    say(cpuid_line(shown(address, text), leaf, before, after, CPU, CPUID_EDX is not None))
    # What the program makes of it is what it computes: the answer is read
    # from the function's return, the bit from its code.
    run_to(back)
    say(mmx_supported_line(after, mask, register("eax") & 0xFF))


# --- block_copy ---------------------------------------------------------------

copy = {"pass_": 0}


def watch_block_copy():
    instructions = machine.function_instructions("copyBlocks")
    if not instructions:
        return
    stop_at(instructions[0][0], copy_entry)
    loads = 0
    for address, _, text in instructions:
        words = text.split()
        if words[0] == "movq" and words[1].startswith("xmm"):
            loads += 1
            stop_at(address, lambda a=address, t=text, first=(loads == 1): copy_load(a, t, first))
        elif words[0] == "movq" and "xmm" in text:
            stop_at(address, lambda a=address, t=text: copy_store(a, t))
        elif text.startswith("rep movs"):
            stop_at(address, lambda a=address, t=text: copy_tail(a, t))


def copy_entry():
    source, destination, count = machine.copy_arguments()
    copy.update(pass_=0, source=source, destination=destination, count=count)
    say(copy_entry_line(machine.name_of(source), machine.name_of(destination), count))
    if machine.copy_arguments_note:
        say(column("", machine.copy_arguments_note))
    step_instruction()


def effective_address(text):
    base = re.search(r"\[([re][a-z0-9]+)(?:\+0x([0-9a-f]+))?\]", text)
    return machine.register(base.group(1)) + int(base.group(2) or "0", 16)


def copy_load(here, text, first):
    if first:
        copy["pass_"] += 1
        say(copy_block_line(copy["pass_"], copy["count"] >> 4))
    address = effective_address(text)
    number = int(re.search(r"xmm(\d)", text).group(1))
    before = machine.xmm_low(number)
    step_instruction()
    say(copy_load_line(shown(here, text), machine.name_of(address), read_memory(address, 8),
                       number, before, machine.xmm_low(number)))


def copy_store(here, text):
    address = effective_address(text)
    number = int(re.search(r"xmm(\d)", text).group(1))
    before = read_memory(address, 8)
    step_instruction()
    say(copy_store_line(shown(here, text), number, machine.xmm_low(number),
                        machine.name_of(address), before, read_memory(address, 8)))


def copy_tail(address, text):
    counter, source_register, destination_register = machine.string_registers
    count = machine.register(counter)
    source, destination = machine.register(source_register), machine.register(destination_register)
    moves = 0
    while running() and pc() == address and moves <= 16:
        step_instruction()  # one byte per step: the processor repeats the move count times
        moves += 1
    name_of = machine.name_of
    say(copy_tail_line(shown(address, text), counter.upper(), count, name_of(source),
                       name_of(destination), read_memory(destination, count)))
    end = copy["destination"] + copy["count"]
    say(copy_result_line(copy["count"], name_of(copy["destination"]),
                         read_memory(copy["destination"], copy["count"]), read_memory(end, 8)))
