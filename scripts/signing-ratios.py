#!/usr/bin/env python3
"""Prints our signing time over OpenSSL's for the 1 KiB benchmarks of npq_signing_bench, through
the agent: RSA-2048 SHA-256 detached and SM2.

A shared machine drifts between fast and slow spells that last seconds, and a single run measures
mostly its neighbours. So the benchmarks run many times over, each run a few short repetitions of
ours and OpenSSL's in random order, close enough in time to share a spell. The ratio of each run's
medians is paired; their median is the figure to quote. The fastest repetitions overall (min) are
shown beside it as a check.

usage: scripts/signing-ratios.py [build dir, default build/release] [runs, default 15]
"""
import json
import os
import statistics
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15

pairs = [("RSA-2048 SHA-256 detached", "BM_Agent_RsaSha256Detached1KiB", "BM_RsaSha256Detached1KiB_OpenSSL", 1.10),
         ("SM2", "BM_Agent_Sm2Detached1KiB", "BM_Sm2Sign1KiB_OpenSSL", 1.05)]
names = "|".join(name for _, ours, theirs, _ in pairs for name in (ours, theirs))

paired = {label: [] for label, *_ in pairs}
fastest = {}
for _ in range(runs):
    run = subprocess.run(
        [os.path.join(build, "bench", "npq_signing_bench"), "--benchmark_filter=^(" + names + ")$",
         "--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
         "--benchmark_min_time=0.03", "--benchmark_format=json"],
        capture_output=True, text=True, check=True)
    times = {}
    for bench in json.loads(run.stdout)["benchmarks"]:
        if bench.get("run_type") == "iteration":
            times.setdefault(bench["run_name"], []).append(bench["real_time"])
    for label, ours, theirs, _ in pairs:
        paired[label].append(statistics.median(times[ours]) / statistics.median(times[theirs]))
        for name in (ours, theirs):
            fastest[name] = min([fastest.get(name, float("inf"))] + times[name])

print(f"{'1 KiB, through the agent':28s} {'ours us':>8s} {'OpenSSL us':>10s} {'paired':>7s} {'spread':>13s} {'min':>6s}  target")
for label, ours, theirs, target in pairs:
    ratios = sorted(paired[label])
    quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    print(f"{label:28s} {fastest[ours]:8.1f} {fastest[theirs]:10.1f} {statistics.median(ratios):7.3f} "
          f"{quartiles[0]:6.3f}-{quartiles[2]:6.3f} {fastest[ours] / fastest[theirs]:6.3f}  {target:.2f}")
