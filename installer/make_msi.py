#!/usr/bin/env python3
"""Builds one Windows Installer package from a configured WiX source, reproducibly.

  make_msi.py --wxs Quorvale.wxs --include DIR --payload DIR --out X.msi --arch x64|x86|arm64
              --epoch SECONDS [--rows A.idt ...] [--file-version NAME=1.2.3.4 ...]
              [--launch-condition CONDITION MESSAGE]

wixl writes the x86 and x64 forms of a package only. The ARM64 form is the x64 form (64-bit
components, schema 500) whose summary information names the Arm64 platform in its Template
("Arm64;1033"), so --arch arm64 builds the x64 form and names that platform.

--payload holds the files the package installs (the source names them as $(var.PayloadDir)/…).
After wixl: the rows of --rows are appended to the Registry table (keys without values, which
wixl cannot write), the File table gets each --file-version with language 1033 (wixl leaves
both columns empty), --launch-condition goes into the LaunchCondition table (the package
refuses to install where CONDITION is false, saying MESSAGE; wixl reads no <Condition>), and
the summary information gets the package code.

Same input, same bytes: the product code and the package code are derived from the content
(the payload's bytes, the source, the rows, the versions), never from a clock or a random
source; every tool runs under a clock stopped at --epoch (faketime), which the summary
information's dates and the cabinet's file dates then carry; payload files get --epoch as
their modification time.
"""
import argparse
import datetime
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import uuid

# Namespace of the derived codes (a fixed, arbitrary UUID of this project's own).
CODE_NAMESPACE = uuid.UUID("6f1f7c1e-52a4-4d59-9b1e-3a0c7d2e8b15")
# Per architecture: wixl's -a and the platform the summary information's Template names.
PLATFORMS = {"x86": ("x86", "Intel"), "x64": ("x64", "x64"), "arm64": ("x64", "Arm64")}


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--include", required=True)
    parser.add_argument("--payload", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(PLATFORMS))
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--rows", nargs="*", default=[])
    parser.add_argument("--file-version", action="append", default=[])
    parser.add_argument("--launch-condition", nargs=2, metavar=("CONDITION", "MESSAGE"))
    args = parser.parse_args()

    payload = os.path.abspath(args.payload)
    content = hashlib.sha256()
    content.update(f"arch={args.arch}\n".encode())
    for folder, dirs, files in os.walk(payload):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            os.utime(path, (args.epoch, args.epoch))
            content.update(f"{os.path.relpath(path, payload)}={file_digest(path)}\n".encode())
    for extra in [args.wxs] + args.rows:
        content.update(f"{os.path.basename(extra)}={file_digest(extra)}\n".encode())
    for version in sorted(args.file_version):
        content.update(f"version {version}\n".encode())
    if args.launch_condition:
        content.update(f"condition {args.launch_condition[0]}\t{args.launch_condition[1]}\n".encode())
    digest = content.hexdigest()
    product_code = str(uuid.uuid5(CODE_NAMESPACE, "product " + digest)).upper()
    package_code = str(uuid.uuid5(CODE_NAMESPACE, "package " + digest)).upper()

    stamp = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    env = dict(os.environ, TZ="UTC")
    clock = ["faketime", "-f", stamp]

    def run(*command, **kw):
        subprocess.run(clock + list(command), check=True, env=env, **kw)

    out = os.path.abspath(args.out)
    if os.path.exists(out):
        os.remove(out)
    # wixl finds sources relative to the folder it runs in (absolute ones it fails to open).
    wixl_arch, platform = PLATFORMS[args.arch]
    run("wixl", "-a", wixl_arch, "-I", args.include, "-D", f"PayloadDir={os.path.relpath(payload, args.include)}",
        "-D", f"ProductCode={product_code}", "-o", out, os.path.abspath(args.wxs), cwd=args.include)

    with tempfile.TemporaryDirectory() as work:
        def table(name):
            subprocess.run(["msiinfo", "export", out, name], check=True,
                           stdout=open(os.path.join(work, f"{name}.idt"), "w"))
            with open(os.path.join(work, f"{name}.idt"), encoding="utf-8") as f:
                return f.read()

        if args.rows:
            text = table("Registry")
            for rows in args.rows:
                with open(rows, encoding="utf-8") as f:
                    text += f.read()
            with open(os.path.join(work, "Registry.idt"), "w", encoding="utf-8") as f:
                f.write(text)
            run("msibuild", out, "-i", os.path.join(work, "Registry.idt"))

        if args.file_version:
            versions = dict(v.split("=", 1) for v in args.file_version)
            lines = table("File").split("\n")
            header = lines[0].split("\t")
            version_col, language_col = header.index("Version"), header.index("Language")
            found = set()
            for i, line in enumerate(lines[3:], start=3):
                cells = line.split("\t")
                if len(cells) == len(header) and cells[0] in versions:
                    cells[version_col] = versions[cells[0]]
                    cells[language_col] = "1033"
                    found.add(cells[0])
                    lines[i] = "\t".join(cells)
            missing = set(versions) - found
            if missing:
                raise ValueError(f"not in the File table: {sorted(missing)}")
            with open(os.path.join(work, "File.idt"), "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            run("msibuild", out, "-i", os.path.join(work, "File.idt"))

        if args.launch_condition:
            condition, message = args.launch_condition
            if any(c in condition + message for c in "\t\r\n"):
                raise ValueError("a launch condition is one line without tabs")
            text = table("LaunchCondition").rstrip("\r\n") + f"\r\n{condition}\t{message}\r\n"
            with open(os.path.join(work, "LaunchCondition.idt"), "w", encoding="utf-8") as f:
                f.write(text)
            run("msibuild", out, "-i", os.path.join(work, "LaunchCondition.idt"))

        info = subprocess.run(["msiinfo", "suminfo", out], check=True, capture_output=True, text=True).stdout
        fields = dict(re.findall(r"^(Subject|Author|Template): (.*)$", info, re.M))
        template = platform + ";" + fields["Template"].split(";", 1)[1]
        run("msibuild", out, "-s", fields["Subject"], fields["Author"], template, "{" + package_code + "}")
        info = subprocess.run(["msiinfo", "suminfo", out], check=True, capture_output=True, text=True).stdout
        if f"\nTemplate: {template}\n" not in info:
            raise ValueError(f"{out}: the summary information's Template is not {template}")
    print(f"{os.path.basename(out)}: product code {{{product_code}}}, package code {{{package_code}}}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError, KeyError, subprocess.CalledProcessError) as e:
        print(f"make_msi: {e}", file=sys.stderr)
        sys.exit(1)
