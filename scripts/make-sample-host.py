#!/usr/bin/env python3
"""Works out the sample board's expected CNAMES independently of the programs.

The sample board in examples/host is written by qvxsample from the readable
sources in examples/sources. This script reads the same sources on its own
terms: the conference records of examples/sources/conferences.txt and the
highest conference number (line 108 of examples/sources/quorvex.dat.txt). It
packs the 548-byte records itself and writes examples/expected-CNAMES, the
CNAMES text a correct rebuild produces from them.

    make-sample-host.py           writes examples/expected-CNAMES
    make-sample-host.py --check   changes nothing; fails when expected-CNAMES
                                  or the board's cnames.@@@ differ from what
                                  this script makes of the sources
"""
import os
import re
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
SOURCES = os.path.join(ROOT, "sources")
MAIN = os.path.join(ROOT, "host", "qvx", "main")

RECORD_SIZE = 548

# The conference record: field -> (offset, width, kind). Kinds: text (NUL
# padded), byte (signed when read), word (signed 16-bit little-endian).
FIELDS = {
    "name": (0, 14, "text"), "flag0E": (14, 1, "byte"), "flag0F": (15, 1, "byte"),
    "flag10": (16, 1, "byte"), "flag11": (17, 1, "byte"), "flag12": (18, 1, "byte"),
    "flag13": (19, 1, "byte"), "number14": (20, 1, "byte"), "reserved": (21, 1, "byte"),
    "word16": (22, 2, "word"), "word18": (24, 2, "word"), "number1A": (26, 1, "byte"),
    "text1B": (27, 32, "text"), "text3B": (59, 32, "text"), "text5B": (91, 32, "text"),
    "text7B": (123, 32, "text"), "number9B": (155, 1, "byte"), "text9C": (156, 29, "text"),
    "textB9": (185, 26, "text"), "numberD3": (211, 1, "byte"), "textD4": (212, 29, "text"),
    "textF1": (241, 26, "text"), "text10B": (267, 29, "text"), "text128": (296, 33, "text"),
    "text149": (329, 29, "text"), "text166": (358, 33, "text"), "text187": (391, 29, "text"),
    "text1A4": (420, 33, "text"), "text1C5": (453, 29, "text"), "text1E2": (482, 33, "text"),
    "text203": (515, 33, "text"),
}

# (kind, offset, width) of the 33 CNAMES lines, in order.
BLOCK = [
    ("text", 0, 14), ("truth", 15, 1), ("truth", 16, 1), ("truth", 17, 1), ("truth", 18, 1),
    ("truth", 19, 1), ("word", 22, 2), ("word", 24, 2), ("number", 26, 1), ("text", 27, 32),
    ("text", 59, 32), ("text", 91, 32), ("text", 123, 32), ("number", 155, 1), ("text", 156, 29),
    ("text", 185, 26), ("number", 211, 1), ("text", 212, 29), ("text", 241, 26), ("truth", 14, 1),
    ("text", 267, 29), ("text", 296, 33), ("number", 20, 1), ("text", 329, 29), ("text", 358, 33),
    ("blank", 0, 0), ("text", 391, 29), ("text", 420, 33), ("blank", 0, 0), ("text", 453, 29),
    ("text", 482, 33), ("blank", 0, 0), ("text", 515, 33),
]


def fail(message):
    sys.exit("make-sample-host: " + message)


def highest_conference():
    with open(os.path.join(SOURCES, "quorvex.dat.txt"), encoding="utf-8") as f:
        for line in f:
            match = re.match(r"\s*108\s+\S+\s+\S+\s*=\s*(-?\d+)\s*$", line)
            if match:
                return int(match.group(1))
    fail("quorvex.dat.txt has no line 108")


def conferences():
    """The [conference N] sections as lists of (field, value text)."""
    sections = []
    with open(os.path.join(SOURCES, "conferences.txt"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                if line != "[conference %d]" % len(sections):
                    fail("conferences.txt:%d: expected [conference %d]" % (number, len(sections)))
                sections.append({})
                continue
            field, _, value = (part.strip() for part in line.partition("="))
            if field not in FIELDS or field in sections[-1]:
                fail("conferences.txt:%d: unknown or repeated field %s" % (number, field))
            sections[-1][field] = value
    return sections


def pack(values):
    record = bytearray(RECORD_SIZE)
    for field, (offset, width, kind) in FIELDS.items():
        value = values[field]
        if kind == "text":
            data = value[1:-1].encode("cp437")
            if len(data) > width:
                fail("%s is wider than %d bytes" % (field, width))
            record[offset:offset + len(data)] = data
        elif kind == "byte":
            record[offset] = int(value) & 0xFF
        else:
            struct.pack_into("<h", record, offset, int(value))
    return bytes(record)


def cnames_block(record):
    out = []
    for kind, offset, width in BLOCK:
        if kind == "blank":
            value = " "
        elif kind == "text":
            value = record[offset:offset + width].split(b"\0", 1)[0].decode("cp437")
        elif kind == "word":
            value = str(struct.unpack_from("<h", record, offset)[0])
        else:
            value = str(struct.unpack_from("<b", record, offset)[0])
            if kind == "truth" and value == "1":
                value = "-1"
        out.append(value + "\r\n")
    return "".join(out)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        fail("usage: make-sample-host.py [--check]")
    records = [pack(values) for values in conferences()]
    highest = highest_conference()
    if len(records) != highest + 1:
        fail("%d conferences, but line 108 says %d is the highest" % (len(records), highest))
    expected = "".join(cnames_block(r) for r in records).encode("cp437")
    data_file = struct.pack("<h", RECORD_SIZE) + b"".join(records)
    target = os.path.join(ROOT, "expected-CNAMES")
    if not check:
        with open(target, "wb") as f:
            f.write(expected)
        return 0
    stale = []
    for path, wanted in ((target, expected), (os.path.join(MAIN, "cnames.@@@"), data_file)):
        try:
            with open(path, "rb") as f:
                if f.read() == wanted:
                    continue
        except OSError:
            pass
        stale.append(path)
    for path in stale:
        print("make-sample-host: %s differs from what the sources make" % path, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
