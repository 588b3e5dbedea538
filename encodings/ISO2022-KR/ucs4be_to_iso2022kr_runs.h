// Runs of this pair, UCS-4BE to ISO-2022-KR: stretches of text written the
// way the character-by-character loop writes them, without its
// per-character bookkeeping.
//
// A run takes the values the reader returns as characters and the writer
// writes without help: below 0x80 (other than NUL when a NUL ends the
// conversion, and SO, SI and ESC, which have no code), and values with a
// KS X 1001 code.  Each is written with what
// the writer puts in front of it (the designation before the first pair, SO
// or SI when the mode changes), and only when all of its bytes fit.  The run
// stops in front of anything else; the loop takes it the ordinary way.  It
// leaves the writer's state and its saved copy as the loop would: the state
// after the last character, and the state before it.
#pragma once

#include <cstddef>

#include "iso2022kr.h"
#include "iso2022kr_codes.h"
#include "ksx1001.h"
#include "simd_scan.h"
#include "ucs4.h"

struct ucs4be_to_iso2022kr_runs {
    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        using simd_scan::load_be32;
        auto *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
        iso2022kr_states state = ust->curr_states;
        iso2022kr_states before_last = state;
        const unsigned char *p = in;
        const unsigned char *const end = in + (left & ~static_cast<size_t>(3));
        unsigned char *o = out;
        unsigned char *const out_end = out + room;
        while (p != end) {
            if (state._shift == 0) {
                const size_t values = static_cast<size_t>(end - p) / 4;
                const size_t space = static_cast<size_t>(out_end - o);
                const size_t n = simd_scan::narrow_ascii<text_stops>(p, values < space ? values : space, o, nul_ends);
                if (n != 0) {
                    before_last = state;
                    p += 4 * n;
                    o += n;
                    if (p == end)
                        break;
                }
            } else if (state._designated != 0) {
                // Pairs in double-byte mode: nothing in front of them.
                size_t n = 0;
                while (p != end && out_end - o >= 2) {
                    const unsigned code = code_of(load_be32(p));
                    if (code == 0)
                        break;
                    o[0] = static_cast<unsigned char>(code >> 8);
                    o[1] = static_cast<unsigned char>(code);
                    o += 2;
                    p += 4;
                    ++n;
                }
                if (n != 0) {
                    before_last = state;
                    if (p == end)
                        break;
                }
            }
            const unsigned u = load_be32(p);
            if (u < 0x80) {
                if ((u == 0 && nul_ends) || iso2022kr_control_value(u))
                    break;
                if (state._shift == 0) {
                    if (o == out_end)
                        break;
                    before_last = state;
                    *o++ = static_cast<unsigned char>(u);
                } else {
                    if (out_end - o < 2)
                        break;
                    before_last = state;
                    o[0] = SI;
                    o[1] = static_cast<unsigned char>(u);
                    o += 2;
                    state._shift = 0;
                }
            } else {
                const unsigned code = code_of(u);
                if (code == 0)
                    break;
                const size_t need = pair_output_len(state);
                if (static_cast<size_t>(out_end - o) < need)
                    break;
                before_last = state;
                o = put_pair(o, state, code);
            }
            p += 4;
        }
        if (p == in)
            return;
        // What the loop leaves: the writer's state after the last character,
        // its saved copy from before it, and the reader's byte order assigned.
        ust->curr_states = state;
        ust->saved_states = before_last;
        auto *source = static_cast<unicode_udata *>(st->from_enc_udata);
        if (source->word.endian_assigned == 0)
            set_endianness(&source->word, in);
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }

private:
    // The double-byte code of a value of 0x80 or more, 0 when it has none.
    static unsigned code_of(unsigned u)
    {
        return u <= 0xFFFF ? ksx1001_detail::ucs4_to_inc_index[u] : 0;
    }
};
