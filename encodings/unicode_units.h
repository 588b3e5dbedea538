// UTF-16 and UTF-32: text in units of two or four bytes, in one byte order
// or in the order a byte-order mark gives.  The six encodings (UTF-16,
// UTF-16LE, UTF-16BE, UTF-32, UTF-32LE, UTF-32BE) are this one codec with
// three choices: the unit's width, whether a mark is read and written
// (UTF-16, UTF-32), and the fixed byte order (for the marked forms the order
// written and the one read when the text has no mark: little-endian, as the
// C library and Python read and write them).
//
// The inc of a character is its code point.  Only Unicode scalar values are
// characters: in UTF-16 a high surrogate followed by a low one is one
// character, any other surrogate unit is illegal; in UTF-32 surrogate values
// and values above U+10FFFF are illegal.
//
// A marked form's reader takes FE FF or FF FE (00 00 FE FF or FF FE 00 00)
// as the first unit of a text for the mark: it is consumed as no character
// and sets the order.  After the first unit, U+FEFF is a character.  Its
// writer puts FF FE (FF FE 00 00) in front of the first character of a
// text.  A reset starts a new text for both.  The unmarked forms keep no
// state: a leading U+FEFF is a character and no mark is written.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "ucs_common.h"

namespace unicode_units {

// A marked form's record.  Reader: whether the text has started (a mark is
// then a character) and the order it reads.  Writer: whether the mark has
// been written.  With the copies the engine saves around each character.
struct marked_udata {
    unsigned char started;
    unsigned char big_endian;
    unsigned char saved_started;
    unsigned char saved_big_endian;
};

inline bool is_scalar_value(unsigned u)
{
    return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

template <unsigned Width>
inline unsigned load_unit(const unsigned char *p, bool big)
{
    if constexpr (Width == 2)
        return big ? (unsigned{p[0]} << 8 | p[1]) : (unsigned{p[1]} << 8 | p[0]);
    else
        return big ? (unsigned{p[0]} << 24 | unsigned{p[1]} << 16 | unsigned{p[2]} << 8 | p[3])
                   : (unsigned{p[3]} << 24 | unsigned{p[2]} << 16 | unsigned{p[1]} << 8 | p[0]);
}

template <unsigned Width, bool Big>
inline void store_unit(unsigned char *o, unsigned u)
{
    for (unsigned i = 0; i < Width; ++i)
        o[Big ? Width - 1 - i : i] = static_cast<unsigned char>(u >> (8 * i));
}

// One step of the grammar at p (n > 0 bytes): a character with its length,
// input cut inside a unit or a surrogate pair (incomplete), or illegal
// input of one unit.  The reader and the read kernels step with it.
enum class step_kind : unsigned char { character, incomplete, illegal };

struct step {
    step_kind kind;
    unsigned char len;
    unsigned value;
};

template <unsigned Width>
inline step next_step(const unsigned char *p, std::size_t n, bool big)
{
    if (n < Width)
        return {step_kind::incomplete, 0, 0};
    const unsigned u = load_unit<Width>(p, big);
    if constexpr (Width == 2) {
        if (u - 0xD800 >= 0x800)
            return {step_kind::character, 2, u};
        if (u >= 0xDC00)
            return {step_kind::illegal, 2, 0};  // a low surrogate without a high one
        if (n < 4)
            return {step_kind::incomplete, 0, 0};
        const unsigned low = load_unit<2>(p + 2, big);
        if (low - 0xDC00 >= 0x400)
            return {step_kind::illegal, 2, 0};  // a high surrogate without a low one
        return {step_kind::character, 4, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)};
    } else {
        if (!is_scalar_value(u))
            return {step_kind::illegal, 4, 0};
        return {step_kind::character, 4, u};
    }
}

// The bytes a writer writes for the code point u (a scalar value).
template <unsigned Width>
inline std::size_t code_length(unsigned u)
{
    return Width == 2 && u >= 0x10000 ? 4 : Width;
}

template <unsigned Width, bool Big>
inline void store_code(unsigned char *o, unsigned u)
{
    if (Width == 2 && u >= 0x10000) {
        const unsigned v = u - 0x10000;
        store_unit<2, Big>(o, 0xD800 | v >> 10);
        store_unit<2, Big>(o + 2, 0xDC00 | (v & 0x3FF));
    } else {
        store_unit<Width, Big>(o, u);
    }
}

// The mark at p (Width bytes): 1 big-endian, 0 little-endian, -1 none.
template <unsigned Width>
inline int mark_at(const unsigned char *p)
{
    if (load_unit<Width>(p, true) == 0xFEFF)
        return 1;
    if (load_unit<Width>(p, false) == 0xFEFF)
        return 0;
    return -1;
}

// The operations of one form.  Marked forms have a private record with a
// saved copy; the others have none.
template <unsigned Width, bool Marked, bool Big>
struct codec {
    static_assert(Width == 2 || Width == 4, "units of two or four bytes");
    static_assert(!Marked || !Big, "a marked form writes little-endian and reads so without a mark");

    static constexpr unsigned width = Width;
    static constexpr bool marked = Marked;
    static constexpr std::size_t udata_size = Marked ? sizeof(marked_udata) : 0;

    // Creates the record when the slot is empty; in every case puts it back
    // to the start of a text, which is also what a reset does.
    static int init(void **udata)
        requires Marked
    {
        if (*udata == NULL) {
            void *record = std::calloc(1, sizeof(marked_udata));
            if (record == NULL) {
                errno = ENOMEM;
                return -1;
            }
            *udata = record;
        }
        *static_cast<marked_udata *>(*udata) = marked_udata{};
        return 1;
    }
    static void save(void *udata)
        requires Marked
    {
        auto *u = static_cast<marked_udata *>(udata);
        u->saved_started = u->started;
        u->saved_big_endian = u->big_endian;
    }
    static void restore(void *udata)
        requires Marked
    {
        auto *u = static_cast<marked_udata *>(udata);
        u->started = u->saved_started;
        u->big_endian = u->saved_big_endian;
    }

    // Reads one character.  Input cut inside a unit or a pair is EINVAL with
    // nothing consumed and the state untouched; an illegal unit is EILSEQ
    // and consumes that unit, so that the next one starts the next read.
    static int read(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
    {
        ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
        bool big = Big;
        if constexpr (Marked) {
            auto *ust = static_cast<marked_udata *>(st->from_enc_udata);
            if (ust->started == 0 && inbytesleft >= Width) {
                const int mark = mark_at<Width>(inbuf);
                if (mark >= 0) {
                    ust->started = 1;
                    ust->big_endian = static_cast<unsigned char>(mark);
                    *inc = ICV_NO_CHAR;
                    return Width;
                }
            }
            big = ust->big_endian != 0;
        }
        const step s = next_step<Width>(inbuf, inbytesleft, big);
        if (s.kind == step_kind::incomplete) {
            st->_errno = EINVAL;
            return 0;
        }
        if constexpr (Marked)
            static_cast<marked_udata *>(st->from_enc_udata)->started = 1;
        if (s.kind == step_kind::illegal) {
            st->_errno = EILSEQ;
            return s.len;
        }
        *inc = s.value;
        return s.len;
    }

    // Writes one code point, with the mark in front of a marked form's first
    // character, all or nothing.  The engine gives only values that
    // from_ucs4 accepted, or the replacement "?".
    static int write(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
    {
        ICV_ASSERT(is_scalar_value(inc));
        std::size_t mark = 0;
        if constexpr (Marked) {
            if (static_cast<marked_udata *>(st->to_enc_udata)->started == 0)
                mark = Width;
        }
        const std::size_t len = mark + code_length<Width>(inc);
        if (outbytesleft < len) {
            st->_errno = E2BIG;
            return 0;
        }
        if constexpr (Marked) {
            if (mark != 0) {
                store_unit<Width, Big>(outbuf, 0xFEFF);
                static_cast<marked_udata *>(st->to_enc_udata)->started = 1;
            }
        }
        store_code<Width, Big>(outbuf + mark, inc);
        return static_cast<int>(len);
    }

    static int to_ucs4(unsigned *ucs4, size_t *ucs4_len, unsigned inc) { return dummy_inc_to_ucs4(ucs4, ucs4_len, inc); }

    // A surrogate or a value above U+10FFFF has no form here: non-identical.
    // Takes the first value of ucs4_len bytes (a transliteration hands over
    // its whole text and goes on after the values taken).
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t ucs4_len)
    {
        ICV_ASSERT(ucs4_len >= sizeof(unsigned));
        if (!is_scalar_value(ucs4[0]))
            return 0;
        *inc = ucs4[0];
        return 4;
    }
};

}  // namespace unicode_units
