// Steps shared by the Korean double-byte encodings (EUC-KR, CP949, JOHAB):
// the modern Hangul syllable block and its jamo, and how bad input is cut.
#pragma once

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "generic_iconv.h"
#include "hangul_jamo_tables.h"
#include "icv_platform.h"
#include "icv_tables.h"
#include "ksx1001.h"

namespace korean_detail {

inline constexpr unsigned SYLLABLE_FIRST = 0xAC00;
inline constexpr unsigned SYLLABLE_COUNT = 11172;
inline constexpr unsigned MEDIAL_COUNT = 21;
inline constexpr unsigned FINAL_COUNT = 28;  // final 0: none

inline constexpr unsigned COMPAT_JAMO_FIRST = 0x3131;  // the 51 modern jamo, U+3131..U+3163
inline constexpr unsigned COMPAT_JAMO_COUNT = 51;

// The code of each value below 0x10000, its bytes in output order as a
// 16-bit number: a one-byte code (ASCII) followed by 0; 0 for none.  Built
// here, held in the tables library.
using bmp_code_index = icv_table_64k;

// The inc of U+u by such an index, ICV_NO_CHAR for none: ASCII is itself,
// any other value below 0x10000 one load.
template <const bmp_code_index &Index>
inline unsigned inc_from_index(std::uint32_t u)
{
    if (u < 0x80)
        return u;
    const unsigned code = u <= 0xFFFF ? Index.value[u] : 0;
    return code != 0 ? code : ICV_NO_CHAR;
}

constexpr bool is_syllable(unsigned u)
{
    return u - SYLLABLE_FIRST < SYLLABLE_COUNT;
}

constexpr unsigned compose_syllable(unsigned initial, unsigned medial, unsigned final_)
{
    return SYLLABLE_FIRST + (initial * MEDIAL_COUNT + medial) * FINAL_COUNT + final_;
}

// What one compatibility jamo can be inside a syllable: its initial index,
// medial index and final index (1..27), -1 where it cannot be that.
struct jamo_roles {
    std::int8_t initial = -1;
    std::int8_t medial = -1;
    std::int8_t final_ = -1;
};

consteval std::array<jamo_roles, COMPAT_JAMO_COUNT> build_jamo_roles()
{
    std::array<jamo_roles, COMPAT_JAMO_COUNT> roles{};
    for (std::size_t i = 0; i < std::size(hangul_initial_jamo); ++i)
        roles[hangul_initial_jamo[i] - COMPAT_JAMO_FIRST].initial = static_cast<std::int8_t>(i);
    for (std::size_t i = 0; i < std::size(hangul_medial_jamo); ++i)
        roles[hangul_medial_jamo[i] - COMPAT_JAMO_FIRST].medial = static_cast<std::int8_t>(i);
    for (std::size_t i = 1; i < std::size(hangul_final_jamo); ++i)
        roles[hangul_final_jamo[i] - COMPAT_JAMO_FIRST].final_ = static_cast<std::int8_t>(i);
    return roles;
}
inline constexpr std::array<jamo_roles, COMPAT_JAMO_COUNT> jamo_roles_tbl = build_jamo_roles();

inline jamo_roles roles_of(unsigned u)
{
    const unsigned k = u - COMPAT_JAMO_FIRST;
    return k < COMPAT_JAMO_COUNT ? jamo_roles_tbl[k] : jamo_roles{};
}

// The UCS-4 value of the KS X 1001 character in EUC form lead, trail (both
// 0xA1..0xFE), user-defined rows included; 0 when there is none.
inline std::uint32_t ksx1001_euc_to_ucs4(unsigned lead, unsigned trail)
{
    return ksx1001_detail::pair_to_ucs4_index[(lead & 0x7Fu) << 7 | (trail & 0x7Fu)];
}

// The tables that the layout rules of CP949 and JOHAB read, as the
// conversions find them (in the tables library).  Where the tables are
// built, the same rules run on the builder's own copies instead.
struct loaded_tables {
    static std::uint32_t ksx1001_euc_to_ucs4(unsigned lead, unsigned trail)
    {
        return korean_detail::ksx1001_euc_to_ucs4(lead, trail);
    }
    static std::uint32_t cp949_extension(unsigned slot) { return icv_cp949_extension.value[slot]; }
};

// The EUC form of the KS X 1001 code of u (U+0080 and up), user-defined
// rows included; 0 when there is none.
inline unsigned ucs4_to_ksx1001_euc(std::uint32_t u)
{
    if (u > 0xFFFF)
        return 0;
    const unsigned code = ksx1001_detail::ucs4_to_inc_index[u];
    return code != 0 ? code | 0x8080u : 0;
}

// What the two bytes b0 b1 at a character's start give, at one lookup of
// pair_index(b0, b1), for the read kernels: for b0 below 0x80 the single
// byte b0 itself, whatever b1 is (0 for NUL, which the stretches take); for
// a lead b0 the UCS-4 value of b0 b1 when the two are a character on their
// own, 0 where the grammar step decides (no character, a make-up sequence).
// The windows of mixed text look up every character so, with no branch on
// its kind.  Every value here is below 0x10000.
// Built here, held in the tables library.
using pair_table = icv_table_64k;

// Where b0 b1 sit in a pair_table: the two bytes as one 16-bit load in the
// host's byte order, so that the kernels look a pair up with no swap.
constexpr unsigned pair_index(unsigned b0, unsigned b1)
{
    return std::endian::native == std::endian::little ? b1 << 8 | b0 : b0 << 8 | b1;
}
template <class PairValue>
consteval pair_table build_pair_table(PairValue pair_value)
{
    // A plain array filled by plain loops: the form that costs the
    // compiler least.
    pair_table t{};
    std::uint16_t *v = t.value;
    for (unsigned b0 = 1; b0 < 0x80; ++b0)
        for (unsigned b1 = 0; b1 <= 0xFF; ++b1)
            v[pair_index(b0, b1)] = static_cast<std::uint16_t>(b0);
    for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0)
        for (unsigned b1 = 0; b1 <= 0xFF; ++b1)
            v[pair_index(b0, b1)] = static_cast<std::uint16_t>(pair_value(b0, b1));
    return t;
}

// One step of a Korean double-byte grammar: what the bytes at the read
// position are.  A character has its length, its code (the reader's inc)
// and its UCS-4 value; illegal input the length of the illegal sequence.
enum class step_kind { character, illegal, incomplete };
struct step {
    step_kind kind;
    unsigned len;
    unsigned code;
    std::uint32_t ucs4;
};
inline step character(unsigned len, unsigned code, std::uint32_t ucs4)
{
    return {step_kind::character, len, code, ucs4};
}
inline step illegal(unsigned len)
{
    return {step_kind::illegal, len, 0, 0};
}
inline step incomplete()
{
    return {step_kind::incomplete, 0, 0, 0};
}
// A lead and a trail that make no character: an ASCII trail is not part of
// the illegal sequence, so the text behind a broken lead stays readable;
// any other trail goes with the lead.
inline step broken_pair(unsigned char trail)
{
    return illegal(trail < 0x80 ? 1 : 2);
}

// One step of a grammar of ASCII and two-byte codes (CP949, JOHAB): a byte
// that starts nothing is illegal alone; a lead at the end of the input is
// incomplete; a lead and a byte that give no character are cut as
// broken_pair says.
template <bool (*IsLead)(unsigned char), std::uint32_t (*PairToUcs4)(unsigned, unsigned)>
inline step two_byte_step(const unsigned char *p, std::size_t n)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return character(1, b0, b0);
    if (!IsLead(b0))
        return illegal(1);
    if (n < 2)
        return incomplete();
    const unsigned char b1 = p[1];
    const std::uint32_t u = PairToUcs4(b0, b1);
    if (u == 0)
        return broken_pair(b1);
    return character(2, static_cast<unsigned>(b0) << 8 | b1, u);
}

// inc -> UCS-4 for such an encoding, whose inc of a two-byte character is
// lead * 256 + trail.  Returns 4 with one value stored, or 0.
template <std::uint32_t (*PairToUcs4)(unsigned, unsigned)>
inline int two_byte_inc_to_ucs4(unsigned *ucs4, std::size_t *ucs4_len, unsigned inc)
{
    std::uint32_t u = inc;
    if (inc >= 0x80) {
        u = inc > 0xFFFF ? 0 : PairToUcs4(inc >> 8, inc & 0xFF);
        if (u == 0)
            return 0;
    }
    *ucs4 = u;
    *ucs4_len = 4;
    return 4;
}

// The reader of such a grammar: the step's outcome as the descriptor's
// read_char reports it.
template <step (*Next)(const unsigned char *, std::size_t)>
inline int read_by_step(conv_state *st, const unsigned char *inbuf, std::size_t inbytesleft, unsigned *inc)
{
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    const step s = Next(inbuf, inbytesleft);
    switch (s.kind) {
    case step_kind::character:
        *inc = s.code;
        return static_cast<int>(s.len);
    case step_kind::illegal:
        st->_errno = EILSEQ;
        return static_cast<int>(s.len);
    case step_kind::incomplete:
        break;
    }
    st->_errno = EINVAL;
    return 0;
}

// The bytes of a one- or two-byte code, and writing them.
inline std::size_t code_length(unsigned code)
{
    return code < 0x100 ? 1 : 2;
}
inline void store_code(unsigned code, unsigned char *o)
{
    if (code < 0x100) {
        o[0] = static_cast<unsigned char>(code);
    } else {
        o[0] = static_cast<unsigned char>(code >> 8);
        o[1] = static_cast<unsigned char>(code);
    }
}

// Writes a one- or two-byte code, all or nothing.
inline int put_code(conv_state *st, unsigned code, unsigned char *outbuf, std::size_t outbytesleft)
{
    const std::size_t len = code_length(code);
    if (outbytesleft < len) {
        st->_errno = E2BIG;
        return 0;
    }
    store_code(code, outbuf);
    return static_cast<int>(len);
}

}  // namespace korean_detail
