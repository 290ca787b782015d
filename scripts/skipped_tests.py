#!/usr/bin/env python3
"""Lists the GoogleTest cases that skipped, from the XML reports that the test executables wrote
(GTEST_OUTPUT=xml:FOLDER/) into each folder given, and fails when one of them skipped for a reason
that the set-up should have removed. ctest counts such an executable as passed.

Usage: skipped_tests.py LABEL=FOLDER [LABEL=FOLDER ...]
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

# The only reasons a skip may remain after scripts/setup.sh: the machine itself lacks them.
ALLOWED = ("needs root", "needs a namespace", "needs a processor with")


def reason_of(skipped):
    """The skip's message without gtest's leading "file:line" line."""
    lines = (skipped.get("message") or "").splitlines()
    if lines and re.fullmatch(r"\S+:\d+", lines[0]):
        lines = lines[1:]
    return " ".join(line.strip() for line in lines).strip()


def skips_in(folder):
    found = {}
    reports = sorted(glob.glob(os.path.join(folder, "*.xml")))
    for report in reports:
        # A program that runs its own executable again writes a second report (NAME_1.xml).
        program = re.sub(r"_\d+$", "", os.path.splitext(os.path.basename(report))[0])
        for case in ET.parse(report).getroot().iter("testcase"):
            skipped = case.find("skipped")
            if skipped is None and case.get("result") != "skipped":
                continue
            name = f"{case.get('classname')}.{case.get('name')}"
            found[(program, name)] = reason_of(skipped) if skipped is not None else ""
    return reports, found


def main(args):
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    lines, bad, unreported, total = [], 0, 0, 0
    for arg in args:
        label, _, folder = arg.partition("=")
        reports, found = skips_in(folder)
        if not reports:
            print(f"no test reports in {folder}: the skipped tests cannot be counted", file=sys.stderr)
            unreported += 1
        for (program, name), reason in sorted(found.items()):
            allowed = reason.startswith(ALLOWED)
            bad += not allowed
            total += 1
            mark = "" if allowed else "  <- not allowed"
            lines.append(f"  {label}: {name} ({program}): {reason or 'no reason given'}{mark}")
    print(f"Skipped tests: {total}")
    for line in lines:
        print(line)
    if bad:
        print(f"{bad} test(s) skipped for a reason the set-up should have removed; a skip may remain "
              "only when its reason starts with " + ", ".join(f'"{a}"' for a in ALLOWED), file=sys.stderr)
    return 1 if bad or unreported else 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
