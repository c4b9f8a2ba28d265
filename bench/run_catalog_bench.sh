#!/usr/bin/env bash
# Runs the keyed-archive catalog benchmark and GNUstep's gs-bench in one go and prints the figures and ratios.
#
# Usage: bench/run_catalog_bench.sh
#   PH_SHARED_DIR   the shared folder beside the project (default: ../shared); gs-bench is built there by its own
#                   build.sh, which writes bin/ next to itself
#   GS_BENCH        an already built gs-bench to use instead (for machines where the shared folder is read-only)
#   PH_BUILD_DIR    the build folder of the bench preset (default: build/bench)
#   PH_BENCH_ROUNDS how many times the two programs take turns at 1,000 entries (default: 5)
# Exit status 1 when a target is missed: decoding at least 20 times faster than GNUstep's whole decode,
# encoding at least 10 times faster than GNUstep's graph phase alone, time per entry flat from 1,000 to 100,000.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
shared=$(realpath -m "${PH_SHARED_DIR:-$root/../shared}")
build=$(realpath -m "${PH_BUILD_DIR:-build/bench}")

scripts/bootstrap.sh bench

if [ -n "${GS_BENCH:-}" ]; then
  gs_bench=$GS_BENCH
else
  echo "==> build gs-bench (GNUstep reference) in $shared/peers/gnustep-bench"
  sh "$shared/peers/gnustep-bench/build.sh"
  gs_bench=$shared/peers/gnustep-bench/bin/gs-bench
fi

echo "==> configure and build keyed_archive_bench (bench preset, $build)"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target keyed_archive_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The machines this runs on change speed by up to a factor two from one minute to the next, and not by the
# same factor for both programs. So the two take turns: each round runs gs-bench, then our 1,000-entry
# benchmarks, and each round gives its own ratios; the targets are judged on the median round.
rounds=${PH_BENCH_ROUNDS:-5}
for round in $(seq 1 "$rounds"); do
  echo "==> round $round of $rounds: gs-bench 1000 (best of 5), then keyed_archive_bench at 1,000 (best of 5)"
  "$gs_bench" 1000 | tee "$work/gs.$round.txt"
  "$build/bench/keyed_archive_bench" --benchmark_filter='/1000$' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=false --benchmark_out="$work/ours.$round.json" \
    --benchmark_out_format=json >/dev/null
done
echo "==> keyed_archive_bench at 10,000 and 100,000 entries (best of 5)"
"$build/bench/keyed_archive_bench" --benchmark_filter='/(10000|100000)$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=false --benchmark_out="$work/large.json" --benchmark_out_format=json \
  >/dev/null

python3 - "$work" "$rounds" <<'PY'
import json
import re
import statistics
import sys

work, rounds = sys.argv[1], int(sys.argv[2])

def gs_figures(path):
    text = open(path).read()
    def value(pattern):
        match = re.search(pattern, text)
        if not match:
            sys.exit(f"run_catalog_bench: cannot read gs-bench's output: {pattern}")
        return float(match.group(1))
    return {
        "encode": value(r"encode_s=([0-9.]+)"),
        "decode": value(r"decode_s=([0-9.]+)"),
        "encode_graph": value(r"encode: graph ([0-9.]+) s"),
        "encode_plist": value(r"plist write ([0-9.]+) s"),
        "decode_plist": value(r"plist read ([0-9.]+) s"),
        "decode_graph": value(r"decode: plist read [0-9.]+ s \+ graph ([0-9.]+) s"),
        "bytes": value(r"bytes=([0-9]+)"),
    }

# Best of the repetitions (as gs-bench reports its best of 5), in seconds, per (benchmark, entries).
def ours_figures(path):
    best, archive_bytes = {}, {}
    for run in json.load(open(path))["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name, size = run["run_name"].split("/")
        seconds = run["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
        key = (name, int(size))
        best[key] = min(best.get(key, seconds), seconds)
        archive_bytes[int(size)] = int(run.get("archive_bytes", 0))
    return best, archive_bytes

def at(best, name, size):
    if (name, size) not in best:
        sys.exit(f"run_catalog_bench: no result for {name}/{size}")
    return best[(name, size)]

failed = False
def verdict(ok):
    global failed
    failed = failed or not ok
    return "met" if ok else "MISSED"

print()
print("Catalog of 1,000 entries, round by round (each figure the best of 5 runs):")
print(f"{'round':>6}{'ours decode':>14}{'GNUstep':>12}{'ratio':>8}{'ours encode':>14}{'GS graph':>12}{'ratio':>8}")
decode_ratios, encode_ratios, last = [], [], None
for r in range(1, rounds + 1):
    gs = gs_figures(f"{work}/gs.{r}.txt")
    best, archive_bytes = ours_figures(f"{work}/ours.{r}.json")
    decode, encode = at(best, "catalogDecode", 1000), at(best, "catalogEncode", 1000)
    decode_ratios.append(gs["decode"] / decode)
    encode_ratios.append(gs["encode_graph"] / encode)
    print(f"{r:>6}{decode * 1e3:>11.3f} ms{gs['decode'] * 1e3:>9.3f} ms{decode_ratios[-1]:>7.1f}x"
          f"{encode * 1e3:>11.3f} ms{gs['encode_graph'] * 1e3:>9.3f} ms{encode_ratios[-1]:>7.1f}x")
    last = (gs, best, archive_bytes)

gs, best, archive_bytes = last
decode_ratio = statistics.median(decode_ratios)
encode_ratio = statistics.median(encode_ratios)
print(f"median round: decode {decode_ratio:.1f}x (target >= 20x) {verdict(decode_ratio >= 20)}; "
      f"encode {encode_ratio:.1f}x against GNUstep's graph phase (target >= 10x) {verdict(encode_ratio >= 10)}")
print(f"last round: our archive {archive_bytes[1000]} bytes, GNUstep's {int(gs['bytes'])} bytes; "
      f"GNUstep whole encode {gs['encode'] * 1e3:.3f} ms ({gs['encode'] / at(best, 'catalogEncode', 1000):.1f}x ours)")
print(f"  plist read {at(best, 'catalogPlistRead', 1000) * 1e3:.3f} ms, GNUstep {gs['decode_plist'] * 1e3:.3f} ms "
      f"(its decode graph {gs['decode_graph'] * 1e3:.3f} ms); plist write "
      f"{at(best, 'catalogPlistWrite', 1000) * 1e3:.3f} ms, GNUstep {gs['encode_plist'] * 1e3:.3f} ms")

large, large_bytes = ours_figures(f"{work}/large.json")
small = {key: min(ours_figures(f"{work}/ours.{r}.json")[0][key] for r in range(1, rounds + 1))
         for key in (("catalogEncode", 1000), ("catalogDecode", 1000))}
large.update(small)
large_bytes[1000] = archive_bytes[1000]
print()
print("Time per entry (best of all runs), growth from 1,000 entries:")
print(f"{'entries':>10}{'encode':>14}{'decode':>14}{'archive bytes':>16}")
for size in (1000, 10000, 100000):
    print(f"{size:>10}{at(large, 'catalogEncode', size) / size * 1e6:>11.3f} us"
          f"{at(large, 'catalogDecode', size) / size * 1e6:>11.3f} us{large_bytes[size]:>16}")
for name in ("catalogEncode", "catalogDecode"):
    growth = (at(large, name, 100000) / 100000) / (at(large, name, 1000) / 1000)
    # Linear time keeps the time per entry flat; cache effects on a 100,000-entry graph are allowed a factor 2.
    print(f"{name}: per-entry time at 100,000 is {growth:.2f}x that at 1,000 (linear: <= 2x) {verdict(growth <= 2)}")
sys.exit(1 if failed else 0)
PY
