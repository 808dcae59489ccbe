#!/usr/bin/env python3
"""What the stepping view says, apart from how it reads a running program: the
collection's notation for values, the one rule for showing Windows-1252 text,
the named processors whose CPUID answer the view can give a program, the
names of the CPUID feature bits, and the lines it prints for the instructions
that every build shares (the MMX demos, CPUID, the block copy). Both ways of
stopping a program print with these: scripts/step.py (the Linux build) and
scripts/step_x86.py (the 32-bit Windows build under Wine's debugger stub);
each reads the values its own way and words nothing itself that the other
says too.

Run by itself it answers the step scripts and the tests:
    python3 scripts/step_view.py processors     the names --cpu accepts
    python3 scripts/step_view.py shown HEX      the view's text of those bytes
"""
import re
import sys

# Processors whose CPUID leaf-1 answer the view can give a program instead of
# the answer of the processor it runs on (scripts/step.sh --cpu NAME), so
# that what it shows is the same on every machine. The values are those the
# processor itself reports.
PROCESSORS = {
    # Skylake-U, family 6, model 0x4E, stepping 3.
    "core-i7-6500u": {"name": "Intel Core i7-6500U", "eax": 0x000406E3, "edx": 0xBFEBFBFF},
}

# The feature bits of EDX in CPUID leaf 1: (short name, name in a sentence).
LEAF1_EDX_BITS = {
    0: ("FPU", "x87 floating point"), 1: ("VME", "VME"), 2: ("DE", "DE"), 3: ("PSE", "PSE"),
    4: ("TSC", "time stamp counter"), 5: ("MSR", "MSR"), 6: ("PAE", "PAE"), 7: ("MCE", "MCE"),
    8: ("CX8", "CMPXCHG8B"), 9: ("APIC", "APIC"), 11: ("SEP", "SYSENTER"), 12: ("MTRR", "MTRR"),
    13: ("PGE", "PGE"), 14: ("MCA", "MCA"), 15: ("CMOV", "CMOV"), 16: ("PAT", "PAT"),
    17: ("PSE-36", "PSE-36"), 18: ("PSN", "PSN"), 19: ("CLFSH", "CLFLUSH"), 21: ("DS", "DS"),
    22: ("ACPI", "ACPI"), 23: ("MMX", "MMX technology"), 24: ("FXSR", "FXSAVE"),
    25: ("SSE", "SSE"), 26: ("SSE2", "SSE2"), 27: ("SS", "self snoop"),
    28: ("HTT", "HTT"), 29: ("TM", "thermal monitor"), 31: ("PBE", "PBE"),
}


def grouped(value, digits=16):
    """The collection's notation: hex digits in groups of four joined by "_"."""
    text = "%0*X" % (digits, value & ((1 << (4 * digits)) - 1))
    return "_".join(text[i:i + 4] for i in range(0, digits, 4))


# The five bytes Windows-1252 leaves undefined.
UNDEFINED = (0x81, 0x8D, 0x8F, 0x90, 0x9D)


def is_control(byte):
    """The collection's one rule (platform/common/windows_1252.cpp): every
    byte below 0x20 but tab, DEL, and the five undefined bytes are control
    characters, never sent to a terminal as they are."""
    return (byte < 0x20 and byte != 0x09) or byte == 0x7F or byte in UNDEFINED


def shown_text(data):
    """Windows-1252 bytes as a quoted text. Where a message box shows a
    control character as U+FFFD, the view writes the byte itself (\\0, \\r,
    \\n, \\xNN): it exists to show what memory holds."""
    out = []
    for byte in data:
        if not is_control(byte):
            out.append(bytes([byte]).decode("cp1252"))
        elif byte == 0:
            out.append("\\0")
        elif byte == 0x0D:
            out.append("\\r")
        elif byte == 0x0A:
            out.append("\\n")
        else:
            out.append("\\x%02X" % byte)
    return '"' + "".join(out) + '"'


def counted(count, singular, plural=None):
    """ "1 single byte", "6 single bytes"."""
    return "%d %s" % (count, singular if count == 1 else (plural or singular + "s"))


def feature_bits(mask):
    """The leaf-1 EDX bits in a mask, lowest first."""
    return [bit for bit in range(32) if mask >> bit & 1]


def bit_name(bit):
    return LEAF1_EDX_BITS.get(bit, ("bit %d" % bit, "a reserved bit"))


# The Windows services whose calls the view shows, one step each.
SERVICES = (
    "SHRegCreateUSKeyA", "SHRegOpenUSKeyA", "SHRegWriteUSValueA", "SHRegDeleteUSValueA",
    "SHRegQueryUSValueA", "SHRegGetUSValueA", "SHRegCloseUSKey", "SHDeleteKeyA",
    "wsprintfA", "lstrlenA", "MessageBoxA", "ExitProcess",
)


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


def column(instruction, rest):
    return "  %-34s %s" % (instruction, rest)


# --- the MMX demos ---------------------------------------------------------------

def mmx_load_line(instruction, source, value, before, after):
    return column(instruction, "%s = %s   MM0 %s -> %s" % (
        source, grouped(value), grouped(before), grouped(after)))


def mmx_operation_line(instruction, mnemonic, source, operand, before, after):
    meaning = MMX_OPERATIONS.get(mnemonic)
    return column(instruction, "%s = %s   MM0 %s -> %s%s" % (
        source, grouped(operand), grouped(before), grouped(after),
        "   (%s)" % meaning if meaning else ""))


def mmx_store_line(instruction, value, target, before, after):
    return column(instruction, "MM0 = %s   %s %s -> %s" % (
        grouped(value), target, grouped(before), grouped(after)))


# --- CPUID ---------------------------------------------------------------------

def tested_mask(instructions):
    """The EDX bits mmxSupported tests, read from its code (gdb's Intel text
    of each instruction): a mask it ANDs or TESTs with, a bit it tests with
    BT, or the bit a right shift brings to bit 0 (SHR by 23, AND 1). None
    when the code does something else."""
    shift, mask = 0, None
    for text in instructions:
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


def cpuid_line(instruction, leaf, before, after, processor=None, replaced=False):
    """processor: the named processor whose answer was given for the run;
    replaced: EDX was replaced by a value the learner chose."""
    note = ""
    if processor is not None:
        note = " (the answer of an %s, given for this run)" % processor["name"]
    elif replaced:
        note = " (replaced for this run)"
    return column(instruction, "EAX = %s (leaf %d)   EDX %s -> %s%s" % (
        grouped(leaf, 8), leaf, grouped(before, 8), grouped(after, 8), note))


def mmx_supported_line(edx, mask, answer):
    """What mmxSupported made of CPUID's EDX: answer is its return value."""
    answer = "true" if answer else "false"
    if mask is None:
        return column("", "mmxSupported() answers %s (which bits it tests is not read from its "
                          "code)" % answer)
    bits = feature_bits(mask)
    tested = "; ".join("EDX bit %d, %s: %d" % (bit, bit_name(bit)[1], edx >> bit & 1)
                       for bit in bits)
    meaning = ""
    if len(bits) == 1:
        short = bit_name(bits[0])[0]
        meaning = ": %s is there" % short if answer == "true" else ": no %s" % short
    return column("", "%s -> mmxSupported() answers %s%s" % (tested, answer, meaning))


# --- the block copy ----------------------------------------------------------------

def copy_entry_line(source, destination, count):
    return "  copyBlocks(source = %s, destination = %s, count = %d): %s of 16 bytes, then %s" % (
        source, destination, count, counted(count >> 4, "block"),
        counted(count & 15, "single byte"))


def copy_block_line(number, blocks):
    return "  block %d of %d" % (number, blocks)


def copy_load_line(instruction, place, data, number, before, after):
    return column(instruction, "%s: %s   XMM%d low half %s -> %s" % (
        place, shown_text(data), number, grouped(before), grouped(after)))


def copy_store_line(instruction, number, value, place, before, after):
    return column(instruction, "XMM%d low half = %s   %s: %s -> %s" % (
        number, grouped(value), place, shown_text(before), shown_text(after)))


def copy_tail_line(instruction, count_register, count, source, destination, data):
    return column(instruction, "%s = %d: %s, ascending, %s -> %s: %s" % (
        count_register, count, counted(count, "single byte"), source, destination,
        shown_text(data)))


def copy_result_line(count, destination, data, following):
    return "  after the copy, the %s at %s: %s; the next 8 bytes: %s" % (
        counted(count, "byte"), destination, shown_text(data),
        " ".join("%02X" % b for b in following))


def main(arguments):
    if arguments == ["processors"]:
        for name in PROCESSORS:
            print(name)
        return 0
    if len(arguments) == 2 and arguments[0] == "shown":
        sys.stdout.buffer.write(shown_text(bytes.fromhex(arguments[1])).encode("utf-8") + b"\n")
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
