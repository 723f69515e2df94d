#!/usr/bin/env python3
"""Static check of a built server DLL, runnable without Windows.

Reads the DLL with `objdump -p` (GNU objdump of the target, x64 and x86) or with llvm-readobj
(ARM64, which GNU objdump here cannot read): --objdump names either, and the same checks run.

Checks that the DLL
  - names itself exactly <NAME>.DLL in its export directory (the loader ignores case, tools that
    list exports or compare builds do not; lld would write the file's name) and exports exactly
    DllCanUnloadNow @1, DllGetClassObject @2, DllRegisterServer @3, DllUnregisterServer @4;
  - imports from system DLLs only (no runtime DLLs of the compiler);
  - carries the resources TYPELIB 1, REGISTRY 101 and 102, a string table and a version
    block, all in language 1033, and no other (no manifest in particular).
"""

import argparse
import re
import struct
import subprocess
import sys

EXPECTED_EXPORTS = {
    1: "DllCanUnloadNow",
    2: "DllGetClassObject",
    3: "DllRegisterServer",
    4: "DllUnregisterServer",
}
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "msvcrt.dll", "user32.dll"}
LANG_EN_US = 1033


def parse_exports(text):
    """{ordinal: name} of the export directory."""
    base = 1
    m = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    if m:
        base = int(m.group(1))
    exports = {}
    # "[   0] DllCanUnloadNow" lines of the [Ordinal/Name Pointer] table: index relative to base.
    section = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(section) == 2:
        for line in section[1].splitlines()[1:]:
            m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
            if not m:
                break
            exports[int(m.group(1)) + base] = m.group(2)
    return exports


def parse_imports(text):
    return {m.group(1).lower() for m in re.finditer(r"^\s*DLL Name:\s*(\S+)", text, re.M)}


def parse_resources(text):
    """(type, id, language) triples from the resource directory dump.

    objdump prints the tree as nested entries after their offset, e.g.
      018   Entry: name: [val: 80000122 len 7]: TYPELIB, Value: ...
      090     Entry: ID: 0x000001, Value: ...
    at increasing indentation for type, name/id and language.
    """
    triples = []
    path = []
    for line in text.splitlines():
        m = re.match(r"^[0-9a-fA-F]+(\s+)Entry: (?:name: \[val: [0-9a-fA-F]+ len \d+\]: ([^,\s]+)|ID: (0x[0-9a-fA-F]+))", line)
        if not m:
            continue
        depth = len(m.group(1))
        key = m.group(2) if m.group(2) is not None else int(m.group(3), 16)
        while path and path[-1][0] >= depth:
            path.pop()
        path.append((depth, key))
        if len(path) == 3:
            triples.append(tuple(k for _, k in path))
    return triples


def export_name_span(data):
    """(file offset, name) of the DLL name in the export directory of the PE image `data`, read
    from the file itself (the same way for every architecture and reader); None without one."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    export_rva = struct.unpack_from("<I", data, directories)[0]
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            vsize, vaddr, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if vaddr <= rva < vaddr + max(vsize, 1):
                return raw + rva - vaddr
        raise ValueError(f"RVA {rva:#x} in no section")

    if export_rva == 0:
        return None
    name_rva = struct.unpack_from("<I", data, offset(export_rva) + 12)[0]
    start = offset(name_rva)
    return start, data[start:data.index(b"\0", start)].decode("ascii")


def export_dll_name(path):
    with open(path, "rb") as f:
        span = export_name_span(f.read())
    return span[1] if span else None


def parse_readobj(text):
    """Exports {ordinal: name}, imported DLL names and resource triples from llvm-readobj's
    --coff-exports --coff-imports --coff-resources (the ARM64 tools: GNU objdump here reads no
    ARM64 PE file)."""
    exports = {}
    for m in re.finditer(r"^Export \{\s*\n\s*Ordinal: (\d+)\s*\n\s*Name: (\S*)", text, re.M):
        if m.group(2):
            exports[int(m.group(1))] = m.group(2)
    imports = {m.group(1).lower() for m in re.finditer(r"^Import \{\s*\n\s*Name: (\S+)", text, re.M)}
    triples = []
    kind = name = None
    for line in text.splitlines():
        m = re.match(r"^\s*Type: (\w+)(?: \(ID (\d+)\))? \[", line)
        if m:
            kind = int(m.group(2)) if m.group(2) else m.group(1)
            continue
        m = re.match(r"^\s*Name: \(ID (\d+)\) \[", line)
        if m:
            name = int(m.group(1))
            continue
        m = re.match(r"^\s*Language: \(ID (\d+)\) \[", line)
        if m:
            triples.append((kind, name, int(m.group(1))))
    return exports, imports, triples


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--name", required=True, help="module name without .dll, e.g. Quorvale15")
    args = parser.parse_args()

    problems = []
    if "readobj" in args.objdump:
        text = subprocess.run([args.objdump, "--coff-exports", "--coff-imports", "--coff-resources", args.dll],
                              check=True, capture_output=True, text=True).stdout
        exports, imports, resources = parse_readobj(text)
    else:
        text = subprocess.run([args.objdump, "-p", args.dll], check=True, capture_output=True, text=True).stdout
        exports = parse_exports(text)
        imports = parse_imports(text)
        resources = parse_resources(text)
    dll_name = export_dll_name(args.dll)
    if dll_name != f"{args.name}.DLL":
        problems.append(f"export directory names {dll_name!r}, expected '{args.name}.DLL'")
    if exports != EXPECTED_EXPORTS:
        problems.append(f"exports {exports}, expected {EXPECTED_EXPORTS}")

    foreign = sorted(imports - SYSTEM_DLLS)
    if foreign:
        problems.append(f"imports from non-system DLLs: {foreign}")
    if not imports:
        problems.append("no imports found")

    resources = set(resources)
    wanted = {
        ("TYPELIB", 1, LANG_EN_US): "type library",
        ("REGISTRY", 101, LANG_EN_US): "registry script 101",
        ("REGISTRY", 102, LANG_EN_US): "registry script 102",
        (6, 100 // 16 + 1, LANG_EN_US): "string table holding id 100",
        (16, 1, LANG_EN_US): "version block",
    }
    for key, what in wanted.items():
        if key not in resources:
            problems.append(f"missing resource: {what} {key}")
    # Nothing else: in particular no manifest (RT_MANIFEST, 24), which would make the loader
    # treat the DLL as an assembly of its own.
    extra = resources - set(wanted)
    if extra:
        problems.append(f"unexpected resources: {sorted(extra, key=str)}")

    if problems:
        print(f"{args.dll}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        print(f"  resources found: {sorted(resources, key=str)}", file=sys.stderr)
        return 1
    print(f"{args.dll}: exports, imports ({', '.join(sorted(imports))}) and resources as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
