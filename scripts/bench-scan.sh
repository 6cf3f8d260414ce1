#!/usr/bin/env bash
# Scan benchmark: bash scripts/bench-scan.sh [--callgrind] [REPETITIONS [INSTANT_REPETITIONS]]
#
# Builds a large mock Mac (60 products, 300 bundles in every format and both domains,
# 60 receipts of a few thousand paths each, 50,000 support files), then, inside it,
# times the scan (hlv-scan-probe, which runs hlv::scan() and prints the inventory)
# against its floor: the same package-tool runs replayed one after another from a shell,
# plus one plain walk of the same trees (du -sb). Two modes, one after the other:
#
#   stand-in  the package tool is the mock Mac's stand-in, which reads every payload
#             list for each --file-info: nearly all of both figures is that tool.
#             REPETITIONS (3 by default; each takes about a minute).
#   instant   the package tool is hlv-bench-pkgutil, which prints the answers the
#             stand-in gave to the same arguments, recorded once beforehand, so that
#             what is left is the scan's own work. INSTANT_REPETITIONS (11 by default).
#
# Every instant-mode scan must print exactly the inventory of the stand-in mode's scan;
# the benchmark fails otherwise. Prints, per mode, the medians of the time on the clock
# and of the CPU time (user + system, the package-tool runs included and, for the floor,
# the replaying shell's own; it depends far less on the machine's load), each with the
# ratio scan/floor, and the load average;
# with --callgrind also the instructions of one instant-mode scan (valgrind's callgrind,
# which counts the same whatever else the machine is doing).
# Needs root (the mock Mac is a mount namespace). Build folder: $HLV_BENCH_BUILD, else
# build-scan.
set -euo pipefail

callgrind=0
if [ "${1:-}" = "--callgrind" ]; then callgrind=1; shift; fi
reps="${1:-3}"
instant_reps="${2:-11}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HLV_BENCH_BUILD:-$root/build-scan}"

if ((callgrind)) && ! command -v valgrind > /dev/null; then
    echo "bench-scan: --callgrind needs valgrind (apt-get install valgrind)" >&2
    exit 1
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target hlv-bench-mac hlv-bench-pkgutil hlv-scan-probe hlv-mockmac hlv-pkgutil \
    hlv-osascript >/dev/null
bin="$build/bin"

work="$(mktemp -d /tmp/hlv-bench-scan.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -m 1777 "$work/tmp"

start=$(date +%s%N)
"$bin/hlv-bench-mac" "$work/mac"
echo "mock Mac built in $(( ($(date +%s%N) - start) / 1000000 )) ms: $(find "$work/mac" -type f | wc -l) files," \
     "$(ls "$work/mac/var/db/receipts" | grep -c '\.plist$') receipts"

# Runs inside the mock Mac: /tmp is $work/tmp. Prints "load <mode> <1-minute average>"
# before each mode and "rep <mode> <scan> <tool runs> <walk>" (microseconds) per
# repetition.
cat > "$work/tmp/inside.sh" <<'INSIDE'
set -eu
bin="$1"; reps="$2"; instant_reps="$3"; callgrind="$4"
probe="$bin/hlv-scan-probe"
now() { date +%s%N; }
trees=(/Library/Audio/Plug-Ins "/Library/Application Support/Avid/Audio/Plug-Ins" /Applications
       "/Library/Application Support/Halvoren" "$HOME/Library/Audio/Plug-Ins" "$HOME/Library/Application Support/Halvoren")

# One counted scan with the stand-in: its inventory and its package-tool runs.
HLV_PKGUTIL_CALL_LOG=/tmp/calls.log "$probe" > /tmp/inventory.txt

# The floor's tool runs: the same argument lists (an option and at most one operand).
replay() {
    while IFS= read -r line; do
        option="${line%% *}"
        if [ "$option" = "$line" ]; then /usr/sbin/pkgutil "$option"; else /usr/sbin/pkgutil "$option" "${line#* }"; fi > /dev/null 2>&1
    done < /tmp/calls.log
}
walk() { du -sb "${trees[@]}" > /dev/null; }

# The CPU time (user + system) of the shell itself and of its children so far, their
# children included, in ms: the shell's own account, read without starting a process. The
# shell's own share is what starting each tool run costs the floor (the fork is the
# parent's work), as the scan's starts are part of the scan's own time.
cpu() {
    local -a own children
    local total=0 x m s
    times > /tmp/times.out
    { read -r -a own; read -r -a children; } < /tmp/times.out
    for x in "${own[@]}" "${children[@]}"; do
        m="${x%%m*}"; s="${x#*m}"; s="${s%s}"
        total=$(( total + (m * 60 + 10#${s%.*}) * 1000 + 10#${s#*.} ))
    done
    printf -v "$1" '%d' "$total"
}

# Scan and floor take turns at going first. Each scan's inventory is kept for the check.
measure() {
    local mode="$1" count="$2" i t0 t1 t2 t3 t4 c0 c1 c2 c3 c4
    echo "load $mode $(cut -d' ' -f1 /proc/loadavg)"
    for ((i = 0; i < count; ++i)); do
        if ((i % 2 == 0)); then
            t0=$(now); cpu c0; "$probe" > "/tmp/inventory.$mode.$i"; cpu c1; t1=$(now)
        fi
        t2=$(now); cpu c2; replay; cpu c3; t3=$(now); walk; cpu c4; t4=$(now)
        if ((i % 2 == 1)); then
            t0=$(now); cpu c0; "$probe" > "/tmp/inventory.$mode.$i"; cpu c1; t1=$(now)
        fi
        echo "rep $mode $(( (t1 - t0) / 1000 )) $(( (t3 - t2) / 1000 )) $(( (t4 - t3) / 1000 ))" \
             "$(( c1 - c0 )) $(( c3 - c2 )) $(( c4 - c3 ))"
    done
}

# The counted scan has warmed the caches.
measure stand-in "$reps"

# The instant tool: the stand-in's answers, recorded once, over the stand-in's path.
mkdir /tmp/answers
"$bin/hlv-bench-pkgutil" --record /tmp/answers /usr/sbin/pkgutil < /tmp/calls.log > /dev/null
mount --bind "$bin/hlv-bench-pkgutil" /usr/sbin/pkgutil
export HLV_PKGUTIL_ANSWERS=/tmp/answers

measure instant "$instant_reps"

if [ "$callgrind" = 1 ]; then
    valgrind --tool=callgrind --callgrind-out-file=/tmp/callgrind.out "$probe" > /tmp/inventory.instant.callgrind \
        2> /tmp/callgrind.log
    echo "instructions $(sed -n 's/^summary: //p' /tmp/callgrind.out)"
fi
INSIDE

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/hlv-mockmac" --tmp "$work/tmp" --bind "$bin" "$work/mac" -- \
    /bin/bash /tmp/inside.sh "$bin" "$reps" "$instant_reps" "$callgrind" > "$work/times.txt"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Every scan must have found exactly what the counted scan with the stand-in found, and
# the instant tool must have had an answer for every query.
if [ -s "$work/tmp/answers/misses" ]; then
    echo "bench-scan: FAILED: the instant package tool had no answer for:" >&2
    sed 's/^/    /' "$work/tmp/answers/misses" >&2
    exit 1
fi
for inventory in "$work"/tmp/inventory.*.*; do
    if ! cmp -s "$work/tmp/inventory.txt" "$inventory"; then
        echo "bench-scan: FAILED: $(basename "$inventory") differs from the stand-in's inventory:" >&2
        diff "$work/tmp/inventory.txt" "$inventory" | head -20 >&2
        exit 1
    fi
done
echo "inventory: every scan identical to the stand-in's ($(ls "$work"/tmp/inventory.*.* | wc -l) scans compared)," \
     "SHA-256 $(sha256sum < "$work/tmp/inventory.txt" | cut -d' ' -f1)"

python3 - "$work" <<'REPORT'
import statistics, sys
work = sys.argv[1]
lines = [l.split() for l in open(f"{work}/times.txt")]
calls = [l.rstrip("\n") for l in open(f"{work}/tmp/calls.log")]
inv = [l.split("\t") for l in open(f"{work}/tmp/inventory.txt")]
products = sum(1 for f in inv if f[0] == "product")
kinds = {}
for f in inv:
    if f[0] == "item":
        kinds[f[1]] = kinds.get(f[1], 0) + 1
count = lambda p: sum(1 for c in calls if c.split(" ")[0] == p)
print(f"inventory: {products} products, items " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())))
print(f"package-tool runs: {len(calls)} (--file-info {count('--file-info')}, --pkgs {count('--pkgs')}, "
      f"--pkg-info {count('--pkg-info')}, --files {count('--files')})")
med = lambda xs: statistics.median(xs) / 1000.0
for mode in ("stand-in", "instant"):
    reps = [list(map(int, l[2:])) for l in lines if l[0] == "rep" and l[1] == mode]
    load = [l[2] for l in lines if l[0] == "load" and l[1] == mode]
    scan = med([r[0] for r in reps]); tools = med([r[1] for r in reps]); walk = med([r[2] for r in reps])
    floor = med([r[1] + r[2] for r in reps])
    print(f"\n{mode} package tool: {len(reps)} repetitions, load average {load[0]} at the start "
          "(ms: scan, floor = tool runs + walk, ratio)")
    for r in reps:
        print(f"  {r[0] / 1000:9.1f} {(r[1] + r[2]) / 1000:9.1f} = {r[1] / 1000:.1f} + {r[2] / 1000:.1f}   {r[0] / (r[1] + r[2]):.2f}")
    print("  medians in ms")
    print(f"    scan            {scan:9.1f}")
    print(f"    floor           {floor:9.1f}   (tool runs {tools:.1f} + walk {walk:.1f})")
    print(f"    scan / floor    {scan / floor:9.2f}   (median of the per-repetition ratios "
          f"{statistics.median([r[0] / (r[1] + r[2]) for r in reps]):.2f})")
    # CPU time depends far less on what else the machine runs than the time on the clock.
    cpu = [r[3:] for r in reps]
    scan_cpu = statistics.median([c[0] for c in cpu]); floor_cpu = statistics.median([c[1] + c[2] for c in cpu])
    print(f"  CPU time in ms (user + system, the package-tool runs and the replaying shell included), medians")
    print(f"    scan            {scan_cpu:9.1f}")
    print(f"    floor           {floor_cpu:9.1f}   (tool runs {statistics.median([c[1] for c in cpu]):.1f} + walk "
          f"{statistics.median([c[2] for c in cpu]):.1f})")
    print(f"    scan / floor    {scan_cpu / floor_cpu:9.2f}")
for l in lines:
    if l[0] == "instructions":
        print(f"\ninstant-mode scan under callgrind: {int(l[1]):,} instructions")
REPORT
