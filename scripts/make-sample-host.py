#!/usr/bin/env python3
"""Writes the sample host installation under examples/host.

The sample is committed; run this only to change it. It writes QUORVEX.DAT
(198 lines), the conference data file CNAMES.@@@ with a few conferences, and
examples/expected-CNAMES, the CNAMES text a correct rebuild produces from them,
worked out here independently of the program.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
HOST = os.path.join(ROOT, "host")
MAIN = os.path.join(HOST, "qvx", "main")   # lower case on purpose: DOS names are matched in any case

RECORD_SIZE = 548

# (line, kind, offset, width) of the 33 CNAMES lines.
BLOCK = [
    ("text", 0, 14), ("truth", 15, 1), ("truth", 16, 1), ("truth", 17, 1), ("truth", 18, 1),
    ("truth", 19, 1), ("word", 22, 2), ("word", 24, 2), ("number", 26, 1), ("text", 27, 32),
    ("text", 59, 32), ("text", 91, 32), ("text", 123, 32), ("number", 155, 1), ("text", 156, 29),
    ("text", 185, 26), ("number", 211, 1), ("text", 212, 29), ("text", 241, 26), ("truth", 14, 1),
    ("text", 267, 29), ("text", 296, 33), ("number", 20, 1), ("text", 329, 29), ("text", 358, 33),
    ("blank", 0, 0), ("text", 391, 29), ("text", 420, 33), ("blank", 0, 0), ("text", 453, 29),
    ("text", 482, 33), ("blank", 0, 0), ("text", 515, 33),
]

CONFERENCES = [
    ("Main Board", "MAIN"), ("Sysop Corner", "SYSOP"), ("Programming", "PROG"),
    ("File Talk", "FILES"), ("Hardware", "HW"), ("Chat & Games", "CHAT"),
]


def record(number, name, short):
    r = bytearray(RECORD_SIZE)
    r[0:len(name)] = name.encode("cp437")
    r[14] = number % 2                    # truth fields
    r[15] = 1
    r[16] = 0
    r[17] = 1 if number < 3 else 0
    r[18] = 255 if number == 4 else 0
    r[19] = 0
    r[20] = number * 10
    struct.pack_into("<h", r, 22, 10 + number)
    struct.pack_into("<h", r, 24, -1 if number == 5 else 500 * number)
    r[26] = 200 if number == 2 else number
    def put(offset, width, text):
        data = text.encode("cp437")[:width]
        r[offset:offset + len(data)] = data
    put(27, 32, "C:\\QVX\\MSGS\\" + short)
    put(59, 32, "C:\\QVX\\MSGS\\" + short + ".IDX")
    put(91, 32, "C:\\QVX\\MENUS\\" + short)
    put(123, 32, "C:\\QVX\\NEWS\\" + short)
    r[155] = 20
    put(156, 29, "C:\\QVX\\FILES\\" + short + "\\UP")
    put(185, 26, "C:\\QVX\\LISTS\\UP" + short)
    r[211] = 30
    put(212, 29, "C:\\QVX\\FILES\\" + short + "\\DIR")
    put(241, 26, "C:\\QVX\\LISTS\\DIR" + short)
    put(267, 29, "C:\\QVX\\DOORS\\" + short)
    put(296, 33, "C:\\QVX\\SCRIPTS\\" + short)
    put(329, 29, "C:\\QVX\\BLT\\" + short)
    put(358, 33, "")                      # an empty text field gives an empty line
    put(391, 29, "C:\\QVX\\HELP\\" + short)
    put(420, 33, "C:\\QVX\\HELP\\" + short + ".LST")
    put(453, 29, "")
    put(482, 33, "")
    put(515, 33, "C:\\QVX\\ALLFILES\\" + short)
    return bytes(r)


def cnames_block(r):
    out = []
    for kind, offset, width in BLOCK:
        if kind == "blank":
            value = " "
        elif kind == "text":
            field = r[offset:offset + width]
            value = field.split(b"\0", 1)[0].decode("cp437")
        elif kind == "word":
            value = str(struct.unpack_from("<h", r, offset)[0])
        else:
            value = str(struct.unpack_from("<b", r, offset)[0])
            if kind == "truth" and value == "1":
                value = "-1"
        out.append(value + "\r\n")
    return "".join(out)


def quorvex_dat(highest):
    lines = [""] * 199
    for n in range(1, 199):
        lines[n] = "0"
    texts = list(range(24, 51)) + [3, 55, 56, 66, 67, 95, 96, 154, 179, 180, 186] + list(range(97, 108))
    for n in texts:
        lines[n] = ""
    lines[1] = "Quorvex 14.5"
    lines[2] = "Pat Sysop"
    lines[3] = "QVX"
    lines[4] = "-1"
    lines[27] = "C:\\QVX\\MAIN\\"
    lines[30] = "C:\\QVX\\MAIN\\CALLER"
    lines[31] = "C:\\QVX\\MAIN\\CNAMES"
    lines[52] = "COM1"
    lines[53] = "38400"
    lines[89] = "5"
    lines[90] = "0"
    lines[91] = "1"
    lines[92] = "20"
    lines[94] = "The Sample Board"
    lines[108] = str(highest)
    lines[110] = "32"
    lines[111] = "1"
    lines[113] = "03:00"
    lines[158] = "4"
    lines[159] = "3F8"
    lines[167] = "-1"
    lines[189] = "20:00"
    lines[190] = "22:00"
    lines[198] = "8"
    return "".join(line + "\r\n" for line in lines[1:]).encode("cp437")


def main():
    os.makedirs(MAIN, exist_ok=True)
    records = [record(n, name, short) for n, (name, short) in enumerate(CONFERENCES)]
    with open(os.path.join(MAIN, "quorvex.dat"), "wb") as f:
        f.write(quorvex_dat(len(records) - 1))
    with open(os.path.join(MAIN, "cnames.@@@"), "wb") as f:
        f.write(struct.pack("<h", RECORD_SIZE))
        for r in records:
            f.write(r)
    with open(os.path.join(ROOT, "expected-CNAMES"), "wb") as f:
        f.write("".join(cnames_block(r) for r in records).encode("cp437"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
