#!/usr/bin/env python3
"""Fills the generated parts of the program pages, docs/<program>.md, from the
source tree and the builds, so that the pages show the code as it is:

    <!-- generated: KIND ARGUMENTS -->
    ...replaced by every run...
    <!-- end generated -->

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

    scripts/pages.py [PAGE...]          rewrite the pages (all of docs/ by default)
    scripts/pages.py --check [PAGE...]  fail, naming them, when pages are not current,
                                        when a program's page leaves out a picture of
                                        it, or when a promise of a page's "things to
                                        try" is not kept (see keep_promise below)

Addresses of the running program (long hexadecimal numbers) depend on the
machine and the path the program runs from, so --check compares them as
"0x…", and likewise what an SSE2 register held before a load. The registry programs run against a registry folder of their own,
whose product id is a fixed example.
"""
import contextlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOCS = os.path.join(ROOT, "docs")
BLOCK = re.compile(r"(<!-- generated: (.*?) -->\n)(.*?)(<!-- end generated -->)", re.S)
EXAMPLE_PRODUCT_ID = "55041-123-4567890-12345"

# The traced runs without address randomisation, as under gdb, so that the
# addresses in a page change only when the program does.
FIXED_ADDRESSES = ["setarch", "x86_64", "--addr-no-randomize"]

OBJDUMP = {
    "linux": "objdump",
    "windows-x86": "i686-w64-mingw32-objdump",
    "windows-x64": "x86_64-w64-mingw32-objdump",
}


def program_path(build, program):
    suffix = "" if build == "linux" else ".exe"
    return os.path.join(ROOT, "build", build, "bin", program + suffix)


def fenced(text, language=""):
    return "```%s\n%s```\n" % (language, text if text.endswith("\n") else text + "\n")


def source(path, first, last):
    lines = open(os.path.join(ROOT, path), encoding="utf-8").read().splitlines()
    start = next(i for i, line in enumerate(lines) if first in line)
    end = next(i for i in range(start, len(lines)) if lines[i].rstrip() == last)
    return "From `%s`:\n\n" % path + fenced("\n".join(lines[start:end + 1]), "cpp")


def symbol_of(build, program, function):
    """The linker's name of a function given by its source name."""
    nm = OBJDUMP[build].replace("objdump", "nm")
    path = program_path(build, program)

    def names(*flags):
        listing = subprocess.run([nm, *flags, path], capture_output=True, text=True,
                                 check=True).stdout
        return [line.split(None, 2)[2] for line in listing.splitlines()
                if len(line.split(None, 2)) == 3 and line.split()[1] in "Tt"]

    for mangled, plain in zip(names(), names("-C")):
        bare = plain.lstrip("_").split("@")[0]  # 32-bit Windows: _WinMain@16
        if bare == function or bare.startswith(function + "("):
            return mangled
    raise SystemExit("pages: no function %s in %s" % (function, path))


def names_of_addresses(build, program):
    """On Windows, what absolute addresses in the code stand for: the
    program's data, and the import table's slot of each system function."""
    if build == "linux":
        return {}  # position-independent: objdump names what it reaches
    path = program_path(build, program)
    names = {}
    nm = OBJDUMP[build].replace("objdump", "nm")
    listing = subprocess.run([nm, "-C", path], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "DdRrBb":
            names[int(parts[0], 16)] = parts[2].lstrip("_")
    headers = subprocess.run([OBJDUMP[build], "-p", path], capture_output=True, text=True,
                             check=True).stdout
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
    dump = subprocess.run([OBJDUMP[build], "-d", "--no-show-raw-insn", "-M", "intel",
                           "--disassemble=" + symbol, program_path(build, program)],
                          capture_output=True, text=True, check=True).stdout
    dump = subprocess.run([OBJDUMP[build].replace("objdump", "c++filt")], input=dump,
                          capture_output=True, text=True, check=True).stdout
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
        # Only the instructions that hold the given text, "..." for the rest.
        kept = []
        for line in lines:
            if re.search(only, line):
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
                raise SystemExit("pages: %s calls no %s in the %s build" % (
                    function, callee, build))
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
        subprocess.run([program_path("linux", "reg_get")], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, STANDIN_REGISTRY_DIR=registry), check=True)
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
        out = subprocess.run([os.path.join(ROOT, "scripts", "step.sh"), *options, program],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                             check=True).stdout
    command = " ".join(["scripts/step.sh", *options, program])
    return "`%s`:\n\n" % command + fenced(out)


def trace(program):
    with program_environment(trace=True) as (env, _):
        run = subprocess.run(FIXED_ADDRESSES + [program_path("linux", program)],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                             errors="replace")
    return "`STANDIN_TRACE=1 build/linux/bin/%s </dev/null >/dev/null`:\n\n" % program + \
        fenced(run.stderr)


def run(program):
    with program_environment() as (env, _):
        out = subprocess.run([program_path("linux", program)], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, env=env).stdout
    return fenced(out)


def window(program):
    """The debug window's text after a run: the Linux viewer, saved to a file."""
    with program_environment() as (env, viewer):
        saved = os.path.join(viewer, "window.txt")
        quillpad = subprocess.Popen([program_path("linux", "quillpad"), "--save", saved],
                                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
        try:
            while "is open on" not in quillpad.stderr.readline():
                if quillpad.poll() is not None:
                    raise SystemExit("pages: the viewer did not start")
            subprocess.run([program_path("linux", program)], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, env=env, check=True)
        finally:
            quillpad.terminate()
            quillpad.wait()
        text = open(saved, "rb").read().decode("cp1252").replace("\r\n", "\n")
    return fenced(text)


def generate(kind, arguments):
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
    raise SystemExit("pages: unknown kind of generated part: " + kind)


def fill(text, page):
    def replace(match):
        words = shlex.split(match.group(2))
        try:
            return match.group(1) + generate(words[0], words[1:]) + match.group(4)
        except (subprocess.CalledProcessError, OSError) as failure:
            said = getattr(failure, "stderr", None) or getattr(failure, "stdout", None) or ""
            raise SystemExit("pages: %s: the block \"%s\" could not be made: %s%s" % (
                page, match.group(2), failure, "\n" + said.strip() if said else ""))
    return BLOCK.sub(replace, text)


def comparable(text):
    text = re.sub(r"0x[0-9a-fA-F]{8,}", "0x…", text)
    # What an SSE2 register held before a load is whatever ran before.
    return re.sub(r"(low half )[0-9A-F_]{19}( ->)", r"\1…\2", text)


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
            self.command(["cmake", "--preset", "linux", "-DBUILD_TESTING=OFF"])
        return self.folder

    def command(self, words):
        done = subprocess.run(words, cwd=self.folder, capture_output=True, text=True)
        if done.returncode != 0:
            raise ValueError("in the scratch copy, %s failed:\n%s%s" % (
                " ".join(words), done.stdout[-3000:], done.stderr[-3000:]))

    def build(self, program):
        self.command(["cmake", "--build", "--preset", "linux", "--target", program, "-j",
                      str(os.cpu_count() or 1)])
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
            done = subprocess.run(words, stdin=subprocess.DEVNULL, capture_output=True, env=env)
            output = (done.stderr if command[0] == "trace" else done.stdout).decode(
                "utf-8", "replace")
    finally:
        for path, text in changed.items():
            open(path, "w", encoding="utf-8").write(text)
    shown = collapsed(output)
    position = 0
    for fragment in expected:
        found = shown.find(collapsed(fragment), position)
        if found < 0:
            return "no \"%s\"%s in what it showed:\n%s" % (
                fragment, " after the fragments before it" if position else "", output)
        position = found + len(collapsed(fragment))
    for fragment in absent:
        if collapsed(fragment) in shown:
            return "\"%s\" in what it showed:\n%s" % (fragment, output)
    return None


def keep_promises(pages):
    """Every promise of the pages; the pages whose promises are not kept."""
    broken = []
    scratch = ScratchTree()
    try:
        for path, name in pages:
            for match in TRY.finditer(open(path, encoding="utf-8").read()):
                words = shlex.split(match.group(1))
                try:
                    failure = keep_promise(words, scratch)
                except (ValueError, OSError, IndexError, TypeError) as error:
                    failure = "it cannot be tried: %s" % error
                if failure:
                    print("pages: %s: a promise of its things to try is not kept (try: %s): %s" % (
                        name, " ".join(words[:1] + [shlex.quote(w) for w in words[1:]]), failure))
                    broken.append(name)
    finally:
        scratch.remove()
    return broken


PROGRAMS = ("mmx_logic", "mmx_arith", "mmx_probe", "reg_edit", "reg_query", "reg_get",
            "block_copy", "msg_proc")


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
        pages = [os.path.join(DOCS, name) for name in sorted(os.listdir(DOCS))
                 if name.endswith(".md")]
    stale = []
    named = [(path, os.path.relpath(path, ROOT) if os.path.abspath(path).startswith(ROOT + "/")
              else path) for path in pages]
    for path, name in named:
        text = open(path, encoding="utf-8").read()
        filled = fill(text, name)
        if check:
            if comparable(filled) != comparable(text):
                stale.append(name)
        elif filled != text:
            open(path, "w", encoding="utf-8").write(filled)
            print("pages: wrote " + name)
    for path, name in named:
        for picture in pictures_left_out(path):
            print("pages: %s does not show docs/pictures/%s" % (name, picture))
            stale.append(name)
    broken = keep_promises(named) if check else []
    if stale:
        print("pages: not current with the code: %s (run scripts/pages.sh)" % ", ".join(stale))
    if broken:
        print("pages: promises not kept: %s (mend the program or the page)" % ", ".join(
            sorted(set(broken))))
    if stale or broken:
        sys.exit(1)


main(sys.argv[1:])
