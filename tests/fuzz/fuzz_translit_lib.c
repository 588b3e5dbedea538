/* A transliteration library for fuzzing: for a character the target cannot
 * represent it proposes, by the character's value, nothing, a short text, a
 * text the target cannot write either, the whole room it is given, a proposal
 * one value longer than the room, or one whose length is not a whole number of values. */
#include <stddef.h>

#include "icv_translit.h"

int transliterate(unsigned *out, size_t *out_len, const unsigned *in, size_t in_len)
{
    if (in_len < 4)
        return 0;
    const unsigned v = in[0];
    switch (v % 7) {
    case 0:
        return 0;
    case 1:
        out[0] = 'x';
        *out_len = 4;
        return 1;
    case 2:
        out[0] = 0xAC00; /* a Hangul syllable, a letter, a Hanja */
        out[1] = '-';
        out[2] = 0x4E00;
        *out_len = 12;
        return 1;
    case 3:
        out[0] = v; /* the character itself */
        *out_len = 4;
        return 1;
    case 4:
        for (size_t i = 0; i < *out_len / 4; ++i)
            out[i] = "IL--41AB"[i % 8];
        return 1;
    case 5:
        *out_len += 4;
        return 1;
    default:
        out[0] = '?';
        out[1] = 'I';
        *out_len = 6;
        return 1;
    }
}
