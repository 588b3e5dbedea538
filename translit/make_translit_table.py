#!/usr/bin/env python3
"""Writes translit_table.h, the table of the transliteration library.

    python3 translit/make_translit_table.py > translit/translit_table.h

For every character it gives the plainer characters that a conversion may
write instead when the target encoding lacks the character:

- the character's decomposition from Python's unicodedata, canonical or
  compatibility (fullwidth and halfwidth forms, ligatures, circled and
  superscript forms, spaces, the ellipsis, ...), applied again to what it
  gives until nothing changes;
- with the combining diacritical marks (U+0300..U+036F) left out, so that
  Latin letters with diacritics become their base letters; a combining mark
  on its own becomes nothing;
- for letters, quotes, dashes and signs that have no decomposition, the
  replacements in EXTRA below;
- for a sign whose fullwidth form KS X 1001 holds (the won sign and five
  more, found with Python's euc_kr codec), that fullwidth form; the
  fullwidth form itself then goes to ASCII (FULLWIDTH_ASCII) where it has
  an ASCII spelling, so that the chain sign -> fullwidth sign -> ASCII,
  which the engine follows one step when a proposal cannot be written,
  ends in characters every target has;
- for a conjoining Hangul jamo (as decomposed text holds it), its
  compatibility jamo, the letter KS X 1001 holds.

Hangul syllables are not rows: the library spells a syllable with the
compatibility jamo of JAMO_OF_SYLLABLES below, by the arithmetic of the
syllable block.

A proposal is at most MAX_VALUES characters (the engine's bound), and none
proposes conjoining Hangul jamo: jamo are no plainer form for a target
that has syllables (a halfwidth jamo becomes the compatibility jamo, and
stops there).
"""
import re
import sys
import unicodedata

MAX_VALUES = 8

# Characters without a decomposition, and what they become.
EXTRA = {
    0x00C6: "AE", 0x00E6: "ae", 0x0152: "OE", 0x0153: "oe",
    0x00DF: "ss", 0x1E9E: "SS",
    0x00D8: "O", 0x00F8: "o", 0x0110: "D", 0x0111: "d", 0x00D0: "D", 0x00F0: "d",
    0x0141: "L", 0x0142: "l", 0x00DE: "TH", 0x00FE: "th", 0x0126: "H", 0x0127: "h",
    0x0131: "i", 0x0166: "T", 0x0167: "t", 0x0191: "F", 0x0192: "f",
    0x2018: "'", 0x2019: "'", 0x201A: "'", 0x201B: "'", 0x2032: "'", 0x2035: "`",
    0x201C: '"', 0x201D: '"', 0x201E: '"', 0x201F: '"',
    0x2039: "<", 0x203A: ">", 0x00AB: "<<", 0x00BB: ">>",
    0x2010: "-", 0x2012: "-", 0x2013: "-", 0x2014: "--", 0x2015: "--", 0x2212: "-",
    0x2044: "/", 0x2215: "/", 0x2022: "o", 0x00A9: "(C)", 0x00AE: "(R)",
}

# The ASCII spelling of a fullwidth sign, the last step of its chain.
FULLWIDTH_ASCII = {0xFFE0: "c", 0xFFE1: "GBP", 0xFFE5: "JPY", 0xFFE6: "W"}

COMBINING_DIACRITICS = range(0x0300, 0x0370)
CONJOINING_JAMO = [range(0x1100, 0x1200), range(0xA960, 0xA980), range(0xD7B0, 0xD800)]


def one_step(cp):
    if cp in EXTRA:
        return [ord(c) for c in EXTRA[cp]]
    decomposition = unicodedata.decomposition(chr(cp))
    if not decomposition:
        return None
    return [int(part, 16) for part in decomposition.split() if not part.startswith("<")]


def has_jamo(values):
    return any(v in r for r in CONJOINING_JAMO for v in values)


def expanded(cp, depth=0):
    """The character's replacement, applied until nothing changes; a step
    that would give conjoining jamo is not taken."""
    step = one_step(cp)
    if step is None or depth > 10:
        return [cp]
    out = []
    for value in step:
        further = expanded(value, depth + 1)
        out.extend(further if not has_jamo(further) or has_jamo([value]) else [value])
    return out


def proposal(cp):
    if cp in COMBINING_DIACRITICS:
        return []
    if one_step(cp) is None:
        return None
    values = [v for v in expanded(cp) if v not in COMBINING_DIACRITICS]
    if not values or values == [cp] or len(values) > MAX_VALUES:
        return None
    if has_jamo(values):
        return None
    return values


def in_ksx1001(cp):
    try:
        return len(chr(cp).encode("euc_kr")) == 2
    except UnicodeEncodeError:
        return False


def fullwidth_signs():
    """{sign: fullwidth form} for the non-ASCII signs whose fullwidth form
    (<wide> decomposition) KS X 1001 holds while it lacks the sign."""
    signs = {}
    for wide in range(0xFF01, 0xFFEF):
        decomposition = unicodedata.decomposition(chr(wide)).split()
        if len(decomposition) != 2 or decomposition[0] != "<wide>":
            continue
        sign = int(decomposition[1], 16)
        if sign >= 0x80 and in_ksx1001(wide) and not in_ksx1001(sign):
            signs[sign] = wide
    return signs


def compatibility_jamo():
    """{conjoining jamo: compatibility jamo}.  A compatibility jamo
    decomposes to the initial form where there is one; the final forms
    are matched by their letter's name."""
    jamo = {}
    by_name = {}
    for compat in range(0x3131, 0x318F):
        decomposition = unicodedata.decomposition(chr(compat)).split()
        assert decomposition[0] == "<compat>" and len(decomposition) == 2
        jamo[int(decomposition[1], 16)] = compat
        by_name[unicodedata.name(chr(compat)).replace("HANGUL LETTER ", "")] = compat
    for cp in range(0x1100, 0x1200):
        name = unicodedata.name(chr(cp), "")
        letter = re.sub(r"^HANGUL (CHOSEONG|JUNGSEONG|JONGSEONG) ", "", name)
        if cp not in jamo and letter in by_name:
            jamo[cp] = by_name[letter]
    return jamo


def jamo_of_syllables(jamo):
    """The compatibility jamo of the 19 initials, 21 medials and 27 finals
    (0 for none) that make the modern syllables, checked against the
    canonical decomposition of every syllable."""
    initials = [jamo[0x1100 + i] for i in range(19)]
    medials = [jamo[0x1161 + i] for i in range(21)]
    finals = [0] + [jamo[0x11A8 + i] for i in range(27)]
    for s in range(11172):
        parts = [ord(c) for c in unicodedata.normalize("NFD", chr(0xAC00 + s))]
        spelled = [initials[s // 588], medials[s // 28 % 21]] + ([finals[s % 28]] if s % 28 else [])
        assert [jamo[p] for p in parts] == spelled
    return initials, medials, finals


def main():
    entries = []
    pool = []
    signs = fullwidth_signs()
    jamo = compatibility_jamo()
    assert all(in_ksx1001(c) for c in jamo.values())
    for cp in range(0x110000):
        if 0xD800 <= cp < 0xE000:
            continue
        if cp in signs:
            values = [signs[cp]]
        elif cp in FULLWIDTH_ASCII:
            values = [ord(c) for c in FULLWIDTH_ASCII[cp]]
        elif cp in jamo:
            values = [jamo[cp]]
        else:
            values = proposal(cp)
        if values is None:
            continue
        entries.append((cp, len(pool), len(values)))
        pool.extend(values)
    assert len(pool) < 1 << 16
    assert set(FULLWIDTH_ASCII) <= set(signs.values())
    initials, medials, finals = jamo_of_syllables(jamo)
    w = sys.stdout.write
    w("// Generated by translit/make_translit_table.py from Python's unicodedata\n")
    w("// (Unicode %s); do not edit.  Regenerate with\n" % unicodedata.unidata_version)
    w("//     python3 translit/make_translit_table.py > translit/translit_table.h\n")
    w("#pragma once\n\n#include <cstdint>\n\nnamespace icv_translit {\n\n")
    w("// Proposals: the characters of each one, one after the other.\n")
    w("constexpr std::uint32_t proposal_values[] = {\n")
    for i in range(0, len(pool), 8):
        w("    " + " ".join("0x%04X," % v for v in pool[i:i + 8]) + "\n")
    w("};\n\n")
    w("struct entry {\n    std::uint32_t code;\n    std::uint16_t first;   // index in proposal_values\n"
      "    std::uint8_t count;    // 0: the character is left out\n};\n\n")
    w("// By code point, for a binary search.\n")
    w("constexpr entry entries[] = {\n")
    for cp, first, count in entries:
        w("    {0x%04X, %d, %d},\n" % (cp, first, count))
    w("};\n\n")
    w("// The compatibility jamo that spell a Hangul syllable U+AC00 + (i * 21 + m) * 28 + f.\n")
    for name, values in (("syllable_initials", initials), ("syllable_medials", medials),
                         ("syllable_finals", finals)):
        w("constexpr std::uint16_t %s[%d] = {\n" % (name, len(values)))
        for i in range(0, len(values), 8):
            w("    " + " ".join("0x%04X," % v for v in values[i:i + 8]) + "\n")
        w("};\n")
    w("\n}  // namespace icv_translit\n")


if __name__ == "__main__":
    main()
