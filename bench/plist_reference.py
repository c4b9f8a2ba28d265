#!/usr/bin/env python3
"""Times Python's plistlib on a binary property list and compares it with the figures of plist_bench.

usage: plist_reference.py ARCHIVE [--ours BENCHMARK_JSON] [--runs N]

Times are CPU times (time.process_time here, cpu_time in Google Benchmark's JSON), best of N for plistlib and
the median of the repetitions for plist_bench, so that a busy machine skews neither side. With --ours, prints
the ratios and exits 1 when a target is missed: read >= 2x libplist and >= 25x plistlib.load, write >= 25x
plistlib.dump.
"""
import argparse
import json
import plistlib
import sys
import time


def best_cpu_time(action, runs):
    best = float('inf')
    for _ in range(runs):
        start = time.process_time()
        action()
        best = min(best, time.process_time() - start)
    return best


def ours_from_json(path):
    with open(path) as f:
        report = json.load(f)
    scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}
    times = {}
    for bench in report['benchmarks']:
        name = bench.get('run_name', bench['name'])
        aggregate = bench.get('aggregate_name')
        if aggregate not in (None, 'median'):
            continue
        if aggregate is None and name in times:
            continue  # keep the median when repetitions were run
        times[name] = bench['cpu_time'] * scale[bench['time_unit']]
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('archive')
    parser.add_argument('--ours')
    parser.add_argument('--runs', type=int, default=5)
    args = parser.parse_args()

    with open(args.archive, 'rb') as f:
        data = f.read()
    value = plistlib.loads(data)
    load = best_cpu_time(lambda: plistlib.loads(data), args.runs)
    dump = best_cpu_time(lambda: plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False), args.runs)
    print(f'archive: {len(data)} bytes')
    print(f'plistlib.load  {load * 1e3:9.2f} ms CPU (best of {args.runs})')
    print(f'plistlib.dump  {dump * 1e3:9.2f} ms CPU (best of {args.runs})')
    if not args.ours:
        return 0

    ours = ours_from_json(args.ours)
    read, write = ours['read/ours'], ours['write/ours']
    libplist_read = ours.get('read/libplist')
    libplist_write = ours.get('write/libplist')
    print(f'ours read      {read * 1e3:9.2f} ms CPU (median)')
    print(f'ours write     {write * 1e3:9.2f} ms CPU (median)')
    if libplist_read:
        print(f'libplist read  {libplist_read * 1e3:9.2f} ms CPU (median)')
    if libplist_write:
        print(f'libplist write {libplist_write * 1e3:9.2f} ms CPU (median)')

    targets = [('read vs libplist', libplist_read / read if libplist_read else None, 2),
               ('read vs plistlib.load', load / read, 25),
               ('write vs plistlib.dump', dump / write, 25)]
    if libplist_write:
        targets.append(('write vs libplist (no target)', libplist_write / write, None))
    missed = False
    for name, ratio, target in targets:
        if ratio is None:
            print(f'{name:30s} not measured')
            missed = missed or target is not None
            continue
        verdict = '' if target is None else ('  ok' if ratio >= target else f'  MISSED (target {target}x)')
        missed = missed or (target is not None and ratio < target)
        print(f'{name:30s} {ratio:7.1f}x{verdict}')
    return 1 if missed else 0


if __name__ == '__main__':
    sys.exit(main())
