// Runs of plain characters from UTF-8 to ISO-2022-KR, written the way the
// character-by-character loop writes them but without its per-character
// bookkeeping.  Plain means a complete well-formed sequence whose value is
// below 0x80 (other than NUL when a NUL ends the conversion), or has a
// KS X 1001 code once the designation has been written; each is written
// with the SO or SI in front of it that its mode needs, and only when all
// of its bytes fit.  The run stops in front of anything else (ill-formed
// or cut input, a byte-order mark, a character ISO-2022-KR lacks): the loop
// takes it the ordinary way.
#pragma once

#include <algorithm>
#include <cstddef>

#include "iso2022kr.h"
#include "ksx1001.h"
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
        while (p != end) {
            const unsigned char b = *p;
            if (b < 0x80) {
                if (b == 0 && nul_ends)
                    break;
                if (state._shift == 0) {
                    // A stretch of ASCII in single-byte mode: byte for byte.
                    if (o == out_end)
                        break;
                    before_last = state;
                    started_before_last = started;
                    started = 1;
                    const unsigned char *const stop = p + std::min(end - p, out_end - o);
                    *o++ = *p++;
                    while (p != stop && *p < 0x80 && (*p != 0 || !nul_ends)) {
                        started_before_last = 1;
                        *o++ = *p++;
                    }
                    continue;
                }
                if (out_end - o < 2)
                    break;
                before_last = state;
                o[0] = SI;
                o[1] = b;
                o += 2;
                state._shift = 0;
                ++p;
            } else {
                unsigned u;
                const size_t len = utf8_detail::decode_well_formed(p, static_cast<size_t>(end - p), &u);
                unsigned inc;
                if (len == 0 || state._designated == 0 || (u == UTF8_BOM && started == 0) ||
                    ucs4_to_iso2022kr_inc(&inc, &u, 4) <= 0)
                    break;
                const size_t need = state._shift == 1 ? 2 : 3;
                if (static_cast<size_t>(out_end - o) < need)
                    break;
                before_last = state;
                if (need == 3)
                    *o++ = SO;
                o[0] = static_cast<unsigned char>(inc >> 8);
                o[1] = static_cast<unsigned char>(inc);
                o += 2;
                state._shift = 1;
                p += len;
            }
            started_before_last = started;
            started = 1;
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
