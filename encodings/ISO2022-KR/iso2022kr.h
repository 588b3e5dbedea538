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

// Steps over complete designations and shift bytes from q, as the reader
// takes them in front of a character, and gives the reader mode (G0 or G2)
// and shift they leave; returns the first byte that is none of them.
inline const unsigned char *skip_mode_bytes(const unsigned char *q, const unsigned char *end, unsigned &mode,
                                            unsigned &shift)
{
    for (; q != end; ++q) {
        if (*q == SO) {
            mode = G2;
            shift = 1;
        } else if (*q == SI) {
            mode = G0;
            shift = 0;
        } else if (*q == ESC && end - q >= 4 && std::memcmp(q, designation, 4) == 0) {
            mode = G0;
            q += 3;
        } else {
            break;
        }
    }
    return q;
}

// Bytes that writing one double-byte character takes in writer state s:
// the designation the first time, SO when in single-byte mode, the pair.
inline std::size_t pair_output_len(const iso2022kr_states &s)
{
    return (s._designated ? 0 : sizeof designation) + (s._shift == 1 ? 0 : 1) + 2;
}

// Writes one double-byte character as the writer does, with room for
// pair_output_len(s) bytes at o, and returns the position after it.
inline unsigned char *put_pair(unsigned char *o, iso2022kr_states &s, unsigned code)
{
    if (s._designated == 0) {
        std::memcpy(o, designation, sizeof designation);
        o += sizeof designation;
        s._designated = 1;
    }
    if (s._shift != 1)
        *o++ = SO;
    o[0] = static_cast<unsigned char>(code >> 8);
    o[1] = static_cast<unsigned char>(code);
    s._shift = 1;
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
// rejected bytes are included, on EINVAL the result is 0.
//
// A pair broken by ESC, SO or SI is rejected at its first byte only: the
// control byte is left for the next call, so that the text behind it is read
// in the mode the control byte selects instead of being lost.
inline int read_iso2022kr_char(conv_state *st, const unsigned char *inbuf, size_t inbytesleft, unsigned *inc)
{
    using namespace iso2022kr_detail;

    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0);

    iso2022kr_udata *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
    iso2022kr_states &cur = ust->curr_states;
    const unsigned char *pos = inbuf;
    const unsigned char *const end = inbuf + inbytesleft;
    const unsigned char *start = NULL;  // first byte of the character or rejected sequence
    unsigned char bytes[4];
    size_t nbytes = 0;
    bool designation_seen = false;
    bool shift_seen = false;
    bool illegal = false;
    bool stop = false;

    while (!stop) {
        const unsigned char b = *pos;
        switch (cur._gstate) {
        case G0:
            if (nbytes != 0) {
                stop = true;
                continue;
            }
            if (b == ESC) {
                cur._gstate = ESC_SEEN;
            } else if (b == SO) {
                cur._gstate = G2;
                cur._shift = 1;
                _save_recover_states(ust);
                shift_seen = true;
            } else if (b == SI) {
                cur._shift = 0;
                _save_recover_states(ust);
                shift_seen = true;
            } else if (b < 0x80) {
                bytes[nbytes++] = b;
                start = pos;
                _save_recover_states(ust);
            } else {
                illegal = true;
                start = pos;
                _recover_states(ust);
            }
            ++pos;
            break;

        case ESC_SEEN: {
            // pos is the byte after the ESC, which this call consumed.
            const size_t n = static_cast<size_t>(end - pos);
            if (n >= 3 && std::memcmp(pos, designation + 1, 3) == 0) {
                pos += 3;
                cur._gstate = G0;
                _save_recover_states(ust);
                designation_seen = true;
            } else if (n < 3 && std::memcmp(pos, designation + 1, n) == 0) {
                st->_errno = EINVAL;
                _recover_states(ust);
                return 0;
            } else {
                illegal = true;
                start = pos - 1;
                _recover_states(ust);
                ++pos;
            }
            break;
        }

        case G2:
            if (nbytes != 0) {
                stop = true;
                continue;
            }
            if (b == SI) {
                cur._gstate = G0;
                cur._shift = 0;
                _save_recover_states(ust);
                shift_seen = true;
            } else if (b == SO) {
                cur._shift = 1;
                _save_recover_states(ust);
                shift_seen = true;
            } else if (b == ESC) {
                cur._gstate = ESC_SEEN;
            } else if (is_graphic(b)) {
                bytes[nbytes++] = b;
                start = pos;
                cur._gstate = G2_LEAD;
            } else {
                illegal = true;
                start = pos;
                _recover_states(ust);
            }
            ++pos;
            break;

        case G2_LEAD:
            if (is_graphic(b)) {
                bytes[nbytes++] = b;
                cur._gstate = G2;
                _save_recover_states(ust);
                ++pos;
            } else {
                illegal = true;
                _recover_states(ust);
                if (b != ESC && b != SO && b != SI)
                    ++pos;
            }
            break;

        default:
            _recover_states(ust);
            illegal = true;
            start = pos;
            ++pos;
            break;
        }

        if (illegal) {
            st->_errno = EILSEQ;
            break;
        }
        if (pos == end) {
            if (cur._gstate == ESC_SEEN || cur._gstate == G2_LEAD) {
                st->_errno = EINVAL;
                _recover_states(ust);
                return 0;
            }
            if (nbytes == 0)
                *inc = ICV_NO_CHAR;
            break;
        }
    }

    if (!illegal && nbytes != 0)
        *inc = mb_to_inc(bytes, nbytes);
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

    if ((inc & 0xFF00u) == 0) {
        const size_t n = cur._shift != 0 ? 2 : 1;
        if (n > outbytesleft) {
            st->_errno = E2BIG;
            return 0;
        }
        if (n == 2)
            outbuf[0] = SI;
        outbuf[n - 1] = static_cast<unsigned char>(inc);
        cur._shift = 0;
        return static_cast<int>(n);
    }
    const size_t n = pair_output_len(cur);
    if (n > outbytesleft) {
        st->_errno = E2BIG;
        return 0;
    }
    put_pair(outbuf, cur, inc);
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
