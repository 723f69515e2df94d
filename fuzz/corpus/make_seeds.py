#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the documented examples (README.md and the
class registry scripts): python3 fuzz/corpus/make_seeds.py. The targets read their input through
FuzzedDataProvider, which takes whole numbers one byte at a time from the end of the input and
byte strings from its front; the encoders below follow the targets' order of reading."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data)


class Provided:
    """Input for FuzzedDataProvider: numbers in reading order, strings in reading order."""

    def __init__(self):
        self.back, self.front = [], b""

    def number(self, value, low):  # ConsumeIntegralInRange(low, high) with high - low < 256
        self.back.append(value - low)

    def text(self, data):  # ConsumeBytesAsString
        self.front += data

    def bytes(self):
        return self.front + bytes(reversed(self.back))


# Registry scripts: the class scripts with their placeholders filled, and grammar corners.
for cls in ["DORIrado", "VexFunctions"]:
    with open(os.path.join(HERE, "../../src/server/registry", cls + ".rgs.in")) as f:
        text = f.read()
    text = text.replace("@QV_NAME@", "Quorvale15")
    text = text.replace("@QV_CLSID_%s@" % cls, "3E64AE7B-6121-4463-8E97-9B26F31F62E7")
    text = text.replace("@QV_LIBID@", "0B7CC7D9-6B4D-4A39-9D9C-2B8E27B2C0A1")
    write("registry_script", cls.lower() + ".rgs", text.replace("\n", "\r\n").encode("latin-1"))
write("registry_script", "keywords.rgs",
      b"hkey_classes_root { noremove A { FORCEREMOVE B VAL x = S 'y' } 'NoRemove' { 'val' = s '' } }"
      b"\r\nHKLM { 'a b' = d 0x1F { val n = d 42 } }")

# Number format: the documented examples, the eight bytes of each double.
for i, v in enumerate([10, 2.5, -4, 0.75, 1 / 3, 0.0001, 0.00005, 0.00001, 123456.7, 999999.5,
                       1250000, 100000.5, 1250009.250001, -0.00001]):
    write("number_format", "example%02d" % i, struct.pack("<d", v))

# Checksum: the worked examples.
for i, s in enumerate([b"A", b"ab", b"abc", b"abcd", b"Hello", b"12345", b"\xe9", b"A\xbf",
                       b"\x80", b"a"]):
    write("checksum", "example%02d" % i, s)

# The export: README's table of company 7, written as demand and as forecast, two files wanted.
# Indices into ap_export_fuzzer.cpp's kAlphabet and kQuantities.
ALPHABET = "K123XYZ"
QUANTITY = {0: 0, 10: 5, 2.5: 6, 1e-6: 4, 1250000: 7, -4: 8, 0.75: 9, 3: 13, 1: 14}
TABLE = [("K1", "X", 10, 0), ("K1", "Y", 2.5, 3), ("K2", "X", 0, 1), ("K2", "Y", 1e-6, 0),
         ("K2", "Z", 1250000, 0), ("K3", "X", -4, 0), ("K3", "Y", 0.75, 0)]
for demand, name in [(1, b"dem.txt"), (0, b"frc.txt")]:
    p = Provided()
    p.number(demand, 0)  # demand or forecast
    p.number(1, 0)       # the company has a record
    p.number(2, -1)      # two files wanted
    p.number(len(name), 0)
    p.text(name)
    for first, second, d, f in TABLE:
        p.number(1, 0)  # a key built from sub-strings
        p.number(2, 2)  # two of them
        for sub in (first, second):
            p.number(len(sub), 0)
            for c in sub:
                p.number(ALPHABET.index(c), 0)
        p.number(QUANTITY[d], 0)
        p.number(QUANTITY[f], 0)
    write("ap_export", "readme_" + name.decode(), p.bytes())

# The tables: short operation streams of every kind.
r = random.Random(11)
for i in range(8):
    write("tables", "stream%d" % i, bytes(r.randrange(256) for _ in range(16 + i * 24)))
