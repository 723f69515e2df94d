#!/usr/bin/env python3
"""Writes the notices of what the toolchain links into the DLLs, from the installed packages.

The DLLs link the GCC runtime (libgcc, libstdc++), the mingw-w64 runtime (CRT start-up code,
import stubs) and winpthreads statically. For each target triple given, the Debian package
that owns each of those libraries is asked for (dpkg -S), and the notices are taken from that
package's copyright file (/usr/share/doc/<package>/copyright) as installed now:

  GCC-RUNTIME-LIBRARY-EXCEPTION.txt  the exception text from the GCC packages' copyright file
  GPL-3.txt                          the licence that exception amends (common-licenses)
  mingw-w64-runtime.txt              the copyright file's paragraphs of the runtime (Files: *
                                     and mingw-w64-crt/...), with the licences they name
  winpthreads.txt                    the paragraphs of mingw-w64-libraries/winpthreads
  sbom.spdx.json                     SPDX 2.3: the product and those components with their
                                     package versions and licences

Nothing depends on the clock or the folder: the document's date is --epoch and its namespace
is derived from its content, so two builds of one commit write the same bytes.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys

COPYRIGHT_DIR = "/usr/share/doc"
GPL3 = "/usr/share/common-licenses/GPL-3"


def owner(path):
    """Debian package that installed path (without the architecture qualifier)."""
    out = subprocess.run(["dpkg", "-S", path], check=True, capture_output=True, text=True).stdout
    return out.split(":", 1)[0].strip()


def version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], check=True,
                          capture_output=True, text=True).stdout.strip()


def copyright_text(package):
    path = os.path.realpath(os.path.join(COPYRIGHT_DIR, package, "copyright"))
    with open(path, encoding="utf-8") as f:
        return f.read()


def runtime_libraries(triple):
    """The static libraries the DLLs link, as installed for triple."""
    gcc = subprocess.run([f"{triple}-gcc-posix", "-print-libgcc-file-name"], check=True,
                         capture_output=True, text=True).stdout.strip()
    libstdcxx = subprocess.run([f"{triple}-g++-posix", "-print-file-name=libstdc++.a"], check=True,
                               capture_output=True, text=True).stdout.strip()
    return {
        "gcc": [gcc, os.path.realpath(libstdcxx)],
        "crt": [f"/usr/{triple}/lib/libmingw32.a", f"/usr/{triple}/lib/crt2.o"],
        "winpthreads": [f"/usr/{triple}/lib/libwinpthread.a"],
    }


def gcc_exception(text):
    start = text.find("GCC RUNTIME LIBRARY EXCEPTION")
    end_marker = "requirements of the license of GCC."
    end = text.find(end_marker, start)
    if start < 0 or end < 0:
        raise ValueError("no GCC Runtime Library Exception in the GCC copyright file")
    return text[start:end + len(end_marker)] + "\n"


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def field(paragraph, name):
    m = re.search(rf"^{name}:[ \t]*(.*(?:\n[ \t]+.*)*)", paragraph, re.M)
    return m.group(1) if m else None


def select(text, wanted):
    """The copyright file's paragraphs whose Files: match wanted, and the stand-alone licence
    paragraphs they name."""
    paras = paragraphs(text)
    chosen = [p for p in paras if (files := field(p, "Files")) is not None and wanted(files.split())]
    names = {field(p, "License").splitlines()[0].strip() for p in chosen if field(p, "License")}
    licences = [p for p in paras if field(p, "Files") is None and field(p, "License")
                and field(p, "License").splitlines()[0].strip() in names]
    if not chosen:
        raise ValueError("no matching paragraphs in the copyright file")
    return "\n\n".join(chosen + licences) + "\n"


def header(title, packages):
    lines = [title, "", f"Taken from {COPYRIGHT_DIR}/{packages[0]}/copyright, of the packages linked:"]
    lines += [f"  {package} {version(package)}" for package in packages]
    return "\n".join(lines) + "\n\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triple", action="append", required=True, help="target triple (repeatable)")
    parser.add_argument("--output", required=True, help="folder to write the notices into")
    parser.add_argument("--product-version", required=True)
    parser.add_argument("--epoch", type=int, required=True, help="the document's date (seconds)")
    args = parser.parse_args()

    packages = {"gcc": [], "crt": [], "winpthreads": []}
    for triple in args.triple:
        for part, libs in runtime_libraries(triple).items():
            for lib in libs:
                p = owner(lib)
                if p not in packages[part]:
                    packages[part].append(p)

    os.makedirs(args.output, exist_ok=True)
    texts = {}
    gcc_text = copyright_text(packages["gcc"][0])
    texts["GCC-RUNTIME-LIBRARY-EXCEPTION.txt"] = (
        header("The GCC runtime (libgcc, libstdc++) is linked into the DLLs under the GNU General "
               "Public License version 3 (GPL-3.txt) with this exception.", packages["gcc"])
        + gcc_exception(gcc_text))
    with open(GPL3, encoding="utf-8") as f:
        texts["GPL-3.txt"] = f.read()
    crt_text = copyright_text(packages["crt"][0])
    texts["mingw-w64-runtime.txt"] = (
        header("The mingw-w64 runtime linked into the DLLs: its notices.", packages["crt"])
        + select(crt_text, lambda files: any(f == "*" or f.startswith("mingw-w64-crt/") for f in files)))
    pthread_text = copyright_text(packages["winpthreads"][0])
    texts["winpthreads.txt"] = (
        header("winpthreads, linked into the DLLs: its notices.", packages["winpthreads"])
        + select(pthread_text, lambda files: any(f.startswith("mingw-w64-libraries/winpthreads/")
                                                  and "/tests" not in f for f in files)))

    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    components = [
        ("gcc-runtime", "GCC runtime library (libgcc, libstdc++)", packages["gcc"],
         "GPL-3.0-or-later WITH GCC-exception-3.1", "GCC-RUNTIME-LIBRARY-EXCEPTION.txt"),
        ("mingw-w64-runtime", "mingw-w64 runtime", packages["crt"],
         "LicenseRef-mingw-w64-runtime", "mingw-w64-runtime.txt"),
        ("winpthreads", "winpthreads", packages["winpthreads"],
         "LicenseRef-winpthreads", "winpthreads.txt"),
    ]
    spdx_packages = [{
        "SPDXID": "SPDXRef-Package-Quorvale",
        "name": "Quorvale",
        "versionInfo": args.product_version,
        "supplier": "Organization: Quorvale developers",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "Copyright (C) Quorvale developers",
        "primaryPackagePurpose": "LIBRARY",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": "SPDXRef-Package-Quorvale"}]
    extracted = []
    for ident, name, pkgs, licence, notice in components:
        for pkg in pkgs:
            spdx_id = f"SPDXRef-Package-{ident}-{re.sub(r'[^A-Za-z0-9.-]', '-', pkg)}"
            spdx_packages.append({
                "SPDXID": spdx_id,
                "name": name,
                "versionInfo": version(pkg),
                "sourceInfo": f"Debian package {pkg}; notices in {notice}",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": licence,
                "licenseDeclared": licence,
                "copyrightText": "NOASSERTION",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": f"pkg:deb/debian/{pkg}@{version(pkg)}"}],
            })
            relationships.append({"spdxElementId": "SPDXRef-Package-Quorvale",
                                  "relationshipType": "STATIC_LINK", "relatedSpdxElement": spdx_id})
        if licence.startswith("LicenseRef-"):
            extracted.append({"licenseId": licence, "name": f"{name} notices",
                              "extractedText": texts[notice]})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"Quorvale-{args.product_version}",
        "documentNamespace": "",
        "creationInfo": {"created": created, "creators": ["Tool: quorvale-notices"]},
        "packages": spdx_packages,
        "relationships": relationships,
        "hasExtractedLicensingInfos": extracted,
    }
    digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
    document["documentNamespace"] = (
        f"https://quorvale.invalid/spdx/Quorvale-{args.product_version}-{digest[:32]}")
    texts["sbom.spdx.json"] = json.dumps(document, indent=2) + "\n"

    for name, text in texts.items():
        with open(os.path.join(args.output, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print(f"notices: {e}", file=sys.stderr)
        sys.exit(1)
