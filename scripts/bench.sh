#!/usr/bin/env bash
# Builds the linux preset and measures, against the obvious alternatives:
#   appendHex64      ns per value, against snprintf and std::to_chars
#   copyBlocks       bytes per ns for 38 B, 4 KiB and 1 MiB, aligned and off by
#                    one, against the same loop in plain C++ and memcpy
#   debugLine        a whole line (built and sent), against the recording
#                    stand-in and against the viewer over its socket, and the
#                    floor under it: a bare round trip between two processes
#                    over a local socket
#   the viewer       10,000 insertions before the text against as many at its
#                    end; mmx_logic's whole run while 8 clients flood the
#                    viewer; the viewer's peak memory against its bound
#   the programs     wall time of each Linux program, run unattended, against
#                    a C program that only exits (hyperfine); the MMX demos
#                    also with the viewer running
#   the stepping     a whole view of mmx_arith by step (the program stepped
#     view           through ptrace, every line shown), against mmx_arith run
#                    on its own (hyperfine); the build is not part of it
#   large hives      reg_query and reg_edit on hives of 20,000, 40,000 and
#                    80,000 sibling keys (hyperfine): the time, and what
#                    doubling the keys does to it
#   registry deletes deleting 20,000, 40,000 and 80,000 sibling keys (and
#                    values of a key) one by one, and what doubling does
#   registry memory  the peak memory (largest resident set, /usr/bin/time) of
#                    reg_query and reg_edit on two hives of 64 MiB, the largest
#                    a hive may be: a million keys, and 5,000 large values
# and prints a table of the ratios. It measures and asserts nothing: a missed
# target is reported in the table, and the script still succeeds.
#
#   scripts/bench.sh           the full runs (a few minutes)
#   scripts/bench.sh --quick   short runs, to try the script out
#
# The raw results (Google Benchmark and hyperfine JSON) are left in
# build/linux/bench/results/. Figures taken while the machine is busy with
# other work are noisy: run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/programs.sh

quick=no
case "${1:-}" in
  --quick) quick=yes ;;
  "") ;;
  *)
    echo "usage: scripts/bench.sh [--quick]" >&2
    exit 2
    ;;
esac

ensure_packages "the benchmarks" cmake make g++ libbenchmark-dev hyperfine || exit 1
if ! command -v python3 >/dev/null; then
  ensure_packages "the benchmark table" python3 || exit 1
fi

# The repetitions of the Google Benchmark runs are interleaved at random, so
# that a change of the machine's load does not fall on one contender alone;
# every figure is the median of its repetitions.
if [ "$quick" = yes ]; then
  repetitions=3 min_time=0.05 warmup=3 runs=20 hive_runs=5 memory_runs=1
  insert_runs=2 flood_runs=5
else
  repetitions=15 min_time=0.1 warmup=20 runs=300 hive_runs=40 memory_runs=3
  insert_runs=10 flood_runs=30
fi

echo "== build (linux preset)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null

bin=build/linux/bin
benches=build/linux/bench
results=$benches/results
rm -rf "$results"
mkdir -p "$results"

for program in exit_only append_hex_bench copy_blocks_bench debug_line_recording_bench \
  debug_line_viewer_bench socket_round_trip_bench viewer_inserts viewer_flood; do
  if [ ! -x "$benches/$program" ]; then
    echo "bench: $benches/$program was not built (is libbenchmark-dev installed?)" >&2
    exit 1
  fi
done

# Private folders for the run: a socket directory with no viewer in it, one
# for the viewer we start, and registry folders for the hives.
source scripts/lib/viewer.sh
work=$(mktemp -d)
cleanup() {
  stop_viewer
  [ -n "${flood_pid:-}" ] && kill "$flood_pid" 2>/dev/null
  rm -rf "$work"
  [ -n "${registry_memory:-}" ] && rm -rf "$registry_memory"
  return 0
}
trap cleanup EXIT
mkdir -m 700 "$work/no-viewer" "$work/viewer" "$work/registry-disk"
# The registry programs write their hive with fsync; on a memory file system
# that costs nothing, so their start-up is what is measured. reg_edit is also
# measured on disk, where its six flushed rewrites of the hive are most of its
# time.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  registry_memory=$(mktemp -d -p /dev/shm)
else
  registry_memory=$(mktemp -d)
fi
fs_type() { df --output=fstype "$1" | tail -1 | tr -d ' '; }
memory_fs=$(fs_type "$registry_memory")
disk_fs=$(fs_type "$work/registry-disk")

echo "== machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|Core\(s\) per socket):' | sed 's/  */ /g'
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
cut -d' ' -f1-3 /proc/loadavg >"$results/load_start"

micro() {
  local program=$1
  shift
  "$benches/$program" --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out_format=json --benchmark_out="$results/$program.json" "$@" \
    >"$results/$program.log" 2>&1
}

echo "== appendHex64, copyBlocks, debugLine (recording stand-in)"
micro append_hex_bench
micro copy_blocks_bench
micro debug_line_recording_bench

echo "== the viewer"
if ! QUILLPAD_DIR="$work/viewer" start_viewer "$work/viewer.log" /dev/null; then
  echo "bench: the viewer did not start" >&2
  exit 1
fi
cat "$work/viewer.log"

echo "== debugLine (the viewer over its socket), and a bare round trip over a socket"
QUILLPAD_DIR="$work/viewer" micro debug_line_viewer_bench
micro socket_round_trip_bench

echo "== whole programs (hyperfine, standard input closed)"
# Each program is timed right after its own run of the baseline, so that both
# figures of a ratio come from the same minute of a machine whose load may
# change.
hyper() {
  local out=$1 program=$2
  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$results/$out.json" \
    -n exit_only -n "$program" "$benches/exit_only" "$bin/$program" >"$results/$out.log" 2>&1 || {
    cat "$results/$out.log" >&2
    echo "bench: hyperfine failed" >&2
    exit 1
  }
}
# Every program (programs.txt); the registry's against hives in memory.
for program in $(programs); do
  QUILLPAD_DIR="$work/no-viewer" STANDIN_REGISTRY_DIR="$registry_memory" \
    hyper "$program.no_viewer" "$program"
done
QUILLPAD_DIR="$work/no-viewer" STANDIN_REGISTRY_DIR="$work/registry-disk" \
  hyper reg_edit.on_disk reg_edit
for program in $(programs_needing debug-window); do
  QUILLPAD_DIR="$work/viewer" hyper "$program.with_viewer" "$program"
done
echo "== the stepping view: a whole view of mmx_arith, against the program on its own"
# Both from the build made above, so that no build step is timed.
QUILLPAD_DIR="$work/no-viewer" hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
  --export-json "$results/step.json" -n mmx_arith -n "step mmx_arith" \
  "$bin/mmx_arith" "$bin/step --cpu core-i7-6500u mmx_arith" >"$results/step.log" 2>&1 || {
  cat "$results/step.log" >&2
  echo "bench: hyperfine failed" >&2
  exit 1
}
echo "== the viewer: 10,000 insertions at the end and before the text; a demo while 8 clients flood it"
# Each insertion 100 bytes, each waiting for its answer; the run before the
# text starts from WM_SETTEXT("TAIL"), so every insertion goes before it.
QUILLPAD_DIR="$work/viewer" hyperfine -N --style basic --warmup 1 --runs "$insert_runs" \
  --export-json "$results/viewer_inserts.json" -n append -n before \
  "$benches/viewer_inserts append 10000 100" "$benches/viewer_inserts before 10000 100" \
  >"$results/viewer_inserts.log" 2>&1 || {
  cat "$results/viewer_inserts.log" >&2
  echo "bench: hyperfine failed" >&2
  exit 1
}
# Eight clients sending 64 KiB WM_SETTEXT back to back the whole time.
QUILLPAD_DIR="$work/viewer" "$benches/viewer_flood" 8 &
flood_pid=$!
QUILLPAD_DIR="$work/viewer" hyperfine -N --style basic --warmup 1 --runs "$flood_runs" \
  --export-json "$results/mmx_logic.flooded.json" "$bin/mmx_logic" \
  >"$results/mmx_logic.flooded.log" 2>&1 || {
  cat "$results/mmx_logic.flooded.log" >&2
  echo "bench: hyperfine failed" >&2
  exit 1
}
kill "$flood_pid" 2>/dev/null || true
wait "$flood_pid" 2>/dev/null || true
flood_pid=
# The viewer's peak resident memory over all of its runs, in KiB.
awk '/^VmHWM:/ {print $2}' "/proc/$viewer_pid/status" >"$results/viewer.peak_kib"
if ! kill -0 "$viewer_pid" 2>/dev/null; then
  echo "bench: the viewer ended during the runs; the figures with the viewer are void" >&2
  exit 1
fi

echo "== large hives (hyperfine, hives on $memory_fs)"
# A hive as the stand-in writes it: the given number of sibling keys below
# SOFTWARE\Hermanas, and the value the readers read. reg_edit leaves it as it
# found it, so every run starts from the same hive.
make_hive() {
  local keys=$1 folder=$2
  mkdir -p "$folder"
  python3 - "$keys" "$folder/HKEY_LOCAL_MACHINE.reg" <<'PY'
import sys
keys, path = int(sys.argv[1]), sys.argv[2]
root = "HKEY_LOCAL_MACHINE\\SOFTWARE"
lines = ["Windows Registry Editor Version 5.00", "", f"[{root}]", "", f"[{root}\\Hermanas]", ""]
for i in range(keys):
    lines += [f"[{root}\\Hermanas\\Clave {i:05d}]", ""]
for key in ("Microsoft", "Microsoft\\Windows"):
    lines += [f"[{root}\\{key}]", ""]
lines += [f"[{root}\\Microsoft\\Windows\\CurrentVersion]", '"ProductId"="12345-678-9012345-67890"', ""]
with open(path, "w") as f:
    f.write("\n".join(lines) + "\n")
PY
}
for keys in 20000 40000 80000; do
  make_hive "$keys" "$registry_memory/keys-$keys"
  stat -c %s "$registry_memory/keys-$keys/HKEY_LOCAL_MACHINE.reg" >"$results/hive-$keys.size"
  for program in reg_query reg_edit; do
    STANDIN_REGISTRY_DIR="$registry_memory/keys-$keys" \
      hyperfine -N --style basic --warmup 2 --runs "$hive_runs" \
      --export-json "$results/$program.keys-$keys.json" "$bin/$program" \
      >"$results/$program.keys-$keys.log" 2>&1 || {
      cat "$results/$program.keys-$keys.log" >&2
      echo "bench: hyperfine failed" >&2
      exit 1
    }
  done
done

echo "== registry: deleting many siblings one by one"
if [ ! -x "$benches/registry_delete_bench" ]; then
  echo "bench: $benches/registry_delete_bench was not built" >&2
  exit 1
fi
# Each repetition empties a key of tens of thousands of entries: a few are
# enough.
repetitions_before=$repetitions
repetitions=$((repetitions < 5 ? repetitions : 5))
micro registry_delete_bench
repetitions=$repetitions_before

echo "== registry: peak memory on 64 MiB hives (/usr/bin/time)"
if [ ! -x /usr/bin/time ]; then
  ensure_packages "the registry's peak memory" time || exit 1
fi
# Two hives as the stand-in writes them, each just under 64 MiB, the largest
# a hive may be (with room for the key reg_edit adds): a million sibling keys
# without values, whose tree is larger than the text; and 5,000 REG_BINARY
# values of 4,000 bytes, whose tree is a third of the text. reg_edit leaves
# each as it found it, so every run starts from the same hive.
make_big_hive() {
  local shape=$1 folder=$2
  mkdir -p "$folder"
  python3 - "$shape" "$folder/HKEY_LOCAL_MACHINE.reg" <<'PY'
import sys
shape, path = sys.argv[1], sys.argv[2]
limit = (64 << 20) - 8192
root = "HKEY_LOCAL_MACHINE\\SOFTWARE"
head = ["Windows Registry Editor Version 5.00", "", f"[{root}]", ""]
tail = []
for key in ("Microsoft", "Microsoft\\Windows"):
    tail += [f"[{root}\\{key}]", ""]
tail += [f"[{root}\\Microsoft\\Windows\\CurrentVersion]",
         '"ProductId"="12345-678-9012345-67890"', ""]
size = sum(len(line) + 1 for line in head + tail) + 64
lines = list(head)
if shape == "keys":
    lines += [f"[{root}\\Hermanas]", ""]
    i = 0
    while True:
        line = f"[{root}\\Hermanas\\Clave {i:07d}]"
        if size + len(line) + 2 > limit:
            break
        lines += [line, ""]
        size += len(line) + 2
        i += 1
else:
    # A hex list as the stand-in writes it: a line is broken after the comma
    # that takes it past 76 characters, and goes on indented by two blanks.
    data = [(b * 7) & 255 for b in range(4000)]
    lines += [f"[{root}\\Datos]"]
    i = 0
    while True:
        value, current = [], f'"Valor {i:05d}"=hex:'
        for j, byte in enumerate(data):
            current += f"{byte:02x}"
            if j + 1 == len(data):
                break
            current += ","
            if len(current) > 76:
                value.append(current + "\\")
                current = "  "
        value.append(current)
        grown = sum(len(line) + 1 for line in value)
        if size + grown > limit:
            break
        lines += value
        size += grown
        i += 1
    lines += [""]
with open(path, "w") as f:
    f.write("\n".join(lines + tail) + "\n")
PY
}
for shape in keys values; do
  folder="$registry_memory/big-$shape"
  make_big_hive "$shape" "$folder"
  stat -c %s "$folder/HKEY_LOCAL_MACHINE.reg" >"$results/big-$shape.size"
  cp "$folder/HKEY_LOCAL_MACHINE.reg" "$work/big-$shape.reg"
  for program in reg_query reg_edit; do
    : >"$results/$program.big-$shape.rss"
    for _ in $(seq "$memory_runs"); do
      STANDIN_REGISTRY_DIR="$folder" /usr/bin/time -f %M -a -o "$results/$program.big-$shape.rss" \
        "$bin/$program" </dev/null >/dev/null 2>"$results/$program.big-$shape.err" || {
        cat "$results/$program.big-$shape.err" >&2
        echo "bench: $program failed on the 64 MiB hive" >&2
        exit 1
      }
      if [ -s "$results/$program.big-$shape.err" ] ||
        ! cmp -s "$folder/HKEY_LOCAL_MACHINE.reg" "$work/big-$shape.reg"; then
        cat "$results/$program.big-$shape.err" >&2
        echo "bench: $program did not leave the 64 MiB hive ($shape) as it found it" >&2
        exit 1
      fi
    done
  done
done

cut -d' ' -f1-3 /proc/loadavg >"$results/load_end"
echo "load average at the end: $(cat "$results/load_end")"

echo
python3 - "$results" "$memory_fs" "$disk_fs" "$(programs | tr '\n' ' ')" \
  "$(programs_needing registry | tr '\n' ' ')" "$(programs_needing debug-window | tr '\n' ' ')" <<'EOF'
import json
import statistics
import sys

results, memory_fs, disk_fs = sys.argv[1:4]


def micro(name):
    """Median real time in ns of every benchmark of one Google Benchmark run."""
    with open(f"{results}/{name}.json") as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            times.setdefault(b["run_name"], []).append(b["real_time"] * scale)
    return {k: statistics.median(v) for k, v in times.items()}


def hyper(name):
    """Median and fastest wall time in ms of every command of one hyperfine run."""
    with open(f"{results}/{name}.json") as f:
        data = json.load(f)
    return {r["command"]: (statistics.median(r["times"]) * 1e3, min(r["times"]) * 1e3)
            for r in data["results"]}


rows = []


def row(what, figure, against, ratio, target):
    rows.append((what, figure, against, ratio, target))


def verdict(ok, target):
    return f"{target}: {'met' if ok else 'MISSED'}"


hexes = micro("append_hex_bench")
own, sn, tc = hexes["appendHex64"], hexes["snprintf"], hexes["to_chars"]
row("appendHex64", f"{own:.1f} ns/value", f"snprintf {sn:.1f} ns", f"{sn / own:.1f}x faster",
    verdict(sn / own >= 10, ">= 10x"))
row("", "", f"to_chars + underscores {tc:.1f} ns", f"{tc / own:.1f}x faster", "")

copies = micro("copy_blocks_bench")
for size, label in ((38, "38 B"), (4096, "4 KiB"), (1 << 20, "1 MiB")):
    for offset, placing in ((0, "aligned"), (1, "unaligned")):
        key = f"bytes:{size}/offset:{offset}"
        rate = {name: size / copies[f"{name}/{key}"] for name in ("copyBlocks", "plain_loop", "memcpy")}
        ratio = rate["copyBlocks"] / rate["plain_loop"]
        row(f"copyBlocks {label} {placing}", f"{rate['copyBlocks']:.2f} B/ns",
            f"plain loop {rate['plain_loop']:.2f} B/ns (memcpy {rate['memcpy']:.2f})",
            f"{ratio:.2f}", verdict(ratio >= 0.9, ">= 0.9"))

recorded = micro("debug_line_recording_bench")["debugLine/recording"]
viewer = micro("debug_line_viewer_bench").get("debugLine/viewer")
row("debugLine, recording stand-in", f"{recorded:.0f} ns", "", "", "")
round_trip = micro("socket_round_trip_bench")["socket/round_trip"]
row("debugLine, viewer over its socket",
    f"{viewer / 1e3:.1f} us" if viewer else "no figure (viewer not reached)",
    f"bare socket round trip {round_trip / 1e3:.1f} us",
    f"{viewer / round_trip:.2f} round trips" if viewer else "",
    verdict(viewer <= 30e3, "<= 30 us") if viewer else "<= 30 us: no figure")

def program_row(run, name, limit, suffix):
    times = hyper(run)
    (base, base_min), (own, own_min) = times["exit_only"], times[name]
    ratio = own / base
    row(f"{name}{suffix}", f"{own:.2f} ms (min {own_min:.2f})",
        f"exit_only {base:.2f} ms (min {base_min:.2f})", f"{ratio:.2f} (min {own_min / base_min:.2f})",
        verdict(ratio <= limit, f"<= {limit}") if limit else "for information")


all_programs, registry_users, writers = (words.split() for words in sys.argv[4:7])
for name in all_programs:
    suffix = f", hives on {memory_fs}" if name in registry_users else ", no viewer"
    program_row(f"{name}.no_viewer", name, 1.5, suffix)
program_row("reg_edit.on_disk", "reg_edit", None, f", hives on {disk_fs}")
# The target is set on mmx_logic, whose run the flood below measures too; the
# others make the same calls to the viewer and are shown for information.
for name in writers:
    program_row(f"{name}.with_viewer", name, 1.5 if name == "mmx_logic" else None,
                " with the viewer")


def step_row():
    """A whole stepping view of mmx_arith against mmx_arith run on its own."""
    times = hyper("step")
    (alone, alone_min), (view, view_min) = times["mmx_arith"], times["step mmx_arith"]
    ratio = view / alone
    row("stepping view of mmx_arith (step)", f"{view:.1f} ms (min {view_min:.1f})",
        f"mmx_arith alone {alone:.2f} ms (min {alone_min:.2f})",
        f"{ratio:.1f} (min {view_min / alone_min:.1f})", verdict(ratio <= 10, "<= 10"))


step_row()


def viewer_rows():
    """The viewer: insertions before the text against insertions at its end; a demo's whole
    run while 8 clients flood the viewer; the viewer's peak memory against its bound."""
    with open(f"{results}/viewer_inserts.json") as f:
        runs = {r["command"]: statistics.median(r["times"]) * 1e3 for r in json.load(f)["results"]}
    ratio = runs["before"] / runs["append"]
    row("viewer, 10,000 insertions of 100 B before the text", f"{runs['before']:.0f} ms",
        f"at its end {runs['append']:.0f} ms", f"{ratio:.2f}", verdict(ratio <= 2, "<= 2"))
    with open(f"{results}/mmx_logic.flooded.json") as f:
        times = json.load(f)["results"][0]["times"]
    median, slowest = statistics.median(times) * 1e3, max(times) * 1e3
    row("mmx_logic with the viewer, 8 clients flooding it", f"{median:.0f} ms (max {slowest:.0f})",
        "", "", verdict(slowest <= 3000, "max <= 3 s"))
    with open(f"{results}/viewer.peak_kib") as f:
        peak = int(f.read()) / 1024
    row("viewer, peak resident memory (VmHWM)", f"{peak:.1f} MiB", "its bound 115 MiB + itself", "",
        verdict(peak <= 121, "<= 121 MiB"))


viewer_rows()

def hive_row(program, keys, limit):
    """Median and fastest wall time of a program on the hive of keys keys; against the hive of
    half as many, the ratio, which at most doubling is linear."""
    with open(f"{results}/{program}.keys-{keys}.json") as f:
        times = json.load(f)["results"][0]["times"]
    median, fastest = statistics.median(times) * 1e3, min(times) * 1e3
    with open(f"{results}/hive-{keys}.size") as f:
        size = int(f.read()) / 1e6
    what = f"{program}, {keys:,} keys ({size:.1f} MB)"
    figure = f"{median:.1f} ms (min {fastest:.1f})"
    if limit is not None:
        row(what, figure, "", "", verdict(median <= limit, f"<= {limit} ms"))
        return
    with open(f"{results}/{program}.keys-{keys // 2}.json") as f:
        half = statistics.median(json.load(f)["results"][0]["times"]) * 1e3
    ratio = median / half
    row(what, figure, f"{keys // 2:,} keys {half:.1f} ms", f"{ratio:.2f}", verdict(ratio <= 2, "<= 2"))


for program, limit in (("reg_query", 20), ("reg_edit", 150)):
    hive_row(program, 20000, limit)
    hive_row(program, 40000, None)
    hive_row(program, 80000, None)

deletes = micro("registry_delete_bench")
for name, what in (("deleteSiblingKeys", "sibling keys"), ("deleteValues", "values of a key")):
    for count in (20000, 40000, 80000):
        own = deletes[f"{name}/{count}"]
        figure = f"{own / 1e6:.1f} ms ({own / count:.0f} ns each)"
        if count == 20000:
            row(f"deleting {count:,} {what}", figure, "", "", "for information")
            continue
        half = deletes[f"{name}/{count // 2}"]
        ratio = own / half
        row(f"deleting {count:,} {what}", figure, f"{count // 2:,}: {half / 1e6:.1f} ms",
            f"{ratio:.2f}", verdict(ratio <= 2.5, "<= 2.5"))

for shape, what in (("keys", "a million keys"), ("values", "5,000 values of 4,000 B")):
    with open(f"{results}/big-{shape}.size") as f:
        size = int(f.read()) / 1e6
    for program in ("reg_query", "reg_edit"):
        with open(f"{results}/{program}.big-{shape}.rss") as f:
            peak = statistics.median(int(line) for line in f if line.strip()) / 1e3
        row(f"{program} peak memory, {what}", f"{peak:.0f} MB",
            f"the hive file {size:.1f} MB", f"{peak / size:.2f}", "for information")

header = ("measurement", "figure", "against", "ratio", "target")
widths = [max(len(r[i]) for r in rows + [header]) for i in range(5)]
line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
print(line(header))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print()
print("Ratios: appendHex64 = alternative's time / appendHex64's time; copyBlocks = its bytes")
print("per ns / the plain loop's; programs = median wall time / exit_only's median wall time")
print("(the stepping view: / mmx_arith's own median wall time)")
print("(min: the same for the fastest runs); large hives = median wall time / the median on")
print("the hive of half as many keys; deletes = the time for twice as many / the time (about")
print("2 when each delete costs the same, 4 when it grows with their number); peak memory =")
print("largest resident set / the hive file's size. Every figure is a median of its repetitions.")
EOF
