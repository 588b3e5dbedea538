// Steps shared by the Unicode encodings, whose inc is the UCS-4 value itself.
#pragma once

#include <cstddef>

#include "generic_iconv.h"
#include "icv_platform.h"

// For a Unicode target the inc is the UCS-4 value itself.  The engine hands
// over exactly one value at a time; anything else is a caller bug.
inline int dummy_ucs4_to_inc(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
{
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    *inc = ucs4[0];
    return 4;
}

// The source side's identity mapping; the no-character value has no UCS-4.
inline int dummy_inc_to_ucs4(unsigned *ucs4, size_t *ucs4_len, unsigned inc)
{
    if (inc == ICV_NO_CHAR)
        return -1;
    *ucs4 = inc;
    *ucs4_len = 4;
    return 4;
}
