/* A transliteration library for the tests: a few Hangul syllables become
 * their romanisation; everything else is declined. */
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
    case 0xAC01: /* GAG: a proposal longer than the output area holds */
        *out_len = 4 * (ICV_TRANSLIT_MAX_VALUES + 2);
        return 1;
    default:
        return 0;
    }
}
