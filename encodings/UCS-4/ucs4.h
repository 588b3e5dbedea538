// UCS-4 encoding: four bytes per character, most significant byte first, no
// byte-order mark.  The inc of a character is its code point.
//
// The operations are inline so that the descriptor (ucs4.cpp) and a
// direct-call conversion path can both inline them.  The reader uses the
// record in st->from_enc_udata, the writer the one in st->to_enc_udata.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "ucs_common.h"

// The descriptor, made from ucs4be_ops (ucs4.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc ucs4be_desc;
}

// Byte-order state.  Only the four low fields are used; the rest of the word
// is never initialised or read.
struct unicode_state_word {
    unsigned endian_assigned : 4;  // 0 until the first read or write
    unsigned endianness : 4;       // UCS4_BIG_ENDIAN is the only order assigned
    unsigned bom_done : 4;         // 1: no byte-order mark is to be written
    unsigned text_started : 4;     // reader: 1 once a value other than U+FEFF was read
};

struct unicode_udata {
    unicode_state_word word;
};
static_assert(sizeof(unicode_udata) == 4, "the UCS-4 state is one 32-bit word");

inline constexpr unsigned UCS4_BIG_ENDIAN = 0;

// Fixes the byte order for the rest of the conversion: most significant byte
// first, and no mark in front of the output.
inline void assign_endianness(unicode_state_word *word)
{
    word->endian_assigned = 1;
    word->endianness = UCS4_BIG_ENDIAN;
    word->bom_done = 1;
}

// This encoding has one fixed byte order, so the input never changes it; a
// leading U+FEFF is dropped by the reader as a byte-order mark.
inline void detect_endianness(unicode_state_word * /*word*/, const unsigned char * /*input*/)
{
}

inline void set_endianness(unicode_state_word *word, const unsigned char *input)
{
    assign_endianness(word);
    detect_endianness(word, input);
}

// Creates the record when the slot is empty; in every case puts it back to
// "byte order not assigned yet", which is also what a reset does.
inline int init_unicode_udata(void **udata)
{
    if (*udata == NULL) {
        void *record = std::calloc(1, sizeof(unicode_udata));
        if (record == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *udata = record;
    }
    unicode_udata *ust = static_cast<unicode_udata *>(*udata);
    ust->word.endian_assigned = 0;
    ust->word.endianness = 0;
    ust->word.bom_done = 0;
    ust->word.text_started = 0;
    return 1;
}

// What a value read is: a character, U+FEFF (a byte-order mark at the start
// of the text, else a character), or illegal.  The reader and the read
// kernel judge every value by this one step; the kernel leaves U+FEFF to
// the reader.
enum class ucs4_kind { character, byte_order_mark, illegal };

inline ucs4_kind ucs4_value_kind(unsigned value)
{
    if (value == 0xFEFF)
        return ucs4_kind::byte_order_mark;
    if (value == 0xFFFE || value == 0xFFFF || value > 0x7FFFFFFF || (value >= 0xD800 && value <= 0xDFFF))
        return ucs4_kind::illegal;
    return ucs4_kind::character;
}

// Reads one 4-byte character.  Rejected values still report 4 bytes so that
// the engine knows how much to drop or replace.  Every U+FEFF in front of
// the first other value is a byte-order mark and carries no character;
// after it, U+FEFF is the character.  The record has no saved copy, and the
// engine may read a value again after a failure: the decision changes only
// with a value that reads the same either way, so a second read of the same
// bytes gives the same answer.
inline int read_ucs4_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);

    if (inbytesleft < 4) {
        st->_errno = EINVAL;
        return 0;
    }
    unicode_udata *ust = static_cast<unicode_udata *>(st->from_enc_udata);
    if (ust->word.endian_assigned == 0)
        set_endianness(&ust->word, inbuf);

    const unsigned value = mb_to_inc(inbuf, 4);
    const ucs4_kind kind = ucs4_value_kind(value);
    if (kind == ucs4_kind::byte_order_mark && ust->word.text_started == 0) {
        *inc = ICV_NO_CHAR;
        return 4;
    }
    ust->word.text_started = 1;
    if (kind == ucs4_kind::illegal) {
        st->_errno = EILSEQ;
        return 4;
    }
    if (st->_errno == 0)
        *inc = value;
    return 4;
}

// Writes the inc as four bytes, most significant first, without judging it.
// The byte order is assigned before the room check, so a write that ends in
// E2BIG still leaves it assigned.
inline int output_ucs4_char(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
{
    unicode_udata *ust = static_cast<unicode_udata *>(st->to_enc_udata);
    if (ust->word.endian_assigned == 0)
        assign_endianness(&ust->word);

    if (outbytesleft < 4) {
        st->_errno = E2BIG;
        return 0;
    }
    outbuf[0] = static_cast<unsigned char>(inc >> 24);
    outbuf[1] = static_cast<unsigned char>(inc >> 16);
    outbuf[2] = static_cast<unsigned char>(inc >> 8);
    outbuf[3] = static_cast<unsigned char>(inc);
    return 4;
}
