// Runs of this pair, ISO-2022-KR to UTF-8: stretches of text converted the
// way the character-by-character loop converts them, without its
// per-character bookkeeping.
//
// A run takes, one after the other, the characters the reader would return
// with a plain result: in single-byte mode a byte below 0x80 other than ESC,
// SO and SI (and other than NUL when a NUL ends the conversion); in
// double-byte mode a pair of graphic bytes with a mapping; and any sequence
// of complete designations, SO and SI together with the plain character
// after it, which the reader also takes in one read.  It stops in front of
// anything else and in front of a character whose UTF-8 bytes might not fit;
// the loop then takes the next character the ordinary way.  It leaves the reader's state
// as the loop would: the mode of the last character, its fall-back point
// equal to it, and the last shift read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iso2022kr.h"
#include "simd_scan.h"
#include "utf8.h"

struct iso2022kr_to_utf8_runs {
    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        using ksx1001_detail::pair_to_ucs4;
        auto *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
        iso2022kr_states &cur = ust->curr_states;
        unsigned mode = cur._gstate;
        unsigned shift = cur._shift;
        if (mode != G0 && mode != G2)
            return;
        const unsigned char *p = in;
        const unsigned char *const end = in + left;
        unsigned char *o = out;
        unsigned char *const out_end = out + room;
        const auto single = [nul_ends](unsigned char b) { return simd_scan::plain_byte<text_stops>(b, nul_ends); };
        if (p == end || o == out_end)
            return;
        if (mode == G2)
            goto double_byte;

    single_byte:
        // Here p < end and o < out_end.
        {
            const size_t space = static_cast<size_t>(out_end - o);
            const size_t avail = static_cast<size_t>(end - p);
            const size_t n = simd_scan::copy_plain<text_stops>(p, avail < space ? avail : space, o, nul_ends);
            p += n;
            o += n;
        }
        if (p == end || o == out_end)
            goto done;
        // The common way out: SO and a pair, which the pairs below take.
        if (*p == SO && end - p >= 3 && out_end - o >= 3 && pair_to_ucs4(p[1], p[2]) != 0) {
            ++p;
            mode = G2;
            shift = 1;
            goto double_byte;
        }
        // A designation at the start of a line: the mode it leaves, then SO
        // and a pair or a plain byte.
        if (*p == ESC && end - p >= 5 && std::memcmp(p, designation, 4) == 0) {
            if (p[4] == SO) {
                if (end - p >= 7 && out_end - o >= 3 && pair_to_ucs4(p[5], p[6]) != 0) {
                    p += 5;
                    mode = G2;
                    shift = 1;
                    goto double_byte;
                }
            } else if (single(p[4])) {
                p += 4;
                goto single_byte;
            }
        }
        goto other_prefix;

    double_byte:
        // Here p < end and o < out_end.
        {
            // Every pair takes at most 3 bytes; the last few that might not
            // fit are left to the loop.
            const size_t pairs = static_cast<size_t>(end - p) / 2;
            const size_t chars = static_cast<size_t>(out_end - o) / 3;
            const size_t n = pairs < chars ? pairs : chars;
            for (size_t i = 0; i < n; ++i) {
                const unsigned u = pair_to_ucs4(p[0], p[1]);
                if (u == 0)
                    break;
                o += store_pair_utf8(o, u);
                p += 2;
            }
        }
        if (p == end || o == out_end)
            goto done;
        // The common way out: SI and a byte, which the single bytes above
        // take together with the rest of their stretch.
        if (*p == SI && end - p >= 2 && single(p[1])) {
            ++p;
            mode = G0;
            shift = 0;
            goto single_byte;
        }

    other_prefix:
        // Any other designations and shifts, then the character they lead to;
        // the run goes on only when that character is plain.
        {
            unsigned next_mode = mode;
            unsigned next_shift = shift;
            const unsigned char *const q = skip_mode_bytes(p, end, next_mode, next_shift);
            if (q == p || q == end)
                goto done;
            if (next_mode == G0) {
                if (!single(*q))
                    goto done;
                p = q;
                mode = G0;
                shift = next_shift;
                goto single_byte;
            }
            if (end - q < 2 || out_end - o < 3 || pair_to_ucs4(q[0], q[1]) == 0)
                goto done;
            p = q;
            mode = G2;
            shift = next_shift;
            goto double_byte;
        }

    done:
        if (o == out)
            return;
        cur._gstate = mode;
        cur._saved_gstate = mode;
        cur._shift = shift;
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }

private:
    // The UTF-8 bytes of a KS X 1001 character's value (U+00A1 or above).
    static size_t store_pair_utf8(unsigned char *o, unsigned u)
    {
        if (u < 0x800) {
            o[0] = static_cast<unsigned char>(0xC0 | u >> 6);
            o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            return 2;
        }
        o[0] = static_cast<unsigned char>(0xE0 | u >> 12);
        o[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 3;
    }
};
