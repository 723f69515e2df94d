#!/usr/bin/env python3
"""Packs a folder into a ZIP that depends on nothing but the files' names and bytes.

  make_zip.py --root DIR --out X.zip --epoch SECONDS [--prefix NAME]

Entries in sorted order, each dated --epoch (UTC, not before 1980), with fixed permissions
and no extra fields, so two packings of the same files give the same bytes.
"""
import argparse
import os
import sys
import time
import zipfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--prefix", default="", help="folder name the entries go under")
    args = parser.parse_args()
    date = time.gmtime(max(args.epoch, 315532800))[:6]
    paths = []
    for folder, dirs, files in os.walk(args.root):
        paths += [os.path.join(folder, f) for f in files]
    entries = sorted((os.path.relpath(p, args.root).replace(os.sep, "/"), p) for p in paths)
    with zipfile.ZipFile(args.out, "w") as z:
        for name, path in entries:
            info = zipfile.ZipInfo((args.prefix + "/" if args.prefix else "") + name, date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
