#!/usr/bin/env bash
# Runs the keyed-archive catalog benchmark and GNUstep's gs-bench in one go and prints the figures and ratios.
#
# Usage: bench/run_catalog_bench.sh
#   PH_SHARED_DIR   the shared folder beside the project (default: ../shared); gs-bench is built there by its own
#                   build.sh, which writes bin/ next to itself
#   GS_BENCH        an already built gs-bench to use instead (for machines where the shared folder is read-only)
#   PH_BUILD_DIR    the build folder of the bench preset (default: build/bench)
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

echo "==> gs-bench 1000 (best of 5)"
"$gs_bench" 1000 | tee "$work/gs.txt"

echo "==> keyed_archive_bench (5 repetitions each)"
"$build/bench/keyed_archive_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=false \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

python3 - "$work/gs.txt" "$work/ours.json" <<'EOF'
import json
import re
import sys

gs_text = open(sys.argv[1]).read()
ours = json.load(open(sys.argv[2]))

def gs_value(pattern):
    match = re.search(pattern, gs_text)
    if not match:
        sys.exit(f"run_catalog_bench: cannot read gs-bench's output: {pattern}")
    return float(match.group(1))

gs_encode = gs_value(r"encode_s=([0-9.]+)")
gs_decode = gs_value(r"decode_s=([0-9.]+)")
gs_encode_graph = gs_value(r"encode: graph ([0-9.]+) s")
gs_encode_plist = gs_value(r"plist write ([0-9.]+) s")
gs_decode_plist = gs_value(r"plist read ([0-9.]+) s")
gs_decode_graph = gs_value(r"decode: plist read [0-9.]+ s \+ graph ([0-9.]+) s")
gs_bytes = int(gs_value(r"bytes=([0-9]+)"))

# Best of the repetitions (as gs-bench reports its best of 5), in seconds.
best = {}
archive_bytes = {}
for run in ours["benchmarks"]:
    if run.get("run_type") != "iteration" or run.get("error_occurred"):
        continue
    name, size = run["run_name"].split("/")
    seconds = run["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
    key = (name, int(size))
    best[key] = min(best.get(key, seconds), seconds)
    archive_bytes[int(size)] = int(run.get("archive_bytes", 0))

def ours_at(name, size):
    if (name, size) not in best:
        sys.exit(f"run_catalog_bench: no result for {name}/{size}")
    return best[(name, size)]

failed = False
def verdict(ok):
    global failed
    failed = failed or not ok
    return "met" if ok else "MISSED"

encode = ours_at("catalogEncode", 1000)
decode = ours_at("catalogDecode", 1000)
print()
print(f"Catalog of 1,000 entries: our archive {archive_bytes[1000]} bytes, GNUstep's {gs_bytes} bytes")
print(f"{'':34}{'ours':>12}{'GNUstep':>12}{'ratio':>9}  target")
decode_ratio = gs_decode / decode
encode_ratio = gs_encode_graph / encode
print(f"{'decode, whole':34}{decode * 1e3:>9.3f} ms{gs_decode * 1e3:>9.3f} ms{decode_ratio:>8.1f}x  >= 20x "
      f"{verdict(decode_ratio >= 20)}")
print(f"{'encode, whole / GNUstep graph':34}{encode * 1e3:>9.3f} ms{gs_encode_graph * 1e3:>9.3f} ms"
      f"{encode_ratio:>8.1f}x  >= 10x {verdict(encode_ratio >= 10)}")
print(f"{'  (GNUstep whole encode)':34}{'':>12}{gs_encode * 1e3:>9.3f} ms{gs_encode / encode:>8.1f}x")
print(f"{'  plist read / decode graph':34}{ours_at('catalogPlistRead', 1000) * 1e3:>9.3f} ms"
      f"{gs_decode_plist * 1e3:>9.3f} ms   GNUstep graph {gs_decode_graph * 1e3:.3f} ms")
print(f"{'  plist write / encode plist':34}{ours_at('catalogPlistWrite', 1000) * 1e3:>9.3f} ms"
      f"{gs_encode_plist * 1e3:>9.3f} ms")
print()
print("Time per entry (best of 5), growth from 1,000 entries:")
print(f"{'entries':>10}{'encode':>14}{'decode':>14}{'archive bytes':>16}")
for size in (1000, 10000, 100000):
    print(f"{size:>10}{ours_at('catalogEncode', size) / size * 1e6:>11.3f} us"
          f"{ours_at('catalogDecode', size) / size * 1e6:>11.3f} us{archive_bytes[size]:>16}")
for name in ("catalogEncode", "catalogDecode"):
    growth = (ours_at(name, 100000) / 100000) / (ours_at(name, 1000) / 1000)
    # Linear time keeps the time per entry flat; cache effects on a 100,000-entry graph are allowed a factor 2.
    print(f"{name}: per-entry time at 100,000 is {growth:.2f}x that at 1,000 (linear: <= 2x) {verdict(growth <= 2)}")
sys.exit(1 if failed else 0)
EOF
