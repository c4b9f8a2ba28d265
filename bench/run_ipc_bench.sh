#!/usr/bin/env bash
# Runs the connection-layer benchmark against its references in one go and prints the figures and the ratios
# against the targets:
#   ours         XpcListener service, XpcConnection clients through the typed HelperProtocol proxy, with the
#                connection layer's defaults (which spin before sleeping only where the run has 4 cores or
#                more)
#   ours_nospin  ours with no thread spinning before it sleeps (--spin-us 0), as the references' threads do
#   floor        a C client and server exchanging frames of our sizes over a Unix stream socket, blocking reads
#                and writes, no encoding
#   floor_spin   the same C pair spinning as ours does: non-blocking reads (the server: polls) for up to 50
#                us, then a blocking one, on both sides
#   sdbus        sd-bus method calls through a private dbus-daemon started here (its own config and socket in a
#                temporary folder), the same bytes as one array-of-bytes argument and reply
#   capnp        Cap'n Proto two-party RPC over a Unix socket, bench/ipc/helper_bench.capnp
# Each program forks its service and measures: the round trip of getSupportInfoWithReply: (a SupportInfo
# reply) and of getTotalCountWithFilters:reply: (four numbers), median and 99th percentile, with the CPU each
# call cost the client and the service and the context switches of both; one-way task requests (a 4 KiB
# script) decoded per second from 1, 8 and 32 concurrent clients; hand-offs (connect, credential check, one
# task request, close) completed per second with 8 and with 64 clients at a time; and the service's CPU for
# one isolated hand-off. CPU and context switches are taken over each timed window only.
#
# Usage: bench/run_ipc_bench.sh [--cores N[,M...]]
#   --cores         the runs to make, each pinned (taskset) to the last N cores this script may use; the
#                   default makes two: on 2 cores and on all of them
#   PH_BUILD_DIR    the build folder of the bench preset (default: build/bench)
#   PH_BENCH_ROUNDS how many times the programs take turns (default: 5)
#   PH_BENCH_QUICK  1: a tenth of the iterations (a smoke run; its figures are not to be judged)
#   PH_BENCH_BASELINE  a folder holding another build's ours_ipc_bench: it runs as two more sides, base and
#                   base_nospin, taking turns with the rest, and each of ours' figures is also shown against
#                   it (for measuring a change against the build before it)
# Exit status 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${PH_BUILD_DIR:-build/bench}")
rounds=${PH_BENCH_ROUNDS:-5}
quick=()
[ "${PH_BENCH_QUICK:-}" = 1 ] && quick=(--quick)
baseline=${PH_BENCH_BASELINE:-}
[ -z "$baseline" ] || [ -x "$baseline/ours_ipc_bench" ] ||
  { echo "run_ipc_bench: no ours_ipc_bench in $baseline" >&2; exit 2; }
core_counts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) IFS=, read -r -a core_counts <<< "${2:?--cores takes N[,M...]}"; shift 2 ;;
    *) echo "usage: $0 [--cores N[,M...]]" >&2; exit 2 ;;
  esac
done
# The cores this script may use, in order (taskset may have narrowed them).
mapfile -t usable < <(python3 -c 'import os; print("\n".join(str(c) for c in sorted(os.sched_getaffinity(0))))')
[ ${#core_counts[@]} -gt 0 ] || core_counts=(2 "${#usable[@]}")
for n in "${core_counts[@]}"; do
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le ${#usable[@]} ] ||
    { echo "run_ipc_bench: --cores $n: this script may use ${#usable[@]} cores" >&2; exit 2; }
done

scripts/bootstrap.sh bench

echo "==> configure and build the programs (bench preset, $build)"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target ours_ipc_bench floor_ipc_bench sdbus_ipc_bench capnp_ipc_bench
bin=$build/bench/ipc

work=$(mktemp -d)
bus_pid=
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A bus of our own, configured as a system bus is: anyone may call the service, only root may own its name.
cat > "$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.phbench.Helper"/>
  </policy>
  <policy user="root">
    <allow own="org.phbench.Helper"/>
  </policy>
</busconfig>
EOF
echo "==> start a private dbus-daemon"
mkfifo "$work/bus.address"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 3>"$work/bus.address" \
  2>"$work/bus.log" &
bus_pid=$!
read -r -t 10 bus_address < "$work/bus.address" || { echo "run_ipc_bench: dbus-daemon did not start" >&2;
                                                     cat "$work/bus.log" >&2; exit 1; }

sizes=$("$bin/ours_ipc_bench" --print-sizes)
IFS=, read -r support_request support_reply count_request count_reply task_request <<< "$sizes"
echo "frame bytes: getSupportInfoWithReply: $support_request, its reply $support_reply;" \
     "getTotalCountWithFilters:reply: $count_request, its reply $count_reply; task request $task_request"

# The machine's speed changes from one minute to the next and not alike for every program, so the programs
# take turns, each round starting with the next one, and the targets are judged on the median round.
sides=(floor floor_spin ours ours_nospin sdbus capnp)
[ -z "$baseline" ] || sides+=(base base_nospin)
failed=0
for n in "${core_counts[@]}"; do
  cpus=$(IFS=,; echo "${usable[*]: -$n}")
  results="$work/results-$n.jsonl"
  echo
  echo "==> $n cores ($cpus); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for round in $(seq 1 "$rounds"); do
    shift_by=$(( (round - 1) % ${#sides[@]} ))
    order=("${sides[@]:$shift_by}" "${sides[@]:0:$shift_by}")
    echo "==> round $round of $rounds: ${order[*]}"
    for side in "${order[@]}"; do
      mkdir -p "$work/$side"
      program=$bin/${side%_*}_ipc_bench extra=() name=$side
      case "$side" in
        ours_nospin) program=$bin/ours_ipc_bench extra=(--spin-us 0) name=ours ;;
        floor_spin) program=$bin/floor_ipc_bench extra=(--spin-us 50) ;;
        base) program=$baseline/ours_ipc_bench name=ours ;;
        base_nospin) program=$baseline/ours_ipc_bench extra=(--spin-us 0) name=ours ;;
        floor|ours) program=$bin/${side}_ipc_bench ;;
        sdbus|capnp) program=$bin/${side}_ipc_bench ;;
      esac
      taskset -c "$cpus" "$program" "${extra[@]}" --dir "$work/$side" --bus "$bus_address" --sizes "$sizes" \
          "${quick[@]}" |
        sed -e "s/^{/{\"round\": $round, /" -e "s/\"side\": \"$name\"/\"side\": \"$side\"/" >> "$results"
    done
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 bench/ipc_bench_report.py "$results" "$rounds" "$n" || failed=1
done
exit "$failed"
