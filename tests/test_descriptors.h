// Small encodings that exist only for the tests, each showing one path of
// the engine that the module's own pair cannot reach.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "encoding_common.h"
#include "generic_iconv.h"

namespace icvtest {

inline constexpr unsigned QUESTION_MARK[1] = {0x3F};
inline constexpr unsigned NI_PREFIX[4] = {0x4E, 0x49, 0x2D, 0x2D};
inline constexpr unsigned IL_PREFIX[4] = {0x49, 0x4C, 0x2D, 0x2D};

// ASCII, one byte per character.  As a target it cannot represent anything
// above U+007F, so such characters are non-identical.  0x80..0xFF read as
// illegal single bytes.
inline int ascii_read(conv_state *st, const unsigned char *in, size_t, unsigned *inc)
{
    if (in[0] >= 0x80) {
        st->_errno = EILSEQ;
        return 1;
    }
    *inc = in[0];
    return 1;
}
inline int ascii_write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
{
    if (left < 1) {
        st->_errno = E2BIG;
        return 0;
    }
    out[0] = static_cast<unsigned char>(inc);
    return 1;
}
inline int ascii_to_ucs4(unsigned *ucs4, size_t *len, unsigned inc)
{
    if (inc >= 0x80)
        return 0;
    *ucs4 = inc;
    *len = 4;
    return 4;
}
inline int ascii_from_ucs4(unsigned *inc, const unsigned *ucs4, size_t)
{
    if (ucs4[0] >= 0x80)
        return 0;
    *inc = ucs4[0];
    return 4;
}
inline const enc_desc ascii_test_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    nullptr, nullptr, nullptr, ascii_read, nullptr, ascii_write, nullptr, nullptr,
    ascii_to_ucs4, ascii_from_ucs4};

// A target whose codes are not its code points: ASCII with bit 7 set, one
// byte per character (U+0041 is the code and byte 0xC1).  It cannot
// represent anything above U+007F.  Every text the engine writes for it,
// its replacement "?" included, must go through its mapping.
inline int ascii_high_from_ucs4(unsigned *inc, const unsigned *ucs4, size_t)
{
    if (ucs4[0] >= 0x80)
        return 0;
    *inc = ucs4[0] | 0x80;
    return 4;
}
inline const enc_desc ascii_high_test_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    nullptr, nullptr, nullptr, nullptr, nullptr, ascii_write, nullptr, nullptr,
    nullptr, ascii_high_from_ucs4};

// A target that writes every character as two incs of two bytes each, and
// counts its writes in a private state with a saved copy: a character whose
// second half does not fit shows whether the engine takes the first back.
struct split_writer_udata {
    unsigned writes;
    unsigned saved_writes;
};
inline int split_init(void **udata)
{
    if (*udata == nullptr) {
        *udata = std::calloc(1, sizeof(split_writer_udata));
        if (*udata == nullptr) {
            errno = ENOMEM;
            return -1;
        }
    }
    static_cast<split_writer_udata *>(*udata)->writes = 0;
    return 1;
}
inline void split_save(void *u)
{
    auto *s = static_cast<split_writer_udata *>(u);
    s->saved_writes = s->writes;
}
inline void split_restore(void *u)
{
    auto *s = static_cast<split_writer_udata *>(u);
    s->writes = s->saved_writes;
}
inline int split_write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
{
    if (left < 2) {
        st->_errno = E2BIG;
        return 0;
    }
    out[0] = static_cast<unsigned char>(inc >> 8);
    out[1] = static_cast<unsigned char>(inc);
    static_cast<split_writer_udata *>(st->to_enc_udata)->writes++;
    return 2;
}
inline int split_from_ucs4(unsigned *inc, const unsigned *ucs4, size_t)
{
    inc[0] = ucs4[0] >> 16;
    inc[1] = ucs4[0] & 0xFFFF;
    return 8;
}
inline const enc_desc split_writer_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    split_init, split_save, split_restore, nullptr, nullptr, split_write, nullptr, nullptr,
    nullptr, split_from_ucs4};

// A source that reports byte 0xEE and everything after it, up to 30 bytes,
// as one illegal run: longer than any hexadecimal replacement can show.
inline int long_run_read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
{
    if (in[0] == 0xEE) {
        st->_errno = EILSEQ;
        return static_cast<int>(left < 30 ? left : 30);
    }
    *inc = in[0];
    return 1;
}
inline const enc_desc long_run_test_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    nullptr, nullptr, nullptr, long_run_read, nullptr, ascii_write, nullptr, nullptr,
    ascii_to_ucs4, ascii_from_ucs4};

// A source with long shift runs: any number of '#' in front of a character
// carry no character of their own.  With a to-hex bit set it captures every
// byte it consumes behind what earlier reads captured, as ISO-2022-KR
// captures designations and shifts, so a run of shifts makes a capture as
// long as the state holds.  Bytes 0x80..0xFF are illegal.
inline int long_shift_read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
{
    size_t k = 0;
    while (k < left && in[k] == '#')
        ++k;
    if (k == left) {
        *inc = ICV_NO_CHAR;
    } else {
        if (in[k] >= 0x80)
            st->_errno = EILSEQ;
        else
            *inc = in[k];
        ++k;
    }
    if (st->conv_flags & (FLAG_ILLEGAL_TO_HEX | FLAG_NON_ID_TO_HEX)) {
        for (size_t i = 0; i < k && st->raw_len < ICV_RAW_BYTES_MAX; ++i)
            st->raw_bytes[st->raw_len++] = in[i];
    }
    return static_cast<int>(k);
}
inline const enc_desc long_shift_test_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    nullptr, nullptr, nullptr, long_shift_read, nullptr, ascii_write, nullptr, nullptr,
    ascii_to_ucs4, ascii_from_ucs4};

// A source that takes everything it is shown as bytes without a character,
// without looking at them, and fails when shown more than an int counts.
inline int shift_run_read(conv_state *st, const unsigned char *, size_t left, unsigned *)
{
    if (left > static_cast<size_t>(INT_MAX)) {
        st->_errno = EILSEQ;
        return 1;
    }
    return static_cast<int>(left);
}
inline const enc_desc shift_run_test_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    nullptr, nullptr, nullptr, shift_run_read, nullptr, ascii_write, nullptr, nullptr,
    ascii_to_ucs4, ascii_from_ucs4};

// A source whose private state cannot be created.
inline int failing_init(void **)
{
    errno = ENOMEM;
    return -1;
}
inline const enc_desc failing_init_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    failing_init, nullptr, nullptr, ascii_read, nullptr, ascii_write, nullptr, nullptr,
    ascii_to_ucs4, ascii_from_ucs4};

}  // namespace icvtest
