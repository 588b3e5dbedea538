// KS X 1001, the Korean double-byte character set, mapped to and from UCS-4:
// the tables, their direct indexes and the lookups that every encoding built
// on it shares (ISO-2022-KR today, and the EUC-based encodings).  Include this
// header, not ksx1001_tables.h: the tables need ksx1001_pair from here, and
// the functions below need the tables.
//
// A character's 7-bit form is row byte * 256 + cell byte with both bytes
// 0x21..0x7E; the tables hold the EUC form, the 7-bit form | 0x8080.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "icv_tables.h"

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
// a conversion is range checks and one load.  They are built here and held
// once, in the tables library (tables/icv_tables.cpp); the conversions read
// them there.

// UCS-4 value of each pair of 7-bit bytes, row * 128 + cell: the table, rows
// 0x49 and 0x7E on U+F700..U+F7BB except 0x497A..0x497E, which keep their
// table syllables.  0 where there is no mapping, and for every byte outside
// 0x21..0x7E, so that a lookup needs no range check beyond bit 7.
consteval icv_table_16k build_pair_to_ucs4_index() {
    const euc_index_t euc = build_euc_index();
    icv_table_16k idx{};
    for (unsigned row = 0; row < kCells; ++row)
        for (unsigned cell = 0; cell < kCells; ++cell) {
            std::uint16_t u = euc[row * kCells + cell];
            if (row == 0xC9 - kFirstByte && cell < 0xFA - kFirstByte)
                u = static_cast<std::uint16_t>(0xF700 + cell);
            else if (row == 0xFE - kFirstByte)
                u = static_cast<std::uint16_t>(0xF75E + cell);
            idx.value[(row + 0x21) * 128 + cell + 0x21] = u;
        }
    return idx;
}

// 7-bit code of each UCS-4 value U+0080..U+FFFF: the table, and
// U+F700..U+F7BB on the user-defined rows.  0 where there is no mapping.
consteval icv_table_64k build_ucs4_to_inc_index() {
    const uni_index_t uni = build_uni_index();
    icv_table_64k idx{};
    for (std::uint32_t u = 0x80; u < 0x10000; ++u)
        idx.value[u] = static_cast<std::uint16_t>(uni[u] & 0x7F7F);
    for (std::uint32_t k = 0; k < 188; ++k)
        idx.value[0xF700 + k] = static_cast<std::uint16_t>(k < kCells ? 0x4921 + k : 0x7E21 + (k - kCells));
    return idx;
}

// The two indexes as the conversions read them, in the tables library.
inline constexpr const std::uint16_t (&pair_to_ucs4_index)[128 * 128] = icv_ksx1001_pair_to_ucs4.value;
inline constexpr const std::uint16_t (&ucs4_to_inc_index)[0x10000] = icv_ksx1001_ucs4_to_code.value;

// A table's address as a plain value, for a loop to hold in a register.
// The tables lie in the tables library and are reached through the GOT;
// the compiler treats that load as free to repeat and reloads it for every
// character of a loop that also stores bytes.
template <class T>
inline const T *table_in_register(const T *table) {
#if defined(__GNUC__) || defined(__clang__)
    asm("" : "+r"(table));
#endif
    return table;
}

// The UCS-4 value of the pair of bytes row, cell; 0 when it has none (also
// for bytes outside 0x21..0x7E), looked up in pair_to_ucs4_index or a copy
// of its address.
inline std::uint32_t pair_to_ucs4(unsigned row, unsigned cell,
                                  const std::uint16_t *index = pair_to_ucs4_index) {
    if ((row | cell) >= 0x80)
        return 0;
    return index[row << 7 | cell];
}

}  // namespace ksx1001_detail
