#!/usr/bin/env python3
"""Checks that every include of the program's own headers stays inside the
rooms the build lets its room use.

rooms.txt holds one line per room: "folder: folder folder ...", the folder of
one of our libraries or executables and the folders of the libraries it links.
A source file belongs to the room with the longest folder that holds it; an
included header likewise. An include is allowed in its own room and in the
rooms listed for it. Exit status 1 lists every include that runs outside."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.cpp', '.c', '.inc', '.cc')


def room_of(path, rooms):
    best = None
    for room in rooms:
        prefix = room + '/' if room else ''
        if path.startswith(prefix) and (best is None or len(room) > len(best)):
            best = room
    return best


def main():
    if len(sys.argv) != 3:
        print('usage: check_layers.py ROOMS_FILE SOURCE_DIR', file=sys.stderr)
        return 2
    rooms_file, top = sys.argv[1], sys.argv[2]
    allowed = {}
    with open(rooms_file, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            room, _, uses = line.partition(':')
            allowed[room.strip()] = set(uses.split())
    if not allowed:
        print('no rooms listed in ' + rooms_file, file=sys.stderr)
        return 1
    faults = []
    checked = 0
    for room in sorted(allowed):
        for base, dirs, files in os.walk(os.path.join(top, room)):
            rel_base = os.path.relpath(base, top)
            # A sub-folder that is a room of its own is checked as that room.
            dirs[:] = [d for d in dirs if room_of(os.path.join(rel_base, d) + '/x', allowed) == room]
            for name in files:
                if not name.endswith(SOURCES):
                    continue
                rel = os.path.join(rel_base, name)
                checked += 1
                with open(os.path.join(top, rel), encoding='utf-8', errors='replace') as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        target = m.group(1)
                        if not os.path.exists(os.path.join(top, target)):
                            continue  # a generated header or one beside the file
                        to = room_of(target, allowed)
                        if to is None or to == room or to in allowed[room]:
                            continue
                        faults.append('%s:%d: %s (room %s) may not include %s (room %s)' %
                                      (rel, number, rel, room, target, to))
    for fault in faults:
        print(fault)
    print('%d files of %d rooms checked, %d includes outside their rooms' % (checked, len(allowed), len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
