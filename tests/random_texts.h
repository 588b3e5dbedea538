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
    "\x80", "\xbf", "\xc0\xaf", "\xc2", "\xe1\x80", "\xf0\x90\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
    "\xe0\x9f\xbf", "\xf5", "\xff", "\x0e", "\x1b",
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

// Random UCS-4BE text of those values, now and then cut inside a value.
inline bytes random_ucs4_text(std::mt19937 &rng)
{
    bytes text;
    const std::size_t n = 1 + rng() % 12;
    for (std::size_t k = 0; k < n; ++k)
        text += be32({UCS4_VALUES[rng() % std::size(UCS4_VALUES)]});
    if (rng() % 8 == 0)
        text.resize(text.size() - 1 - rng() % 3);
    return text;
}

inline unsigned random_flags(std::mt19937 &rng)
{
    unsigned flags = 0;
    for (unsigned f : FLAG_CHOICES)
        if (rng() % 3 == 0)
            flags |= f;
    return flags;
}

}  // namespace icvtest
