// EUC-KR: ASCII, KS X 1001 as two bytes 0xA1..0xFE (the user-defined rows
// 0xC9 and 0xFE on U+F700..U+F7BB, as ISO-2022-KR has them), and the 8-byte
// make-up sequences of KS X 1001's annex for the modern syllables outside
// its 2,350: the filler A4 D4, then the initial, medial and final
// jamo (A4 D4 for no final), each as its two-byte code in row 0xA4.
//
// The inc of an ASCII byte is its value, of a two-byte character its code
// (lead * 256 + trail), of a make-up syllable EUCKR_MAKEUP_INC plus the
// syllable's index in U+AC00..U+D7A3.
//
// EUC-KR keeps no state: the descriptor has no private record, and the
// operations are inline so that the descriptor (euckr.cpp) and direct-call
// conversion paths share them.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "icv_tables.h"
#include "korean_common.h"

// The descriptor, made from euckr_ops (euckr.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc euckr_desc;
}

inline constexpr unsigned EUCKR_MAKEUP_INC = 0x10000;

namespace euckr_detail {

inline constexpr unsigned char JAMO_ROW = 0xA4;
inline constexpr unsigned char FILLER_CELL = 0xD4;  // A4 D4, U+3164
inline constexpr std::size_t MAKEUP_LEN = 8;

inline bool is_lead(unsigned char b)
{
    return b >= 0xA1 && b != 0xFF;
}
inline bool is_trail(unsigned char b)
{
    return b >= 0xA1 && b != 0xFF;
}

// The row-0xA4 cell of each jamo of the syllable block, for the writer.
struct makeup_cells {
    std::array<unsigned char, 19> initial;
    std::array<unsigned char, 21> medial;
    std::array<unsigned char, 28> final_;
};
consteval unsigned char jamo_cell(unsigned u)
{
    const unsigned euc = ksx1001_detail::uni_index[u];
    if (euc >> 8 != JAMO_ROW)
        throw "a jamo outside row 0xA4";
    return static_cast<unsigned char>(euc);
}
consteval makeup_cells build_makeup_cells()
{
    makeup_cells c{};
    for (std::size_t i = 0; i < c.initial.size(); ++i)
        c.initial[i] = jamo_cell(hangul_initial_jamo[i]);
    for (std::size_t i = 0; i < c.medial.size(); ++i)
        c.medial[i] = jamo_cell(hangul_medial_jamo[i]);
    c.final_[0] = FILLER_CELL;
    for (std::size_t i = 1; i < c.final_.size(); ++i)
        c.final_[i] = jamo_cell(hangul_final_jamo[i]);
    return c;
}
inline constexpr makeup_cells makeup_cells_tbl = build_makeup_cells();

// The roles of the jamo whose row-0xA4 cell is `cell`.
inline korean_detail::jamo_roles roles_of_cell(unsigned char cell)
{
    return korean_detail::roles_of(korean_detail::ksx1001_euc_to_ucs4(JAMO_ROW, cell));
}

enum class makeup { complete, incomplete, none };

// Whether the bytes at p, which start with the filler A4 D4, are a make-up
// sequence: complete (the syllable's index stored), a start of one cut by the
// end of the n bytes available, or none (some byte cannot be part of one).
inline makeup read_makeup(const unsigned char *p, std::size_t n, unsigned *syllable)
{
    int initial = -1, medial = -1, final_ = -1;
    for (std::size_t k = 2; k < MAKEUP_LEN; ++k) {
        if (k == n)
            return makeup::incomplete;
        const unsigned char b = p[k];
        if (k % 2 == 0) {
            if (b != JAMO_ROW)
                return makeup::none;
            continue;
        }
        if (k == 3) {
            initial = roles_of_cell(b).initial;
            if (initial < 0)
                return makeup::none;
        } else if (k == 5) {
            medial = roles_of_cell(b).medial;
            if (medial < 0)
                return makeup::none;
        } else {
            final_ = b == FILLER_CELL ? 0 : roles_of_cell(b).final_;
            if (final_ < 0)
                return makeup::none;
        }
    }
    *syllable = korean_detail::compose_syllable(static_cast<unsigned>(initial), static_cast<unsigned>(medial),
                                                static_cast<unsigned>(final_)) -
        korean_detail::SYLLABLE_FIRST;
    return makeup::complete;
}

// One step of the grammar.  A byte that starts nothing is illegal alone; a
// lead at the end of the input is incomplete; a lead and a byte that give
// no character are cut as korean_detail::broken_pair says.  The filler
// A4 D4 followed by a complete make-up sequence is its syllable (8 bytes);
// followed by a start of one at the end of the input it is incomplete,
// since the next bytes decide, unless the input is known to end there
// (text_ends); otherwise it is U+3164 and the bytes after it are read on
// their own.
inline korean_detail::step step_of(const unsigned char *p, std::size_t n, bool text_ends)
{
    using namespace korean_detail;
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return character(1, b0, b0);
    if (!is_lead(b0))
        return illegal(1);
    if (n < 2)
        return incomplete();
    const unsigned char b1 = p[1];
    const std::uint32_t u = is_trail(b1) ? ksx1001_euc_to_ucs4(b0, b1) : 0;
    if (u == 0)
        return broken_pair(b1);
    if (b0 == JAMO_ROW && b1 == FILLER_CELL) {
        unsigned syllable = 0;
        switch (read_makeup(p, n, &syllable)) {
        case makeup::complete:
            return character(MAKEUP_LEN, EUCKR_MAKEUP_INC + syllable, SYLLABLE_FIRST + syllable);
        case makeup::incomplete:
            if (!text_ends)
                return incomplete();
            break;
        case makeup::none:
            break;
        }
    }
    return character(2, static_cast<unsigned>(b0) << 8 | b1, u);
}

// The step where more input may follow (and the read kernel's step), and
// where the input is the end of the text.
inline korean_detail::step next_step(const unsigned char *p, std::size_t n)
{
    return step_of(p, n, false);
}
inline korean_detail::step final_step(const unsigned char *p, std::size_t n)
{
    return step_of(p, n, true);
}

// The two-byte codes that are characters on their own: a trail below 0x80
// would alias a KS X 1001 cell; the filler may start a make-up sequence.
// Bytes 0x80..0xA0 and 0xFF have no cell in the index.  Built from
// KS X 1001's pairs (ksx1001_pairs); held in the tables library.
consteval korean_detail::pair_table build_pair_values(const icv_table_16k &ksx1001_pairs)
{
    return korean_detail::build_pair_table([&](unsigned b0, unsigned b1) -> std::uint32_t {
        const std::uint32_t u = b1 < 0x80 ? 0 : ksx1001_pairs.value[(b0 & 0x7F) << 7 | (b1 & 0x7F)];
        return u != 0x3164 ? u : 0;
    });
}
inline constexpr const korean_detail::pair_table &pair_values = icv_euckr_pairs;

// The row of user-defined codes that the reader also takes as five
// syllables (0xC9FA..0xC9FE).
inline constexpr unsigned USER_DEFINED_ROW = 0xC9;

// The code of every value below 0x10000 that has a two-byte code or is
// ASCII, in one table (korean_common.h's bmp_code_index): KS X 1001's
// codes, but not those of the five syllables the reader takes at
// 0xC9FA..0xC9FE, which no other reader takes for them (0: written as
// make-up sequences, like every syllable without a code).  Built from
// KS X 1001's codes of UCS-4 values (the 7-bit form).
consteval korean_detail::bmp_code_index build_code_index(const icv_table_64k &ksx1001_codes)
{
    korean_detail::bmp_code_index idx{};
    for (unsigned u = 0; u < 0x80; ++u)
        idx.value[u] = static_cast<std::uint16_t>(u << 8);
    for (unsigned u = 0x80; u < 0x10000; ++u) {
        const unsigned k = ksx1001_codes.value[u];
        if (k != 0 && ((k | 0x8080u) >> 8 != USER_DEFINED_ROW || !korean_detail::is_syllable(u)))
            idx.value[u] = static_cast<std::uint16_t>(k | 0x8080u);
    }
    return idx;
}
inline constexpr const korean_detail::bmp_code_index &code_index = icv_euckr_codes;

}  // namespace euckr_detail

// Reads one character: one step of the grammar.  Returns the bytes
// consumed; on EILSEQ the rejected bytes, on EINVAL 0.
inline int read_euckr_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    return st->input_ends ? korean_detail::read_by_step<euckr_detail::final_step>(st, inbuf, inbytesleft, inc)
                          : korean_detail::read_by_step<euckr_detail::next_step>(st, inbuf, inbytesleft, inc);
}

// inc -> UCS-4: ASCII as it is, two-byte codes through KS X 1001, make-up
// syllables by their index.  Returns 4 with one value stored, or 0.
inline int euckr_inc_to_ucs4(unsigned *ucs4, size_t *ucs4_len, unsigned inc)
{
    std::uint32_t u = inc;
    if (inc >= EUCKR_MAKEUP_INC) {
        if (inc - EUCKR_MAKEUP_INC >= korean_detail::SYLLABLE_COUNT)
            return 0;
        u = korean_detail::SYLLABLE_FIRST + (inc - EUCKR_MAKEUP_INC);
    } else if (inc >= 0x80) {
        const unsigned lead = inc >> 8, trail = inc & 0xFF;
        if (!euckr_detail::is_lead(static_cast<unsigned char>(lead)) || lead > 0xFF ||
            !euckr_detail::is_trail(static_cast<unsigned char>(trail)))
            return 0;
        u = korean_detail::ksx1001_euc_to_ucs4(lead, trail);
        if (u == 0)
            return 0;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

namespace euckr_detail {

// The inc of U+u, ICV_NO_CHAR for none (non-identical): ASCII, the
// two-byte code where there is one (code_index), else a make-up sequence
// for a modern syllable.
inline unsigned inc_of(std::uint32_t u)
{
    if (u < 0x80)
        return u;
    const unsigned code = u <= 0xFFFF ? code_index.value[u] : 0;
    if (code != 0)
        return code;
    if (korean_detail::is_syllable(u))
        return EUCKR_MAKEUP_INC + (u - korean_detail::SYLLABLE_FIRST);
    return ICV_NO_CHAR;
}

// The bytes of an inc: 1, 2, or 8 for a make-up sequence.
inline std::size_t inc_length(unsigned inc)
{
    return inc < 0x80 ? 1 : inc < EUCKR_MAKEUP_INC ? 2 : MAKEUP_LEN;
}

// Writes the inc_length(inc) bytes of inc at o.
inline void store_inc(unsigned inc, unsigned char *o)
{
    if (inc < 0x80) {
        o[0] = static_cast<unsigned char>(inc);
        return;
    }
    if (inc < EUCKR_MAKEUP_INC) {
        o[0] = static_cast<unsigned char>(inc >> 8);
        o[1] = static_cast<unsigned char>(inc);
        return;
    }
    const unsigned s = inc - EUCKR_MAKEUP_INC;
    const unsigned final_ = s % korean_detail::FINAL_COUNT;
    const unsigned medial = s / korean_detail::FINAL_COUNT % korean_detail::MEDIAL_COUNT;
    const unsigned initial = s / (korean_detail::FINAL_COUNT * korean_detail::MEDIAL_COUNT);
    const unsigned char bytes[MAKEUP_LEN] = {JAMO_ROW, FILLER_CELL, JAMO_ROW, makeup_cells_tbl.initial[initial],
                                             JAMO_ROW, makeup_cells_tbl.medial[medial], JAMO_ROW,
                                             makeup_cells_tbl.final_[final_]};
    std::memcpy(o, bytes, MAKEUP_LEN);
}

}  // namespace euckr_detail

// UCS-4 -> inc: returns 4 with the inc stored, or 0 (non-identical).
inline int ucs4_to_euckr_inc(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
{
    (void)ucs4_len;
    const unsigned code = euckr_detail::inc_of(*ucs4);
    if (code == ICV_NO_CHAR)
        return 0;
    *inc = code;
    return 4;
}

// Writes one inc as 1, 2 or 8 bytes, all or nothing.
inline int output_euckr_char(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
{
    const std::size_t len = euckr_detail::inc_length(inc);
    if (outbytesleft < len) {
        st->_errno = E2BIG;
        return 0;
    }
    euckr_detail::store_inc(inc, outbuf);
    return static_cast<int>(len);
}
