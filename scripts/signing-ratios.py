#!/usr/bin/env python3
"""Runs the 1 KiB signing benchmarks of npq_signing_bench interleaved and prints our time over
OpenSSL's for RSA-2048 SHA-256 detached and for SM2, through the agent.

On a shared machine a single run is at the mercy of its neighbours, and a disturbance lands on
whichever benchmark happens to run. Many short repetitions in random order spread it over all of
them; the ratio of the fastest repetitions (min, 10th percentile) tells what the code costs, the
median what a noisy machine shows.

usage: scripts/signing-ratios.py [build dir, default build/release] [repetitions, default 30]
"""
import json
import os
import statistics
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release")
repetitions = sys.argv[2] if len(sys.argv) > 2 else "30"

run = subprocess.run(
    [os.path.join(build, "bench", "npq_signing_bench"), "--benchmark_filter=1KiB",
     "--benchmark_repetitions=" + repetitions, "--benchmark_enable_random_interleaving=true",
     "--benchmark_min_time=0.05", "--benchmark_format=json"],
    capture_output=True, text=True, check=True)
times = {}
for bench in json.loads(run.stdout)["benchmarks"]:
    if bench.get("run_type") == "iteration":
        times.setdefault(bench["run_name"], []).append(bench["real_time"])

pairs = [("RSA-2048 SHA-256 detached", "BM_Agent_RsaSha256Detached1KiB", "BM_RsaSha256Detached1KiB_OpenSSL", 1.10),
         ("SM2", "BM_Agent_Sm2Detached1KiB", "BM_Sm2Sign1KiB_OpenSSL", 1.05)]
print(f"{'1 KiB, through the agent':28s} {'ours us':>9s} {'OpenSSL us':>11s} {'min':>6s} {'p10':>6s} {'median':>7s}  target")
for label, ours, theirs, target in pairs:
    a, b = times[ours], times[theirs]
    p10 = lambda v: statistics.quantiles(v, n=10)[0]
    print(f"{label:28s} {min(a):9.1f} {min(b):11.1f} {min(a) / min(b):6.3f} {p10(a) / p10(b):6.3f} "
          f"{statistics.median(a) / statistics.median(b):7.3f}  {target:.2f}")
