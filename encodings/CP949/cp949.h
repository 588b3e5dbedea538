// CP949, the Unified Hangul Code: EUC-KR's two-byte codes (KS X 1001, the
// user-defined rows 0xC9 and 0xFE on U+F700..U+F7BB included) and the
// 8,822 modern syllables that KS X 1001 lacks, on leads 0x81..0xC6 with
// trails 0x41..0x5A, 0x61..0x7A and 0x81..0xFE (up to 0xA0 where the lead is
// also a KS X 1001 row), so that every syllable has a code.  No make-up
// sequences: A4 D4 is U+3164 wherever it stands.
//
// The inc of an ASCII byte is its value, of a two-byte character its code.
// CP949 keeps no state: the descriptor has no private record.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "cp949_tables.h"
#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "icv_tables.h"
#include "korean_common.h"

// The descriptor, made from cp949_ops (cp949.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc cp949_desc;
}

namespace cp949_detail {

inline constexpr unsigned EXTENSION_LEAD_LAST = 0xC6;
inline constexpr unsigned WIDE_LEADS = 32;      // 0x81..0xA0: 178 extension trails each
inline constexpr unsigned WIDE_TRAILS = 178;
inline constexpr unsigned NARROW_TRAILS = 84;   // 0xA1..0xC6: trails 0x41..0xA0 only

constexpr bool is_lead(unsigned char b)
{
    return b >= 0x81 && b != 0xFF;
}

// The place of trail t among a lead's extension trails, -1 for none.
constexpr int extension_trail_index(unsigned t)
{
    if (t >= 0x41 && t <= 0x5A)
        return static_cast<int>(t - 0x41);
    if (t >= 0x61 && t <= 0x7A)
        return static_cast<int>(t - 0x61 + 26);
    if (t >= 0x81 && t <= 0xFE)
        return static_cast<int>(t - 0x81 + 52);
    return -1;
}

// The index into cp949_extension_tbl of code lead, trail; -1 for a code
// outside the extension.
constexpr int extension_slot(unsigned lead, unsigned trail)
{
    if (lead < 0x81 || lead > EXTENSION_LEAD_LAST)
        return -1;
    const int t = extension_trail_index(trail);
    if (t < 0)
        return -1;
    int slot;
    if (lead < 0xA1) {
        slot = static_cast<int>((lead - 0x81) * WIDE_TRAILS) + t;
    } else {
        if (t >= static_cast<int>(NARROW_TRAILS))
            return -1;
        slot = static_cast<int>(WIDE_LEADS * WIDE_TRAILS + (lead - 0xA1) * NARROW_TRAILS) + t;
    }
    return slot < static_cast<int>(sizeof icv_cp949_extension_table::value / sizeof(std::uint16_t)) ? slot : -1;
}

// The UCS-4 value of the two-byte code lead, trail by the layout rules; 0
// for none.  Tables gives KS X 1001 and the extension: loaded_tables in the
// conversions, the builder's own copies where the tables are built.
template <class Tables>
constexpr std::uint32_t decode_pair(unsigned lead, unsigned trail)
{
    if (lead >= 0xA1 && trail >= 0xA1)
        return trail == 0xFF || lead == 0xFF ? 0 : Tables::ksx1001_euc_to_ucs4(lead, trail);
    const int slot = extension_slot(lead, trail);
    return slot < 0 ? 0 : Tables::cp949_extension(static_cast<unsigned>(slot));
}

inline std::uint32_t pair_to_ucs4(unsigned lead, unsigned trail)
{
    return decode_pair<korean_detail::loaded_tables>(lead, trail);
}

// The CP949 code of every modern syllable: KS X 1001's for the 2,350 of rows
// 0xB0..0xC8, the extension's for the rest (the five syllables that KS X 1001
// also places at 0xC9FA..0xC9FE included).
consteval icv_syllable_table build_syllable_codes()
{
    icv_syllable_table codes{};
    for (const ksx1001_pair &r : euc2uni_tbl)
        if (r.key >> 8 >= 0xB0 && r.key >> 8 <= 0xC8)
            codes.value[r.value - korean_detail::SYLLABLE_FIRST] = static_cast<std::uint16_t>(r.key);
    for (unsigned lead = 0x81; lead <= EXTENSION_LEAD_LAST; ++lead)
        for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
            const int slot = extension_slot(lead, trail);
            if (slot < 0)
                continue;
            std::uint16_t &code = codes.value[cp949_extension_tbl[slot] - korean_detail::SYLLABLE_FIRST];
            if (code != 0)
                throw "a syllable with two codes";
            code = static_cast<std::uint16_t>(lead << 8 | trail);
        }
    for (std::uint16_t code : codes.value)
        if (code == 0)
            throw "a syllable without a code";
    return codes;
}

// The extension as the generated header holds it, for the tables library.
consteval icv_cp949_extension_table build_extension()
{
    icv_cp949_extension_table t{};
    static_assert(std::size(cp949_extension_tbl) == std::size(t.value));
    for (std::size_t i = 0; i < std::size(t.value); ++i)
        t.value[i] = cp949_extension_tbl[i];
    return t;
}

// Every two-byte code, as the grammar step reads it; in the tables library.
inline constexpr const korean_detail::pair_table &pair_values = icv_cp949_pairs;

}  // namespace cp949_detail

namespace cp949_detail {

// One step of the grammar: ASCII and two-byte codes.
inline korean_detail::step next_step(const unsigned char *p, std::size_t n)
{
    return korean_detail::two_byte_step<is_lead, pair_to_ucs4>(p, n);
}

}  // namespace cp949_detail

// Reads one character: one step of the grammar.  Returns the bytes
// consumed; on EILSEQ the rejected bytes, on EINVAL 0.
inline int read_cp949_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    return korean_detail::read_by_step<cp949_detail::next_step>(st, inbuf, inbytesleft, inc);
}

// inc -> UCS-4.  Returns 4 with one value stored, or 0.
inline int cp949_inc_to_ucs4(unsigned *ucs4, size_t *ucs4_len, unsigned inc)
{
    return korean_detail::two_byte_inc_to_ucs4<cp949_detail::pair_to_ucs4>(ucs4, ucs4_len, inc);
}

namespace cp949_detail {

// The inc of U+u, ICV_NO_CHAR for none (non-identical): ASCII, a
// syllable's one code, or the KS X 1001 code.
inline unsigned inc_of(std::uint32_t u)
{
    if (u < 0x80)
        return u;
    if (korean_detail::is_syllable(u))
        return icv_cp949_syllable_codes.value[u - korean_detail::SYLLABLE_FIRST];
    const unsigned code = korean_detail::ucs4_to_ksx1001_euc(u);
    return code != 0 ? code : ICV_NO_CHAR;
}

// The code of every value below 0x10000 in one table, for windows of mixed
// text, which look a character up with no branch on its kind: the
// syllables' codes and KS X 1001's, ASCII as its byte followed by 0 (the
// bytes in output order), 0 for none.
// Built from KS X 1001's codes of UCS-4 values (ksx1001_codes, the 7-bit
// form) and the syllables' codes.
consteval korean_detail::bmp_code_index build_code_index(const icv_table_64k &ksx1001_codes,
                                                         const icv_syllable_table &syllable_codes)
{
    korean_detail::bmp_code_index idx{};
    for (unsigned u = 0; u < 0x80; ++u)
        idx.value[u] = static_cast<std::uint16_t>(u << 8);
    for (unsigned u = 0x80; u < 0x10000; ++u) {
        const unsigned k = ksx1001_codes.value[u];
        if (k != 0)
            idx.value[u] = static_cast<std::uint16_t>(k | 0x8080u);
    }
    for (unsigned s = 0; s < korean_detail::SYLLABLE_COUNT; ++s)
        idx.value[korean_detail::SYLLABLE_FIRST + s] = syllable_codes.value[s];
    return idx;
}
inline constexpr const korean_detail::bmp_code_index &code_index = icv_cp949_codes;

// inc_of through code_index: one load, with no branch on the kind of
// character, for the write kernel (the same incs, by the table's making).
inline unsigned indexed_inc_of(std::uint32_t u)
{
    return korean_detail::inc_from_index<code_index>(u);
}

}  // namespace cp949_detail

// UCS-4 -> inc: returns 4 with the inc stored, or 0 (non-identical).
inline int ucs4_to_cp949_inc(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
{
    (void)ucs4_len;
    const unsigned code = cp949_detail::inc_of(*ucs4);
    if (code == ICV_NO_CHAR)
        return 0;
    *inc = code;
    return 4;
}

// Writes one inc as one or two bytes, all or nothing.
inline int output_cp949_char(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
{
    return korean_detail::put_code(st, inc, outbuf, outbytesleft);
}
