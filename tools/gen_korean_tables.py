#!/usr/bin/env python3
"""Generate the tables that EUC-KR, CP949 and JOHAB add to the KS X 1001 table.

Usage (from the top of the tree):
    python3 tools/gen_korean_tables.py
    python3 tools/gen_korean_tables.py --out DIR   # the headers under DIR instead

Writes two headers:

  encodings/hangul_jamo_tables.h   the jamo of the modern Hangul syllables in
                                   syllable order, as compatibility jamo, and
                                   their JOHAB bit-field values
  encodings/CP949/cp949_tables.h   the 8,822 syllables of CP949's extension in
                                   code order
  (the JOHAB symbol and Hanja area is placed from the KS X 1001 table by
  arithmetic in encodings/JOHAB/johab.h and needs no table)

Inputs: the project's KS X 1001 table (encodings/KSX1001/ksx1001_tables.h,
read as text), the Unicode character names of Python's unicodedata for the
jamo, and the layout rules below.  Nothing is taken from another converter;
the tests compare the result with the C library's and Python's codecs.

Layout rules:
  * A modern syllable is U+AC00 + (initial * 21 + medial) * 28 + final, with
    19 initials, 21 medials and 28 finals (final 0: none).
  * CP949 gives the 8,822 syllables that are not among KS X 1001's 2,350
    (rows 0xB0..0xC8) codes of their own, in ascending order of the syllable:
    leads 0x81..0xC6, each lead's trails in the order 0x41..0x5A, 0x61..0x7A,
    0x81..0xFE, where leads from 0xA1 on stop before trail 0xA1 (which is
    KS X 1001's).
  * JOHAB's Hangul code is 1 bit set, then five bits each for the initial, the
    medial and the final; field values below.
"""

import os
import re
import sys
import unicodedata

KSX1001_TABLE = "encodings/KSX1001/ksx1001_tables.h"
JAMO_OUT = "encodings/hangul_jamo_tables.h"
CP949_OUT = "encodings/CP949/cp949_tables.h"
COMMAND = "python3 tools/gen_korean_tables.py"

SYLLABLE_FIRST = 0xAC00
INITIALS, MEDIALS, FINALS = 19, 21, 28
SYLLABLES = INITIALS * MEDIALS * FINALS  # 11,172

# JOHAB bit-field values of the jamo, in syllable order.  Value 1 (initial,
# final) and 2 (medial) are the fill codes; the gaps are unassigned.
JOHAB_INITIAL_FIELDS = list(range(2, 21))
JOHAB_MEDIAL_FIELDS = list(range(3, 8)) + list(range(10, 16)) + list(range(18, 24)) + list(range(26, 30))
JOHAB_FINAL_FIELDS = [1] + list(range(2, 18)) + list(range(19, 30))

CP949_EXTENSION_COUNT = SYLLABLES - 2350


def fail(message):
    sys.stderr.write("gen_korean_tables: " + message + "\n")
    sys.exit(1)


def read_ksx1001_table():
    try:
        with open(KSX1001_TABLE, encoding="ascii") as f:
            text = f.read()
    except OSError as e:
        fail("cannot read %s (run from the top of the tree): %s" % (KSX1001_TABLE, e))
    start = text.index("euc2uni_tbl[")
    end = text.index("};", start)
    records = {int(c, 16): int(u, 16)
               for c, u in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", text[start:end])}
    if len(records) != 8231:
        fail("%s: %d records in euc2uni_tbl, expected 8231" % (KSX1001_TABLE, len(records)))
    return KSX1001_TABLE, records


def compatibility_jamo(kind, count):
    """The compatibility jamo (HANGUL LETTER ...) of the conjoining jamo of one
    kind (CHOSEONG, JUNGSEONG, JONGSEONG) in syllable order, by name."""
    first = {"CHOSEONG": 0x1100, "JUNGSEONG": 0x1161, "JONGSEONG": 0x11A8}[kind]
    result = []
    for i in range(count):
        name = unicodedata.name(chr(first + i))
        letter = name.replace("HANGUL " + kind + " ", "HANGUL LETTER ")
        try:
            result.append(ord(unicodedata.lookup(letter)))
        except KeyError:
            fail("no compatibility jamo for %s" % name)
    return result


def syllable_jamo_check(initials, medials, finals):
    # The syllable block must decompose into the conjoining jamo whose
    # compatibility forms the tables hold.
    for s in (0, 1, 27, 28, SYLLABLES - 1):
        parts = unicodedata.normalize("NFD", chr(SYLLABLE_FIRST + s))
        i, rest = divmod(s, MEDIALS * FINALS)
        m, f = divmod(rest, FINALS)
        if ord(parts[0]) != 0x1100 + i or ord(parts[1]) != 0x1161 + m:
            fail("syllable U+%04X does not decompose as expected" % (SYLLABLE_FIRST + s))
        if f and ord(parts[2]) != 0x11A7 + f:
            fail("syllable U+%04X has an unexpected final" % (SYLLABLE_FIRST + s))


def cp949_trails(lead):
    trails = list(range(0x41, 0x5B)) + list(range(0x61, 0x7B))
    trails += list(range(0x81, 0xA1 if lead >= 0xA1 else 0xFF))
    return trails


def cp949_extension(records):
    ksx_syllables = {u for c, u in records.items() if 0xB0 <= c >> 8 <= 0xC8}
    if len(ksx_syllables) != 2350:
        fail("rows 0xB0..0xC8 hold %d syllables, expected 2350" % len(ksx_syllables))
    others = [SYLLABLE_FIRST + s for s in range(SYLLABLES) if SYLLABLE_FIRST + s not in ksx_syllables]
    codes = [lead << 8 | t for lead in range(0x81, 0xC7) for t in cp949_trails(lead)]
    if len(others) != CP949_EXTENSION_COUNT or len(codes) < len(others):
        fail("%d syllables for %d codes" % (len(others), len(codes)))
    codes = codes[:len(others)]
    if codes[-1] != 0xC652:
        fail("the extension ends at 0x%04X, expected 0xC652" % codes[-1])
    return others


def format_array(ctype, name, values, digits, per_line):
    lines = ["inline constexpr %s %s[%d] = {" % (ctype, name, len(values))]
    fmt = "0x%%0%dX" % digits
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def banner(source):
    return [
        "// Generated by tools/gen_korean_tables.py; do not edit by hand.",
        "// Regenerate with:",
        "//   " + COMMAND,
        "// from " + source + " and the layout rules the script states.",
    ]


def render_jamo(source, initials, medials, finals):
    parts = banner(source) + [
        "//",
        "// The jamo of the modern Hangul syllables, in the order of the syllable",
        "// block U+AC00 + (initial * 21 + medial) * 28 + final: each as its",
        "// compatibility jamo (final 0 is \"no final\", 0), and each as the value of",
        "// its five-bit field in a JOHAB code (1 and 2 are JOHAB's fill values).",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        format_array("std::uint16_t", "hangul_initial_jamo", initials, 4, 10),
        format_array("std::uint16_t", "hangul_medial_jamo", medials, 4, 10),
        format_array("std::uint16_t", "hangul_final_jamo", [0] + finals, 4, 10),
        format_array("std::uint8_t", "johab_initial_field", JOHAB_INITIAL_FIELDS, 2, 10),
        format_array("std::uint8_t", "johab_medial_field", JOHAB_MEDIAL_FIELDS, 2, 11),
        format_array("std::uint8_t", "johab_final_field", JOHAB_FINAL_FIELDS, 2, 14),
        "",
    ]
    return "\n".join(parts)


def render_cp949(source, extension):
    parts = banner(source) + [
        "//",
        "// CP949's extension: the 8,822 modern Hangul syllables that KS X 1001 has",
        "// no code for, ascending.  The n-th is the syllable of the n-th extension",
        "// code, counting leads 0x81..0xC6 and, within a lead, the trails",
        "// 0x41..0x5A, 0x61..0x7A, 0x81..0xFE (0x81..0xA0 from lead 0xA1 on).",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        format_array("std::uint16_t", "cp949_extension_tbl", extension, 4, 12),
        "",
    ]
    return "\n".join(parts)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    out = "."
    if len(argv) == 3 and argv[1] == "--out":
        out = argv[2]
    elif len(argv) != 1:
        fail("usage: gen_korean_tables.py [--out DIR] (run from the top of the tree)")
    source, records = read_ksx1001_table()
    initials = compatibility_jamo("CHOSEONG", INITIALS)
    medials = compatibility_jamo("JUNGSEONG", MEDIALS)
    finals = compatibility_jamo("JONGSEONG", FINALS - 1)
    syllable_jamo_check(initials, medials, finals)
    # Every compatibility jamo is a KS X 1001 character of row 0xA4, which the
    # EUC-KR make-up sequences spell with.
    row_a4 = {u for c, u in records.items() if c >> 8 == 0xA4}
    for u in initials + medials + finals:
        if u not in row_a4:
            fail("U+%04X is not in row 0xA4 of KS X 1001" % u)
    extension = cp949_extension(records)
    jamo_out, cp949_out = os.path.join(out, JAMO_OUT), os.path.join(out, CP949_OUT)
    write(jamo_out, render_jamo(source, initials, medials, finals))
    write(cp949_out, render_cp949(source, extension))
    sys.stderr.write("gen_korean_tables: wrote %s, %s (%d syllables)\n"
                     % (jamo_out, cp949_out, len(extension)))


if __name__ == "__main__":
    main(sys.argv)
