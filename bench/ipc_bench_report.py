#!/usr/bin/env python3
"""Prints the figures of one run of bench/run_ipc_bench.sh and judges them against the targets.

Usage: ipc_bench_report.py RESULTS.jsonl ROUNDS CORES

Every figure is the median over the rounds; every ratio is taken round by round (the sides of one round ran
within seconds of each other) and judged on its median. Exit status 1 when a target is missed.
"""
import json
import statistics
import sys

SPIN_CORES = 4  # below this the connection layer does not spin by default (brief_spin.h)

path, rounds, cores = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = {}
for line in open(path):
    run = json.loads(line)
    runs[(run["round"], run["side"])] = run
sides = [s for s in ["ours", "ours_nospin", "floor", "floor_spin", "sdbus", "capnp", "base", "base_nospin"]
         if (1, s) in runs]
for r in range(1, rounds + 1):
    for side in sides:
        if (r, side) not in runs:
            sys.exit(f"ipc_bench_report: no result for {side} in round {r}")


def value(r, side, key):
    run = runs[(r, side)]
    if key.endswith("_cs"):  # context switches of both ends
        return run[key[:-3] + "_client_cs"] + run[key[:-3] + "_service_cs"]
    return run[key]


def median(side, key):
    return statistics.median(value(r, side, key) for r in range(1, rounds + 1))


rows = [
    ("support_median_us", "getSupportInfo round trip, median (us)"),
    ("support_p99_us", "getSupportInfo round trip, p99 (us)"),
    ("support_client_cpu_us", "  client CPU per call (us)"),
    ("support_service_cpu_us", "  service CPU per call (us)"),
    ("support_cs", "  context switches per call"),
    ("count_median_us", "getTotalCount round trip, median (us)"),
    ("count_p99_us", "getTotalCount round trip, p99 (us)"),
    ("count_client_cpu_us", "  client CPU per call (us)"),
    ("count_service_cpu_us", "  service CPU per call (us)"),
    ("count_cs", "  context switches per call"),
    ("oneway1_rps", "one-way tasks/s, 1 client"),
    ("oneway8_rps", "one-way tasks/s, 8 clients"),
    ("oneway32_rps", "one-way tasks/s, 32 clients"),
    ("oneway8_service_cpu_us", "  service CPU per task, 8 clients (us)"),
    ("handoff8_cps", "hand-offs/s, 8 at a time"),
    ("handoff64_cps", "hand-offs/s, 64 at a time"),
    ("handoff8_service_cpu_us", "  service CPU per hand-off, 8 (us)"),
    ("isolated_service_cpu_us", "service CPU per isolated hand-off (us)"),
]
print()
print(f"Medians over {rounds} rounds, {cores} cores:")
print(f"{'':42}" + "".join(f"{side:>13}" for side in sides))
for key, label in rows:
    print(f"{label:42}" + "".join(f"{median(side, key):>13.2f}" for side in sides))

failed = False


def judge(label, ours, reference, key, relation, target):
    """ours/reference per round (reference None: ours alone), judged on the median."""
    global failed
    figures = [value(r, ours, key) / (value(r, reference, key) if reference else 1.0)
               for r in range(1, rounds + 1)]
    middle = statistics.median(figures)
    ok = {"<=": middle <= target, ">=": middle >= target, "<": middle < target, ">": middle > target}[relation]
    failed = failed or not ok
    shown = " ".join(f"{x:.2f}" for x in figures)
    print(f"  {label:70} {middle:6.2f} (target {relation} {target}) {'met' if ok else 'MISSED'}   [{shown}]")


print()
print("Targets, median round (each round's figure in brackets):")
calls = (("support", "getSupportInfo"), ("count", "getTotalCount"))
if cores >= SPIN_CORES:
    for key, what in calls:
        judge(f"{what}, spinning: latency ours / spinning floor", "ours", "floor_spin", f"{key}_median_us",
              "<=", 1.5)
        judge(f"{what}, spinning: client CPU per call ours / spinning floor", "ours", "floor_spin",
              f"{key}_client_cpu_us", "<=", 2.0)
        judge(f"{what}, spinning: service CPU per call ours / spinning floor", "ours", "floor_spin",
              f"{key}_service_cpu_us", "<=", 2.0)
else:
    print(f"  (the spinning targets are judged where the connection layer spins: {SPIN_CORES} cores or more)")
for key, what in calls:
    judge(f"{what}, no spin: latency ours / blocking floor", "ours_nospin", "floor", f"{key}_median_us", "<=",
          1.3)
    judge(f"{what}, no spin: context switches per round trip", "ours_nospin", None, f"{key}_cs", "<=", 2.2)
    for side in ("ours", "ours_nospin"):
        judge(f"{what}, {side}: Cap'n Proto latency / ours", "capnp", side, f"{key}_median_us", ">", 1.0)
        judge(f"{what}, {side}: sd-bus latency / ours", "sdbus", side, f"{key}_median_us", ">=", 1.5)
for clients in (1, 8, 32):
    judge(f"one-way, {clients} clients: ours / floor", "ours", "floor", f"oneway{clients}_rps", ">=", 0.8)
    for reference in ("sdbus", "capnp"):
        judge(f"one-way, {clients} clients: ours / {reference}", "ours", reference, f"oneway{clients}_rps", ">",
              1.0)
judge("hand-offs, 8 at a time: ours / floor", "ours", "floor", "handoff8_cps", ">=", 0.9)
judge("hand-offs, 64 at a time: ours / floor", "ours", "floor", "handoff64_cps", ">=", 0.8)
judge("isolated hand-off, service CPU: ours / floor", "ours", "floor", "isolated_service_cpu_us", "<=", 2.0)

if "base" in sides:
    print()
    print("Against the baseline build (ours / base, per round; not judged):")
    for key, label in rows:
        figures = [value(r, "ours", key) / value(r, "base", key) if value(r, "base", key) else float("nan")
                   for r in range(1, rounds + 1)]
        nospin = [value(r, "ours_nospin", key) / value(r, "base_nospin", key)
                   if value(r, "base_nospin", key) else float("nan") for r in range(1, rounds + 1)]
        print(f"  {label:42} {statistics.median(figures):6.2f}   no spin {statistics.median(nospin):6.2f}")
sys.exit(1 if failed else 0)
