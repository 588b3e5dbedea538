// Random ISO-2022-KR texts and behaviour bits for the property tests.
#pragma once

#include <cstdint>
#include <iterator>
#include <random>

#include "generic_iconv.h"
#include "test_support.h"

namespace icvtest {

inline const char *const TOKENS[] = {
    "\x1b$)C", "\x1b", "\x1b$", "\x1b$)", "\x1b$X", "\x0e", "\x0f", "A", "z", " ", "\n",
    "I", "L", "N", "-", "0", "4", "1", "a", "F", "G", "IL--", "NI--", "IL-", "NI-", "NI", "IL", "NIL--",
    "0!", "0\"", "Hp", "J!", "I!", "~~", "\"h", "/!", "\x80", "\xc1", "\xff", "\xa1\xa1",
};
inline const bytes NUL_TOKEN(1, '\0');

inline const unsigned FLAG_CHOICES[] = {
    FLAG_ILLEGAL_REPLACE, FLAG_ILLEGAL_DROP, FLAG_ILLEGAL_TO_HEX, FLAG_ILLEGAL_FROM_HEX,
    FLAG_NON_ID_DROP, FLAG_NON_ID_TO_HEX, FLAG_NON_ID_FROM_HEX, FLAG_NON_ID_TRANSLIT,
};

// Texts made mostly of pieces of hexadecimal strings.
inline const char *const HEX_TOKENS[] = {
    "I", "L", "N", "-", "--", "4", "1", "a", "NI", "IL", "IL--", "NI--", "NIL--", "41", "0f",
    "\x0e", "\x0f", "\x1b$)C", "\x1b$", "0!", "\xc1", "G",
};

// Random UTF-8 texts: ASCII and hex pieces, Korean and other characters,
// byte-order marks, and every kind of ill-formed or cut sequence.
inline const char *const UTF8_TOKENS[] = {
    "A", "z", " ", "\n", "I", "L", "N", "-", "0", "4", "1", "a", "F", "G", "IL--", "NI--", "IL-", "NI-", "NIL--",
    "\xef\xbb\xbf",      // byte-order mark
    "\xea\xb0\x80",      // U+AC00
    "\xe4\xb8\x80",      // U+4E00
    "\xe3\x80\x80",      // U+3000
    "\xc2\xb7",          // U+00B7
    "\xef\x9c\x80",      // U+F700, user-defined row
    "\xc3\xa9",          // U+00E9, not in KS X 1001
    "\xf0\x9f\x98\x80",  // U+1F600
    "\xef\xbf\xbe",      // U+FFFE
    "\xe1\x84\x84", "\xe1\x85\xa9", "\xe1\x86\xb7",  // conjoining jamo: initial, medial, final
    "\xe2\x82\xa9",      // U+20A9, the won sign
    "\x80", "\xbf", "\xc0\xaf", "\xc2", "\xe1\x80", "\xf0\x90\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
    "\xe0\x9f\xbf", "\xf5", "\xff", "\x0e", "\x1b",
};

// Decomposed Hangul among what may part or cut it: initials, medials and
// finals in every order, a syllable, a byte-order mark, cut and ill-formed
// sequences, NUL, and pieces of hexadecimal strings.
inline const char *const UTF8_JAMO_TOKENS[] = {
    "\xe1\x84\x80", "\xe1\x84\x84", "\xe1\x84\x92", "\xe1\x85\xa1", "\xe1\x85\xa9", "\xe1\x85\xb5",
    "\xe1\x86\xa8", "\xe1\x86\xb7", "\xe1\x87\x82", "\xe1\x84\x84\xe1\x85\xa9\xe1\x86\xb7",
    "\xe1\x84\x93",      // an old initial, not composed
    "\xea\xb0\x80", "\xeb\x98\xa0", "\xef\xbb\xbf", "\xe1\x84", "\xe1", "\xff", "A", " ", "I", "L", "-",
    "4", "1", "IL--",
};

inline const char *const UTF8_HEX_TOKENS[] = {
    "I", "L", "N", "-", "--", "4", "1", "a", "NI", "IL", "IL--", "NI--", "NIL--", "41", "0f", "G",
    "\xef\xbb\xbf", "\xea\xb0\x80", "\xc3\xa9", "\x80", "\xe1\x80",
};

// Pieces of text of each encoding: valid codes at the edges of each area,
// jamo and fillers that may start make-up sequences, cut and broken
// sequences, and pieces of hexadecimal strings.
inline const char *const EUCKR_TOKENS[] = {
    "A", "\n", "I", "L", "N", "-", "4", "1", "IL--", "NI--", "\xb0\xa1", "\xfd\xfe", "\xa4\xd4", "\xa4\xa1",
    "\xa4\xbf", "\xa4\xa8", "\xa4\xb1", "\xa4", "\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1", "\xb0", "\x80", "\xa0", "\xff",
    "\xa2\xe8", "\xc9\xa1", "\xc9\xfa", "\xfe\xfe", "\xad\xa1",
};
inline const char *const CP949_TOKENS[] = {
    "A", "\n", "I", "L", "N", "-", "4", "1", "IL--", "NI--", "\x81\x41", "\xc6\x52", "\xc6\x53", "\xa1\x41",
    "\xb0\xa1", "\xa4\xd4", "\x81", "\xc6", "\xc9\x41", "\xc9\xfa", "\xfe\xa1", "\x80", "\xff", "\xa2\xe8", "\x81\x80",
};
inline const char *const JOHAB_TOKENS[] = {
    "A", "\n", "I", "L", "N", "-", "4", "1", "IL--", "NI--", "\x88\x61", "\xd3\xbd", "\x84\x41", "\x84\x42",
    "\x88\x41", "\xd9\x31", "\xd9\xa1", "\xda\xa1", "\xd8\x31", "\xe0\x31", "\xd9", "\x88", "\xdf", "\x80", "\xff",
    "\\", "\xd9\x30",
};
inline const std::uint32_t UCS4_VALUES[] = {
    'A', 'I', 'L', 'N', '-', '4', '1', 'a', 0, 0xAC00, 0xB620, 0xD7A3, 0xB894, 0x3131, 0x3133, 0x314F, 0x3164,
    0x318E, 0x3000, 0x4F3D, 0xF700, 0xF7BB, 0xF7BC, 0x20A9, 0x00E9, 0x1F600, 0xD800, 0xFEFF,
};

template <std::size_t N>
bytes random_text(std::mt19937 &rng, const char *const (&tokens)[N], bool with_nul)
{
    bytes text;
    const std::size_t n = 1 + rng() % 16;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = rng() % (N + (with_nul ? 1 : 0));
        text += t == N ? NUL_TOKEN : bytes(tokens[t]);
    }
    return text;
}

// Long texts of the stateless Korean encodings for the fast paths: ASCII
// around the vector block sizes, long runs of two-byte codes of every area,
// and the bytes that end a run (a code without a character, a lead at the
// end or before ASCII, a byte that starts nothing, NUL).
inline bytes long_ascii_stretch(std::mt19937 &rng)
{
    const std::size_t len = rng() % 8 == 0 ? 250 + rng() % 150 : 1 + rng() % 70;
    bytes text;
    for (std::size_t k = 0; k < len; ++k)
        text += static_cast<char>(rng() % 16 == 0 ? '\n' : 0x20 + rng() % 0x5F);
    return text;
}

// Short lines that change between ASCII and other characters every one to
// three characters, over several 64-byte windows of mixed text; now and then
// a run end (`special`) comes in the middle of one.
template <class Other, class Ascii, class Special>
void short_mixed_lines(std::mt19937 &rng, Other other, Ascii ascii, Special special)
{
    for (std::size_t lines = 1 + rng() % 10; lines > 0; --lines) {
        bool korean = rng() % 2 == 0;
        for (std::size_t runs = 1 + rng() % 4; runs > 0; --runs, korean = !korean) {
            for (std::size_t k = 1 + rng() % 3; k > 0; --k) {
                if (korean)
                    other();
                else
                    ascii(static_cast<char>('a' + rng() % 26));
            }
            if (rng() % 24 == 0)
                special();
        }
        ascii('\n');
    }
}

template <std::size_t N>
bytes long_korean_text(std::mt19937 &rng, bytes (*pair)(std::mt19937 &), const char *const (&specials)[N])
{
    bytes text;
    const std::size_t n = 1 + rng() % 10;
    for (std::size_t i = 0; i < n; ++i) {
        switch (rng() % 5) {
        case 0:
            text += long_ascii_stretch(rng);
            break;
        case 1:
            for (std::size_t k = 1 + rng() % 30; k > 0; --k)
                text += pair(rng);
            break;
        case 2:
            short_mixed_lines(
                rng, [&] { text += pair(rng); }, [&](char c) { text += c; },
                [&] { text += rng() % 8 == 0 ? bytes(1, '\0') : bytes(specials[rng() % N]); });
            break;
        default:
            if (rng() % 8 == 0)
                text += '\0';
            else
                text += specials[rng() % N];
            break;
        }
    }
    if (rng() % 5 == 0)
        text += static_cast<char>(0xB0);  // a lead cut by the end
    return text;
}

inline bytes euckr_pair(std::mt19937 &rng)
{
    static const unsigned char rows[] = {0xB0, 0xB0, 0xC4, 0xC8, 0xCA, 0xFD, 0xA1, 0xA4, 0xC9, 0xFE};
    if (rng() % 16 == 0)
        return "\xa4\xd4\xa4\xa8\xa4\xc7\xa4\xb1";  // a make-up sequence
    return {static_cast<char>(rows[rng() % sizeof rows]), static_cast<char>(0xA1 + rng() % 94)};
}
inline bytes cp949_pair(std::mt19937 &rng)
{
    static const unsigned char trails[] = {0x41, 0x5A, 0x61, 0x7A, 0x81, 0xA0, 0xA1, 0xFE};
    if (rng() % 2)
        return euckr_pair(rng).substr(0, 2);
    const unsigned lead = 0x81 + rng() % (0xC6 - 0x81 + 1);
    const unsigned trail = rng() % 2 ? trails[rng() % sizeof trails] : 0x41 + rng() % 0xBE;
    return {static_cast<char>(lead), static_cast<char>(trail)};
}
inline bytes johab_pair(std::mt19937 &rng)
{
    static const unsigned char leads[] = {0xD8, 0xD9, 0xDA, 0xDE, 0xE0, 0xF9};
    if (rng() % 3 != 0) {
        // Hangul: fields in range, now and then a fill or a gap
        const unsigned code = 0x8000u | (1 + rng() % 20) << 10 | (2 + rng() % 28) << 5 | (1 + rng() % 29);
        return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    }
    const unsigned trail = rng() % 2 ? 0x31 + rng() % 0x4E : 0x91 + rng() % 0x6E;
    return {static_cast<char>(leads[rng() % sizeof leads]), static_cast<char>(trail)};
}

inline const char *const EUCKR_RUN_ENDS[] = {"\x80", "\xff", "\xb0\x41", "\xa2\xe8", "\xad\xa1", "\xa4\xd4",
                                             "\xa4\xd4\xa4\xa1\xa4\xbf", "\x1b", "\x0e", "\r\n"};
inline const char *const CP949_RUN_ENDS[] = {"\x80", "\xff", "\xc6\x53", "\x81\x40", "\x81\x80", "\xc9\x41",
                                             "\xa2\xe8", "\x1b", "\x0f", "\r\n"};
inline const char *const JOHAB_RUN_ENDS[] = {"\x80", "\xdf", "\xff", "\x84\x41", "\xd9\x30", "\xda\xa1",
                                             "\\", "\x88\x41", "\x1b", "\x0e", "\r\n"};

inline bytes long_run_euckr_text(std::mt19937 &rng) { return long_korean_text(rng, euckr_pair, EUCKR_RUN_ENDS); }
inline bytes long_run_cp949_text(std::mt19937 &rng) { return long_korean_text(rng, cp949_pair, CP949_RUN_ENDS); }
inline bytes long_run_johab_text(std::mt19937 &rng) { return long_korean_text(rng, johab_pair, JOHAB_RUN_ENDS); }

inline unsigned random_flags(std::mt19937 &rng)
{
    unsigned flags = 0;
    for (unsigned f : FLAG_CHOICES)
        if (rng() % 3 == 0)
            flags |= f;
    return flags;
}

}  // namespace icvtest
