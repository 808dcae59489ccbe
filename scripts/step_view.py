#!/usr/bin/env python3
"""What the stepping view says, apart from how it reads a running program: the
collection's notation for values, the one rule for showing Windows-1252 text,
the named processors whose CPUID answer the view can give a program, and the
names of the CPUID feature bits. scripts/step.py (gdb on the Linux build)
prints with these; another way of stopping a program (another debugger,
another build) prints the same lines with them.

Run by itself it answers the step scripts and the tests:
    python3 scripts/step_view.py processors     the names --cpu accepts
    python3 scripts/step_view.py shown HEX      the view's text of those bytes
"""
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
