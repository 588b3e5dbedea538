// ISO-2022-KR encoding: single-byte ASCII, the designation ESC $ ) C, and
// SO/SI shifting into and out of 7-bit KS X 1001 pairs.
//
// The operations are inline so that the descriptor (iso2022kr.cpp) and a
// direct-call conversion path can both inline them.  The reader works on the
// record in st->from_enc_udata, the writer on the one in st->to_enc_udata.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "iso2022kr_codes.h"
#include "simd_scan.h"

// The descriptor, made from iso2022kr_ops (iso2022kr.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc iso2022kr_desc;
}

// One 32-bit word of shift state, fields from the least significant bit up.
struct iso2022kr_states {
    unsigned _gstate : 4;        // reader state, G0 .. G2_LEAD
    unsigned _saved_gstate : 4;  // where the reader falls back to: G0 or G2
    unsigned _shift : 4;         // 1 after SO, 0 after SI
    unsigned _designated : 8;    // writer: 1 once ESC $ ) C has been written
};
static_assert(sizeof(iso2022kr_states) == 4, "the shift state is one 32-bit word");

// The current state and the copy the engine saves around its retries.
struct iso2022kr_udata {
    iso2022kr_states curr_states;
    iso2022kr_states saved_states;
};
static_assert(sizeof(iso2022kr_udata) == 8, "the private state is two 32-bit words");

// Reader states.  Between two reads the reader is always in G0 or G2.
enum {
    G0 = 0,        // single-byte mode
    ESC_SEEN = 1,  // ESC read, rest of the designation expected
    G2 = 2,        // double-byte mode
    G2_LEAD = 3,   // double-byte mode, first byte of a pair read
};

namespace iso2022kr_detail {

inline constexpr unsigned char ESC = 0x1B;
inline constexpr unsigned char SO = 0x0E;
inline constexpr unsigned char SI = 0x0F;
inline constexpr unsigned char designation[4] = {0x1B, 0x24, 0x29, 0x43};  // ESC $ ) C

// The bytes that change the mode: plain ASCII stretches stop in front of them.
using text_stops = simd_scan::stops<ESC, SO, SI>;

inline bool is_graphic(unsigned char b)
{
    return b >= 0x21 && b <= 0x7E;
}

// One step of the grammar: what the bytes at p (p < end) are in reader
// mode G0 or G2, and how many bytes the step takes.  The reader is this
// step applied until it yields a character or a failure; the read kernel
// applies the same step wherever its stretches end.
enum class token_kind : unsigned char {
    single,       // G0: a byte below 0x80 that is no ESC, SO or SI
    pair,         // G2: two graphic bytes
    designation,  // ESC $ ) C: announces the set, mode and shift kept
    shift_out,    // SO: double-byte mode
    shift_in,     // SI: single-byte mode
    illegal,      // len bytes rejected
    incomplete,   // the input ends inside a designation or a pair
};

struct token {
    token_kind kind;
    unsigned char len;
};

inline token next_token(const unsigned char *p, const unsigned char *end, unsigned mode)
{
    const unsigned char b = *p;
    if (b == ESC) {
        // A bad escape sequence is the ESC and the byte after it.
        const std::size_t n = static_cast<std::size_t>(end - p) - 1;
        if (n >= 3 && std::memcmp(p + 1, designation + 1, 3) == 0)
            return {token_kind::designation, 4};
        if (n < 3 && std::memcmp(p + 1, designation + 1, n) == 0)
            return {token_kind::incomplete, 0};
        return {token_kind::illegal, 2};
    }
    if (b == SO)
        return {token_kind::shift_out, 1};
    if (b == SI)
        return {token_kind::shift_in, 1};
    if (mode == G0)
        return {b < 0x80 ? token_kind::single : token_kind::illegal, 1};
    if (!is_graphic(b))
        return {token_kind::illegal, 1};
    if (end - p < 2)
        return {token_kind::incomplete, 0};
    const unsigned char t = p[1];
    if (is_graphic(t))
        return {token_kind::pair, 2};
    // A pair broken by ESC, SO or SI is only its lead byte: the control
    // byte is read next, so the text behind it keeps its mode.
    return {token_kind::illegal, static_cast<unsigned char>(t == ESC || t == SO || t == SI ? 1 : 2)};
}

// Whether a token is a mode change, and the mode and shift it leaves.
inline bool apply_mode_token(token_kind kind, unsigned &mode, unsigned &shift)
{
    switch (kind) {
    case token_kind::designation:
        return true;  // a designation shifts nothing
    case token_kind::shift_out:
        mode = G2;
        shift = 1;
        return true;
    case token_kind::shift_in:
        mode = G0;
        shift = 0;
        return true;
    default:
        return false;
    }
}

// The writer's mode while it lays out characters: whether SO is in effect
// and whether the designation has been written, as bits of one word (so that
// a kernel keeps it in a register).  The writer and the write kernel lay out
// every character through the helpers below.
struct writer_mode {
    static constexpr unsigned SHIFTED = 1;
    static constexpr unsigned DESIGNATED = 2;
    unsigned bits;

    bool shifted() const { return (bits & SHIFTED) != 0; }
    bool designated() const { return (bits & DESIGNATED) != 0; }
};

inline writer_mode writer_mode_of(const iso2022kr_states &s)
{
    return {(s._shift != 0 ? writer_mode::SHIFTED : 0u) | (s._designated != 0 ? writer_mode::DESIGNATED : 0u)};
}

inline void store_writer_mode(iso2022kr_states &s, writer_mode m)
{
    s._shift = m.shifted() ? 1 : 0;
    s._designated = m.designated() ? 1 : 0;
}

// Bytes that writing one single byte takes: SI first in double-byte mode.
inline std::size_t single_output_len(writer_mode m)
{
    return m.shifted() ? 2 : 1;
}

// Writes one single byte, with room for single_output_len(m) bytes at o,
// and returns the position after it.
inline unsigned char *put_single(unsigned char *o, writer_mode &m, unsigned char b)
{
    if (m.shifted())
        *o++ = SI;
    *o++ = b;
    m.bits &= ~writer_mode::SHIFTED;
    return o;
}

// Bytes that writing one double-byte character takes: the designation the
// first time, SO when in single-byte mode, the pair.
inline std::size_t pair_output_len(writer_mode m)
{
    return (m.designated() ? 0 : sizeof designation) + (m.shifted() ? 0 : 1) + 2;
}

// Writes one double-byte character, with room for pair_output_len(m) bytes
// at o, and returns the position after it.
inline unsigned char *put_pair(unsigned char *o, writer_mode &m, unsigned code)
{
    if (m.bits != (writer_mode::SHIFTED | writer_mode::DESIGNATED)) {
        if (!m.designated()) {
            std::memcpy(o, designation, sizeof designation);
            o += sizeof designation;
        }
        if (!m.shifted())
            *o++ = SO;
        m.bits = writer_mode::SHIFTED | writer_mode::DESIGNATED;
    }
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code);
    return o + 2;
}

// A completed step becomes the point that errors fall back to.
inline void _save_recover_states(iso2022kr_udata *ust)
{
    ICV_ASSERT(ust->curr_states._gstate == G0 || ust->curr_states._gstate == G2);
    ust->curr_states._saved_gstate = ust->curr_states._gstate;
}

inline void _recover_states(iso2022kr_udata *ust)
{
    ust->curr_states._gstate = ust->curr_states._saved_gstate;
}

// Records the source bytes behind the character just read, for the engine's
// hexadecimal output: the designation and one shift byte when the way to
// the character passed them (in this call or in earlier calls that yielded
// no character, whose capture is still in the buffer), then the bytes from
// `start` up to the read position.
inline void _capture_raw_bytes(conv_state *st, const iso2022kr_udata *ust, bool designation_seen,
                               bool shift_seen, const unsigned char *start, const unsigned char *pos)
{
    bool keep_designation = designation_seen;
    bool keep_shift = shift_seen;
    size_t carried = st->raw_len;
    if (carried > sizeof(st->raw_bytes))
        carried = sizeof(st->raw_bytes);
    if (carried != 0) {
        keep_designation = keep_designation ||
            (carried >= 4 && std::memcmp(st->raw_bytes, designation, 4) == 0);
        keep_shift = keep_shift || std::memchr(st->raw_bytes, SO, carried) != NULL ||
            std::memchr(st->raw_bytes, SI, carried) != NULL;
    }

    size_t len = 0;
    if (keep_designation) {
        std::memcpy(st->raw_bytes, designation, sizeof(designation));
        len = sizeof(designation);
    }
    if (keep_shift)
        st->raw_bytes[len++] = ust->curr_states._shift != 0 ? SO : SI;
    if (start != NULL) {
        const size_t own = static_cast<size_t>(pos - start);
        std::memcpy(st->raw_bytes + len, start, own);
        len += own;
    }
    st->raw_len = len;
}

}  // namespace iso2022kr_detail

// Creates the record when the slot is empty and puts the current state back
// to single-byte mode, SI in effect, designation not written.
inline int init_iso2022kr_udata(void **udata)
{
    if (*udata == NULL) {
        void *record = std::calloc(1, sizeof(iso2022kr_udata));
        if (record == NULL) {
            errno = ENOMEM;
            return -1;
        }
        *udata = record;
    }
    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(*udata);
    ust->curr_states._gstate = G0;
    ust->curr_states._saved_gstate = G0;
    ust->curr_states._shift = 0;
    ust->curr_states._designated = 0;
    return 1;
}

inline void save_iso2022kr_udata(void *udata)
{
    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(udata);
    ust->saved_states = ust->curr_states;
}

inline void restore_iso2022kr_udata(void *udata)
{
    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(udata);
    ust->curr_states = ust->saved_states;
}

// Reads one character: any designation and shift bytes in front of it, then
// one single byte or one pair.  Returns the bytes consumed; on EILSEQ the
// rejected bytes are included, on EINVAL the result is 0.  Each step is
// next_token's; every complete designation or shift moves the point that
// errors fall back to.
inline int read_iso2022kr_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    using namespace iso2022kr_detail;

    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);

    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
    iso2022kr_states &cur = ust->curr_states;
    const unsigned char *pos = inbuf;
    const unsigned char *const end = inbuf + inbytesleft;
    const unsigned char *start = NULL;  // first byte of the character or rejected sequence
    bool designation_seen = false;
    bool shift_seen = false;

    if (cur._gstate != G0 && cur._gstate != G2) {
        // A record that no read left: back to the fall-back point, and the
        // byte at hand is rejected.
        _recover_states(ust);
        st->_errno = EILSEQ;
        start = pos++;
    }
    while (start == NULL) {
        const token t = next_token(pos, end, cur._gstate);
        if (t.kind == token_kind::incomplete) {
            st->_errno = EINVAL;
            _recover_states(ust);
            return 0;
        }
        if (t.kind == token_kind::illegal) {
            st->_errno = EILSEQ;
            _recover_states(ust);
            start = pos;
            pos += t.len;
            break;
        }
        if (t.kind == token_kind::single || t.kind == token_kind::pair) {
            start = pos;
            *inc = t.kind == token_kind::single ? pos[0] : mb_to_inc(pos, 2);
            pos += t.len;
            _save_recover_states(ust);
            break;
        }
        unsigned mode = cur._gstate;
        unsigned shift = cur._shift;
        apply_mode_token(t.kind, mode, shift);
        cur._gstate = mode;
        cur._shift = shift;
        _save_recover_states(ust);
        (t.kind == token_kind::designation ? designation_seen : shift_seen) = true;
        pos += t.len;
        if (pos == end) {
            *inc = ICV_NO_CHAR;
            break;
        }
    }

    if (st->conv_flags & (FLAG_ILLEGAL_TO_HEX | FLAG_NON_ID_TO_HEX))
        _capture_raw_bytes(st, ust, designation_seen, shift_seen, start, pos);
    return static_cast<int>(pos - inbuf);
}

// Writes one inc: a single byte (after SI when in double-byte mode) or a pair
// (after the designation the first time, and SO when in single-byte mode).
// All or nothing: without room, nothing is written and the record is unchanged.
inline int output_iso2022kr_char(conv_state *st, unsigned inc, unsigned char *outbuf, size_t outbytesleft)
{
    using namespace iso2022kr_detail;

    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
    iso2022kr_states &cur = ust->curr_states;
    writer_mode m = writer_mode_of(cur);
    const bool single = (inc & 0xFF00u) == 0;
    const size_t n = single ? single_output_len(m) : pair_output_len(m);
    if (n > outbytesleft) {
        st->_errno = E2BIG;
        return 0;
    }
    if (single)
        put_single(outbuf, m, static_cast<unsigned char>(inc));
    else
        put_pair(outbuf, m, inc);
    store_writer_mode(cur, m);
    return static_cast<int>(n);
}

// Ends double-byte mode with SI so that the output closes in single-byte mode.
inline int reset_iso2022kr_shift_state(conv_state *st, unsigned char *outbuf, size_t outbytesleft)
{
    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
    ICV_ASSERT(ust);

    if (st->_errno != 0 || ust->curr_states._shift == 0)
        return 0;
    if (outbytesleft == 0) {
        st->_errno = E2BIG;
        return 0;
    }
    outbuf[0] = iso2022kr_detail::SI;
    ust->curr_states._shift = 0;
    return 1;
}
