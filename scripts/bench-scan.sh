#!/usr/bin/env bash
# Scan benchmark: bash scripts/bench-scan.sh [REPETITIONS]   (3 by default; each takes
# a few minutes, most of it in the stand-in package tool)
#
# Builds a large mock Mac (60 products, 300 bundles in every format and both domains,
# 60 receipts of a few thousand paths each, 50,000 support files), then, inside it,
# times the scan (hlv-scan-probe, which runs hlv::scan() and prints the inventory)
# against its floor: the same package-tool runs replayed one after another from a shell,
# plus one plain walk of the same trees (du -sb). Prints the medians, the ratio
# scan/floor and the scan's package-tool runs. Needs root (the mock Mac is a mount
# namespace). Build folder: $HLV_BENCH_BUILD, else build-scan.
set -euo pipefail

reps="${1:-3}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HLV_BENCH_BUILD:-$root/build-scan}"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target hlv-bench-mac hlv-scan-probe hlv-mockmac hlv-pkgutil >/dev/null
bin="$build/bin"

work="$(mktemp -d /tmp/hlv-bench-scan.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -m 1777 "$work/tmp"

start=$(date +%s%N)
"$bin/hlv-bench-mac" "$work/mac"
echo "mock Mac built in $(( ($(date +%s%N) - start) / 1000000 )) ms: $(find "$work/mac" -type f | wc -l) files," \
     "$(ls "$work/mac/var/db/receipts" | grep -c '\.plist$') receipts"

# Runs inside the mock Mac: /tmp is $work/tmp.
cat > "$work/tmp/inside.sh" <<'INSIDE'
set -eu
probe="$1"; reps="$2"
now() { date +%s%N; }
trees=(/Library/Audio/Plug-Ins "/Library/Application Support/Avid/Audio/Plug-Ins" /Applications
       "/Library/Application Support/Halvoren" "$HOME/Library/Audio/Plug-Ins" "$HOME/Library/Application Support/Halvoren")

# One counted scan: its inventory and its package-tool runs.
HLV_PKGUTIL_CALL_LOG=/tmp/calls.log "$probe" > /tmp/inventory.txt

# The floor's tool runs: the same argument lists (an option and at most one operand).
replay() {
    while IFS= read -r line; do
        option="${line%% *}"
        if [ "$option" = "$line" ]; then /usr/sbin/pkgutil "$option"; else /usr/sbin/pkgutil "$option" "${line#* }"; fi > /dev/null 2>&1
    done < /tmp/calls.log
}
walk() { du -sb "${trees[@]}" > /dev/null; }

# The counted scan has warmed the caches. Scan and floor take turns at going first.
for ((i = 0; i < reps; ++i)); do
    if ((i % 2 == 0)); then
        t0=$(now); "$probe" > /dev/null; t1=$(now)
    fi
    t2=$(now); replay; t3=$(now); walk; t4=$(now)
    if ((i % 2 == 1)); then
        t0=$(now); "$probe" > /dev/null; t1=$(now)
    fi
    echo "rep $(( (t1 - t0) / 1000 )) $(( (t3 - t2) / 1000 )) $(( (t4 - t3) / 1000 ))"
done
INSIDE

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/hlv-mockmac" --tmp "$work/tmp" --bind "$bin" "$work/mac" -- \
    /bin/bash /tmp/inside.sh "$bin/hlv-scan-probe" "$reps" > "$work/times.txt"

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" <<'REPORT'
import statistics, sys
work = sys.argv[1]
reps = [list(map(int, l.split()[1:])) for l in open(f"{work}/times.txt") if l.startswith("rep ")]
calls = [l.rstrip("\n") for l in open(f"{work}/tmp/calls.log")]
inv = [l.split("\t") for l in open(f"{work}/tmp/inventory.txt")]
products = sum(1 for f in inv if f[0] == "product")
kinds = {}
for f in inv:
    if f[0] == "item":
        kinds[f[1]] = kinds.get(f[1], 0) + 1
med = lambda xs: statistics.median(xs) / 1000.0
scan = med([r[0] for r in reps]); tools = med([r[1] for r in reps]); walk = med([r[2] for r in reps])
floor = med([r[1] + r[2] for r in reps])
count = lambda p: sum(1 for c in calls if c.split(" ")[0] == p)
print(f"inventory: {products} products, items " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())))
print(f"package-tool runs: {len(calls)} (--file-info {count('--file-info')}, --pkgs {count('--pkgs')}, "
      f"--pkg-info {count('--pkg-info')}, --files {count('--files')})")
print(f"repetitions: {len(reps)} (ms: scan, floor = tool runs + walk, ratio)")
for r in reps:
    print(f"  {r[0] / 1000:9.1f} {(r[1] + r[2]) / 1000:9.1f} = {r[1] / 1000:.1f} + {r[2] / 1000:.1f}   {r[0] / (r[1] + r[2]):.2f}")
print("medians in ms")
print(f"  scan            {scan:9.1f}")
print(f"  floor           {floor:9.1f}   (tool runs {tools:.1f} + walk {walk:.1f})")
print(f"  scan / floor    {scan / floor:9.2f}   (median of the per-repetition ratios "
      f"{statistics.median([r[0] / (r[1] + r[2]) for r in reps]):.2f})")
REPORT
