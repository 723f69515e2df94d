#!/usr/bin/env python3
"""tools/check_dll.py against a built server DLL and copies of it whose export directory names
the module otherwise: only the exact name passes, so a name that differs in case alone (what
lld writes when it names the DLL after its file) is caught on every architecture.

    check_dll_test.py --objdump TOOL --dll Quorvale15.dll --name Quorvale15
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_dll  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--name", required=True)
    args = parser.parse_args()
    check = os.path.join(os.path.dirname(check_dll.__file__), "check_dll.py")
    data = open(args.dll, "rb").read()
    start, name = check_dll.export_name_span(data)
    other = args.name[:-2] + ("14" if args.name.endswith("15") else "15")
    # (what the export directory says, the --name given, passes?)
    cases = [
        (name, args.name, True),
        (f"{args.name}.dll", args.name, False),
        (f"{args.name}.DLL".lower(), args.name, False),
        (f"{args.name}.DLL".upper(), args.name, False),
        (f"{other}.DLL", args.name, False),
        (name, other, False),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for written, expected, passes in cases:
            assert len(written) == len(name)
            path = os.path.join(tmp, os.path.basename(args.dll))
            with open(path, "wb") as f:
                f.write(data[:start] + written.encode("ascii") + data[start + len(name):])
            run = subprocess.run([sys.executable, check, "--objdump", args.objdump, "--dll", path,
                                  "--name", expected], capture_output=True, text=True)
            ok = (run.returncode == 0) == passes
            # A rejection must be for the name, not for anything the patch broke besides.
            if ok and not passes:
                problems = [l for l in run.stderr.splitlines()[1:] if not l.lstrip().startswith("resources found")]
                ok = len(problems) == 1 and "export directory names" in problems[0]
            print(f"{'ok  ' if ok else 'FAIL'} export name {written!r}, --name {expected}: "
                  f"{'passes' if run.returncode == 0 else 'rejected'}")
            if not ok:
                print(run.stdout + run.stderr)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
