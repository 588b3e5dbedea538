/*
 * Interface of the optional transliteration library.  The library exports
 *   int transliterate(unsigned *out, size_t *out_len,
 *                     const unsigned *in, size_t in_len);
 * `in` holds in_len bytes of UCS-4 values (never 0).  It returns 0 to decline;
 * otherwise `out` holds *out_len bytes of UCS-4 values, a multiple of 4 and at
 * most ICV_TRANSLIT_MAX_VALUES values.  The engine treats a longer or ragged
 * proposal as a decline.
 */
#ifndef ICV_TRANSLIT_H
#define ICV_TRANSLIT_H

#include <stddef.h>

#define ICV_TRANSLIT_MAX_VALUES 8
#define ICV_TRANSLIT_SYMBOL "transliterate"

#endif
