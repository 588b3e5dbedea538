#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: valid and malformed text of
each source encoding, hexadecimal strings and designation and shift edge
cases, each under a few behaviour bits, chunk schedules and events.

The layout of one input is described at the top of fuzz_convert.cpp.
Run from anywhere; rewrites tests/fuzz/corpus/."""
import hashlib
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

REPLACE, DROP, TO_HEX, FROM_HEX = 0x0002, 0x0100, 0x0200, 0x0400
NI_DROP, NI_TO_HEX, NI_FROM_HEX, TRANSLIT = 0x0800, 0x1000, 0x2000, 0x4000

# (chunk index << 0 | room index << 4) per step; see CHUNK_SIZES/ROOM_SIZES.
SCHEDULES = [
    [0x00],               # one byte at a time into growing room from 0
    [0x31, 0x12, 0x5B],   # small pieces, small room
    [0xF4, 0xE3, 0x22],   # larger room, mixed pieces
    [0xFF],               # everything at once
]

RESET, RESET_NO_BUFFER = 0, 2


def control(request_index, value):
    return (3 + 8 * request_index, value)


def case(flags, text, schedule=(0x31, 0x12, 0x5B), events=(), oneshot=0x0D):
    """events: (position, kind, value)"""
    out = struct.pack("<HBB", flags, oneshot, (len(schedule) - 1) | (len(events) << 4))
    out += bytes(schedule)
    for pos, kind, value in events:
        out += struct.pack("<HBB", pos, kind, value)
    return out + text


def iso2022kr_texts():
    d = b"\x1b$)C"
    return {
        "hello": d + b"Hello, \x0eGQ1[\x0f!\n",
        "lines": d + b"\x0e5QB0\x0f \x0eAY\x0f\n" + d + b"\x0eySm.\x0f \x0e!Z\x0f\nabc\n",
        "hanja_symbols": d + b"\x0eJ!J\"|~\x0f\x0e!!!~\"e,q\x0f\n",
        "user_rows": d + b"\x0eI!IyIz~!~~\x0f",
        "unmapped": d + b"\x0e\"h\x0f A \x0e/!\x0f",
        "lone_esc": b"A\x1b",
        "esc_not_designation": b"A\x1b(BC\x1b$X",
        "cut_designation": b"AB\x1b$)",
        "cut_pair": d + b"\x0e0!0",
        "shift_runs": d + b"\x0e\x0e\x0f\x0f\x0e0!\x0f\x0e\x0f",
        "space_in_double": d + b"\x0e0! 0!\r\n\x0f",
        "lead_then_control": d + b"\x0e0\x1b$)CA\x0e0\x0e0!0\x0fB0\n0!",
        "designation_in_double": d + b"\x0e0!\x1b$)CAB",
        "eight_bit": b"A\x80B\xc1\xff\xa1\xa1Z",
        "nul": b"A\x00B" + d + b"\x0e0!\x0f\x00C",
        "hex_il": b"AB IL--41 CD IL--4 IL-z IIL--41",
        "hex_ni": b"NI--ff NIL--41 NI--\x0f04 N",
        "hex_shifts": b"IL\x1b\x0e--41IL--\x1b$)C41IL--\x0e0!",
        "controls": b"\x01\x7f\t\x0b\x0c\x1f",
    }


def be32(s):
    return b"".join(struct.pack(">I", ord(ch)) for ch in s)


def ucs4_texts():
    raw = lambda *vals: b"".join(struct.pack(">I", v) for v in vals)
    return {
        "korean": be32("Hello, 한글!\n둘째 줄 漢字 ★\n"),
        "bom_inside": raw(0xFEFF, 0x41, 0xFEFF, 0xAC00, 0xFEFF),
        "illegal": raw(0x41, 0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0x80000000, 0x42),
        "not_in_ksx1001": raw(0xE9, 0x1F600, 0x110000, 0x7FFFFFFF, 0xAC00, 0xE9),
        "translit_cases": raw(*[0x1F600 + i for i in range(7)], 0xAC00, 0x1F607),
        "truncated": raw(0x41, 0xAC00) + b"\x00\x00\xac",
        "nul": raw(0x41, 0, 0xAC00, 0, 0x42),
        "user_rows": raw(0xF700, 0xF758, 0xF75E, 0xF7BB, 0x41),
        "hex": be32("IL--41 NI--ff IIL--4 NIL--41 IL-z"),
        "hex_korean": be32("IL--") + raw(0xAC00) + be32("NI--0") + raw(0xFEFF) + be32("4"),
    }


def utf8_texts():
    return {
        "korean": "Hello, 한글!\n둘째 줄 漢字 ★\n".encode(),
        "bom": b"\xef\xbb\xbfA\xef\xbb\xbfB",
        "boundaries": "\x7f\x80\u07ff\u0800\uffff\U00010000\U0010ffff".encode(),
        "overlong": b"\xc0\xaf\xc1\xbf\xe0\x80\xaf\xf0\x80\x80\xaf A",
        "surrogates": b"\xed\xa0\x80\xed\xbf\xbf A",
        "beyond": b"\xf4\x90\x80\x80\xf5\x80\xff\xfe A",
        "truncated": b"A\xea\xb0",
        "subparts": b"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41",
        "nul": b"A\x00\xea\xb0\x80\x00B",
        "not_in_ksx1001": "é😀\U0010ffff가é".encode(),
        "hex": b"IL--41 NI--ff IIL--4 NIL--41 IL-z",
    }


def euckr_texts():
    return {
        "korean": "Hello, 한글!\n둘째 줄 漢字 ★\n".encode("euc_kr"),
        "make_up": "똠방각하 갂 힣\n".encode("euc_kr"),
        "fillers": b"\xa4\xd4A\xa4\xd4\xa4\xd4\xa4\xa1\xa4\xbf\xa4\xa8\xa4\xd4\xa4\xa1\xa4\xbf",
        "cut_make_up": b"A\xa4\xd4\xa4\xa8\xa4\xc7\xa4",
        "user_rows": b"\xc9\xa1\xc9\xfa\xfe\xfe\xa2\xe8",
        "bad_trails": b"\xb0A\xb0\x80\xb0\xff\x80\xa0\xff\xb0",
        "nul": b"A\x00\xb0\xa1\x00B",
        "hex": b"IL--41 NI--ff \xb0\xa1IL--4\xb0",
    }


def cp949_texts():
    return {
        "korean": "똠방각하 갂 힣 한글 漢字\n".encode("cp949"),
        "extension_edges": b"\x81\x41\x81\x5a\x81\x61\x81\xfe\xa0\xfe\xa1\x41\xc6\x52\xc6\x53",
        "user_rows": b"\xc9\xa1\xc9\xfa\xfe\xfe\xc9\x41",
        "bad_trails": b"\x81\x40\x81\x80\x81\xff\x80\xff\x81",
        "nul": b"A\x00\x81\x41\x00B",
        "hex": b"IL--41 NI--ff \x81\x41IL--4\x81",
    }


def johab_texts():
    return {
        "korean": "똠방각하 갂 힣 한글 漢字 ㄱㅏㅤ\n".encode("johab"),
        "jamo": b"\x88\x41\x84\x61\x84\x44\x84\x42\x84\x41\\",
        "symbols": b"\xd9\x31\xd9\xa0\xd9\xa1\xda\xa1\xda\xd4\xde\xa1\xe0\x31\xf9\xfe",
        "user_rows": b"\xd8\x31\xd8\xa0\xd8\xa1\xd8\xfe",
        "bad": b"\x84\x40\xd9\x30\xdf\x31\xd3\xbe\x80\xff\xd9",
        "nul": b"A\x00\x88\x61\x00B",
        "hex": b"IL--41 NI--ff \x88\x61IL--4\x88",
    }


FLAG_SETS = [0, REPLACE, DROP, TO_HEX, FROM_HEX | NI_FROM_HEX, TO_HEX | FROM_HEX,
             NI_DROP, NI_TO_HEX, TRANSLIT, DROP | NI_TO_HEX | FROM_HEX]


def unit_texts(width, order, mark):
    """UTF-16 and UTF-32 texts in the given byte order ("<" or ">"); a
    marked form's texts begin with its mark in either order or none."""
    fmt = {2: "H", 4: "I"}[width]

    def raw(*vals, order=order):
        if width == 4:
            return b"".join(struct.pack(order + fmt, v) for v in vals)
        out = b""
        for v in vals:
            if v >= 0x10000 and v <= 0x10FFFF:
                v -= 0x10000
                out += struct.pack(order + "HH", 0xD800 | v >> 10, 0xDC00 | (v & 0x3FF))
            else:
                out += struct.pack(order + fmt, v)
        return out

    text = lambda s, order=order: raw(*map(ord, s), order=order)
    bad = (0xD800, 0x41, 0xDC00, 0xDBFF) if width == 2 else (0xD800, 0x110000, 0xFFFFFFFF)
    texts = {
        "korean": text("Hello, 한글!\n둘째 줄 漢字 ★ 😀\n"),
        "bom_inside": raw(0x41, 0xFEFF, 0xAC00, 0xFEFF, 0xFFFE, 0xFFFF),
        "illegal": raw(0x41, *bad, 0x42),
        "not_in_ksx1001": raw(0xE9, 0x1F600, 0x10FFFF, 0xAC00, 0xE9),
        "truncated": raw(0x41, 0xAC00) + raw(0xD83D if width == 2 else 0xAC00)[: width + 1 if width == 2 else 3],
        "nul": raw(0x41, 0, 0xAC00, 0, 0x42),
        "hex": text("IL--41 NI--ff IIL--4 NIL--41 IL-z"),
    }
    if mark:
        texts["mark_big"] = raw(0xFEFF, 0x41, 0xAC00, 0xFEFF, order=">")
        texts["mark_little"] = raw(0xFEFF, 0x41, 0x1F600, 0xFEFF, order="<")
        texts["mark_cut"] = raw(0xFEFF, order=">")[:1]
    return texts


def write(encoding, texts):
    d = os.path.join(CORPUS, encoding)
    os.makedirs(d)
    seeds = []
    for i, (name, text) in enumerate(sorted(texts.items())):
        seeds.append(case(FLAG_SETS[i % len(FLAG_SETS)], text, SCHEDULES[i % len(SCHEDULES)]))
        seeds.append(case(FLAG_SETS[(i + 3) % len(FLAG_SETS)], text, SCHEDULES[(i + 1) % len(SCHEDULES)],
                          oneshot=(i % 4) | (i % 50) << 2))
        mid = len(text) // 2
        seeds.append(case(FROM_HEX | TO_HEX, text, SCHEDULES[1],
                          events=[(mid, RESET, 0), (mid, *control(3, 0x84)),
                                  (len(text) - 1, RESET_NO_BUFFER, 0), (3, *control(4, 1)),
                                  (1, *control(8, 0))]))
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(d, name), "wb") as f:
            f.write(seed)


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    write("ISO2022-KR", iso2022kr_texts())
    write("UCS-4BE", ucs4_texts())
    write("UTF-8", utf8_texts())
    write("EUC-KR", euckr_texts())
    write("CP949", cp949_texts())
    write("JOHAB", johab_texts())
    write("UTF-16", unit_texts(2, "<", True))
    write("UTF-16LE", unit_texts(2, "<", False))
    write("UTF-16BE", unit_texts(2, ">", False))
    write("UTF-32", unit_texts(4, "<", True))
    write("UTF-32LE", unit_texts(4, "<", False))
    write("UTF-32BE", unit_texts(4, ">", False))


if __name__ == "__main__":
    main()
