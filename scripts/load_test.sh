#!/usr/bin/env bash
# Load test (not part of the default test run): 1,000 payload-helper runs, 32 at a time, against
# helper-service-recorder on the real privileged path in a private mount namespace. Passes when the service
# received exactly the 1,000 requests, each with its own byte-exact texts and flag, and every run exited 0.
# Usage: scripts/load_test.sh [BUILD_DIR] [RUNS] [PARALLEL]    (default build/default, 1000, 32). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${1:-build/default}")
runs=${2:-1000}
parallel=${3:-32}

if [ "${PH_LOAD_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "load_test: needs root for a private mount namespace" >&2; exit 2; }
  scripts/bootstrap.sh
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake --preset default -B "$build_dir" >/dev/null
  fi
  cmake --build "$build_dir" --target payload-helper helper-service-recorder
  exec env PH_LOAD_INSIDE=1 unshare -m --propagation private -- "$0" "$build_dir" "$runs" "$parallel"
fi

mkdir -p /run/xpc
mount -t tmpfs -o mode=0755 ph-load-xpc /run/xpc
exec python3 - "$build_dir" "$runs" "$parallel" <<'PY'
import concurrent.futures, json, os, statistics, subprocess, sys, threading, time

build_dir, runs, parallel = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
helper = os.path.join(build_dir, "app", "payload-helper")
recorder_path = os.path.join(build_dir, "tools", "helper_service_recorder", "helper-service-recorder")
called = "TK: LaunchdPayloadHelper.shared.executeTaskScript called"

recorder = subprocess.Popen([recorder_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if b"listening on" not in recorder.stderr.readline():
    sys.exit("load_test: the recorder did not start")
received = []
reader = threading.Thread(target=lambda: received.extend(json.loads(l) for l in recorder.stdout))
reader.start()
notes = []
threading.Thread(target=lambda: notes.extend(recorder.stderr), daemon=True).start()


def task(i):
    # Every run's texts are its own, with quotes, controls and text outside ASCII, so a mix-up or a changed
    # byte shows.
    content = f"#!/bin/sh\necho \"run {i}\" \u00e4\u20ac\U0001F600\t" + "x" * (i % 97)
    return content, f"ref-{i:04d}", i % 2 == 0


def run(i):
    content, reference, flag = task(i)
    started = time.monotonic()
    done = subprocess.run([helper, "load", content, reference, "true" if flag else "false"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return i, done.returncode, done.stderr.decode(), time.monotonic() - started


started = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(max_workers=parallel) as pool:
    results = list(pool.map(run, range(runs)))
elapsed = time.monotonic() - started

# Everything sent has been written before each run ended; give the service a moment to print the rest.
deadline = time.monotonic() + 10
while len(received) < runs and time.monotonic() < deadline:
    time.sleep(0.05)
recorder.terminate()
recorder.wait(timeout=10)
reader.join(timeout=10)

failures = []
bad_exit = [i for i, rc, _, _ in results if rc != 0]
bad_log = [i for i, _, err, _ in results if err.splitlines() != [called]]
expected = {task(i)[1]: task(i) for i in range(runs)}
seen = {}
for line in received:
    arguments = line.get("arguments", [])
    if line.get("selector") != "executeTaskSchedularScriptWithScriptReferenceID:script:reportToServer:" \
            or len(arguments) != 3:
        failures.append(f"unexpected request {line}")
        continue
    reference, content, flag = arguments
    seen[reference] = seen.get(reference, 0) + 1
    if reference not in expected or expected[reference] != (content, reference, flag):
        failures.append(f"request {reference} arrived changed")
lost = sorted(set(expected) - set(seen))
duplicated = sorted(r for r, n in seen.items() if n > 1)
latencies = sorted(t for _, _, _, t in results)

print(f"runs: {runs}, {parallel} at a time, in {elapsed:.2f} s ({runs / elapsed:.0f} runs/s)")
print(f"per run: median {statistics.median(latencies) * 1e3:.1f} ms, "
      f"p99 {latencies[int(len(latencies) * 0.99) - 1] * 1e3:.1f} ms, max {latencies[-1] * 1e3:.1f} ms")
print(f"exit status 0: {runs - len(bad_exit)}/{runs}; exact log line: {runs - len(bad_log)}/{runs}")
print(f"received: {len(received)}, byte-exact: {len(received) - len(failures)}, lost: {len(lost)}, "
      f"duplicated: {len(duplicated)}")
for problem in failures[:10] + [f"lost {r}" for r in lost[:10]] + [f"exit status of run {i}" for i in bad_exit[:10]]:
    print("  " + problem)
ok = not (failures or lost or duplicated or bad_exit or bad_log) and len(received) == runs
print("PASSED" if ok else "FAILED")
sys.exit(0 if ok else 1)
PY
