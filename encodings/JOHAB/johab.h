// JOHAB, KS X 1001's combinational code.  Single bytes are ASCII (0x5C is
// the reverse solidus).  A Hangul code (leads 0x84..0xD3) is bit 15 set and
// three five-bit fields, initial, medial and final, each with a fill value:
// every modern syllable, and every modern jamo alone (the other two fields
// filled).  The rest of KS X 1001 is placed by the standard's rule, two rows
// per lead, trails 0x31..0x7E and 0x91..0xA0 for the first row's cells
// 0xA1..0xEE and 0xEF..0xFE and trails 0xA1..0xFE for the second row's:
// rows 0xA1..0xAC on leads 0xD9..0xDE, the Hanja rows 0xCA..0xFD on leads
// 0xE0..0xF9, and the user-defined rows 0xC9 and 0xFE on lead 0xD8, all 188
// codes on U+F700..U+F7BB.  The 51 modern jamo of row 0xA4 have only their
// Hangul codes.
//
// The inc of an ASCII byte is its value, of a two-byte character its code.
// JOHAB keeps no state: the descriptor has no private record.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "icv_tables.h"
#include "korean_common.h"

// The descriptor, made from johab_ops (johab.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc johab_desc;
}

namespace johab_detail {

inline constexpr unsigned HANGUL_LEAD_FIRST = 0x84;
inline constexpr unsigned HANGUL_LEAD_LAST = 0xD3;
inline constexpr unsigned USER_LEAD = 0xD8;
inline constexpr unsigned SYMBOL_LEAD_FIRST = 0xD9, SYMBOL_LEAD_LAST = 0xDE, SYMBOL_ROW_FIRST = 0xA1;
inline constexpr unsigned HANJA_LEAD_FIRST = 0xE0, HANJA_LEAD_LAST = 0xF9, HANJA_ROW_FIRST = 0xCA;
inline constexpr unsigned USER_FIRST = 0xF700, USER_COUNT = 188;

inline constexpr unsigned INITIAL_FILL = 1, MEDIAL_FILL = 2, FINAL_FILL = 1;
inline constexpr std::int8_t FILL = -2;  // a field holding its fill value
inline constexpr std::int8_t NONE = -1;  // a field value that is no jamo

// Field value -> jamo index (FILL, NONE); a filled final is index 0.
struct field_index {
    std::array<std::int8_t, 32> initial, medial, final_;
};
consteval field_index build_field_index()
{
    field_index f{};
    f.initial.fill(NONE);
    f.medial.fill(NONE);
    f.final_.fill(NONE);
    f.initial[INITIAL_FILL] = FILL;
    f.medial[MEDIAL_FILL] = FILL;
    for (std::size_t i = 0; i < std::size(johab_initial_field); ++i)
        f.initial[johab_initial_field[i]] = static_cast<std::int8_t>(i);
    for (std::size_t i = 0; i < std::size(johab_medial_field); ++i)
        f.medial[johab_medial_field[i]] = static_cast<std::int8_t>(i);
    for (std::size_t i = 0; i < std::size(johab_final_field); ++i)
        f.final_[johab_final_field[i]] = static_cast<std::int8_t>(i);
    return f;
}
inline constexpr field_index field_index_tbl = build_field_index();

constexpr bool is_lead(unsigned char b)
{
    return (b >= HANGUL_LEAD_FIRST && b <= HANGUL_LEAD_LAST) || (b >= USER_LEAD && b <= SYMBOL_LEAD_LAST) ||
        (b >= HANJA_LEAD_FIRST && b <= HANJA_LEAD_LAST);
}

constexpr std::uint32_t hangul_to_ucs4(unsigned code)
{
    const field_index &f = field_index_tbl;
    const int initial = f.initial[code >> 10 & 31];
    const int medial = f.medial[code >> 5 & 31];
    const int final_ = f.final_[code & 31];
    if (initial == NONE || medial == NONE || final_ == NONE)
        return 0;
    if (initial >= 0 && medial >= 0)
        return korean_detail::compose_syllable(static_cast<unsigned>(initial), static_cast<unsigned>(medial),
                                               static_cast<unsigned>(final_));
    if (final_ == 0) {
        if (initial >= 0)
            return hangul_initial_jamo[initial];
        if (medial >= 0)
            return hangul_medial_jamo[medial];
        return 0;  // all three filled
    }
    return initial == FILL && medial == FILL ? hangul_final_jamo[final_] : 0;
}

// The KS X 1001 row (EUC form) a two-row lead's trail falls in, and its cell;
// false for a trail outside both rows.
constexpr bool place_in_rows(unsigned first_row, unsigned trail, unsigned &row, unsigned &cell)
{
    if (trail >= 0x31 && trail <= 0x7E) {
        row = first_row;
        cell = trail + 0x70;
    } else if (trail >= 0x91 && trail <= 0xA0) {
        row = first_row;
        cell = trail + 0x5E;
    } else if (trail >= 0xA1 && trail <= 0xFE) {
        row = first_row + 1;
        cell = trail;
    } else {
        return false;
    }
    return true;
}

// The modern jamo of row 0xA4 (cells 0xA1..0xD3) are Hangul codes only.
constexpr bool is_combinational_jamo(unsigned row, unsigned cell)
{
    return row == 0xA4 && cell <= 0xD3;
}

// The UCS-4 value of the two-byte code lead, trail by the layout rules; 0
// for none.  Tables gives KS X 1001: loaded_tables in the conversions, the
// builder's own copy where the tables are built.
template <class Tables>
constexpr std::uint32_t decode_pair(unsigned lead, unsigned trail)
{
    if (lead >= HANGUL_LEAD_FIRST && lead <= HANGUL_LEAD_LAST)
        return hangul_to_ucs4(lead << 8 | trail);
    unsigned row = 0, cell = 0;
    if (lead == USER_LEAD) {
        if (!place_in_rows(0, trail, row, cell))
            return 0;
        return USER_FIRST + row * 94 + (cell - 0xA1);
    }
    unsigned first_row;
    if (lead >= SYMBOL_LEAD_FIRST && lead <= SYMBOL_LEAD_LAST)
        first_row = SYMBOL_ROW_FIRST + 2 * (lead - SYMBOL_LEAD_FIRST);
    else if (lead >= HANJA_LEAD_FIRST && lead <= HANJA_LEAD_LAST)
        first_row = HANJA_ROW_FIRST + 2 * (lead - HANJA_LEAD_FIRST);
    else
        return 0;
    if (!place_in_rows(first_row, trail, row, cell) || is_combinational_jamo(row, cell))
        return 0;
    return Tables::ksx1001_euc_to_ucs4(row, cell);
}

inline std::uint32_t pair_to_ucs4(unsigned lead, unsigned trail)
{
    return decode_pair<korean_detail::loaded_tables>(lead, trail);
}

// Every two-byte code, as the grammar step reads it; in the tables library.
inline constexpr const korean_detail::pair_table &pair_values = icv_johab_pairs;

// The two-byte code of KS X 1001 row and cell on a two-row lead.
constexpr unsigned code_in_rows(unsigned lead, bool second_row, unsigned cell)
{
    const unsigned trail = second_row ? cell : cell <= 0xEE ? cell - 0x70 : cell - 0x5E;
    return lead << 8 | trail;
}

// Jamo index -> field value, with the other two fields filled.
constexpr unsigned hangul_code(unsigned initial_field, unsigned medial_field, unsigned final_field)
{
    return 0x8000u | initial_field << 10 | medial_field << 5 | final_field;
}

}  // namespace johab_detail

namespace johab_detail {

// One step of the grammar: ASCII and two-byte codes.
inline korean_detail::step next_step(const unsigned char *p, std::size_t n)
{
    return korean_detail::two_byte_step<is_lead, pair_to_ucs4>(p, n);
}

}  // namespace johab_detail

// Reads one character: one step of the grammar.  Returns the bytes
// consumed; on EILSEQ the rejected bytes, on EINVAL 0.
inline int read_johab_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    return korean_detail::read_by_step<johab_detail::next_step>(st, inbuf, inbytesleft, inc);
}

// inc -> UCS-4.  Returns 4 with one value stored, or 0.
inline int johab_inc_to_ucs4(unsigned *ucs4, size_t *ucs4_len, unsigned inc)
{
    return korean_detail::two_byte_inc_to_ucs4<johab_detail::pair_to_ucs4>(ucs4, ucs4_len, inc);
}

namespace johab_detail {

// The JOHAB code of every value below 0x10000, 0 for none: the syllables
// and the modern jamo alone from their fields (a jamo that can be an initial
// as one, so U+3131 is 0x8841, not the final-only 0x8442), the user-defined
// rows on lead 0xD8, and the rest of KS X 1001 placed by the two-row rule;
// ASCII as its byte followed by 0, the bytes in output order as for the
// rest (for windows of mixed text, which look every character up).
consteval korean_detail::bmp_code_index build_code_index()
{
    using namespace korean_detail;
    bmp_code_index idx{};
    for (const ksx1001_pair &r : euc2uni_tbl) {
        const unsigned row = r.key >> 8, cell = r.key & 0xFF;
        unsigned code = 0;
        if (row >= SYMBOL_ROW_FIRST && row < SYMBOL_ROW_FIRST + 2 * (SYMBOL_LEAD_LAST - SYMBOL_LEAD_FIRST + 1) &&
            !is_combinational_jamo(row, cell))
            code = code_in_rows(SYMBOL_LEAD_FIRST + (row - SYMBOL_ROW_FIRST) / 2, (row - SYMBOL_ROW_FIRST) % 2 != 0,
                                cell);
        else if (row >= HANJA_ROW_FIRST && row < HANJA_ROW_FIRST + 2 * (HANJA_LEAD_LAST - HANJA_LEAD_FIRST + 1))
            code = code_in_rows(HANJA_LEAD_FIRST + (row - HANJA_ROW_FIRST) / 2, (row - HANJA_ROW_FIRST) % 2 != 0, cell);
        if (code != 0)
            idx.value[r.value] = static_cast<std::uint16_t>(code);
    }
    for (unsigned s = 0; s < SYLLABLE_COUNT; ++s)
        idx.value[SYLLABLE_FIRST + s] = static_cast<std::uint16_t>(
            hangul_code(johab_initial_field[s / (MEDIAL_COUNT * FINAL_COUNT)],
                        johab_medial_field[s / FINAL_COUNT % MEDIAL_COUNT], johab_final_field[s % FINAL_COUNT]));
    for (std::size_t i = std::size(johab_final_field) - 1; i > 0; --i)
        idx.value[hangul_final_jamo[i]] =
            static_cast<std::uint16_t>(hangul_code(INITIAL_FILL, MEDIAL_FILL, johab_final_field[i]));
    for (std::size_t i = 0; i < std::size(johab_medial_field); ++i)
        idx.value[hangul_medial_jamo[i]] =
            static_cast<std::uint16_t>(hangul_code(INITIAL_FILL, johab_medial_field[i], FINAL_FILL));
    for (std::size_t i = 0; i < std::size(johab_initial_field); ++i)  // after the finals: initials win
        idx.value[hangul_initial_jamo[i]] =
            static_cast<std::uint16_t>(hangul_code(johab_initial_field[i], MEDIAL_FILL, FINAL_FILL));
    for (unsigned k = 0; k < USER_COUNT; ++k)
        idx.value[USER_FIRST + k] = static_cast<std::uint16_t>(code_in_rows(USER_LEAD, k >= 94, 0xA1 + k % 94));
    for (unsigned u = 0; u < 0x80; ++u)
        idx.value[u] = static_cast<std::uint16_t>(u << 8);
    return idx;
}
inline constexpr const korean_detail::bmp_code_index &code_index = icv_johab_codes;

// The inc of U+u, ICV_NO_CHAR for none (non-identical).
inline unsigned inc_of(std::uint32_t u)
{
    return korean_detail::inc_from_index<code_index>(u);
}

}  // namespace johab_detail

// UCS-4 -> inc: returns 4 with the inc stored, or 0 (non-identical).
inline int ucs4_to_johab_inc(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
{
    (void)ucs4_len;
    const unsigned code = johab_detail::inc_of(*ucs4);
    if (code == ICV_NO_CHAR)
        return 0;
    *inc = code;
    return 4;
}

// Writes one inc as one or two bytes, all or nothing.
inline int output_johab_char(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
{
    return korean_detail::put_code(st, inc, outbuf, outbytesleft);
}
