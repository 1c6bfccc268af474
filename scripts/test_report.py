#!/usr/bin/env python3
"""What a test run did, from CTest's JUnit file (scripts/test writes it).

  test_report.py RESULTS.xml [--must-run NAME]... [--sanitizer-reports FOLDER]

Prints how many tests ran and how many were skipped, and each skip's reason
(GoogleTest's skip messages, grouped by reason). A test CTest did not run
for another cause than its skip rules (its program missing, a required file
missing) could not run: it is named with the cause and counts as a failure.
Fails (exit code 1) when a test could not run, when a test named with
--must-run was skipped, or when a file of the sanitizers' report folder
(their log_path: one file per process that reported, the children of the
tests included) holds a report; each is named.
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

# GoogleTest's own lines about skipped tests (a name, a count), not reasons.
SUMMARY_LINE = re.compile(r"\[  SKIPPED \] (\d+ tests?, listed below:?|[A-Za-z_][\w/]*\.[\w/]+( \(\d+ ms\))?)$")
# What CTest's JUnit file says of a test skipped by its own rules (its
# SKIP_RETURN_CODE or SKIP_REGULAR_EXPRESSION); it marks a test that could not
# run at all as skipped too.
SKIP_RULE = re.compile(r"SKIP_RETURN_CODE=|SKIP_REGULAR_EXPRESSION_MATCHED")
# A report, or a failure of a sanitizer's runtime ("==prog==pid==ThreadSanitizer:
# dup thread ..."); not its count at exit or the suppressions it used.
SANITIZER_REPORT = re.compile(
    r"(ERROR: \w+Sanitizer|WARNING: ThreadSanitizer:|SUMMARY: \w+Sanitizer|runtime error:|"
    r"==\w+Sanitizer: (?!reported \d+ warnings))")


def skip_reasons(output):
    """The reasons GoogleTest printed for what it skipped in `output`."""
    reasons = []
    lines = output.splitlines()
    for n, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[n + 1:]:
                if follow.startswith("[") or not follow.strip():
                    break
                message.append(follow.strip())
            reasons.append(" ".join(message) or "no reason given")
        elif line.startswith("[  SKIPPED ] ") and not SUMMARY_LINE.match(line):
            reasons.append(line[len("[  SKIPPED ] "):].strip())
    unique = []
    for reason in reasons:
        if reason not in unique:
            unique.append(reason)
    return unique


def sanitizer_reports(folder):
    """(file, first report lines) of every report file in `folder`."""
    found = []
    if not folder or not os.path.isdir(folder):
        return found
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        try:
            with open(path, errors="replace") as f:
                text = f.read()
        except OSError as e:
            found.append((path, ["cannot be read: %s" % e]))
            continue
        lines = [line for line in text.splitlines() if SANITIZER_REPORT.search(line)]
        if lines:
            found.append((path, lines[:4]))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--must-run", action="append", default=[])
    parser.add_argument("--sanitizer-reports")
    args = parser.parse_args()

    try:
        cases = ET.parse(args.results).getroot().iter("testcase")
    except (OSError, ET.ParseError) as e:
        print("test report: cannot read %s: %s" % (args.results, e))
        return 1
    total = ran = passed = disabled = 0
    skipped = {}  # reason -> test names
    skipped_names = set()
    not_run = []  # (name, CTest's cause)
    for case in cases:
        total += 1
        name = case.get("name")
        if case.find("skipped") is not None:
            cause = case.find("skipped").get("message") or ""
            output = case.findtext("system-out") or ""
            if not SKIP_RULE.match(cause):
                # CTest's own line says more than its cause ("Unable to find
                # executable: <path>").
                said = output.strip().splitlines()
                not_run.append((name, said[0] if said else cause or "no cause given"))
                continue
            skipped_names.add(name)
            for reason in skip_reasons(output) or ["no reason printed (%s)" % cause]:
                skipped.setdefault(reason, []).append(name)
            continue
        if case.get("status") == "disabled":
            disabled += 1
            continue
        ran += 1
        if case.find("failure") is None and case.find("error") is None and case.get("status") == "run":
            passed += 1

    if skipped:
        print("Skipped tests, by reason:")
        for reason, names in sorted(skipped.items(), key=lambda item: -len(item[1])):
            shown = ", ".join(names[:4]) + (" and %d more" % (len(names) - 4) if len(names) > 4 else "")
            print("  %s (%d): %s" % (reason, len(names), shown))
    for name, cause in not_run:
        print("test report: %s could not run: %s" % (name, cause))
    print("Tests that ran: %d of %d (%d passed, %d failed); %d skipped%s%s" %
          (ran, total, passed, ran - passed, len(skipped_names),
           "; %d could not run" % len(not_run) if not_run else "",
           ", %d disabled" % disabled if disabled else ""))
    failed = bool(not_run)

    for name in args.must_run:
        if name in skipped_names:
            print("test report: %s was skipped, though every tool it needs is installed here" % name)
            failed = True

    reports = sanitizer_reports(args.sanitizer_reports)
    for path, lines in reports:
        print("sanitizer report in %s:" % path)
        for line in lines:
            print("    " + line.strip())
    if args.sanitizer_reports:
        print("Sanitizer reports: %d file(s) with a report in %s" % (len(reports), args.sanitizer_reports))
    failed = failed or bool(reports)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
