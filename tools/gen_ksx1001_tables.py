#!/usr/bin/env python3
"""Generate encodings/KSX1001/ksx1001_tables.h, the KS X 1001 <-> UCS-4 tables.

Usage:
    python3 tools/gen_ksx1001_tables.py encodings/KSX1001/ksx1001_tables.h
    python3 tools/gen_ksx1001_tables.py            # writes the header to stdout

The mapping is taken from the C library's EUC-KR converter (iconv_open and iconv
through ctypes): every EUC code 0xA1A1..0xFEFE is decoded on its own to UCS-4BE.
From what the C library maps, the script keeps the KS X 1001:1998 repertoire:

  rows 0xA1..0xAC   988 symbols, letters, jamo, kana and box drawing characters
  rows 0xB0..0xC8   2,350 Hangul syllables
  rows 0xCA..0xFD   4,888 Hanja

It drops 0xA2E8 (a character added after 1998) and anything in rows 0xAD..0xAF,
0xC9 and 0xFE, and adds five Hangul syllables in row 0xC9 that take precedence
over the user-defined mapping of that row. Every count and the rows where
published mappings of KS X 1001 disagree are checked; any mismatch stops the
script with an error and nothing is written.

Only the Python standard library is used.
"""

import ctypes
import ctypes.util
import os
import sys

HEADER_PATH = "encodings/KSX1001/ksx1001_tables.h"
COMMAND = "python3 tools/gen_ksx1001_tables.py " + HEADER_PATH

# Rows of the 1998 repertoire taken from the C library.
SYMBOL_ROWS = range(0xA1, 0xAD)
HANGUL_ROWS = range(0xB0, 0xC9)
HANJA_ROWS = range(0xCA, 0xFE)
KEPT_ROWS = set(SYMBOL_ROWS) | set(HANGUL_ROWS) | set(HANJA_ROWS)

# Codes the C library maps that are not part of the 1998 repertoire.
DROPPED_CODES = {0xA2E8}  # U+327E CIRCLED HANGUL IEUNG U, added after 1998

# Five Hangul syllables outside the 2,350 of rows 0xB0..0xC8, placed in row 0xC9.
EXTRA_RECORDS = {
    0xC9FA: 0xB894,  # HANGUL SYLLABLE RWAE
    0xC9FB: 0xC330,  # HANGUL SYLLABLE SSYA
    0xC9FC: 0xC3BC,  # HANGUL SYLLABLE SSYE
    0xC9FD: 0xC4D4,  # HANGUL SYLLABLE SSYU
    0xC9FE: 0xCB2C,  # HANGUL SYLLABLE JJYO
}

# Rows where published mappings of KS X 1001 differ, plus the first and last
# characters of the Hangul and Hanja blocks. The values here are the ones the
# tables must hold. The C library agreed with every one of them when the header
# was generated; should a later C library disagree, the script stops instead of
# writing a different table, and the value here is the one to pin.
TELLING_ROWS = {
    0xA1A4: 0x00B7,  # MIDDLE DOT
    0xA1AA: 0x2015,  # HORIZONTAL BAR
    0xA1AC: 0xFF3C,  # FULLWIDTH REVERSE SOLIDUS
    0xA1AD: 0x223C,  # TILDE OPERATOR
    0xA2A6: 0xFF5E,  # FULLWIDTH TILDE
    0xA2E6: 0x20AC,  # EURO SIGN (added in 1998)
    0xA2E7: 0x00AE,  # REGISTERED SIGN (added in 1998)
    0xA4D4: 0x3164,  # HANGUL FILLER
    0xB0A1: 0xAC00,  # first Hangul syllable
    0xCAA1: 0x4F3D,  # first Hanja
    0xFDFE: 0x8A70,  # last Hanja
}

SYMBOL_ROW_COUNTS = {
    0xA1: 94, 0xA2: 71, 0xA3: 94, 0xA4: 94, 0xA5: 68, 0xA6: 68,
    0xA7: 79, 0xA8: 91, 0xA9: 94, 0xAA: 83, 0xAB: 86, 0xAC: 66,
}
TOTAL_RECORDS = 8231
UCS4_MIN, UCS4_MAX = 0x00A1, 0xFFE6

EILSEQ = 84  # errno value on Linux
EINVAL = 22


def fail(message):
    sys.stderr.write("gen_ksx1001_tables: " + message + "\n")
    sys.exit(1)


class EucKrDecoder:
    """Decodes one EUC-KR character at a time through the C library's iconv."""

    def __init__(self):
        name = ctypes.util.find_library("c") or "libc.so.6"
        self.libc = ctypes.CDLL(name, use_errno=True)
        self.libc.iconv_open.restype = ctypes.c_void_p
        self.libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.libc.iconv.restype = ctypes.c_size_t
        self.libc.iconv.argtypes = [
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
            ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
        ]
        self.libc.iconv_close.argtypes = [ctypes.c_void_p]
        self.cd = self.libc.iconv_open(b"UCS-4BE", b"EUC-KR")
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            fail("the C library has no EUC-KR to UCS-4BE converter (errno %d)"
                 % ctypes.get_errno())

    def close(self):
        self.libc.iconv_close(self.cd)

    def decode(self, code):
        """UCS-4 value of the two-byte code, or None when the C library maps none."""
        src = ctypes.create_string_buffer(bytes([code >> 8, code & 0xFF]), 2)
        dst = ctypes.create_string_buffer(16)
        in_ptr = ctypes.c_char_p(ctypes.addressof(src))
        out_ptr = ctypes.c_char_p(ctypes.addressof(dst))
        in_left = ctypes.c_size_t(2)
        out_left = ctypes.c_size_t(16)
        self.libc.iconv(self.cd, None, None, None, None)
        ctypes.set_errno(0)
        r = self.libc.iconv(self.cd, ctypes.byref(in_ptr), ctypes.byref(in_left),
                            ctypes.byref(out_ptr), ctypes.byref(out_left))
        if r == ctypes.c_size_t(-1).value:
            err = ctypes.get_errno()
            if err in (EILSEQ, EINVAL):
                return None
            fail("iconv failed on 0x%04X with errno %d" % (code, err))
        written = 16 - out_left.value
        if in_left.value != 0 or written != 4:
            fail("0x%04X did not decode to exactly one UCS-4 value "
                 "(%d bytes left, %d bytes written)" % (code, in_left.value, written))
        return int.from_bytes(dst.raw[:4], "big")


def read_c_library_mapping():
    decoder = EucKrDecoder()
    mapping = {}
    try:
        for row in range(0xA1, 0xFF):
            for cell in range(0xA1, 0xFF):
                code = row << 8 | cell
                ucs4 = decoder.decode(code)
                if ucs4 is not None:
                    mapping[code] = ucs4
    finally:
        decoder.close()
    return mapping


def select_records(mapping):
    """Returns (records, left_out): the table as {code: ucs4} and what was dropped."""
    records = {}
    left_out = {}
    for code, ucs4 in mapping.items():
        if (code >> 8) in KEPT_ROWS and code not in DROPPED_CODES:
            records[code] = ucs4
        else:
            left_out[code] = ucs4
    for code, ucs4 in EXTRA_RECORDS.items():
        if code in records:
            fail("extra record 0x%04X collides with a C library mapping" % code)
        records[code] = ucs4
    return records, left_out


def verify(records, mapping):
    def row_count(row):
        return sum(1 for code in records if code >> 8 == row)

    if len(records) != TOTAL_RECORDS:
        fail("%d records, expected %d" % (len(records), TOTAL_RECORDS))
    for row, expected in SYMBOL_ROW_COUNTS.items():
        if row_count(row) != expected:
            fail("row 0x%02X has %d records, expected %d" % (row, row_count(row), expected))
    if sum(row_count(r) for r in SYMBOL_ROWS) != 988:
        fail("rows 0xA1..0xAC do not hold 988 records")
    for row in HANGUL_ROWS:
        if row_count(row) != 94:
            fail("Hangul row 0x%02X has %d records, expected 94" % (row, row_count(row)))
    for row in HANJA_ROWS:
        if row_count(row) != 94:
            fail("Hanja row 0x%02X has %d records, expected 94" % (row, row_count(row)))
    if row_count(0xC9) != 5:
        fail("row 0xC9 has %d records, expected 5" % row_count(0xC9))
    for row in (0xAD, 0xAE, 0xAF, 0xFE):
        if row_count(row) != 0:
            fail("row 0x%02X has records" % row)
    for code, ucs4 in TELLING_ROWS.items():
        if mapping.get(code) != ucs4:
            got = mapping.get(code)
            fail("the C library maps 0x%04X to %s, expected U+%04X"
                 % (code, "nothing" if got is None else "U+%04X" % got, ucs4))
        if records.get(code) != ucs4:
            fail("record 0x%04X is not U+%04X" % (code, ucs4))
    hangul = [records[c] for c in sorted(records) if (c >> 8) in HANGUL_ROWS]
    if hangul != sorted(hangul) or hangul[0] != 0xAC00:
        fail("the Hangul syllables are not in ascending order from U+AC00")
    values = list(records.values())
    if len(set(values)) != len(values):
        fail("a UCS-4 value occurs twice")
    for code, ucs4 in records.items():
        if not UCS4_MIN <= ucs4 <= UCS4_MAX:
            fail("0x%04X maps to U+%04X, outside U+%04X..U+%04X"
                 % (code, ucs4, UCS4_MIN, UCS4_MAX))
        if not (0xA1 <= code >> 8 <= 0xFE and 0xA1 <= code & 0xFF <= 0xFE):
            fail("0x%04X is not an EUC code" % code)


def format_table(name, pairs, key_digits, value_digits, per_line):
    fmt = "{0x%%0%dX, 0x%%0%dX}" % (key_digits, value_digits)
    lines = ["inline constexpr ksx1001_pair %s[%d] = {" % (name, len(pairs))]
    for i in range(0, len(pairs), per_line):
        chunk = pairs[i:i + per_line]
        lines.append("    " + ", ".join(fmt % p for p in chunk) + ",")
    lines.append("};")
    return "\n".join(lines)


def render(records, left_out):
    euc2uni = sorted(records.items())
    uni2euc = sorted((u, c) for c, u in records.items())
    dropped = ", ".join("0x%04X (U+%04X)" % item for item in sorted(left_out.items()))
    parts = [
        "// Generated by tools/gen_ksx1001_tables.py; do not edit by hand.",
        "// Regenerate with:",
        "//   " + COMMAND,
        "//",
        "// KS X 1001:1998 in EUC form mapped to UCS-4, %d records: rows 0xA1..0xAC"
        % len(records),
        "// (988), 0xB0..0xC8 (2,350 Hangul), 0xCA..0xFD (4,888 Hanja), taken from the C",
        "// library's EUC-KR converter, and five Hangul syllables at 0xC9FA..0xC9FE.",
        "// Left out of what the C library maps: " + (dropped or "nothing") + ".",
        "//",
        "// euc2uni_tbl: {EUC code, UCS-4 value}, ascending by code.",
        "// uni2euc_tbl: the same records as {UCS-4 value, EUC code}, ascending by value.",
        "#pragma once",
        "",
        '#include "ksx1001.h"',
        "",
        format_table("euc2uni_tbl", euc2uni, 4, 4, 6),
        "",
        format_table("uni2euc_tbl", uni2euc, 4, 4, 6),
        "",
    ]
    return "\n".join(parts)


def main(argv):
    if len(argv) > 2:
        fail("usage: gen_ksx1001_tables.py [OUTPUT]")
    mapping = read_c_library_mapping()
    records, left_out = select_records(mapping)
    verify(records, mapping)
    text = render(records, left_out)
    if len(argv) == 2:
        tmp = argv[1] + ".tmp"
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(tmp, argv[1])
    else:
        sys.stdout.write(text)
    sys.stderr.write("gen_ksx1001_tables: %d records; left out: %s\n"
                     % (len(records), ", ".join("0x%04X" % c for c in sorted(left_out))
                        or "nothing"))


if __name__ == "__main__":
    main(sys.argv)
