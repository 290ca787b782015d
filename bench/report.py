#!/usr/bin/env python3
"""Turns the hyperfine results of bench/compare.sh into docs/BENCHMARKS.md (on stdout)."""
import glob
import json
import os
import platform
import subprocess
import sys


def sh(cmd):
    try:
        out = subprocess.run(cmd, shell=True, capture_output=True, text=True, timeout=20)
        return (out.stdout + out.stderr).strip()
    except Exception as e:  # a missing tool is reported, not fatal
        return "n/a (%s)" % e


def first_line(text, contains=""):
    for line in text.splitlines():
        if contains in line and line.strip():
            return line.strip()
    return text.splitlines()[0] if text else ""


def main():
    results, corpora = sys.argv[1], sys.argv[2]
    cpu = first_line(sh("lscpu"), "Model name").split(":", 1)[-1].strip()
    mem = first_line(sh("free -g"), "Mem:").split()[1] if "Mem:" in sh("free -g") else "?"
    print("# Benchmarks\n")
    print("Made by `bench/compare.sh`: each archive is extracted into an emptied folder by every tool,")
    print("timed by hyperfine (medians of the runs shown), peak memory from `/usr/bin/time`.")
    print("Ratio = this project's median / the peer's median (below 1.0 is faster). zephunzip-zlib is")
    print("the same driver built with zlib's inflater alone (build-zlib/, `-DZEPH_INFLATE_ENGINE=zlib`);")
    print("zephunzip decodes deflate with ISA-L.\n")
    print("## Machine and versions\n")
    print("- CPU: %s, %s cores, %s GiB memory; %s" % (cpu, os.cpu_count(), mem, platform.platform()))
    print("- zephunzip: bench/tool_zephunzip (release build, -O2), ISA-L %s" % first_line(sh("pkg-config --modversion libisal")))
    print("- zephunzip-zlib: the same, zlib %s" % first_line(sh("pkg-config --modversion zlib")))
    print("- %s" % first_line(sh("unzip -v"), "UnZip"))
    print("- %s" % first_line(sh("bsdtar --version")))
    print("- %s" % first_line(sh("7z i"), "7-Zip"))
    print("- %s" % first_line(sh("python3 --version")))
    print("- %s\n" % first_line(sh("hyperfine --version")))
    print("## Corpora\n")
    print("| archive | size |")
    print("|---|---|")
    for z in sorted(glob.glob(os.path.join(corpora, "*.zip"))):
        print("| %s | %.1f MiB |" % (os.path.basename(z), os.path.getsize(z) / 2**20))
    print("\n## Results\n")
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        name = os.path.basename(path)[:-5]
        data = json.load(open(path))["results"]
        mem = {}
        mem_path = path[:-5] + ".mem"
        if os.path.exists(mem_path):
            for line in open(mem_path):
                parts = line.split()
                if len(parts) == 2 and parts[1].isdigit():
                    mem[parts[0]] = int(parts[1]) / 1024
        ours = next(r for r in data if r["command"] == "zephunzip")
        print("### %s\n" % name)
        print("| tool | median | ratio | peak memory |")
        print("|---|---|---|---|")
        for r in data:
            ratio = ours["median"] / r["median"] if r["median"] > 0 else float("nan")
            peak = "%.1f MiB" % mem[r["command"]] if r["command"] in mem else "?"
            print("| %s | %.3f s | %.2f | %s |" % (r["command"], r["median"], ratio, peak))
        print()
    print_listing_growth(results)
    print_side_by_side(results)


def print_listing_growth(results):
    """Time per entry of the listing runs, and how much it grows from the fewest entries to the most."""
    rows = {}
    for path in glob.glob(os.path.join(results, "5-entries-*.json")):
        name = os.path.basename(path)[:-5]
        parts = name.split("-")
        count, order = int(parts[2]), "-".join(parts[3:])
        data = json.load(open(path))["results"]
        ours = next(r for r in data if r["command"] == "zephunzip")
        rows.setdefault(order, []).append((count, ours["median"]))
    if not rows:
        return
    print("## Listing time per entry\n")
    print("| order | entries | median | per entry | growth from the fewest |")
    print("|---|---|---|---|---|")
    for order in sorted(rows):
        points = sorted(rows[order])
        base = points[0][1] / points[0][0]
        for count, median in points:
            per = median / count
            print("| %s | %d | %.3f s | %.2f us | %.2fx |" % (order, count, median, per * 1e6, per / base))
    print()


def print_side_by_side(results):
    """The tables of bench/side_by_side.py: the two inflaters and a peer in alternating rounds."""
    paths = sorted(glob.glob(os.path.join(results, "*.side.md")))
    if not paths:
        return
    print("## The two inflaters side by side\n")
    print("`bench/side_by_side.py`: one run of each per round, the order turned round every other")
    print("round, the disk synced before every run; ratios are zephunzip's time / the command's.\n")
    for path in paths:
        print("### %s\n" % os.path.basename(path)[:-len(".side.md")])
        print(open(path).read().strip() + "\n")


if __name__ == "__main__":
    main()
