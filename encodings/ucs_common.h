// Steps shared by the Unicode encodings.
#pragma once

#include <cstddef>

#include "icv_platform.h"

// For a Unicode target the inc is the UCS-4 value itself.  The engine hands
// over exactly one value at a time; anything else is a caller bug.
inline int dummy_ucs4_to_inc(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
{
    ICV_ASSERT(ucs4_len == sizeof(unsigned));
    *inc = ucs4[0];
    return 4;
}
