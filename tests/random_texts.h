// Random ISO-2022-KR texts and behaviour bits for the property tests.
#pragma once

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

inline unsigned random_flags(std::mt19937 &rng)
{
    unsigned flags = 0;
    for (unsigned f : FLAG_CHOICES)
        if (rng() % 3 == 0)
            flags |= f;
    return flags;
}

}  // namespace icvtest
