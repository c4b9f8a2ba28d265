# Sourced by the bench scripts that run inside their own mount namespace: a scratch folder ($work), a tmpfs on
# /run/xpc (so the real privileged path is private to the script), helper-service-recorder started on demand,
# and everything undone on exit. Needs $build_dir set.
helper="$build_dir/app/payload-helper"
recorder="$build_dir/tools/helper_service_recorder/helper-service-recorder"
work=$(mktemp -d)
recorder_pid=
cleanup() {
  [ -n "$recorder_pid" ] && kill "$recorder_pid" 2>/dev/null && wait "$recorder_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p /run/xpc
mount -t tmpfs -o mode=0755 ph-bench-xpc /run/xpc

# Starts the recorder, its invocations written to $1, and waits until it listens.
start_recorder() {
  "$recorder" > "$1" 2> "$work/recorder.err" &
  recorder_pid=$!
  for _ in $(seq 100); do grep -q "listening on" "$work/recorder.err" 2>/dev/null && break; sleep 0.05; done
}
