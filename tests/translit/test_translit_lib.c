/* A transliteration library for the tests: a few Hangul syllables become
 * their romanisation, a few give answers that a careless engine or library
 * would get wrong; everything else is declined. */
#include <stddef.h>

#include "icv_translit.h"

int transliterate(unsigned *out, size_t *out_len, const unsigned *in, size_t in_len)
{
    if (in_len != 4)
        return 0;
    switch (in[0]) {
    case 0xAC00: /* GA */
        out[0] = 'g';
        out[1] = 'a';
        *out_len = 8;
        return 1;
    case 0xAC01: /* GAG: an answer one value longer than the room it was given */
        *out_len += 4;
        return 1;
    case 0xAC07: /* GAD: 64 values, whatever the room */
        for (int i = 0; i < 64; ++i)
            out[i] = 'x';
        *out_len = 64 * 4;
        return 1;
    case 0xAC08: /* GAL: fills exactly the room it was given */
        for (size_t i = 0; i < *out_len / 4; ++i)
            out[i] = 'r';
        return 1;
    default:
        return 0;
    }
}
