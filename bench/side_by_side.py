#!/usr/bin/env python3
"""Times commands side by side on a shared machine: one run of each per round, the order
turned round every other round, the output folder emptied (and the disk synced) before every
run, so that a busy moment falls on all of them alike. Prints a Markdown table with each
command's median and the median of its per-round ratios to the first command, and the load.

usage: side_by_side.py --runs N --out DIR NAME=COMMAND NAME=COMMAND...
In the commands, OUT stands for the emptied output folder.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--out", required=True)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    named = [c.split("=", 1) for c in args.commands]
    times = {name: [] for name, _ in named}
    load_before = os.getloadavg()
    started = time.time()
    for round_ in range(args.runs + 1):  # the first round warms the caches and is not counted
        order = named if round_ % 2 == 0 else named[::-1]
        for name, command in order:
            shutil.rmtree(args.out, ignore_errors=True)
            os.makedirs(args.out)
            subprocess.run(["sync"], check=True)
            t = time.perf_counter()
            subprocess.run(command.replace("OUT", args.out), shell=True, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if round_ > 0:
                times[name].append(time.perf_counter() - t)
    shutil.rmtree(args.out, ignore_errors=True)
    load_after = os.getloadavg()
    first = named[0][0]
    print("| command | median | min | max | ratio of medians | median of round ratios |")
    print("|---|---|---|---|---|---|")
    for name, _ in named:
        t = times[name]
        ratios = [a / b for a, b in zip(times[first], t)]
        print("| %s | %.3f s | %.3f s | %.3f s | %.3f | %.3f |" % (
            name, statistics.median(t), min(t), max(t),
            statistics.median(times[first]) / statistics.median(t), statistics.median(ratios)))
    print("\n%d rounds in %.0f s on %d cores; load average (1, 5, 15 min) %.1f %.1f %.1f before, "
          "%.1f %.1f %.1f after." % ((args.runs, time.time() - started, os.cpu_count()) + load_before + load_after))


if __name__ == "__main__":
    main()
