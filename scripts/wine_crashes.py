"""Decides which failed Windows tests may run once more: only those that
failed because Wine itself crashed, never those that failed for a reason of
the program's.

    python3 scripts/wine_crashes.py CONSOLE_LOG BUILD_DIR

CONSOLE_LOG is what `ctest --output-on-failure` printed; BUILD_DIR is the
tested build tree (its Testing/Temporary holds each test's output and the
list of the failed ones). Prints a ctest -R pattern that names exactly the
failed tests when every one of them is such a crash, and exits 0; otherwise
names the other failures on standard error and exits 1.

Wine's own crash shows in one of two ways:
- the wine process dies of SIGSEGV (ctest: "Exception: SegFault"; the
  end-to-end harness raises harness.WineCrash for a run of the program), or
  Wine reports an unhandled exception or page fault itself;
- and the program printed nothing: a GoogleTest program's first line
  ("Running main() from ...") is missing. A crash of the program's own code
  ends as the exception's code with Wine's report after the program's
  output, so it does not qualify.
An end-to-end module qualifies when all of its failures are harness.WineCrash
errors: there a run whose wine process died of SIGSEGV counts even after the
program's output, since a fault of the program's own code never ends so.
"""

import os
import re
import sys

WINE_REPORT = re.compile(r'^(wine: Unhandled (page fault|exception)|Unhandled exception:)',
                         re.MULTILINE)
GTEST_STARTED = re.compile(r'^(Running main\(\) from |\[==========\])', re.MULTILINE)
UNITTEST_SUMMARY = re.compile(r'^FAILED \(([^)]*)\)\s*$', re.MULTILINE)
HARNESS_CRASH = re.compile(r'^harness\.WineCrash: ', re.MULTILINE)


def failed_tests(build_dir):
    """Names of the failed tests, from ctest's own list."""
    path = os.path.join(build_dir, 'Testing', 'Temporary', 'LastTestsFailed.log')
    with open(path, encoding='utf-8', errors='replace') as f:
        return [line.split(':', 1)[1].strip() for line in f if ':' in line]


def outputs(build_dir):
    """Each test's output, from ctest's log of the last run."""
    path = os.path.join(build_dir, 'Testing', 'Temporary', 'LastTest.log')
    with open(path, encoding='utf-8', errors='replace') as f:
        log = f.read()
    found = {}
    block = re.compile(r'^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>$',
                       re.MULTILINE | re.DOTALL)
    for match in block.finditer(log):
        found[match.group(1)] = match.group(2)
    return found


def segfaulted(console_log):
    """Names of the tests ctest reports as ended by SIGSEGV."""
    with open(console_log, encoding='utf-8', errors='replace') as f:
        text = f.read()
    return set(re.findall(r'Test +#\d+: (\S+) \.*\*\*\*Exception: SegFault', text))


def is_wine_crash(name, output, by_sigsegv):
    if name.startswith('e2e.'):
        summary = UNITTEST_SUMMARY.search(output)
        if summary is None:
            return False
        counts = dict((key.strip(), int(value))
                      for key, value in (part.split('=') for part in summary.group(1).split(',')))
        errors = counts.get('errors', 0)
        return (counts.get('failures', 0) == 0 and errors > 0 and
                len(HARNESS_CRASH.findall(output)) == errors)
    crashed = by_sigsegv or WINE_REPORT.search(output) is not None
    return crashed and GTEST_STARTED.search(output) is None


def main(console_log, build_dir):
    names = failed_tests(build_dir)
    texts = outputs(build_dir)
    by_sigsegv = segfaulted(console_log)
    others = [n for n in names if not is_wine_crash(n, texts.get(n, ''), n in by_sigsegv)]
    if not names or others:
        print('Failed for a reason other than a crash of Wine itself: %s'
              % (', '.join(others) or '(no failed test recorded)'), file=sys.stderr)
        return 1
    print('Wine itself crashed in: %s; these run once more.' % ', '.join(names), file=sys.stderr)
    print('^(%s)$' % '|'.join(re.escape(n) for n in names))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
