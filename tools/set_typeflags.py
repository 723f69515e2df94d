#!/usr/bin/env python3
"""Sets type flags on one type description of a compiled type library (MSFT format).

widl has no attribute for TYPEFLAG_FPREDECLID, so the build ORs that bit into the flags of
the VexFunctions coclass after compilation. The type description is found by its GUID, and
its name is checked as well, so a changed IDL cannot make the tool patch the wrong type.

MSFT layout used here (all little-endian 32-bit unless noted):
  header (0x54 bytes): magic "MSFT" at 0, varflags at 0x14, nrtypeinfos at 0x20;
    if varflags & 0x100 a help-DLL string offset follows the header
  int32[nrtypeinfos]  offsets of the type descriptions inside the type-info segment
  15 segment descriptors of 16 bytes {offset, length, res, res}:
    0 type infos, 5 GUID table, 7 name table, ...
  type description (0x64 bytes): posguid at 0x2C, flags at 0x30, NameOffset at 0x34
  GUID table entry: GUID (16 bytes), hreftype, next_hash
  name table entry: hreftype, next_hash, namelen (low byte = length), then the characters
"""

import argparse
import re
import struct
import sys
import time
import uuid

HEADER_SIZE = 0x54
HELP_DLL_FLAG = 0x100
SEGMENT_COUNT = 15
SEG_TYPEINFO, SEG_GUID, SEG_NAME = 0, 5, 7
TI_POSGUID, TI_FLAGS, TI_NAME = 0x2C, 0x30, 0x34


def u32(data, pos):
    return struct.unpack_from("<I", data, pos)[0]


def i32(data, pos):
    return struct.unpack_from("<i", data, pos)[0]


def segments(data):
    count = i32(data, 0x20)
    pos = HEADER_SIZE
    if u32(data, 0x14) & HELP_DLL_FLAG:
        pos += 4
    offsets = [i32(data, pos + 4 * i) for i in range(count)]
    pos += 4 * count
    segs = [struct.unpack_from("<iiii", data, pos + 16 * i)[:2] for i in range(SEGMENT_COUNT)]
    return offsets, segs


def type_name(data, segs, name_offset):
    base = segs[SEG_NAME][0] + name_offset
    length = u32(data, base + 8) & 0xFF
    return data[base + 12:base + 12 + length].decode("latin-1")


def patch(data, guid, name, bits):
    if data[:4] != b"MSFT":
        raise ValueError("not an MSFT type library")
    offsets, segs = segments(data)
    wanted = uuid.UUID(guid).bytes_le
    matches = []
    for ti in offsets:
        base = segs[SEG_TYPEINFO][0] + ti
        posguid = i32(data, base + TI_POSGUID)
        if posguid < 0:
            continue
        gpos = segs[SEG_GUID][0] + posguid
        if data[gpos:gpos + 16] == wanted:
            matches.append(base)
    if len(matches) != 1:
        raise ValueError(f"expected one type description with GUID {guid}, found {len(matches)}")
    base = matches[0]
    found = type_name(data, segs, i32(data, base + TI_NAME))
    if name and found != name:
        raise ValueError(f"type description {guid} is named {found!r}, expected {name!r}")
    flags = u32(data, base + TI_FLAGS)
    struct.pack_into("<I", data, base + TI_FLAGS, flags | bits)
    return flags, flags | bits


def set_created_date(data, epoch):
    """widl records when it compiled the library twice: as the text "Created by WIDL version V
    at <ctime>" and, in the custom-data entry that follows, as seconds since 1970 (VT_UI4).
    Both get --created-at (the text keeps its length, so no offset moves), which makes two
    builds of one source byte-identical."""
    stamp = time.asctime(time.gmtime(epoch)).encode("ascii")
    found = 0
    for m in re.finditer(rb"Created by WIDL version [0-9.]+ at ", bytes(data)):
        start = m.end()
        data[start:start + len(stamp)] = stamp
        # The text's entry is padded with 'W' to four bytes; the time's entry comes next.
        pos = start + len(stamp)
        if data[pos:pos + 1] == b"\n":
            pos += 1
        while data[pos:pos + 1] == b"W":
            pos += 1
        if data[pos:pos + 2] != b"\x13\x00":
            raise ValueError("no creation time after widl's creation string")
        struct.pack_into("<I", data, pos + 2, epoch & 0xFFFFFFFF)
        found += 1
    if found == 0:
        raise ValueError("no \"Created by WIDL\" string")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--guid", required=True, help="GUID of the type description")
    parser.add_argument("--name", help="expected name of the type description")
    parser.add_argument("--set", required=True, type=lambda s: int(s, 0), help="flag bits to set")
    parser.add_argument("--created-at", type=int,
                        help="seconds since 1970: the date written into widl's creation string")
    args = parser.parse_args()
    with open(args.input, "rb") as f:
        data = bytearray(f.read())
    try:
        patch(data, args.guid, args.name, args.set)
        if args.created_at is not None:
            set_created_date(data, args.created_at)
    except (ValueError, struct.error, IndexError) as e:
        print(f"set_typeflags: {args.input}: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
