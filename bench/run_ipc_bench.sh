#!/usr/bin/env bash
# Runs the connection-layer benchmark against its three references in one go and prints the figures and the
# ratios against the targets:
#   ours   XpcListener service, XpcConnection clients through the typed HelperProtocol proxy
#   floor  a C client and server exchanging frames of the same sizes over a Unix stream socket, blocking
#          reads and writes, no encoding
#   sdbus  sd-bus method calls through a private dbus-daemon started here (its own config and socket in a
#          temporary folder), the same bytes as one array-of-bytes argument and reply
#   capnp  Cap'n Proto two-party RPC over a Unix socket, bench/ipc/helper_bench.capnp
#   ours_nospin  ours again with no thread spinning before it sleeps (--spin-us 0): shown, not judged
# Each program forks its service and measures: the round trip of getSupportInfoWithReply: (a SupportInfo
# reply) and of getTotalCountWithFilters:reply: (four numbers), median and 99th percentile; one-way task
# requests (a 4 KiB script) decoded per second from 1 and from 8 concurrent clients; hand-offs (connect,
# credential check, one task request, close) completed per second with 8 clients at a time.
#
# Usage: bench/run_ipc_bench.sh
#   PH_BUILD_DIR    the build folder of the bench preset (default: build/bench)
#   PH_BENCH_ROUNDS how many times the four programs take turns (default: 5)
#   PH_BENCH_QUICK  1: a tenth of the iterations (a smoke run; its figures are not to be judged)
# Exit status 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${PH_BUILD_DIR:-build/bench}")
rounds=${PH_BENCH_ROUNDS:-5}
quick=()
[ "${PH_BENCH_QUICK:-}" = 1 ] && quick=(--quick)

scripts/bootstrap.sh bench

echo "==> configure and build the four programs (bench preset, $build)"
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
# ours_nospin is ours with no thread spinning before it sleeps (--spin-us 0), as every reference's threads
# do: it shows what spinning gives. It is printed, not judged.
sides=(floor ours sdbus capnp ours_nospin)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  shift_by=$(( (round - 1) % ${#sides[@]} ))
  order=("${sides[@]:$shift_by}" "${sides[@]:0:$shift_by}")
  echo "==> round $round of $rounds: ${order[*]}"
  for side in "${order[@]}"; do
    mkdir -p "$work/$side"
    program=$side extra=()
    if [ "$side" = ours_nospin ]; then
      program=ours extra=(--spin-us 0)
    fi
    "$bin/${program}_ipc_bench" "${extra[@]}" --dir "$work/$side" --bus "$bus_address" --sizes "$sizes" \
        "${quick[@]}" |
      sed -e "s/^{/{\"round\": $round, /" -e "s/\"side\": \"$program\"/\"side\": \"$side\"/" \
        >> "$work/results.jsonl"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/results.jsonl" "$rounds" <<'PY'
import json
import statistics
import sys

path, rounds = sys.argv[1], int(sys.argv[2])
runs = {}
for line in open(path):
    run = json.loads(line)
    runs[(run["round"], run["side"])] = run
sides = ["ours", "floor", "sdbus", "capnp", "ours_nospin"]
for r in range(1, rounds + 1):
    for side in sides:
        if (r, side) not in runs:
            sys.exit(f"run_ipc_bench: no result for {side} in round {r}")

metrics = [
    ("support_median_us", "getSupportInfo round trip, median", "us"),
    ("support_p99_us", "getSupportInfo round trip, p99", "us"),
    ("count_median_us", "getTotalCount round trip, median", "us"),
    ("count_p99_us", "getTotalCount round trip, p99", "us"),
    ("oneway1_rps", "one-way tasks/s, 1 client", "/s"),
    ("oneway8_rps", "one-way tasks/s, 8 clients", "/s"),
    ("handoff8_cps", "hand-offs/s, 8 at a time", "/s"),
]
print()
print("Median over the rounds of each figure:")
print(f"{'':40}" + "".join(f"{side:>14}" for side in sides))
for key, label, unit in metrics:
    print(f"{label + ' (' + unit + ')':40}" +
          "".join(f"{statistics.median(runs[(r, side)][key] for r in range(1, rounds + 1)):>14.1f}"
                  for side in sides))

failed = False
# Each ratio is taken round by round (the sides of one round ran within seconds of each other) and judged on
# its median; larger is better for every ratio printed.
def judge(label, numerator, denominator, key, target, strict=False):
    global failed
    ratios = [runs[(r, numerator)][key] / runs[(r, denominator)][key] for r in range(1, rounds + 1)]
    median = statistics.median(ratios)
    ok = median > target if strict else median >= target
    failed = failed or not ok
    shown = " ".join(f"{x:.2f}" for x in ratios)
    relation = ">" if strict else ">="
    print(f"  {label:66} {median:6.2f}x (target {relation} {target}x) {'met' if ok else 'MISSED'}   [{shown}]")

print()
print("Ratios, median round (each round's ratio in brackets):")
for key, what in (("support_median_us", "getSupportInfo"), ("count_median_us", "getTotalCount")):
    judge(f"{what} round trip: floor latency / ours (>= 0.5: within 2x)", "floor", "ours", key, 0.5)
    judge(f"{what} round trip: sd-bus latency / ours", "sdbus", "ours", key, 1.5)
    judge(f"{what} round trip: Cap'n Proto latency / ours", "capnp", "ours", key, 1.0, strict=True)
for key, what in (("oneway1_rps", "1 client"), ("oneway8_rps", "8 clients")):
    judge(f"one-way, {what}: ours / floor", "ours", "floor", key, 0.5)
    judge(f"one-way, {what}: ours / sd-bus", "ours", "sdbus", key, 1.0, strict=True)
    judge(f"one-way, {what}: ours / Cap'n Proto", "ours", "capnp", key, 1.0, strict=True)
judge("hand-offs, 8 at a time: ours / floor", "ours", "floor", "handoff8_cps", 0.7)
sys.exit(1 if failed else 0)
PY
