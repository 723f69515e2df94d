#!/usr/bin/env python3
"""Prints the registry entries of ours in a Wine prefix, one sorted line per key and value.

    registry_snapshot.py PREFIX NAME...

Reads PREFIX/system.reg (Wine writes it when its server ends) and keeps every key under
Software\\Classes whose path holds one of NAME (identifiers, ProgID stems), case-insensitively.
Lines read "VIEW KEY" for a key and "VIEW KEY | NAME = VALUE" for a value, VIEW being 64 or 32
(the Wow6432Node view), key paths in lower case, since the registry ignores the case of key
names and two writers may spell a key differently."""
import re
import sys


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def snapshot(prefix, names):
    names = [n.lower() for n in names]
    lines = []
    keep = False
    with open(f"{prefix}/system.reg", encoding="utf-8", errors="replace") as reg:
        for raw in reg:
            line = raw.rstrip("\n")
            section = re.match(r"^\[(.*)\] \d+", line)
            if section:
                path = unescape(section.group(1)).lower()
                keep = False
                if not path.startswith("software\\classes\\"):
                    continue
                path = path[len("software\\classes\\"):]
                view = "64"
                if path.startswith("wow6432node\\"):
                    view, path = "32", path[len("wow6432node\\"):]
                if any(n in path for n in names):
                    keep = True
                    key = f"{view} {path}"
                    lines.append(key)
                continue
            if not keep or not line or line.startswith("#"):
                continue
            value = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
            if value:
                name = "" if value.group(1) == "@" else unescape(value.group(1)[1:-1])
                lines.append(f"{key} | {name} = {unescape(value.group(2))}")
    return sorted(lines)


if __name__ == "__main__":
    for entry in snapshot(sys.argv[1], sys.argv[2:]):
        print(entry)
