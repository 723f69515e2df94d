#!/usr/bin/env python3
"""Link launcher: runs a link command with its output written under another file name first.

    link_named.py --name Quorvale15.DLL -- <link command ... -o bin/Quorvale15.dll ...>

lld (the ARM64 toolchain's linker) names a DLL in its export directory after the file it
writes, whatever the module-definition file's LIBRARY line says (it takes that name only for
the import library). GNU ld takes the LIBRARY name. So that a DLL linked by lld names itself as
the one linked by GNU ld does, the link writes a file of the module's name (as it must appear,
case included) in a temporary folder beside the output, and that file is then moved to the
path the command asked for. Nothing else in the image depends on the output's path, and lld
computes its build id over the final contents, so the result is the same on every run and in
every folder.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, help="the module's name, e.g. Quorvale15.DLL")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- then the link command")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    outputs = [i for i, a in enumerate(command) if a == "-o"]
    if len(outputs) != 1 or outputs[0] + 1 >= len(command):
        sys.exit(f"link_named.py: expected one '-o <file>' in the link command: {command}")
    i = outputs[0]
    output = command[i + 1]
    if os.path.basename(args.name) != args.name:
        sys.exit(f"link_named.py: --name takes a file name, not a path: {args.name}")
    # Beside the output, so that the file is moved within one file system.
    folder = tempfile.mkdtemp(prefix=".link-", dir=os.path.dirname(output) or ".")
    try:
        named = os.path.join(folder, args.name)
        rc = subprocess.call(command[:i + 1] + [named] + command[i + 2:])
        if rc == 0:
            os.replace(named, output)
        return rc
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
