#!/usr/bin/env python3
"""Generates the sample requirement data of the demo and the results the sample hosts must print.

Writes, next to this script:
  requirements.tsv      the records both sample hosts feed to a DORIrado object
  expected_results.txt  the lines the hosts must print for that data, and the SHA-256 of every
                        demand and forecast file they must write, computed here independently
                        of the component (table order, item counters, cut points, number format
                        and checksum are re-derived from their published rules)

The output is committed; rerun the script only to change the data. It is deterministic.

Record format (tab-separated, one record a line, '#' starts a comment line):
  kind  company  key  demand  forecast
kind is EM (whole quantities) or AP (decimal quantities); key is the 3 or 4 sub-strings of
the requirement key joined by '|'.
"""

import hashlib
import random
from pathlib import Path

HERE = Path(__file__).resolve().parent
SEED = 20240611

# The companies in the order the data first mentions them; GetCompanies lists them so.
COMPANIES = [1010, 1020, 2050, 3100, 7]
SPLIT_PARTS = 3
FILES_WANTED = 4
CHECKSUM_TEXTS = ["Hello", "abc", "12345", "ART-0042", "W03"]

SEPARATOR = "\x01"
TINY = 0.00001


def make_records(rng):
    """A few thousand records: repeated keys, zero, tiny and some negative quantities."""
    records = []
    for company in COMPANIES:
        articles = [f"ART-{n:04d}" for n in rng.sample(range(1, 400), rng.randint(25, 45))]
        warehouses = [f"W{n:02d}" for n in range(1, rng.randint(3, 7))]
        weeks = [f"2024-W{n:02d}" for n in range(10, 10 + rng.randint(4, 9))]
        customers = [f"C{n:03d}" for n in range(100, 100 + rng.randint(3, 8))]

        def key():
            parts = [rng.choice(articles), rng.choice(warehouses), rng.choice(weeks)]
            if rng.random() < 0.3:
                parts.append(rng.choice(customers))
            return parts

        em_keys, ap_keys = [], []
        for _ in range(rng.randint(350, 450)):
            # A record repeats an earlier key now and then, so equal keys are summed.
            parts = rng.choice(em_keys) if em_keys and rng.random() < 0.15 else key()
            em_keys.append(parts)
            demand = 0 if rng.random() < 0.08 else rng.randint(1, 500)
            forecast = 0 if rng.random() < 0.08 else rng.randint(1, 800)
            records.append(("EM", company, parts, str(demand), str(forecast)))
        for _ in range(rng.randint(350, 450)):
            parts = rng.choice(ap_keys) if ap_keys and rng.random() < 0.15 else key()
            ap_keys.append(parts)
            records.append(("AP", company, parts, ap_quantity(rng), ap_quantity(rng)))
    # Interleave the companies a little, as a real feed would, but keep each company's first
    # record in the order of COMPANIES.
    firsts = {}
    for i, r in enumerate(records):
        firsts.setdefault(r[1], i)
    head = [records[firsts[c]] for c in COMPANIES]
    rest = [r for i, r in enumerate(records) if i not in firsts.values()]
    rng.shuffle(rest)
    # Cancellations at the end: a key recorded once gets its demand taken back to zero.
    once = {}
    for r in records:
        if r[0] == "AP":
            once.setdefault((r[1], tuple(r[2])), []).append(r)
    singles = [v[0] for v in once.values() if len(v) == 1 and float(v[0][3]) > 0]
    cancels = [("AP", r[1], r[2], "-" + r[3], "0") for r in rng.sample(singles, 12)]
    return head + rest + cancels


def ap_quantity(rng):
    """Mostly two decimals; some zeros, some below the export threshold, a few negative."""
    roll = rng.random()
    if roll < 0.08:
        return "0"
    if roll < 0.13:
        return f"{rng.randint(1, 9) * 1e-6:.7f}"  # written nowhere, but counted and totalled
    if roll < 0.16:
        return f"{-rng.randint(1, 20000) / 100:.2f}"
    return f"{rng.randint(1, 250000) / 100:.2f}"


class Company:
    def __init__(self):
        self.em = {}  # FullKey -> [demand, forecast]
        self.ap = {}
        self.ap_demand_items = 0
        self.ap_forecast_items = 0


def full_key(parts):
    return "".join(p + SEPARATOR for p in parts)


def record_all(records):
    companies = {}
    for kind, company, parts, demand, forecast in records:
        c = companies.setdefault(company, Company())
        k = full_key(parts)
        if kind == "EM":
            q = c.em.setdefault(k, [0, 0])
            q[0] += int(demand)
            q[1] += int(forecast)
        else:
            q = c.ap.setdefault(k, [0.0, 0.0])
            q[0] += float(demand)
            q[1] += float(forecast)
            # The counters count calls after which the quantity is non-zero.
            c.ap_demand_items += q[0] != 0.0
            c.ap_forecast_items += q[1] != 0.0
    return companies


def table_order(table):
    # Keys are ASCII, so comparing Python strings compares UTF-16 code units.
    return sorted(table.items())


def first_sub(key):
    subs = [s for s in key.split(SEPARATOR) if s]
    return subs[0] if subs else None


def cut_points(keys, wanted):
    n = len(keys)
    h = wanted if wanted > 0 else 1
    if 3 * h > 2 * n:
        h = 2 * n // 3
    starts = [p for p in range(1, n) if first_sub(keys[p]) != first_sub(keys[p - 1])]
    cuts = []
    if h > 0:
        step = (2 * n + h) // (2 * h)
        target = step
        for i, g in enumerate(starts):
            if g < target:
                continue
            if g == target:
                cuts.append(g)
                target += step
            elif i == 0:
                cuts.append(g)
            else:
                p = starts[i - 1]
                cuts.append(p if abs(target - p) < abs(target - g) else g)
                target += step
    return cuts + [n]


def format_g6(q):
    """%.6g with a three-digit exponent, rounded half-up from the 17-digit decimal form."""
    digits, exp = f"{abs(q):.16e}".split("e")
    mantissa = digits.replace(".", "")
    x = int(exp)
    six = int(mantissa[:6]) + (1 if int(mantissa[6]) >= 5 else 0)
    if six == 1000000:
        six, x = 100000, x + 1
    sign = "-" if q < 0 else ""
    if -4 <= x < 6:
        text = f"{six / 10 ** (5 - x):.{5 - x}f}" if x < 5 else str(six)
        if "." in text:
            text = text.rstrip("0").rstrip(".")
        return sign + text
    m = str(six)
    text = (m[0] + "." + m[1:]).rstrip("0").rstrip(".")
    return f"{sign}{text}e{'+' if x >= 0 else '-'}{abs(x):03d}"


def export(table, column, wanted, base, ext):
    """The files WriteAPDemand / WriteAPForecast write: [(name, bytes, first, last)], total."""
    entries = table_order(table)
    keys = [k for k, _ in entries]
    files, total, j = [], 0.0, 0
    first = last = ""
    for k, cut in enumerate(cut_points(keys, wanted)):
        lines, written = [], False
        while j < cut:
            key, q = entries[j][0], entries[j][1][column]
            if q <= -TINY or q >= TINY:
                subs = [s for s in key.split(SEPARATOR) if s]
                lines.append(f"{subs[0]}\x01{subs[1]}\x01{format_g6(q)}\r\n")
                if not written:
                    first = subs[0]
                written = True
                last = subs[0]
            total += q
            j += 1
        files.append((f"{base}{k}.{ext}", "".join(lines).encode("ascii"), first, last))
    if -TINY < total < TINY:
        total = 0.0
    return files, total


def checksum(text):
    p, d = 2147483647, 272730423169
    c = [b - 256 if b > 127 else b for b in text.encode("cp1252")] + [0]
    n = len(c) - 1
    if n == 0:
        return 0

    def rem(x, m):
        r = abs(x) % m
        return -r if x < 0 else r

    def narrow(x):
        r = rem(x, p)
        if r:
            return r
        t = rem(x, d) & 0xFFFFFFFF
        t = t - (1 << 32) if t >= 1 << 31 else t
        return ((-t + (1 << 31)) % (1 << 32)) - (1 << 31)

    v = 1
    for i in range(n):
        v = rem(v * (c[i] + c[i + 1]), d)
    if n > 2:
        v = rem(v * (c[0] + c[2]), d)
        for j in range(n // 2 + 1):
            v = rem(v * c[j], d)
    v = rem(v * c[0], d)
    v = narrow(v * c[0])
    h = n // 3
    for k in range(h, 2 * h + 1):
        v = rem(v * c[k], d)
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def split_sizes(n, parts):
    q, r = divmod(n, parts)
    return [q + r] + [q] * (parts - 1)


def main():
    rng = random.Random(SEED)
    records = make_records(rng)
    companies = record_all(records)
    assert checksum("abc") == -1646272634 and checksum("Hello") == -462239202
    assert format_g6(1250000) == "1.25e+006" and format_g6(0.00005) == "5e-005"
    assert format_g6(999999.5) == "1e+006" and format_g6(1 / 3) == "0.333333"

    with open(HERE / "requirements.tsv", "w", newline="\n") as out:
        out.write("# Sample requirements for the Quorvale demo, generated by make_sample_data.py.\n")
        out.write("# kind<TAB>company<TAB>key sub-strings joined by |<TAB>demand<TAB>forecast\n")
        for kind, company, parts, demand, forecast in records:
            out.write(f"{kind}\t{company}\t{'|'.join(parts)}\t{demand}\t{forecast}\n")

    n_em = sum(r[0] == "EM" for r in records)
    lines = [
        f"*\trecords {len(records)} (EM {n_em}, AP {len(records) - n_em})",
        f"*\tcompanies {len(COMPANIES)}: {' '.join(map(str, COMPANIES))}",
    ]
    sha = []
    for number in COMPANIES:
        c = companies[number]
        em = table_order(c.em)
        ap = table_order(c.ap)
        lines.append(f"*\tcompany {number}: EM items {len(em)}, demand {sum(q[0] for _, q in em)}, "
                     f"forecast {sum(q[1] for _, q in em)}")
        lines.append(f"*\tcompany {number}: AP demand items {c.ap_demand_items}, "
                     f"forecast items {c.ap_forecast_items}")
        demand = forecast = 0.0
        for _, q in ap:
            demand += q[0]
            forecast += q[1]
        lines.append(f"*\tcompany {number}: AP totals demand {demand:.2f}, forecast {forecast:.2f}")
    for part in range(SPLIT_PARTS):
        sizes = [split_sizes(len(companies[n].em), SPLIT_PARTS)[part] for n in COMPANIES]
        lines.append(f"cpp\tsplit part {part}: EM items " + " ".join(map(str, sizes)))
    lines.append("*\tsplit into 3 and merged back: EM tables unchanged")
    for number in COMPANIES:
        for kind, column in (("demand", 0), ("forecast", 1)):
            files, total = export(companies[number].ap, column, FILES_WANTED, f"c{number}_{kind}", "txt")
            for name, data, first, last in files:
                lines.append(f"*\t  {name}  first {first or '-'}  last {last or '-'}")
                sha.append(f"sha256\t{name}\t{hashlib.sha256(data).hexdigest()}")
            lines.append(f"*\tcompany {number}: {kind} files {len(files)}, total {total:.2f}")
    for text in CHECKSUM_TEXTS:
        lines.append(f"*\tCRC(\"{text}\") = {checksum(text)}")

    with open(HERE / "expected_results.txt", "w", newline="\n") as out:
        out.write("# What the sample hosts print for requirements.tsv, generated by make_sample_data.py.\n")
        out.write("# <hosts><TAB><line>: '*' every host, 'cpp' the C++ host only (a script cannot index\n")
        out.write("# the split's array). sha256<TAB><file><TAB><digest>: a file the hosts write.\n")
        out.write("\n".join(lines + sha) + "\n")


if __name__ == "__main__":
    main()
