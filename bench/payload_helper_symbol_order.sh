#!/usr/bin/env bash
# Writes app/payload_helper_symbol_order.txt: the functions one ordinary payload-helper run executes, in the
# order they first run, which the linker (LLD) places side by side so that a run touches few pages of code.
# Each function is traced with a breakpoint under gdb while payload-helper delivers a request to
# helper-service-recorder on the real privileged path, in a private mount namespace. Run it again after
# changes to what a run executes; a stale list costs only page faults, never correctness.
# Usage: bench/payload_helper_symbol_order.sh [BUILD_DIR]     (default build/default). Needs root and gdb.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build/default}")
out=app/payload_helper_symbol_order.txt

if [ "${PH_ORDER_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "payload_helper_symbol_order: needs root for a private mount namespace" >&2; exit 2; }
  command -v gdb >/dev/null || { echo "payload_helper_symbol_order: needs gdb" >&2; exit 2; }
  cmake --build "$build_dir" --target payload-helper helper-service-recorder
  exec env PH_ORDER_INSIDE=1 unshare -m --propagation private -- "$0" "$build_dir"
fi

. bench/private_service.sh
symbols="$helper.debug"
[ -f "$symbols" ] || symbols="$helper"
start_recorder /dev/null

# Every function symbol (with a size: not the linker's markers), one per address.
nm -S --defined-only "$symbols" | awk 'NF == 4 && $3 ~ /^[tTwW]$/ {print $1, $4}' | sort -u -k1,1 > "$work/functions"
cat > "$work/trace.py" <<PY
import gdb
first_runs = []
seen = set()
class FirstRun(gdb.Breakpoint):
    def __init__(self, address, name):
        super().__init__("*0x" + address, internal=True)
        self.symbol = name
    def stop(self):
        if self.symbol not in seen:
            seen.add(self.symbol)
            first_runs.append(self.symbol)
        return False
gdb.execute("set pagination off")
for line in open("$work/functions"):
    address, name = line.split()
    FirstRun(address, name)
gdb.execute("run job echo-hello ref-1 true 2>/dev/null")
open("$work/order", "w").write("\n".join(first_runs) + "\n")
PY
gdb -q -batch -x "$work/trace.py" "$helper" > "$work/gdb.log" 2>&1 || { cat "$work/gdb.log" >&2; exit 1; }
{
  echo "# Functions of one payload-helper run, in the order they first run: LLD places them side by side."
  echo "# Written by bench/payload_helper_symbol_order.sh; regenerate it rather than edit it."
  cat "$work/order"
} > "$out"
echo "payload_helper_symbol_order: $(grep -vc '^#' "$out") functions written to $out"
