// The codes of ISO-2022-KR's characters and their UCS-4 values: a single
// byte is its own inc, a double-byte character's inc is its 7-bit KS X 1001
// form, row byte * 256 + cell byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ksx1001.h"

// inc -> UCS-4. Rows 0xC9 and 0xFE are user-defined and map onto U+F700..U+F7BB,
// except 0xC9FA..0xC9FE, which the table maps to five Hangul syllables. A
// double-byte inc is read with bit 7 of either byte ignored, as its EUC form
// inc | 0x8080 would be. Returns 4 with one value stored, or 0 with nothing stored.
inline int iso2022kr_inc_to_ucs4(unsigned *ucs4, std::size_t *ucs4_len, unsigned inc) {
    std::uint32_t u = inc;
    if (inc >= 0x80) {
        // Any inc above 0xFFFF keeps a row of 0x100 or more: out of range.
        u = ksx1001_detail::pair_to_ucs4((inc >> 8) & ~0x80u, inc & 0x7Fu);
        if (u == 0)
            return 0;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

// SO, SI and ESC: the encoding's own controls.  Written as data they would
// shift or designate and change how everything after them reads, so as
// characters of a text they have no code.
constexpr bool iso2022kr_control_value(std::uint32_t u) {
    return u == 0x1B || (u | 1) == 0x0F;
}

// UCS-4 -> inc, the 7-bit form for double-byte characters. U+000E, U+000F and
// U+001B have no code (see above). U+F700..U+F7BB are
// the user-defined rows (U+F759..U+F75D give 0x497A..0x497E, the codes of the
// five table syllables); the rest of U+F700..U+F8FF has no mapping. Returns 4
// (one UCS-4 value used) with the inc stored, or 0 with nothing stored.
// ucs4_len is not read: the caller passes at least one value.
inline int ucs4_to_iso2022kr_inc(unsigned *inc, const unsigned *ucs4, std::size_t ucs4_len) {
    (void)ucs4_len;
    const std::uint32_t u = *ucs4;
    if (u < 0x80) {
        if (iso2022kr_control_value(u))
            return 0;
        *inc = u;
        return 4;
    }
    if (u > 0xFFFF)
        return 0;
    const std::uint32_t code = ksx1001_detail::ucs4_to_inc_index[u];
    if (code == 0)
        return 0;
    *inc = code;
    return 4;
}
