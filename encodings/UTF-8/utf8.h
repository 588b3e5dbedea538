// UTF-8 encoding: well-formed UTF-8 only, one to four bytes per character.
// The inc of a character is its code point.
//
// The operations are inline so that the descriptor (utf8.cpp) and a
// direct-call conversion path can both inline them.  The reader uses the
// record in st->from_enc_udata; the writer keeps no state.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "ucs_common.h"

// The descriptor, made from utf8_ops (utf8.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc utf8_desc;
}

// Whether the reader has passed the start of the text, where a byte-order
// mark is dropped, and the copy the engine saves around its retries.
struct utf8_udata {
    unsigned char text_started;
    unsigned char saved_text_started;
};

inline constexpr unsigned UTF8_BOM = 0xFEFF;

// Creates the record when the slot is empty; in every case puts it back to
// the start of a text, which is also what a reset does.
inline int init_utf8_udata(void **udata)
{
    if (*udata == NULL) {
        void *record = std::calloc(1, sizeof(utf8_udata));
        if (record == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *udata = record;
    }
    utf8_udata *ust = static_cast<utf8_udata *>(*udata);
    ust->text_started = 0;
    ust->saved_text_started = 0;
    return 1;
}

inline void save_utf8_udata(void *udata)
{
    utf8_udata *ust = static_cast<utf8_udata *>(udata);
    ust->saved_text_started = ust->text_started;
}

inline void restore_utf8_udata(void *udata)
{
    utf8_udata *ust = static_cast<utf8_udata *>(udata);
    ust->text_started = ust->saved_text_started;
}

namespace utf8_detail {

// The length of the sequence that lead byte b starts and the range its
// second byte must fall in (the narrowed ranges exclude overlong forms,
// surrogates and values above U+10FFFF); 0 for a byte that starts nothing.
struct lead_info {
    unsigned char len;
    unsigned char lo;
    unsigned char hi;
};

inline lead_info lead_of(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b < 0xC2)
        return {0, 0, 0};  // continuation byte or overlong two-byte lead
    if (b < 0xE0)
        return {2, 0x80, 0xBF};
    if (b < 0xF0) {
        const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F: overlong
        const unsigned char hi = b == 0xED ? 0x9F : 0xBF;  // ED A0..BF: surrogates
        return {3, lo, hi};
    }
    if (b < 0xF5) {
        const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;  // F0 80..8F: overlong
        const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;  // F4 90..BF: above U+10FFFF
        return {4, lo, hi};
    }
    return {0, 0, 0};
}

// The value bits of a lead byte, by sequence length.
inline constexpr unsigned char LEAD_VALUE_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};

// The number of UTF-8 bytes of a code point the writer accepts.
inline size_t utf8_length(unsigned u)
{
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

// The two, three and four bytes of u, for u in the range of that length.
inline void store_utf8_2(unsigned char *out, unsigned u)
{
    out[0] = static_cast<unsigned char>(0xC0 | u >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
}
inline void store_utf8_3(unsigned char *out, unsigned u)
{
    out[0] = static_cast<unsigned char>(0xE0 | u >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
}
inline void store_utf8_4(unsigned char *out, unsigned u)
{
    out[0] = static_cast<unsigned char>(0xF0 | u >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (u & 0x3F));
}

// Writes u as utf8_length(u) bytes; returns their number.
inline size_t store_utf8(unsigned char *out, unsigned u)
{
    if (u < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        store_utf8_2(out, u);
        return 2;
    }
    if (u < 0x10000) {
        store_utf8_3(out, u);
        return 3;
    }
    store_utf8_4(out, u);
    return 4;
}

// One step of the grammar: the sequence at p (n > 0 bytes available).
// A well-formed sequence gives its code point and length; a sequence cut by
// the end of the input is incomplete; anything else is illegal, its length
// the maximal ill-formed subpart (the longest start of a well-formed
// sequence, at least one byte).  The reader and the read kernel both step
// with it.
enum class step_kind : unsigned char { character, incomplete, illegal };

struct step {
    step_kind kind;
    unsigned char len;
    unsigned value;
};

inline step next_step(const unsigned char *p, size_t n)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return {step_kind::character, 1, b0};
    if (b0 >= 0xE1 && b0 <= 0xEC && n >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        // Most of the BMP, Hangul among it: leads whose second byte takes
        // the whole continuation range.
        return {step_kind::character, 3, (b0 & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu)};
    }
    const lead_info lead = lead_of(b0);
    if (lead.len == 0)
        return {step_kind::illegal, 1, 0};
    unsigned value = b0 & LEAD_VALUE_MASK[lead.len];
    unsigned char lo = lead.lo;
    unsigned char hi = lead.hi;
    for (size_t i = 1; i < lead.len; ++i) {
        if (i == n)
            return {step_kind::incomplete, 0, 0};
        const unsigned char b = p[i];
        if (b < lo || b > hi)
            return {step_kind::illegal, static_cast<unsigned char>(i), 0};
        value = value << 6 | (b & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    return {step_kind::character, lead.len, value};
}

inline bool is_scalar_value(unsigned u)
{
    return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// For each value h of the bits above the lowest six of a value u below
// 0x10000: u's UTF-8 bytes before the last (bits 0..15), its last byte
// without u's lowest six bits (bits 16..23) and its length (bits 24..31).
consteval std::array<std::uint32_t, 0x400> build_window_prefixes()
{
    std::array<std::uint32_t, 0x400> t{};
    for (std::uint32_t h = 0; h < 0x400; ++h) {
        const std::uint32_t u = h << 6;
        if (u < 0x80)
            t[h] = u | u << 16 | 1u << 24;
        else if (u < 0x800)
            t[h] = (0xC0 | u >> 6) | 0x80u << 16 | 2u << 24;
        else
            t[h] = (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | 0x80u << 16 | 3u << 24;
    }
    return t;
}
inline constexpr std::array<std::uint32_t, 0x400> window_prefixes = build_window_prefixes();

}  // namespace utf8_detail

// Reads one character.  A sequence cut by the end of the input is EINVAL
// with nothing consumed.  Any other ill-formed input is EILSEQ and consumes
// its maximal ill-formed subpart: the longest start of a well-formed
// sequence, at least one byte, so that each subpart is replaced or dropped
// on its own and the byte that broke a sequence starts the next read.
// A byte-order mark at the very start of the text carries no character.
inline int read_utf8_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    using namespace utf8_detail;

    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);

    utf8_udata *ust = static_cast<utf8_udata *>(st->from_enc_udata);
    const step s = next_step(inbuf, inbytesleft);
    if (s.kind == step_kind::incomplete) {
        st->_errno = EINVAL;
        return 0;
    }
    const bool at_start = ust->text_started == 0;
    ust->text_started = 1;
    if (s.kind == step_kind::illegal) {
        st->_errno = EILSEQ;
        return s.len;
    }
    *inc = s.value == UTF8_BOM && at_start ? ICV_NO_CHAR : s.value;
    return s.len;
}

// Writes one code point as one to four bytes, all or nothing.  The engine
// gives only values that ucs4_to_utf8_inc accepted, or the replacement "?".
inline int output_utf8_char(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
{
    using namespace utf8_detail;

    ICV_ASSERT(is_scalar_value(inc));
    const size_t len = utf8_length(inc);
    if (outbytesleft < len) {
        st->_errno = E2BIG;
        return 0;
    }
    store_utf8(outbuf, inc);
    return static_cast<int>(len);
}

// UCS-4 to the writer's inc, the code point itself; a surrogate or a value
// above U+10FFFF has no UTF-8 form, which makes the character non-identical.
// Takes the first value of ucs4_len bytes: a transliteration hands over its
// whole text and goes on after the values taken.
inline int ucs4_to_utf8_inc(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
{
    ICV_ASSERT(ucs4_len >= sizeof(unsigned));
    if (!utf8_detail::is_scalar_value(ucs4[0]))
        return 0;
    *inc = ucs4[0];
    return 4;
}
