// KS X 1001 <-> UCS-4 conversions of the ISO-2022-KR encoding.
// The conversions are defined inline in this header so that the descriptor and
// a direct-call conversion path can both inline them. Include this header, not
// ksx1001_tables.h: the tables need ksx1001_pair from here, and the functions
// below need the tables.
//
// A double-byte character's inc is its 7-bit form, row byte * 256 + cell byte
// with both bytes 0x21..0x7E; the tables hold the EUC form, inc | 0x8080.
// Single bytes 0x00..0x7F are their own inc and UCS-4 value.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

struct ksx1001_pair {
    std::uint32_t key;    // euc2uni_tbl: EUC code; uni2euc_tbl: UCS-4 value
    std::uint32_t value;  // euc2uni_tbl: UCS-4 value; uni2euc_tbl: EUC code
};

#include "ksx1001_tables.h"

// Binary search of a table sorted by key: the value of the record whose key is
// `key`, 0 when there is none. No record has the value 0.
constexpr std::uint32_t ksx1001_search(const ksx1001_pair *tbl, std::size_t count,
                                       std::uint32_t key) {
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(count) - 1;
    while (lo <= hi) {
        const std::ptrdiff_t mid = lo + (hi - lo) / 2;
        if (key < tbl[mid].key)
            hi = mid - 1;
        else if (key > tbl[mid].key)
            lo = mid + 1;
        else
            return tbl[mid].value;
    }
    return 0;
}

// Reference lookups: UCS-4 value of an EUC code, EUC code of a UCS-4 value;
// 0 when the table has no record.
constexpr std::uint32_t ksx1001_search_euc2uni(std::uint32_t euc) {
    return ksx1001_search(euc2uni_tbl, std::size(euc2uni_tbl), euc);
}
constexpr std::uint32_t ksx1001_search_uni2euc(std::uint32_t ucs4) {
    return ksx1001_search(uni2euc_tbl, std::size(uni2euc_tbl), ucs4);
}

namespace ksx1001_detail {

inline constexpr unsigned kFirstByte = 0xA1;  // first EUC row and cell
inline constexpr unsigned kCells = 94;        // rows and cells 0xA1..0xFE

// The direct lookups below index arrays built here, during compilation, from the
// two tables. Building throws (a compile error in a constant expression) when a
// record does not fit its array or a key occurs twice, so the arrays hold
// exactly the tables' records.

// UCS-4 value of each EUC code 0xA1A1..0xFEFE, (row - 0xA1) * 94 + (cell - 0xA1).
using euc_index_t = std::array<std::uint16_t, kCells * kCells>;
consteval euc_index_t build_euc_index() {
    euc_index_t idx{};
    for (const ksx1001_pair &r : euc2uni_tbl) {
        const std::uint32_t row = (r.key >> 8) - kFirstByte;
        const std::uint32_t cell = (r.key & 0xFF) - kFirstByte;
        if (row >= kCells || cell >= kCells || r.value == 0 || r.value > 0xFFFF)
            throw "euc2uni_tbl record out of range";
        std::uint16_t &slot = idx[row * kCells + cell];
        if (slot != 0)
            throw "euc2uni_tbl code occurs twice";
        slot = static_cast<std::uint16_t>(r.value);
    }
    return idx;
}

// EUC code of each UCS-4 value U+0000..U+FFFF.
using uni_index_t = std::array<std::uint16_t, 0x10000>;
consteval uni_index_t build_uni_index() {
    uni_index_t idx{};
    for (const ksx1001_pair &r : uni2euc_tbl) {
        if (r.key > 0xFFFF || r.value == 0 || r.value > 0xFFFF)
            throw "uni2euc_tbl record out of range";
        if (idx[r.key] != 0)
            throw "uni2euc_tbl value occurs twice";
        idx[r.key] = static_cast<std::uint16_t>(r.value);
    }
    return idx;
}

inline constexpr euc_index_t euc_index = build_euc_index();
inline constexpr uni_index_t uni_index = build_uni_index();

}  // namespace ksx1001_detail

// Direct lookups with the results of the binary searches above.
constexpr std::uint32_t ksx1001_lookup_euc2uni(std::uint32_t euc) {
    using namespace ksx1001_detail;
    // Unsigned wrap-around sends bytes below 0xA1 past the end as well; any code
    // above 0xFFFF has a row of 0x100 or more.
    const std::uint32_t row = (euc >> 8) - kFirstByte;
    const std::uint32_t cell = (euc & 0xFF) - kFirstByte;
    if (row >= kCells || cell >= kCells)
        return 0;
    return euc_index[row * kCells + cell];
}
constexpr std::uint32_t ksx1001_lookup_uni2euc(std::uint32_t ucs4) {
    return ucs4 <= 0xFFFF ? ksx1001_detail::uni_index[ucs4] : 0;
}

namespace ksx1001_detail {

// The conversions' own indexes, with the user-defined rows folded in, so that
// a conversion is range checks and one load.

// UCS-4 value of each pair of 7-bit bytes, row * 128 + cell: the table, rows
// 0x49 and 0x7E on U+F700..U+F7BB except 0x497A..0x497E, which keep their
// table syllables.  0 where there is no mapping, and for every byte outside
// 0x21..0x7E, so that a lookup needs no range check beyond bit 7.
using pair_index_t = std::array<std::uint16_t, 128 * 128>;
consteval pair_index_t build_pair_to_ucs4_index() {
    const euc_index_t euc = build_euc_index();
    pair_index_t idx{};
    for (unsigned row = 0; row < kCells; ++row)
        for (unsigned cell = 0; cell < kCells; ++cell) {
            std::uint16_t u = euc[row * kCells + cell];
            if (row == 0xC9 - kFirstByte && cell < 0xFA - kFirstByte)
                u = static_cast<std::uint16_t>(0xF700 + cell);
            else if (row == 0xFE - kFirstByte)
                u = static_cast<std::uint16_t>(0xF75E + cell);
            idx[(row + 0x21) * 128 + cell + 0x21] = u;
        }
    return idx;
}

// 7-bit code of each UCS-4 value U+0080..U+FFFF: the table, and
// U+F700..U+F7BB on the user-defined rows.  0 where there is no mapping.
consteval uni_index_t build_ucs4_to_inc_index() {
    uni_index_t idx = build_uni_index();
    for (std::uint32_t u = 0; u < 0x10000; ++u)
        idx[u] = static_cast<std::uint16_t>(u < 0x80 ? 0 : idx[u] & 0x7F7F);
    for (std::uint32_t k = 0; k < 188; ++k)
        idx[0xF700 + k] = static_cast<std::uint16_t>(k < kCells ? 0x4921 + k : 0x7E21 + (k - kCells));
    return idx;
}

inline constexpr pair_index_t pair_to_ucs4_index = build_pair_to_ucs4_index();
inline constexpr uni_index_t ucs4_to_inc_index = build_ucs4_to_inc_index();

// The UCS-4 value of the pair of bytes row, cell; 0 when it has none (also
// for bytes outside 0x21..0x7E).
inline std::uint32_t pair_to_ucs4(unsigned row, unsigned cell) {
    if ((row | cell) >= 0x80)
        return 0;
    return pair_to_ucs4_index[row << 7 | cell];
}

}  // namespace ksx1001_detail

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
