#!/usr/bin/env python3
"""Checks what the sanitizer tree's leak reports rest on.

1. A library's block that its globals still hold when the process ends is not
   reported, even though the library was let go (the runners keep every
   library mapped: a driver unloaded with its instance must not look leaked
   from "<unknown module>").
2. A block really lost is reported, its stack symbolised with function,
   file and line (a symboliser the sanitizer accepts is in the root).
3. Every suppression names a third-party library, never our own code (a
   suppression file that is not there suppresses nothing).

usage: check_sanitizer_setup.py PROBE HOLDER SUPPRESSION_FILE..."""
import os
import re
import subprocess
import sys

SUPPRESSION = re.compile(r'^(leak|race|thread|mutex|signal|deadlock|called_from_lib):lib[A-Za-z0-9_+.-]*\.so[0-9.]*$')


def run_probe(probe, holder, mode):
    done = subprocess.run([probe, holder, mode], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors='replace', timeout=120)
    return done.returncode, done.stdout


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    probe, holder, suppressions = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []

    code, out = run_probe(probe, holder, 'held')
    if code != 0 or 'LeakSanitizer' in out:
        failures.append('a block held by an unloaded library was reported as leaked '
                        '(is the keep-mapped library preloaded?):\n' + out)

    code, out = run_probe(probe, holder, 'lost')
    if code == 0 or 'LeakSanitizer: detected memory leaks' not in out:
        failures.append('a lost block was not reported:\n' + out)
    elif not re.search(r'lose_a_block.*leak_probe\.cpp:\d+', out):
        failures.append("the lost block's stack is not symbolised with function, file and line "
                        '(no symboliser the sanitizer accepts?):\n' + out)

    for path in suppressions:
        if not os.path.exists(path):
            continue
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                rule = line.split('#', 1)[0].strip()
                if rule and not SUPPRESSION.match(rule):
                    failures.append(f'{path}:{number}: "{rule}" does not name a third-party library')

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
