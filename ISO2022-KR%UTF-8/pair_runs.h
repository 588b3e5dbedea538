// Runs of plain characters from ISO-2022-KR to UTF-8, converted the way the
// character-by-character loop converts them but without its per-character
// bookkeeping.  Plain means: in single-byte mode a byte below 0x80 other
// than ESC, SO and SI (and other than NUL when a NUL ends the conversion);
// in double-byte mode a pair of graphic bytes with a mapping; and a single
// SO or SI together with the plain character after it, which the reader
// also takes in one read.  The run stops in front of anything else, and in
// front of a character whose UTF-8 bytes do not all fit; the loop then takes
// the next character the ordinary way.
#pragma once

#include <algorithm>
#include <cstddef>

#include "iso2022kr.h"
#include "ksx1001.h"
#include "utf8.h"

struct iso2022kr_to_utf8_runs {
    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        using utf8_detail::store_utf8;
        using utf8_detail::utf8_length;
        auto *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
        iso2022kr_states &cur = ust->curr_states;
        const unsigned char *p = in;
        const unsigned char *const end = in + left;
        unsigned char *o = out;
        unsigned char *const out_end = out + room;
        const auto single = [nul_ends](unsigned char b) {
            return b < 0x80 && b != ESC && b != SO && b != SI && (b != 0 || !nul_ends);
        };
        // The UCS-4 value of the pair at q, or 0 when it is not a plain pair.
        const auto pair = [](const unsigned char *q) -> unsigned {
            if (!is_graphic(q[0]) || !is_graphic(q[1]))
                return 0;
            unsigned ucs4 = 0;
            size_t len;
            return iso2022kr_inc_to_ucs4(&ucs4, &len, static_cast<unsigned>(q[0]) << 8 | q[1]) > 0 ? ucs4 : 0;
        };
        // Writes u when all of its bytes fit.
        const auto put = [&o, out_end](unsigned u) {
            const size_t need = utf8_length(u);
            if (static_cast<size_t>(out_end - o) < need)
                return false;
            store_utf8(o, u);
            o += need;
            return true;
        };
        unsigned state = cur._gstate;
        while (o != out_end && p != end) {
            if (state == G0) {
                const unsigned char *const stop = p + std::min(end - p, out_end - o);
                while (p != stop && single(*p))
                    *o++ = *p++;
                if (o == out_end || p == end)
                    break;
                const unsigned char b = *p;
                if (b == SO && end - p >= 3) {
                    const unsigned u = pair(p + 1);
                    if (u == 0 || !put(u))
                        break;
                    state = G2;
                    cur._gstate = G2;
                    cur._saved_gstate = G2;
                    cur._shift = 1;
                    p += 3;
                } else if (b == SI && end - p >= 2 && single(p[1])) {
                    cur._shift = 0;
                    *o++ = p[1];
                    p += 2;
                } else {
                    break;
                }
            } else if (state == G2) {
                if (end - p < 2)
                    break;
                const unsigned char b = *p;
                if (b == SI) {
                    if (!single(p[1]))
                        break;
                    state = G0;
                    cur._gstate = G0;
                    cur._saved_gstate = G0;
                    cur._shift = 0;
                    *o++ = p[1];
                    p += 2;
                } else if (b == SO) {
                    if (end - p < 3)
                        break;
                    const unsigned u = pair(p + 1);
                    if (u == 0 || !put(u))
                        break;
                    cur._shift = 1;
                    p += 3;
                } else {
                    const unsigned u = pair(p);
                    if (u == 0 || !put(u))
                        break;
                    p += 2;
                }
            } else {
                break;
            }
        }
        if (o == out)
            return;
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }
};
