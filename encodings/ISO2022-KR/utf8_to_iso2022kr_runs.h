// Runs of this pair, UTF-8 to ISO-2022-KR: stretches of text written the way
// the character-by-character loop writes them, without its per-character
// bookkeeping.
//
// A run takes the characters the reader returns plainly and the writer
// writes without help: a complete well-formed sequence whose value is below
// 0x80 (other than NUL when a NUL ends the conversion, and SO, SI and ESC,
// which have no code) or has a KS X 1001 code.  Each is written with what the writer puts in front of it (the
// designation before the first pair, SO or SI when the mode changes), and
// only when all of its bytes fit.  The run stops in front of anything else
// (ill-formed or cut input, a byte-order mark at the start of the text, a
// character ISO-2022-KR lacks): the loop takes it the ordinary way.  It
// leaves both states and their saved copies as the loop would.
#pragma once

#include <cstddef>

#include "iso2022kr.h"
#include "iso2022kr_codes.h"
#include "ksx1001.h"
#include "simd_scan.h"
#include "utf8.h"

struct utf8_to_iso2022kr_runs {
    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        auto *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
        auto *source = static_cast<utf8_udata *>(st->from_enc_udata);
        iso2022kr_states state = ust->curr_states;
        iso2022kr_states before_last = state;
        unsigned char started = source->text_started;
        unsigned char started_before_last = started;
        const unsigned char *p = in;
        const unsigned char *const end = in + left;
        unsigned char *o = out;
        unsigned char *const out_end = out + room;
        // After n characters that left the writer's state as it was.
        const auto took = [&](size_t n) {
            before_last = state;
            started_before_last = n == 1 ? started : 1;
            started = 1;
        };
        while (p != end) {
            if (state._shift == 0) {
                // ASCII in single-byte mode: byte for byte.
                const size_t avail = static_cast<size_t>(end - p);
                const size_t space = static_cast<size_t>(out_end - o);
                const size_t n = simd_scan::copy_plain<text_stops>(p, avail < space ? avail : space, o, nul_ends);
                if (n != 0) {
                    took(n);
                    p += n;
                    o += n;
                    if (p == end)
                        break;
                }
            } else if (state._designated != 0) {
                // Three-byte sequences with a code in double-byte mode: the
                // pair alone.  Surrogates and overlong forms have no code.
                size_t n = 0;
                while (end - p >= 3 && out_end - o >= 2) {
                    const unsigned b0 = p[0], b1 = p[1], b2 = p[2];
                    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80)
                        break;
                    const unsigned u = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
                    const unsigned code = u >= 0x800 ? ksx1001_detail::ucs4_to_inc_index[u] : 0;
                    if (code == 0)
                        break;
                    o[0] = static_cast<unsigned char>(code >> 8);
                    o[1] = static_cast<unsigned char>(code);
                    o += 2;
                    p += 3;
                    ++n;
                }
                if (n != 0) {
                    took(n);
                    if (p == end)
                        break;
                }
            }
            const unsigned char b = *p;
            if (b < 0x80) {
                if ((b == 0 && nul_ends) || iso2022kr_control_value(b))
                    break;
                if (state._shift == 0) {
                    if (o == out_end)
                        break;
                    took(1);
                    *o++ = b;
                } else {
                    if (out_end - o < 2)
                        break;
                    took(1);
                    o[0] = SI;
                    o[1] = b;
                    o += 2;
                    state._shift = 0;
                }
                ++p;
            } else {
                unsigned u;
                const size_t len = utf8_detail::decode_well_formed(p, static_cast<size_t>(end - p), &u);
                unsigned inc;
                if (len == 0 || (u == UTF8_BOM && started == 0) || ucs4_to_iso2022kr_inc(&inc, &u, 4) <= 0)
                    break;
                const size_t need = pair_output_len(state);
                if (static_cast<size_t>(out_end - o) < need)
                    break;
                took(1);
                o = put_pair(o, state, inc);
                p += len;
            }
        }
        if (p == in)
            return;
        // What the loop leaves: the writer's state after the last character
        // and its saved copy from before it, the reader past the text start
        // and its saved copy from before the last character.
        ust->curr_states = state;
        ust->saved_states = before_last;
        source->text_started = started;
        source->saved_text_started = started_before_last;
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }
};
