#!/usr/bin/env bash
# Whole-process time of payload-helper (start, request delivered, exit) side by side with a minimal statically
# linked C program that connects and writes the same bytes, both against helper-service-recorder on the real
# privileged path inside a private mount namespace. Needs root (for the namespace) and hyperfine.
# Usage: bench/payload_helper_bench.sh [BUILD_DIR] [RUNS]     (default build/bench-payload-helper, 3000 runs)
# The build uses the default preset (optimised, as shipped); the two programs are all it builds.
# Prints both timings; exits 1 when the interleaved median ratio is above 1.25.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build/bench-payload-helper}")
runs=${2:-3000}
limit=1.25

if [ "${PH_BENCH_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "payload_helper_bench: needs root for a private mount namespace" >&2; exit 2; }
  scripts/bootstrap.sh bench
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake --preset default -B "$build_dir" >/dev/null
  fi
  cmake --build "$build_dir" --target payload-helper helper-service-recorder
  exec env PH_BENCH_INSIDE=1 unshare -m --propagation private -- "$0" "$build_dir" "$runs"
fi

. bench/private_service.sh
task=(job echo-hello ref-1 true)

# 1. What payload-helper writes, byte for byte: a plain listener keeps the whole stream of one connection.
service_name=$(sed -n 's/^HELPER_MACH_SERVICE_NAME:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
service_path="/run/xpc/$service_name"
python3 - "$service_path" "$work/frame.bin" "$helper" "${task[@]}" <<'PY'
import os, socket, subprocess, sys
path, out, command = sys.argv[1], sys.argv[2], sys.argv[3:]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(1)
subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
connection, _ = listener.accept()
data = b""
while True:
    chunk = connection.recv(65536)
    if not chunk:
        break
    data += chunk
open(out, "wb").write(data)
os.unlink(path)
PY
python3 - "$work/frame.bin" "$service_path" > "$work/frame_bytes.h" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
print(f'#define SERVICE_PATH "{sys.argv[2]}"')
print("static const unsigned char kFrame[] = {" + ", ".join(str(b) for b in data) + "};")
PY
gcc -O2 -static -I "$work" -o "$work/minimal-client" bench/minimal_client.c
gcc -O2 -o "$work/interleaved-timer" bench/interleaved_timer.c

# 2. The service both programs talk to.
start_recorder "$work/received.jsonl"

"$helper" "${task[@]}" 2>/dev/null
"$work/minimal-client"
sleep 0.2
if [ "$(sed -n 1p "$work/received.jsonl")" != "$(sed -n 2p "$work/received.jsonl")" ]; then
  echo "payload_helper_bench: the two programs did not deliver the same request" >&2
  cat "$work/received.jsonl" >&2
  exit 1
fi
echo "request ($(stat -c %s "$work/frame.bin") bytes): $(sed -n 1p "$work/received.jsonl")"

# The machine's load weighs on both programs, but not always alike: it is part of every figure.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# 3. Side by side, in one run: hyperfine (all runs of one, then all of the other), then the two alternating
#    run by run, which keeps a change in the machine's load from favouring either.
hyperfine -N --warmup 200 --runs "$runs" --export-json "$work/timing.json" \
  -n payload-helper "$helper ${task[*]}" -n minimal-c-client "$work/minimal-client" >/dev/null 2>&1

echo "interleaved (A = payload-helper, B = minimal C client):"
"$work/interleaved-timer" "$runs" 100 "$helper" "${task[@]}" -- "$work/minimal-client" > "$work/interleaved.txt"
sed 's/^/  /' "$work/interleaved.txt"

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "hyperfine:"
python3 - "$work/timing.json" "$limit" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
limit = float(sys.argv[2])
helper, baseline = results["payload-helper"], results["minimal-c-client"]
for name, r in (("payload-helper", helper), ("minimal C client", baseline)):
    print(f"  {name:18s} mean {r['mean'] * 1e3:6.3f} ms  median {r['median'] * 1e3:6.3f} ms  "
          f"stddev {r['stddev'] * 1e3:6.3f} ms  min {r['min'] * 1e3:6.3f} ms  ({len(r['times'])} runs)")
for name, r in (("payload-helper", helper), ("minimal C client", baseline)):
    print(f"  {name:18s} CPU (user + system) {(r['user'] + r['system']) * 1e3:6.3f} ms")
print(f"  CPU ratio: {(helper['user'] + helper['system']) / (baseline['user'] + baseline['system']):.3f}")
ratio_mean = helper["mean"] / baseline["mean"]
ratio_median = helper["median"] / baseline["median"]
print(f"  ratio (payload-helper / minimal C client): mean {ratio_mean:.3f}, median {ratio_median:.3f}")
PY

# Judged on the interleaved median: the measure a drift in the machine's speed cannot favour either program.
judged=$(sed -n 's/^ratio A\/B: mean [0-9.]*  median \([0-9.]*\).*/\1/p' "$work/interleaved.txt")
[ -n "$judged" ] || { echo "payload_helper_bench: no interleaved ratio" >&2; exit 2; }
if awk -v r="$judged" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
  echo "judged: interleaved median ratio $judged, limit $limit: met"
else
  echo "judged: interleaved median ratio $judged, limit $limit: MISSED"
  exit 1
fi
