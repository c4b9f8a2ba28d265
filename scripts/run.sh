#!/usr/bin/env bash
# The main job: builds payload-helper and the reference service, then hands a sample script task to the
# service the way the scheduler would, and shows what the service received and what the helper logged.
# The service runs on the real privileged path (/run/xpc) inside a private mount namespace, so nothing on the
# machine is touched. Needs root (or sudo) for the namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

# PH_BUILD_DIR puts the build elsewhere than the preset's build/default.
build=$(realpath -m "${PH_BUILD_DIR:-build/default}")
if [ "${PH_RUN_INSIDE:-}" != 1 ]; then
  scripts/bootstrap.sh
  echo "==> configure and build (default preset)"
  cmake --preset default -B "$build" >/dev/null
  cmake --build "$build" --target payload-helper helper-service-recorder
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "run: needs root or sudo for a private mount namespace" >&2; exit 1; }
    as_root=(sudo)
  fi
  exec "${as_root[@]}" env PH_RUN_INSIDE=1 PH_BUILD_DIR="$build" unshare -m --propagation private -- "$0" "$@"
fi

helper=$build/app/payload-helper
recorder=$build/tools/helper_service_recorder/helper-service-recorder
work=$(mktemp -d)
recorder_pid=
cleanup() {
  if [ -n "$recorder_pid" ]; then kill "$recorder_pid" 2>/dev/null || true; wait "$recorder_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p /run/xpc
mount -t tmpfs -o mode=0755 ph-run-xpc /run/xpc

echo "==> start helper-service-recorder (private /run/xpc)"
"$recorder" > "$work/received.jsonl" 2> "$work/recorder.log" &
recorder_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/recorder.log" 2>/dev/null && break; sleep 0.05; done
sed 's/^/    /' "$work/recorder.log"

script=$'#!/bin/sh\necho "Hello from a scheduled task"'
reference="task-0001"
echo "==> payload-helper <job> <script> $reference true"
set +e
"$helper" "sample-job" "$script" "$reference" "true" 2> "$work/helper.log"
status=$?
set -e
echo "    exit status: $status"
echo "    log lines:"
sed 's/^/      /' "$work/helper.log"

echo "==> payload-helper <job>   (too few arguments: nothing is sent)"
set +e
"$helper" "sample-job" 2> "$work/helper-short.log"
status=$?
set -e
echo "    exit status: $status"
echo "    log lines:"
sed 's/^/      /' "$work/helper-short.log"

sleep 0.2
kill "$recorder_pid"; wait "$recorder_pid" 2>/dev/null || true; recorder_pid=
echo "==> what the service received (one JSON line per request)"
sed 's/^/    /' "$work/received.jsonl"
