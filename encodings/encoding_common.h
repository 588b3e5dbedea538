// Small steps shared by every encoding: packing collected bytes into an inc,
// and the hexadecimal-digit value that each descriptor carries in its
// ascii_hex_to_int slot.
#pragma once

#include <cstddef>

#include "icv_platform.h"

// The bytes packed most significant first: {0x30, 0x21} gives 0x3021.
inline unsigned mb_to_inc(const unsigned char *bytes, size_t len)
{
    ICV_ASSERT(len <= 4);
    unsigned inc = 0;
    for (size_t i = 0; i < len; ++i)
        inc = (inc << 8) | bytes[i];
    return inc;
}

// Value of a hexadecimal digit given as an ASCII-numbered inc, -1 for
// anything else (wider values included, so 0x130 is not '0').
inline int ascii_hex_to_int(unsigned c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    return -1;
}
