#!/usr/bin/env python3
"""The verdict of one GoogleTest run, read from its JSON output.

    tests/x86/gtest_results.py --expected-skips LIST [--run NAME] RESULTS.json

RESULTS.json is what the run wrote with --gtest_output=json:FILE. The run
passes when every case that ran passed, at least one case passed, and every
case that did not run is on LIST, the cases expected to skip (one a line: the
case's full name, Suite.Case as GoogleTest names it, then why; # starts a
note). A case on LIST that passes now fails the run too, as an unexpected pass
of a test marked as a known difference would: the list is kept true.

What it found goes to standard output, a line each, led by NAME (default: the
file's name). Exit status: 0 the run passed; 1 it did not, or its results
are missing or cannot be read; 2 LIST cannot be read.
"""

import argparse
import json
import os
import sys


class Unreadable(Exception):
    pass


def expected_skips(path):
    """The cases on the list, each with why it is there."""
    reasons = {}
    with open(path, encoding="utf-8") as listing:
        for number, line in enumerate(listing, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                raise Unreadable(f"{path}:{number}: {parts[0]} has no reason given")
            if parts[0] in reasons:
                raise Unreadable(f"{path}:{number}: {parts[0]} is listed twice")
            reasons[parts[0]] = parts[1]
    return reasons


def field(record, name, kind, where):
    value = record.get(name) if isinstance(record, dict) else None
    if not isinstance(value, kind):
        raise Unreadable(f"{where} has no {name} ({kind.__name__})")
    return value


def cases(path):
    """(full name, status, result, failure messages) of every case reported."""
    with open(path, "rb") as results:
        data = results.read()
    # The failure messages hold the programs' texts as they are (Windows-1252
    # bytes, not UTF-8); every byte that makes up the structure is ASCII.
    try:
        document = json.loads(data.decode("utf-8", errors="replace"))
    except ValueError as error:
        raise Unreadable(f"{path} is not JSON ({error})") from None
    found = []
    for suite in field(document, "testsuites", list, "the output"):
        suite_name = field(suite, "name", str, "a test suite")
        for case in field(suite, "testsuite", list, f"the test suite {suite_name}"):
            where = f"a case of {suite_name}"
            name = f"{suite_name}.{field(case, 'name', str, where)}"
            status = field(case, "status", str, name)
            result = field(case, "result", str, name)
            failures = case.get("failures", [])
            if not isinstance(failures, list):
                raise Unreadable(f"{name} has failures that are not a list")
            messages = [str(f.get("failure", "")) if isinstance(f, dict) else str(f)
                        for f in failures]
            found.append((name, status, result, messages))
    return found


def verdict(run, path, reasons, listing):
    """Prints what the run's results show; True when the run passed."""
    try:
        reported = cases(path)
    except FileNotFoundError:
        print(f"{run}: no results: {path} is missing (the run ended before "
              "GoogleTest wrote them)")
        return False
    except (OSError, Unreadable) as error:
        print(f"{run}: its results cannot be read: {error}")
        return False

    passed, expected, problems = 0, 0, 0
    for name, status, result, messages in reported:
        if messages:
            problems += 1
            print(f"{run}: {name} FAILED")
            for message in messages:
                for line in message.splitlines()[:20]:
                    print(f"{run}:     {line}")
        elif status == "RUN" and result == "COMPLETED":
            if name in reasons:
                problems += 1
                print(f"{run}: {name} passes now, but is on the list of cases "
                      f"expected to skip ({listing}): take it off the list")
            else:
                passed += 1
        elif result in ("SKIPPED", "SUPPRESSED") or status == "NOTRUN":
            how = "skipped" if result == "SKIPPED" else "not run (disabled)"
            if name in reasons:
                expected += 1
                print(f"{run}: {how} as expected: {name} ({reasons[name]})")
            else:
                problems += 1
                print(f"{run}: {name} {how}, and not on the list of cases "
                      f"expected to skip ({listing})")
        else:
            problems += 1
            print(f"{run}: {name} ended as GoogleTest does not say: "
                  f"status {status}, result {result}")
    if passed == 0:
        problems += 1
        print(f"{run}: no case passed")
    summary = f"{run}: {passed} passed"
    if expected:
        summary += f", {expected} skipped as expected"
    if problems:
        summary += f"; {problems} problem{'s' if problems > 1 else ''}"
    print(summary)
    return problems == 0


def main():
    parser = argparse.ArgumentParser(
        description="The verdict of one GoogleTest run, from its JSON output.")
    parser.add_argument("--expected-skips", required=True, metavar="LIST")
    parser.add_argument("--run", metavar="NAME")
    parser.add_argument("results", metavar="RESULTS.json")
    arguments = parser.parse_args()
    try:
        reasons = expected_skips(arguments.expected_skips)
    except (OSError, UnicodeDecodeError, Unreadable) as error:
        print(f"gtest_results.py: the list of expected skips: {error}", file=sys.stderr)
        return 2
    run = arguments.run or os.path.splitext(os.path.basename(arguments.results))[0]
    return 0 if verdict(run, arguments.results, reasons, arguments.expected_skips) else 1


if __name__ == "__main__":
    sys.exit(main())
