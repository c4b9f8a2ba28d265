#!/usr/bin/env bash
# Runs the property-list benchmark (ours beside libplist) and Python's plistlib on the same catalog archive in
# one go, and prints the ratios against the targets.
# Usage: bench/run_plist_bench.sh [path/to/plist_bench]   (default: build/bench/bench/plist_bench)
# Environment: ENTRIES (default 1000), REPETITIONS (default 5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bench/bench/plist_bench}
entries=${ENTRIES:-1000}
repetitions=${REPETITIONS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" --entries="$entries" --write-archive="$work/catalog.bplist"
"$bin" --input="$work/catalog.bplist" --benchmark_filter='read/|write/' \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json
python3 "$here/plist_reference.py" "$work/catalog.bplist" --ours "$work/ours.json" --runs "$repetitions"
