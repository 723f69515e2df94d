#!/usr/bin/env python3
"""Writes the notices of what the toolchain links into the DLLs, from the toolchain's sources.

Two kinds of toolchain build the DLLs, and each links its runtime statically:

- mingw-w64 gcc (x64, x86; --triple TRIPLE): the GCC runtime (libgcc, libstdc++), the mingw-w64
  runtime (CRT start-up code, import stubs) and winpthreads. The Debian package that owns each
  of those libraries is asked for (dpkg -S), and the notices are taken from that package's
  copyright file (/usr/share/doc/<package>/copyright) as installed now.
- clang + libc++ (ARM64; --triple TRIPLE=DIR): libc++, libc++abi and libunwind (all in
  libc++.a), compiler-rt's builtins and the mingw-w64 runtime, built by scripts/mingw-arm64.sh
  into DIR from Debian's source packages. That script keeps the sources' licence files and the
  source packages' versions in DIR/share/licenses, and the notices are taken from there.

  GCC-RUNTIME-LIBRARY-EXCEPTION.txt  (gcc) the exception text from the GCC packages' copyright
                                     file
  GPL-3.txt                          (gcc) the licence that exception amends (common-licenses)
  winpthreads.txt                    (gcc) the paragraphs of mingw-w64-libraries/winpthreads
  llvm-runtime.txt                   (clang) the LICENSE.TXT of libc++, libc++abi, libunwind and
                                     compiler-rt
  mingw-w64-runtime.txt              gcc: the copyright file's paragraphs of the runtime
                                     (Files: * and mingw-w64-crt/...), with the licences they
                                     name; clang: mingw-w64's own notices for programs linked
                                     with its runtime (COPYING.MinGW-w64-runtime.txt), its
                                     licence (COPYING) and public-domain disclaimer
  sbom.spdx.json                     SPDX 2.3: the product and those components with their
                                     package versions and licences

--list prints the names of the files that would be written for the triples given.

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


# The clang toolchain's runtime: the libraries and the licence file each comes with, as
# scripts/mingw-arm64.sh keeps them (share/licenses/<source package>/<path in the source>).
LLVM_PARTS = [("libc++", "libcxx/LICENSE.TXT"), ("libc++abi", "libcxxabi/LICENSE.TXT"),
              ("libunwind", "libunwind/LICENSE.TXT"), ("compiler-rt builtins", "compiler-rt/LICENSE.TXT")]
MINGW_FILES = ["COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt", "COPYING", "DISCLAIMER.PD"]
# LICENSE.TXT: the project is under Apache-2.0 with the LLVM exceptions; what was contributed
# before the relicensing stays under the legacy licence, which each of these four libraries
# gives as NCSA or MIT, at the user's choice.
LLVM_LICENCE = "Apache-2.0 WITH LLVM-exception AND (NCSA OR MIT)"


class ClangToolchain:
    """The runtime of a toolchain made by scripts/mingw-arm64.sh in folder."""

    def __init__(self, triple, folder):
        self.triple = triple
        self.licences = os.path.join(folder, "share", "licenses")
        sources = os.path.join(self.licences, "sources")
        if not os.path.isfile(sources):
            raise ValueError(f"{folder} keeps no licence files of its sources "
                             "(scripts/mingw-arm64.sh install takes them)")
        if not os.path.isfile(os.path.join(folder, triple, "lib", "libc++.a")):
            raise ValueError(f"{folder} holds no libc++ for {triple}")
        with open(sources, encoding="utf-8") as f:
            self.sources = dict(line.split() for line in f if line.strip())
        self.llvm = next((p for p in self.sources if p.startswith("llvm-toolchain-")), None)
        if self.llvm is None or "mingw-w64" not in self.sources:
            raise ValueError(f"{sources} names no llvm-toolchain or mingw-w64 source package")

    def read(self, package, path):
        with open(os.path.join(self.licences, package, path), encoding="utf-8") as f:
            return f.read()


def source_header(title, package, version_text):
    return (f"{title}\n\nTaken from the sources they were built from (scripts/mingw-arm64.sh): "
            f"Debian source package {package} {version_text}.\n\n")


def section(name, text):
    rule = "=" * 78
    return f"{rule}\n{name}\n{rule}\n\n{text.rstrip()}\n\n"


def parse_triple(text):
    triple, _, folder = text.partition("=")
    return triple, folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--triple", action="append", required=True, type=parse_triple,
                        help="target triple; TRIPLE=DIR for the clang toolchain in DIR (repeatable)")
    parser.add_argument("--output", help="folder to write the notices into")
    parser.add_argument("--product-version")
    parser.add_argument("--epoch", type=int, help="the document's date (seconds)")
    parser.add_argument("--list", action="store_true", help="print the file names and stop")
    args = parser.parse_args()

    gcc_triples = [t for t, folder in args.triple if not folder]
    clang_triples = [(t, folder) for t, folder in args.triple if folder]
    names = []
    if gcc_triples:
        names += ["GCC-RUNTIME-LIBRARY-EXCEPTION.txt", "GPL-3.txt", "winpthreads.txt"]
    if clang_triples:
        names += ["llvm-runtime.txt"]
    names += ["mingw-w64-runtime.txt", "sbom.spdx.json"]
    if args.list:
        print("\n".join(names))
        return 0
    if args.output is None or args.product_version is None or args.epoch is None:
        parser.error("--output, --product-version and --epoch are needed (unless --list)")

    # Components: (SPDX id stem, name, [(package, version, purl, source info)], licence, notice).
    components = []
    texts = {}
    mingw_text = ""
    if gcc_triples:
        packages = {"gcc": [], "crt": [], "winpthreads": []}
        for triple in gcc_triples:
            for part, libs in runtime_libraries(triple).items():
                for lib in libs:
                    p = owner(lib)
                    if p not in packages[part]:
                        packages[part].append(p)
        gcc_text = copyright_text(packages["gcc"][0])
        texts["GCC-RUNTIME-LIBRARY-EXCEPTION.txt"] = (
            header("The GCC runtime (libgcc, libstdc++) is linked into the DLLs under the GNU General "
                   "Public License version 3 (GPL-3.txt) with this exception.", packages["gcc"])
            + gcc_exception(gcc_text))
        with open(GPL3, encoding="utf-8") as f:
            texts["GPL-3.txt"] = f.read()
        crt_text = copyright_text(packages["crt"][0])
        mingw_text += (
            header(f"The mingw-w64 runtime linked into the DLLs ({', '.join(gcc_triples)}): its notices.",
                   packages["crt"])
            + select(crt_text, lambda files: any(f == "*" or f.startswith("mingw-w64-crt/") for f in files)))
        pthread_text = copyright_text(packages["winpthreads"][0])
        texts["winpthreads.txt"] = (
            header("winpthreads, linked into the DLLs: its notices.", packages["winpthreads"])
            + select(pthread_text, lambda files: any(f.startswith("mingw-w64-libraries/winpthreads/")
                                                      and "/tests" not in f for f in files)))

        def debian(pkgs, notice):
            return [(pkg, version(pkg), f"pkg:deb/debian/{pkg}@{version(pkg)}",
                     f"Debian package {pkg}; notices in {notice}") for pkg in pkgs]
        components += [
            ("gcc-runtime", "GCC runtime library (libgcc, libstdc++)",
             debian(packages["gcc"], "GCC-RUNTIME-LIBRARY-EXCEPTION.txt"),
             "GPL-3.0-or-later WITH GCC-exception-3.1", "GCC-RUNTIME-LIBRARY-EXCEPTION.txt"),
            ("mingw-w64-runtime", "mingw-w64 runtime", debian(packages["crt"], "mingw-w64-runtime.txt"),
             "LicenseRef-mingw-w64-runtime", "mingw-w64-runtime.txt"),
            ("winpthreads", "winpthreads", debian(packages["winpthreads"], "winpthreads.txt"),
             "LicenseRef-winpthreads", "winpthreads.txt"),
        ]
    if clang_triples:
        toolchains = [ClangToolchain(t, folder) for t, folder in clang_triples]
        llvm_text = ""
        mingw_parts = []
        llvm_parts = []
        for tc in toolchains:
            llvm_version, mingw_version = tc.sources[tc.llvm], tc.sources["mingw-w64"]
            llvm_text += source_header(
                f"libc++, libc++abi and libunwind (the C++ runtime) and compiler-rt's builtins are linked "
                f"into the DLLs ({tc.triple}) under the Apache License v2.0 with LLVM Exceptions, and what "
                f"was contributed to them before LLVM's relicensing also under the University of "
                f"Illinois/NCSA Open Source License or the MIT License (the legacy licence), as each text "
                f"below says.",
                tc.llvm, llvm_version)
            for name, path in LLVM_PARTS:
                llvm_text += section(f"{name} ({path})", tc.read(tc.llvm, path))
            mingw_text += (("\n" if mingw_text else "")
                           + source_header(f"The mingw-w64 runtime and headers linked into the DLLs ({tc.triple}): "
                                           "its notices for programs linked with the runtime, its licence and "
                                           "its disclaimer.", "mingw-w64", mingw_version))
            for path in MINGW_FILES:
                mingw_text += section(path, tc.read("mingw-w64", path))
            source = "built by scripts/mingw-arm64.sh from the Debian source package"
            llvm_parts.append((tc.llvm, llvm_version, f"pkg:deb/debian/{tc.llvm}@{llvm_version}?arch=source",
                               f"{source} {tc.llvm}; notices in llvm-runtime.txt"))
            mingw_parts.append(("mingw-w64", mingw_version, f"pkg:deb/debian/mingw-w64@{mingw_version}?arch=source",
                                f"{source} mingw-w64; notices in mingw-w64-runtime.txt"))
        texts["llvm-runtime.txt"] = llvm_text
        components.append(("llvm-runtime", "LLVM runtime (libc++, libc++abi, libunwind, compiler-rt builtins)",
                           llvm_parts, LLVM_LICENCE, "llvm-runtime.txt"))
        known = next((c for c in components if c[0] == "mingw-w64-runtime"), None)
        if known:
            known[2].extend(mingw_parts)
        else:
            components.append(("mingw-w64-runtime", "mingw-w64 runtime", mingw_parts,
                               "LicenseRef-mingw-w64-runtime", "mingw-w64-runtime.txt"))
    texts["mingw-w64-runtime.txt"] = mingw_text
    os.makedirs(args.output, exist_ok=True)

    created = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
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
    for ident, name, parts, licence, notice in components:
        for pkg, pkg_version, purl, source_info in parts:
            spdx_id = f"SPDXRef-Package-{ident}-{re.sub(r'[^A-Za-z0-9.-]', '-', pkg)}"
            spdx_packages.append({
                "SPDXID": spdx_id,
                "name": name,
                "versionInfo": pkg_version,
                "sourceInfo": source_info,
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": licence,
                "licenseDeclared": licence,
                "copyrightText": "NOASSERTION",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": purl}],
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
