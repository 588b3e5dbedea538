/*
 * Interface of the optional transliteration library.  The library exports
 *   int transliterate(unsigned *out, size_t *out_len,
 *                     const unsigned *in, size_t in_len);
 * `in` holds in_len bytes of UCS-4 values (never 0).  On entry *out_len is
 * the room at `out` in bytes (ICV_TRANSLIT_MAX_VALUES values); the library
 * writes no more than that.  It returns 0 to decline; otherwise `out` holds
 * *out_len bytes of UCS-4 values, a multiple of 4 and at most the room.
 * The engine treats a longer or ragged answer as a decline.
 */
#ifndef ICV_TRANSLIT_H
#define ICV_TRANSLIT_H

#include <stddef.h>

#define ICV_TRANSLIT_MAX_VALUES 128
#define ICV_TRANSLIT_SYMBOL "transliterate"

#endif
