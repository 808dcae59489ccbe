#!/usr/bin/env python3
"""Fills the generated parts of the program pages, docs/<program>.md, and of
the README from the source tree and the builds, so that the pages show the
code as it is:

    <!-- generated: KIND ARGUMENTS -->
    ...replaced by every run...
    <!-- end generated -->

Each marker stands alone on its line, and each opening has its end before the
next opening. A page whose markers do not pair is refused and left as it is.

KIND is one of
    source FILE FIRST LAST      the lines of FILE from the first line holding
                                FIRST to the next line that is LAST
    machine-code BUILD PROGRAM FUNCTION [ONLY]
                                the function's instructions in that build
                                (linux, windows-x86, windows-x64); with ONLY
                                (a regular expression), just those that match
    side-by-side PROGRAM FUNCTION [CALLEE]
                                the function in the three builds side by side, with
                                names in place of addresses; with CALLEE, only its
                                call of CALLEE: from the call before it to that call
    step PROGRAM [OPTION...]    what scripts/step.sh shows
    trace PROGRAM               the service calls of a run (STANDIN_TRACE=1)
    run PROGRAM                 what the Linux program shows, run unattended
    window PROGRAM              the debug window's text after the program ran
    quote PAGE MARKER [FIRST LAST]
                                another page's generated block, as that page
                                holds it; with FIRST and LAST, the lines of its
                                listing from the first holding FIRST to the next
                                holding LAST, "..." for the rest

    tools/pages/pages.py [PAGE...]          rewrite the pages (docs/*.md, then README.md,
                                        by default)
    tools/pages/pages.py --check [PAGE...]  fail, naming them, when pages are not current,
                                        when a program's page leaves out a picture of
                                        it, or when a promise of a page's "things to
                                        try" is not kept (see keep_promise below)

Addresses of the running program (long hexadecimal numbers) depend on the
machine and the path the program runs from, so --check compares them as
"0x…", and likewise what an SSE2 register held before a load. The registry
programs run against a registry folder of their own, whose product id is a
fixed example.

The machine code and the stepping view depend on the compilers and binutils
that made them. A page ends with the versions of those tools (see
TOOLS below); --check compares a block that depends on them only where this
machine's are the same, and says which blocks it did not compare and why.

Every program, step.sh and cmake call has a time limit (TIME_LIMITS below);
one that overruns stops the run, naming the page, the block and the command.
"""
import collections
import contextlib
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = os.path.join(ROOT, "docs")
README = os.path.join(ROOT, "README.md")
EXAMPLE_PRODUCT_ID = "55041-123-4567890-12345"

# The traced runs without address randomisation, as under the stepping view,
# so that the addresses in a page change only when the program does.
FIXED_ADDRESSES = ["setarch", "x86_64", "--addr-no-randomize"]

OBJDUMP = {
    "linux": "objdump",
    "windows-x86": "i686-w64-mingw32-objdump",
    "windows-x64": "x86_64-w64-mingw32-objdump",
}


def program_list():
    """programs.txt, the collection's programs: (name, kind) a line, in order."""
    listed = []
    with open(os.path.join(ROOT, "programs.txt"), encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                listed.append((words[0], words[2]))
    return listed


# The lessons, each with its page docs/NAME.md; every program can be stepped.
LISTED = program_list()
PROGRAMS = tuple(name for name, kind in LISTED if kind == "lesson")
STEPPED = tuple(name for name, _ in LISTED)


class MarkerError(Exception):
    """A marker that is wrong wherever it is made: an unknown kind, build or
    program, or the wrong number of arguments."""


class BlockError(Exception):
    """A block that cannot be made from the code as it is: a text, function
    or call the marker names is not there."""


# --- time limits ----------------------------------------------------------------
#
# Generous: the machine may be loaded, and a promise builds a program in a
# scratch copy of the tree. PAGES_TIME_LIMITS="program=5 step=60" sets others.
TIME_LIMITS = {
    "tool": (120, "a tool reading a build (nm, objdump, c++filt) or naming its version"),
    "program": (120, "a program's run"),
    "viewer": (60, "the debug window's viewer, to say that it is open or to end when told"),
    "step": (600, "scripts/step.sh, a program stepped by step"),
    "configure": (900, "cmake --preset linux in a promise's scratch copy of the tree"),
    "build": (1800, "the build of one program in a promise's scratch copy of the tree"),
}


def limits_set():
    limits = {kind: seconds for kind, (seconds, _) in TIME_LIMITS.items()}
    for setting in os.environ.get("PAGES_TIME_LIMITS", "").replace(",", " ").split():
        kind, _, seconds = setting.partition("=")
        if kind not in limits or not re.fullmatch(r"\d+(\.\d+)?", seconds):
            raise SystemExit("pages: PAGES_TIME_LIMITS takes KIND=SECONDS with KIND one of %s;"
                             " not \"%s\"" % (", ".join(limits), setting))
        limits[kind] = float(seconds)
    return limits


LIMITS = limits_set()


class Overran(Exception):
    """A call that did not end within its limit; it has been stopped."""

    def __init__(self, what, kind, failed="did not end"):
        super().__init__("%s %s within %g s (the limit for %s; PAGES_TIME_LIMITS=\"%s="
                         "SECONDS\" sets another) and was stopped" % (
                             what, failed, LIMITS[kind], TIME_LIMITS[kind][1], kind))


def shown(words):
    """A command as a message shows it, paths in the tree relative to it."""
    return " ".join(shlex.quote(os.path.relpath(word, ROOT) if word.startswith(ROOT + "/")
                                else word) for word in words)


def session_members(session):
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == session and fields[0] != "Z":
                members.append(int(entry))
    return members


def stop_session(process):
    """Ends a call started in a session of its own, with every process it
    started there (a program may put its children in a process group of their own)."""
    for _ in range(50):
        members = session_members(process.pid)
        if not members:
            break
        for pid in members:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.02)
    try:
        process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        # Something that left the session still holds its output.
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()
        process.wait()


def bounded(words, kind, check=False, text=True, env=None, cwd=None, errors=None, input=None):
    """subprocess.run with the time limit of its kind of call: the call runs in
    a session of its own, all of which is stopped when the limit is reached."""
    stdin = subprocess.DEVNULL if input is None else subprocess.PIPE
    process = subprocess.Popen(words, stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=text, errors=errors, env=env,
                               cwd=cwd, start_new_session=True)
    try:
        out, err = process.communicate(input, timeout=LIMITS[kind])
    except subprocess.TimeoutExpired:
        stop_session(process)
        raise Overran(shown(words), kind) from None
    except BaseException:
        stop_session(process)
        raise
    if check and process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, shown(words), out, err)
    return subprocess.CompletedProcess(words, process.returncode, out, err)


# --- the versions of the tools that shape the blocks ------------------------------
#
# The machine code depends on the build's compiler (for Windows also the
# mingw-w64 run-time, which decides where the program's data lies) and on the
# binutils that read it; the stepping view on the compiler that made the
# stepped program and the binutils whose objdump wrote its listing. Python
# makes no text of the pages. The other blocks depend on none of these.
BUILDS = ("linux", "windows-x86", "windows-x64")
TOOLS = tuple("%s %s" % (build, part) for build in BUILDS
              for part in ("compiler", "binutils"))
COMPILERS = {"linux": "g++", "windows-x86": "i686-w64-mingw32-g++",
             "windows-x64": "x86_64-w64-mingw32-g++"}
RECORD_HEADING = ("<!-- The versions of the tools that made the generated blocks above;"
                  " scripts/pages.sh --check compares the blocks they shape only where the"
                  " machine's are the same:")
RECORD = re.compile(r"\n*%s\n(.*?)-->\n?" % re.escape(RECORD_HEADING), re.S)


def compiler_of(build):
    """The compiler the build was made with, as its CMake cache names it."""
    try:
        cache = open(os.path.join(ROOT, "build", build, "CMakeCache.txt"), encoding="utf-8").read()
    except OSError:
        return COMPILERS[build]
    found = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache, re.M)
    return found.group(1).strip() if found else COMPILERS[build]


def asked(words):
    try:
        done = bounded(words, "tool")
    except OSError:
        return None
    return done.stdout if done.returncode == 0 else None


def tool_version(tool):
    build, part = tool.split()
    if part == "binutils":
        said = asked([OBJDUMP[build], "--version"])
        return said.splitlines()[0].split()[-1] if said else "not installed"
    compiler = compiler_of(build)
    said = asked([compiler, "-dumpfullversion"])
    if not said:
        return "not installed"
    version = "GCC " + said.strip()
    if build != "linux":
        macros = asked([compiler, "-x", "c++", "-E", "-dM", "-include", "_mingw.h", "/dev/null"])
        parts = [re.search(r"#define __MINGW64_VERSION_%s (\d+)" % name, macros or "")
                 for name in ("MAJOR", "MINOR", "BUGFIX")]
        version += " (mingw-w64 %s)" % (".".join(p.group(1) for p in parts) if all(parts)
                                        else "of an unknown version")
    return version


VERSIONS = {}


def this_machines(tool):
    if tool not in VERSIONS:
        VERSIONS[tool] = tool_version(tool)
    return VERSIONS[tool]


def tools_of(words):
    """The tools whose versions shape a block's text."""
    kind, arguments = words[0], words[1:]
    if kind == "machine-code":
        return [arguments[0] + " compiler", arguments[0] + " binutils"]
    if kind == "side-by-side":
        return list(TOOLS)
    if kind == "step":
        build = "windows-x86" if "--windows-x86" in arguments else "linux"
        return [build + " compiler", build + " binutils"]
    return []


def recorded_versions(text):
    found = RECORD.search(text)
    if not found:
        return None
    return dict(line.split(": ", 1) for line in found.group(1).splitlines() if ": " in line)


def with_record(text, tools):
    """The page with the versions of the tools its blocks depend on at its
    end, in place of those it held."""
    if not tools and not RECORD.search(text):
        return text
    text = RECORD.sub("\n", text).rstrip("\n") + "\n"
    if not tools:
        return text
    return text + "\n" + RECORD_HEADING + "\n" + "".join(
        "%s: %s\n" % (tool, this_machines(tool)) for tool in TOOLS if tool in tools) + "-->\n"


# --- the pages' markers ----------------------------------------------------------

OPENING = re.compile(r"<!-- generated: (.*) -->")
END = "<!-- end generated -->"
Block = collections.namedtuple("Block", "marker line start end")  # start, end: offsets of its text


def blocks_of(text):
    """The page's generated blocks, or what is wrong with its markers: an
    opening without its end, an end without an opening, a marker that does
    not stand alone on its line."""
    blocks, problems, opened, offset = [], [], None, 0
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        bare = line.rstrip("\n")
        opening = OPENING.fullmatch(bare)
        if opening:
            if opened:
                problems.append("line %d opens the block \"%s\", whose end does not come before "
                                "line %d opens another" % (opened[1], opened[0], number))
            opened = (opening.group(1), number, offset + len(line))
        elif bare == END:
            if opened:
                blocks.append(Block(opened[0], opened[1], opened[2], offset))
                opened = None
            else:
                problems.append("line %d ends a block that no marker opened" % number)
        elif re.match(r"<!-- (end )?generated\b", bare):
            problems.append("line %d holds a marker and more; a marker is a line of its own, "
                            "\"<!-- generated: KIND ARGUMENTS -->\" or \"%s\"" % (number, END))
        offset += len(line)
    if opened:
        problems.append("line %d opens the block \"%s\", which has no end" % (opened[1],
                                                                             opened[0]))
    return blocks, problems


KINDS = {
    "source": (3, 3, "FILE FIRST LAST"),
    "machine-code": (3, 4, "BUILD PROGRAM FUNCTION [ONLY]"),
    "side-by-side": (2, 3, "PROGRAM FUNCTION [CALLEE]"),
    "step": (1, None, "PROGRAM [OPTION...]"),
    "trace": (1, 1, "PROGRAM"),
    "run": (1, 1, "PROGRAM"),
    "window": (1, 1, "PROGRAM"),
    "quote": (2, 4, "PAGE MARKER [FIRST LAST]"),
}


def marker_words(marker):
    """The marker's kind and arguments, checked against what the kind takes."""
    try:
        words = shlex.split(marker)
    except ValueError as error:
        raise MarkerError("its quoting does not close (%s)" % error) from None
    if not words:
        raise MarkerError("it names no kind; the kinds: " + ", ".join(KINDS))
    kind, count = words[0], len(words) - 1
    if kind not in KINDS:
        raise MarkerError("no kind \"%s\"; the kinds: %s" % (kind, ", ".join(KINDS)))
    least, most, usage = KINDS[kind]
    if count < least or (most is not None and count > most) or (kind == "quote" and count == 3):
        raise MarkerError("%s takes %s, not %d argument%s" % (kind, usage, count,
                                                             "" if count == 1 else "s"))
    if kind == "machine-code" and words[1] not in BUILDS:
        raise MarkerError("no build \"%s\"; the builds: %s" % (words[1], ", ".join(BUILDS)))
    program = {"machine-code": 2, "side-by-side": 1, "step": 1, "trace": 1, "run": 1,
               "window": 1}.get(kind)
    if program is not None and words[program] not in STEPPED:
        raise MarkerError("no program \"%s\"; the programs: %s" % (words[program],
                                                                   ", ".join(STEPPED)))
    return words


def program_path(build, program):
    suffix = "" if build == "linux" else ".exe"
    return os.path.join(ROOT, "build", build, "bin", program + suffix)


def built(build, program):
    path = program_path(build, program)
    if not os.path.exists(path):
        raise BlockError("%s is not there: build it (scripts/pages.sh builds the linux, "
                         "windows-x86 and windows-x64 programs)" % os.path.relpath(path, ROOT))
    return path


# --- the kinds of block ----------------------------------------------------------


def fenced(text, language=""):
    return "```%s\n%s```\n" % (language, text if text.endswith("\n") else text + "\n")


def source(path, first, last):
    try:
        lines = open(os.path.join(ROOT, path), encoding="utf-8").read().splitlines()
    except OSError:
        raise BlockError("no file %s in the tree" % path) from None
    start = next((i for i, line in enumerate(lines) if first in line), None)
    if start is None:
        raise BlockError("no line of %s holds \"%s\"" % (path, first))
    end = next((i for i in range(start, len(lines)) if lines[i].rstrip() == last), None)
    if end is None:
        raise BlockError("no line \"%s\" in %s after its line %d, which holds \"%s\"" % (
            last, path, start + 1, first))
    return "From `%s`:\n\n" % path + fenced("\n".join(lines[start:end + 1]), "cpp")


def symbol_of(build, program, function):
    """The linker's name of a function given by its source name."""
    nm = OBJDUMP[build].replace("objdump", "nm")
    path = built(build, program)

    def names(*flags):
        listing = bounded([nm, *flags, path], "tool", check=True).stdout
        return [line.split(None, 2)[2] for line in listing.splitlines()
                if len(line.split(None, 2)) == 3 and line.split()[1] in "Tt"]

    for mangled, plain in zip(names(), names("-C")):
        bare = plain.lstrip("_").split("@")[0]  # 32-bit Windows: _WinMain@16
        if bare == function or bare.startswith(function + "("):
            return mangled
    raise BlockError("no function %s in %s" % (function, os.path.relpath(path, ROOT)))


def names_of_addresses(build, program):
    """On Windows, what absolute addresses in the code stand for: the
    program's data, and the import table's slot of each system function."""
    if build == "linux":
        return {}  # position-independent: objdump names what it reaches
    path = built(build, program)
    names = {}
    nm = OBJDUMP[build].replace("objdump", "nm")
    listing = bounded([nm, "-C", path], "tool", check=True).stdout
    for line in listing.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "DdRrBb":
            names[int(parts[0], 16)] = parts[2].lstrip("_")
    headers = bounded([OBJDUMP[build], "-p", path], "tool", check=True).stdout
    base = int(re.search(r"ImageBase\s+([0-9a-fA-F]+)", headers).group(1), 16)
    slot = 8 if build == "windows-x64" else 4
    thunk = None
    for line in headers.splitlines():
        table = re.match(r"\s*[0-9a-f]{8}\s+[0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} "
                         r"([0-9a-f]{8})$", line)
        member = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\w+)", line)
        if table:
            thunk, index = int(table.group(1), 16), 0
        elif thunk is not None and member and "DLL Name" not in line:
            names[base + thunk + slot * index] = member.group(1)
            index += 1
    return names


def listing(build, program, function):
    """The function's instructions as the pages show them: "  +OFFSET TEXT"."""
    symbol = symbol_of(build, program, function)
    dump = bounded([OBJDUMP[build], "-d", "--no-show-raw-insn", "-M", "intel",
                    "--disassemble=" + symbol, program_path(build, program)], "tool",
                   check=True).stdout
    dump = bounded([OBJDUMP[build].replace("objdump", "c++filt")], "tool", check=True,
                   input=dump).stdout
    named = names_of_addresses(build, program)
    lines, start, inside = [], None, False
    for line in dump.splitlines():
        if re.match(r"[0-9a-f]+ <.*>:$", line):
            inside = True  # the function's own heading
            continue
        match = re.match(r"\s*([0-9a-f]+):\s+(.*)", line)
        if not inside or not match:
            if inside and lines:
                break
            continue
        address = int(match.group(1), 16)
        start = address if start is None else start
        instruction = re.sub(r"\s+", " ", match.group(2)).strip()
        # Name what an address stands for instead of printing the address.
        instruction = re.sub(r"\s*# [0-9a-f]+ <([^>]+)>", r"   ; \1", instruction)
        instruction = re.sub(r"\b[0-9a-f]+ <%s(\([^>]*\))?\+(0x[0-9a-f]+)>" % re.escape(function),
                             r"+\2", instruction)  # a jump within the function
        instruction = re.sub(r"\b[0-9a-f]+ <([^>]+)>", r"<\1>", instruction)
        instruction = instruction.replace("rep movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]",
                                          "rep movsb").replace(
                                              "rep movs BYTE PTR es:[edi],BYTE PTR ds:[esi]",
                                              "rep movsb")
        for value in re.findall(r"0x[0-9a-f]{6,8}\b", instruction):
            if int(value, 16) in named:
                instruction += "   ; " + named[int(value, 16)]
        lines.append("  +%-4x %s" % (address - start, instruction))
    while lines and re.search(r"\b(nop|int3|xchg ax,ax)\b", lines[-1]):
        lines.pop()  # the padding up to the next function
    return lines


BUILD_TITLES = {"linux": "Linux x86-64", "windows-x86": "32-bit Windows (x86)",
                "windows-x64": "64-bit Windows (x64)"}


def machine_code(build, program, function, only=None):
    lines = listing(build, program, function)
    if only:
        try:
            pattern = re.compile(only)
        except re.error as error:
            raise MarkerError("its ONLY, \"%s\", is no regular expression: %s" % (
                only, error)) from None
        if not any(pattern.search(line) for line in lines):
            raise BlockError("no instruction of %s in the %s build matches \"%s\"" % (
                function, build, only))
        # Only the instructions that hold the given text, "..." for the rest.
        kept = []
        for line in lines:
            if pattern.search(line):
                kept.append(line)
            elif not kept or kept[-1] != "  ...":
                kept.append("  ...")
        lines = kept
    return "`%s` in the %s build:\n\n" % (function, BUILD_TITLES[build]) + fenced(
        "\n".join(lines), "nasm")


def by_name(line):
    """A listed instruction with names in place of the addresses they stand
    for, and no offset, so that it changes only when the instruction does:
    "lea rsi,[rip+messageCaption]", "mov DWORD PTR [esp+0x4],OFFSET
    messageCaption", "call showBox"."""
    text = re.sub(r"^\s*\+[0-9a-f]+\s+", "", line)
    named = re.search(r"   ; (\S+)$", text)
    if named:
        name = named.group(1)
        text = text[:named.start()]
        if re.search(r"\[rip[+-]0x[0-9a-f]+\]", text):
            text = re.sub(r"\[rip[+-]0x[0-9a-f]+\]", "[rip+%s]" % name, text)
        elif re.search(r"ds:0x[0-9a-f]+", text):
            text = re.sub(r"ds:0x[0-9a-f]+", "ds:[%s]" % name, text)  # an import slot
        else:
            text = re.sub(r"\b0x[0-9a-f]{6,}\b", "OFFSET " + name, text)
    return re.sub(r"<([^>(]+)(\([^>]*\))?>", r"\1", text)  # call targets by name


def calls_of(callee, text):
    """Whether an instruction calls callee, directly or through its import
    slot (64-bit Windows names the slot __imp_NAME)."""
    return text.startswith("call") and re.search(
        r"(?<![\w])(__imp_)?%s(?![\w])" % re.escape(callee), text) is not None


def side_by_side(program, function, callee=None):
    """The function in the three builds, side by side. With callee, each
    column runs from the instruction after the call before it (where the
    parameters are set up) down to the call itself, and the calls stand on
    one line."""
    builds = ("windows-x86", "windows-x64", "linux")
    columns = []
    for build in builds:
        lines = [by_name(line) for line in listing(build, program, function)]
        if callee:
            called = [i for i, text in enumerate(lines) if calls_of(callee, text)]
            if not called:
                raise BlockError("%s calls no %s in the %s build" % (function, callee, build))
            end = start = called[0]
            while start > 0 and not lines[start - 1].startswith("call"):
                start -= 1
            lines = lines[start:end + 1]
        columns.append(lines)
    height = max(len(column) for column in columns)
    columns = [([""] * (height - len(column)) + column) if callee else
               (column + [""] * (height - len(column))) for column in columns]
    titles = [BUILD_TITLES[build] for build in builds]
    widths = [max(len(text) for text in column + [title])
              for column, title in zip(columns, titles)]
    rows = [titles, ["-" * width for width in widths]] + [list(row) for row in zip(*columns)]
    text = "\n".join("   ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
                     for row in rows)
    heading = ("The call of `%s` in `%s`" % (callee, function) if callee else "`%s`" % function)
    return heading + " in each build:\n\n" + fenced(text, "nasm")


@contextlib.contextmanager
def program_environment(trace=False):
    """The environment a program of a page runs in: a registry folder whose
    HKEY_LOCAL_MACHINE hive holds a fixed product id, and a folder of its own
    for the debug window. Both go when the block is made, whether or not the
    program succeeded."""
    folder = tempfile.mkdtemp(prefix="pages-")
    try:
        registry = os.path.join(folder, "registry")
        viewer = os.path.join(folder, "viewer")
        os.mkdir(registry)
        os.mkdir(viewer, 0o700)  # the viewer takes only a folder of its own user
        bounded([built("linux", "reg_get")], "program", check=True,
                env=dict(os.environ, STANDIN_REGISTRY_DIR=registry))
        hive = os.path.join(registry, "HKEY_LOCAL_MACHINE.reg")
        text = open(hive, encoding="utf-8").read()
        text = re.sub(r'"ProductId"=".*"', '"ProductId"="%s"' % EXAMPLE_PRODUCT_ID, text)
        open(hive, "w", encoding="utf-8").write(text)
        env = dict(os.environ, STANDIN_REGISTRY_DIR=registry, QUILLPAD_DIR=viewer,
                   STEP_BIN=os.path.join(ROOT, "build", "linux", "bin"))
        env.pop("STANDIN_TRACE", None)
        if trace:
            env["STANDIN_TRACE"] = "1"
        yield env, viewer
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def step(program, *options):
    with program_environment() as (env, _):
        out = bounded([os.path.join(ROOT, "scripts", "step.sh"), *options, program], "step",
                      check=True, env=env).stdout
    command = " ".join(["scripts/step.sh", *options, program])
    return "`%s`:\n\n" % command + fenced(out)


def trace(program):
    with program_environment(trace=True) as (env, _):
        run = bounded(FIXED_ADDRESSES + [built("linux", program)], "program", env=env,
                      errors="replace")
    return "`STANDIN_TRACE=1 build/linux/bin/%s </dev/null >/dev/null`:\n\n" % program + \
        fenced(run.stderr)


def run(program):
    with program_environment() as (env, _):
        out = bounded([built("linux", program)], "program", env=env).stdout
    return fenced(out)


def wait_for(process, text, what):
    """Reads the process's standard error until it holds text, within the
    viewer's limit; what it said when it ended first."""
    said, deadline = b"", time.monotonic() + LIMITS["viewer"]
    while text.encode() not in said:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Overran(what, "viewer", "did not say \"%s\"" % text)
        if select.select([process.stderr], [], [], left)[0]:
            chunk = os.read(process.stderr.fileno(), 4096)
            if not chunk:
                raise BlockError("%s ended without saying \"%s\": %s" % (
                    what, text, said.decode("utf-8", "replace").strip()))
            said += chunk


def window(program):
    """The debug window's text after a run: the Linux viewer, saved to a file."""
    with program_environment() as (env, viewer):
        saved = os.path.join(viewer, "window.txt")
        words = [built("linux", "quillpad"), "--save", saved]
        quillpad = subprocess.Popen(words, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    start_new_session=True)
        try:
            wait_for(quillpad, "is open on", shown(words))
            bounded([built("linux", program)], "program", check=True, env=env)
            quillpad.terminate()  # it saves its text as it ends
            try:
                quillpad.wait(LIMITS["viewer"])
            except subprocess.TimeoutExpired:
                raise Overran(shown(words), "viewer", "did not end when told to") from None
        finally:
            stop_session(quillpad)
        text = open(saved, "rb").read().decode("cp1252").replace("\r\n", "\n")
    return fenced(text)


def quote(page, marker, first=None, last=None):
    """Another page's block as that page holds it, so that a page can show
    part of what a program page shows and the check still covers it."""
    try:
        text = open(os.path.join(ROOT, page), encoding="utf-8").read()
    except OSError:
        raise BlockError("no page %s" % page) from None
    blocks, problems = blocks_of(text)
    if problems:
        raise BlockError("the markers of %s do not pair: %s" % (page, "; ".join(problems)))
    wanted = marker_words(marker)
    held = [b for b in blocks if shlex.split(b.marker) == wanted]
    if not held:
        raise BlockError("%s has no block \"%s\"" % (page, marker))
    body = text[held[0].start:held[0].end]
    parts = re.fullmatch(r"(.*?)```(\w*)\n(.*)```\n", body, re.S)
    if not first:
        return body
    if not parts:
        raise BlockError("the block \"%s\" of %s holds no listing to take lines from" % (
            marker, page))
    lines = parts.group(3).splitlines()
    start = next((i for i, line in enumerate(lines) if first in line), None)
    end = start is not None and next((i for i in range(start, len(lines)) if last in lines[i]),
                                     None)
    if start is None or end is None:
        raise BlockError("no line holding \"%s\" in the block \"%s\" of %s" % (
            last if start is not None else first, marker, page))
    kept = lines[start:end + 1]
    if start > 0:
        kept.insert(0, re.match(r"\s*", lines[start - 1]).group() + "...")
    if end + 1 < len(lines):
        kept.append(re.match(r"\s*", lines[end + 1]).group() + "...")
    return parts.group(1) + fenced("\n".join(kept), parts.group(2))


def generate(words):
    kind, arguments = words[0], words[1:]
    if kind == "source":
        return source(*arguments)
    if kind == "machine-code":
        return machine_code(*arguments)
    if kind == "side-by-side":
        return side_by_side(*arguments)
    if kind == "step":
        return step(*arguments)
    if kind == "trace":
        return trace(*arguments)
    if kind == "run":
        return run(*arguments)
    if kind == "window":
        return window(*arguments)
    return quote(*arguments)


def why_not_made(failure):
    """What a failed block's making said, for its message."""
    if isinstance(failure, subprocess.CalledProcessError):
        said = (failure.stderr or failure.stdout or "").strip()
        return "%s ended with exit code %d%s" % (failure.cmd, failure.returncode,
                                                  ":\n" + said if said else "")
    if isinstance(failure, (MarkerError, BlockError)):
        return str(failure)
    if isinstance(failure, OSError):
        return "%s%s" % (failure.strerror or failure,
                         ": " + shown([failure.filename]) if failure.filename else "")
    return "%s: %s" % (type(failure).__name__, failure)


def comparable(text):
    text = re.sub(r"0x[0-9a-fA-F]{8,}", "0x…", text)
    # What an SSE2 register held before a load is whatever ran before.
    return re.sub(r"(low half )[0-9A-F_]{19}( ->)", r"\1…\2", text)


def first_difference(held, made):
    """The index of the first line that differs, the page's and the new."""
    held_lines, made_lines = held.split("\n"), made.split("\n")
    for index in range(max(len(held_lines), len(made_lines))):
        was = held_lines[index] if index < len(held_lines) else None
        now = made_lines[index] if index < len(made_lines) else None
        if was is None or now is None or comparable(was) != comparable(now):
            return index, was, now
    return None


class Report:
    """What the run found, for its closing lines and exit code."""

    def __init__(self):
        self.stale, self.wrong, self.not_compared = [], [], 0

    def say(self, text):
        print(text, file=sys.stderr, flush=True)


def make_page(path, name, check, report):
    """Makes the page's blocks; with check, compares them with the page's,
    else writes the page when it changed. A page whose markers do not pair,
    or one of whose blocks cannot be made, is left as it is."""
    text = open(path, encoding="utf-8").read()
    blocks, problems = blocks_of(text)
    if problems:
        report.say("pages: %s: its markers do not pair, so it is left as it is: %s" % (
            name, "; ".join(problems)))
        report.wrong.append(name)
        return
    recorded = recorded_versions(text) or {}
    pieces, tools, offset, stale, wrong = [], set(), 0, False, False
    for block in blocks:
        where = "pages: %s, line %d: the block \"%s\"" % (name, block.line, block.marker)
        held = text[block.start:block.end]
        made, differing = held, []
        try:
            words = marker_words(block.marker)
            needs = tools_of(words)
            tools.update(needs)
            differing = [tool for tool in needs
                         if tool in recorded and recorded[tool] != this_machines(tool)]
            made = generate(words)
        except Overran as overrun:
            raise SystemExit("%s: %s; giving up" % (where, overrun)) from None
        except MarkerError as failure:
            report.say("%s could not be made: its marker is wrong: %s" % (where, failure))
            wrong = True
        except Exception as failure:  # a block that cannot be made, whatever the cause
            if check and differing:
                print("%s could not be made with this machine's tools, %s: not compared (%s)" % (
                    where, versions_said(differing, recorded), why_not_made(failure)),
                    flush=True)
                report.not_compared += 1
            else:
                report.say("%s could not be made: %s" % (where, why_not_made(failure)))
                wrong = True
        pieces += [text[offset:block.start], made]
        offset = block.end
        if not check or made is held:
            continue
        if differing:
            print("%s was made with %s: not compared" % (where, versions_said(differing, recorded)),
                  flush=True)
            report.not_compared += 1
            continue
        difference = first_difference(held, made)
        if difference:
            index, was, now = difference
            report.say("%s is not current with the code; line %d:\n  in the page: %s\n"
                       "  made now:    %s" % (where, block.line + 1 + index,
                                              "(the block ends)" if was is None else was,
                                              "(the block ends)" if now is None else now))
            stale = True
    made_text = with_record("".join(pieces) + text[offset:], tools)
    if wrong:
        report.wrong.append(name)
    elif check:
        wanted = [tool for tool in TOOLS if tool in tools]
        if sorted(recorded) != sorted(wanted):
            report.say("pages: %s: the versions of the tools that made its blocks are not "
                       "recorded at its end as they would be now (%s)" % (
                           name, ", ".join(wanted) or "none"))
            stale = True
    elif made_text != text:
        open(path, "w", encoding="utf-8").write(made_text)
        print("pages: wrote " + name, flush=True)
    if stale:
        report.stale.append(name)


def versions_said(differing, recorded):
    return "; ".join("%s %s, this machine has %s" % (tool, recorded[tool], this_machines(tool))
                     for tool in differing)


# --- the promises of the pages' "things to try" --------------------------------
#
# A promise is written under its item as a comment the page does not show:
#
#     <!-- try: PROGRAM CLAUSE... -->
#
#   change FILE OLD NEW     in a scratch copy of the tree, FILE's one OLD
#                           becomes NEW (a change that no longer applies fails)
#   hive FILE OLD NEW       in the run's registry folder, the same in a hive file
#   hive-append FILE TEXT   TEXT added to a hive file (made when missing)
#   read-only FILE          the hive file made read-only
#   step [OPTION...]        what runs: the stepping view, the program
#   run | trace             unattended, or its service calls (STANDIN_TRACE=1)
#   expect FRAGMENT...      what it must show, in this order
#   absent FRAGMENT...      what it must not show
#
# "\n" in a hive text is a line end. Runs of blanks count as one. Only the one
# program is built, in the scratch copy's own build folder.
TRY = re.compile(r"<!-- try: (.*?) -->", re.S)
CLAUSES = ("change", "hive", "hive-append", "read-only", "step", "run", "trace", "expect",
           "absent")


def collapsed(text):
    return re.sub(r" +", " ", text)


class ScratchTree:
    """A copy of the source tree, made the first time a promise changes the
    code, with a build folder of its own."""

    def __init__(self):
        self.folder = None

    def root(self):
        if self.folder is None:
            self.folder = tempfile.mkdtemp(prefix="pages-tries-")
            for name in os.listdir(ROOT):
                source, copy = os.path.join(ROOT, name), os.path.join(self.folder, name)
                if name in ("build", ".git"):
                    continue
                if os.path.isdir(source):
                    shutil.copytree(source, copy, symlinks=True)
                else:
                    shutil.copy2(source, copy)
            self.command(["cmake", "--preset", "linux", "-DBUILD_TESTING=OFF"], "configure")
        return self.folder

    def command(self, words, kind):
        try:
            done = bounded(words, kind, cwd=self.folder)
        except Overran:
            raise Overran("in the scratch copy of the tree, " + shown(words), kind) from None
        if done.returncode != 0:
            raise ValueError("in the scratch copy, %s failed:\n%s%s" % (
                " ".join(words), done.stdout[-3000:], done.stderr[-3000:]))

    def build(self, program):
        self.command(["cmake", "--build", "--preset", "linux", "--target", program, "-j",
                      str(os.cpu_count() or 1)], "build")
        return os.path.join(self.folder, "build", "linux", "bin")

    def remove(self):
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)


def replaced_once(text, old, new, where):
    if text.count(old) != 1:
        raise ValueError("%s holds \"%s\" %d times, not once" % (where, old, text.count(old)))
    return text.replace(old, new)


def parse_try(words):
    program, clauses, current = words[0], [], None
    for word in words[1:]:
        if word in CLAUSES and not (current and current[0] == "step" and word.startswith("-")):
            current = [word]
            clauses.append(current)
        elif current is None:
            raise ValueError("a promise's clauses begin with one of " + ", ".join(CLAUSES))
        else:
            current.append(word)
    if not any(clause[0] in ("step", "run", "trace") for clause in clauses):
        raise ValueError("a promise says what runs: step, run or trace")
    return program, clauses


def keep_promise(words, scratch):
    """Runs one promise; returns None when it is kept, else what went wrong."""
    program, clauses = parse_try(words)
    changed = {}
    try:
        with program_environment() as (env, _):
            registry = env["STANDIN_REGISTRY_DIR"]
            bin_folder = os.path.join(ROOT, "build", "linux", "bin")
            command, expected, absent = None, [], []
            for clause in clauses:
                kind, values = clause[0], clause[1:]
                if kind == "change":
                    path = os.path.join(scratch.root(), values[0])
                    text = open(path, encoding="utf-8").read()
                    changed.setdefault(path, text)
                    open(path, "w", encoding="utf-8").write(
                        replaced_once(text, values[1], values[2], values[0]))
                elif kind in ("hive", "hive-append"):
                    path = os.path.join(registry, values[0])
                    text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
                    if kind == "hive":
                        text = replaced_once(text, values[1].replace("\\n", "\n"),
                                             values[2].replace("\\n", "\n"), values[0])
                    else:
                        text += values[1].replace("\\n", "\n")
                    open(path, "w", encoding="utf-8").write(text)
                elif kind == "read-only":
                    os.chmod(os.path.join(registry, values[0]), 0o444)
                elif kind in ("step", "run", "trace"):
                    command = clause
                elif kind == "expect":
                    expected += values
                else:
                    absent += values
            if changed:
                bin_folder = scratch.build(program)
            if command[0] == "step":
                env["STEP_BIN"] = bin_folder
                words = [os.path.join(ROOT, "scripts", "step.sh"), *command[1:], program]
            else:
                words = [os.path.join(bin_folder, program)]
                if command[0] == "trace":
                    env["STANDIN_TRACE"] = "1"
            done = bounded(words, "step" if command[0] == "step" else "program", text=False,
                           env=env)
            output = (done.stderr if command[0] == "trace" else done.stdout).decode(
                "utf-8", "replace")
    finally:
        for path, text in changed.items():
            open(path, "w", encoding="utf-8").write(text)
    shown_text = collapsed(output)
    position = 0
    for fragment in expected:
        found = shown_text.find(collapsed(fragment), position)
        if found < 0:
            return "no \"%s\"%s in what it showed:\n%s" % (
                fragment, " after the fragments before it" if position else "", output)
        position = found + len(collapsed(fragment))
    for fragment in absent:
        if collapsed(fragment) in shown_text:
            return "\"%s\" in what it showed:\n%s" % (fragment, output)
    return None


def excerpts_of(text):
    """What the page quotes of the source: its generated source blocks."""
    blocks, _ = blocks_of(text)
    return [text[block.start:block.end] for block in blocks
            if block.marker.split()[:1] == ["source"]]


def not_shown(words, excerpts):
    """What a promise asks the reader to change that the page's excerpts do
    not show, so that the reader would have to search the source for it."""
    _, clauses = parse_try(words)
    return [clause[2] for clause in clauses
            if clause[0] == "change" and len(clause) > 2 and
            not any(clause[2] in excerpt for excerpt in excerpts)]


def keep_promises(pages):
    """Every promise of the pages; the pages whose promises are not kept."""
    broken = []
    scratch = ScratchTree()
    try:
        for path, name in pages:
            text = open(path, encoding="utf-8").read()
            excerpts = excerpts_of(text)
            for match in TRY.finditer(text):
                where = "pages: %s, line %d: a promise of its things to try" % (
                    name, text.count("\n", 0, match.start()) + 1)
                try:
                    words = shlex.split(match.group(1))
                    said = " ".join(words[:1] + [shlex.quote(w) for w in words[1:]])
                    hidden = not_shown(words, excerpts)
                    if hidden:
                        print("%s asks to change what none of its excerpts of the source shows: "
                              "%s (quote the lines that hold it)" % (
                                  where, "; ".join("\"%s\"" % each for each in hidden)),
                              flush=True)
                        broken.append(name)
                        continue
                    failure = keep_promise(words, scratch)
                except Overran as overrun:
                    raise SystemExit("%s (try: %s): %s; giving up" % (
                        where, match.group(1), overrun)) from None
                except (ValueError, OSError, IndexError, TypeError, BlockError) as error:
                    said = match.group(1)
                    failure = "it cannot be tried: %s" % error
                if failure:
                    print("%s is not kept (try: %s): %s" % (where, said, failure), flush=True)
                    broken.append(name)
    finally:
        scratch.remove()
    return broken


def pictures_left_out(path):
    """The pictures scripts/screenshots.sh made of a program that its page
    does not show: each page shows all of them."""
    program = os.path.basename(path)[:-len(".md")]
    if program not in PROGRAMS:
        return []
    text = open(path, encoding="utf-8").read()
    mine = re.compile(r"(windows|linux)-(quillpad-)?%s(-\d+)?\.png$" % re.escape(program))
    return [name for name in sorted(os.listdir(os.path.join(DOCS, "pictures")))
            if mine.match(name) and "pictures/" + name not in text]


def main(arguments):
    check = arguments[:1] == ["--check"]
    pages = arguments[1:] if check else arguments
    if not pages:
        # The README last: it quotes the program pages as they are made.
        pages = [os.path.join(DOCS, name) for name in sorted(os.listdir(DOCS))
                 if name.endswith(".md")] + [README]
    report = Report()
    named = [(path, os.path.relpath(path, ROOT) if os.path.abspath(path).startswith(ROOT + "/")
              else path) for path in pages]
    for path, name in named:
        make_page(path, name, check, report)
    for path, name in named:
        for picture in pictures_left_out(path):
            report.say("pages: %s does not show docs/pictures/%s" % (name, picture))
            report.stale.append(name)
    broken = keep_promises(named) if check else []
    if report.not_compared:
        print("pages: %d block%s not compared: this machine's tools are not those that made "
              "them (above); the blocks that depend on no tool were compared" % (
                  report.not_compared, " was" if report.not_compared == 1 else "s were"))
    if report.stale:
        report.say("pages: not current with the code: %s (run scripts/pages.sh)" % ", ".join(
            report.stale))
    if report.wrong:
        report.say("pages: %s: %s (above)" % (
            "could not check" if check else "left as they were", ", ".join(report.wrong)))
    if broken:
        report.say("pages: promises not kept: %s (mend the program or the page)" % ", ".join(
            sorted(set(broken))))
    if report.stale or report.wrong or broken:
        sys.exit(1)


main(sys.argv[1:])
