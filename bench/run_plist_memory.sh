#!/usr/bin/env bash
# Peak memory of reading hostile 1 MiB property lists, one process per file; fails if any exceeds 64 MiB.
# Usage: bench/run_plist_memory.sh [path/to/plist_bench]   (default: build/bench/bench/plist_bench)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bench/bench/plist_bench}
limit_kib=$((64 * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_hostile_plists.py" "$work" > /dev/null
printf '%-26s %10s %12s  %s\n' file bytes "peak RSS" outcome
status=0
for file in "$work"/*.bplist; do
    # getrusage's peak RSS of the whole process (program, libraries, the file's bytes and the document).
    line=$("$bin" --read-once="$file")
    peak=$(sed -E 's/.*peak RSS ([0-9]+) KiB.*/\1/' <<<"$line")
    outcome=$(sed -E 's/^[^,]*, ([^,]*), peak.*/\1/' <<<"$line")
    printf '%-26s %10s %9s KiB  %s\n' "$(basename "$file")" "$(stat -c %s "$file")" "$peak" "$outcome"
    if [ "$peak" -ge "$limit_kib" ]; then
        status=1
    fi
done
exit $status
