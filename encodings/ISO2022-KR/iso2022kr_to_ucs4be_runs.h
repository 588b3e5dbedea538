// Runs of this pair, ISO-2022-KR to UCS-4BE: stretches of text converted the
// way the character-by-character loop converts them, without its
// per-character bookkeeping.
//
// A run takes, one after the other, the characters the reader would return
// with a plain result: in single-byte mode a byte below 0x80 other than ESC,
// SO and SI (and other than NUL when a NUL ends the conversion); in
// double-byte mode a pair of graphic bytes with a mapping; and any sequence
// of complete designations, SO and SI together with the plain character
// after it, which the reader also takes in one read.  It stops in front of
// anything else and when fewer than 4 bytes of room are left; the loop then
// takes the next character the ordinary way.  It leaves the reader's state
// as the loop would: the mode of the last character, its fall-back point
// equal to it, and the last shift read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iso2022kr.h"
#include "iso2022kr_windows.h"
#include "simd_scan.h"
#include "ucs4.h"

struct iso2022kr_to_ucs4be_runs {
    // A character's output for the windows of mixed text.
    struct emit {
        static std::size_t store(unsigned is_pair, unsigned u, unsigned b, unsigned char *o)
        {
            const unsigned pair_mask = 0u - is_pair;
            simd_scan::store_be32(o, (u & pair_mask) | (b & ~pair_mask));
            return 4;
        }
        static std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o, std::size_t room,
                                 bool nul_ends)
        {
            const std::size_t chars = room / 4;
            const std::size_t k = simd_scan::widen_plain<iso2022kr_detail::text_stops>(p, n < chars ? n : chars, o, nul_ends);
            o += 4 * k;
            return k;
        }
        static std::size_t pairs(const unsigned char *p, std::size_t n, unsigned char *&o, std::size_t room)
        {
            const std::size_t chars = room / 4;
            const std::size_t m = n / 2 < chars ? n / 2 : chars;
            std::size_t i = 0;
            for (; i < m; ++i) {
                const unsigned u = ksx1001_detail::pair_to_ucs4(p[2 * i], p[2 * i + 1]);
                if (u == 0)
                    break;
                simd_scan::store_be32(o + 4 * i, u);
            }
            o += 4 * i;
            return 2 * i;
        }
    };

    static void run(conv_state *st, const unsigned char *&in, size_t &left, unsigned char *&out, size_t &room,
                    bool nul_ends)
    {
        using namespace iso2022kr_detail;
        using ksx1001_detail::pair_to_ucs4;
        using simd_scan::store_be32;
        auto *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
        iso2022kr_states &cur = ust->curr_states;
        unsigned mode = cur._gstate;
        unsigned shift = cur._shift;
        if (mode != G0 && mode != G2)
            return;
        const unsigned char *p = in;
        const unsigned char *const end = in + left;
        unsigned char *o = out;
        unsigned char *const out_end = out + (room & ~static_cast<size_t>(3));
        const auto single = [nul_ends](unsigned char b) { return simd_scan::plain_byte<text_stops>(b, nul_ends); };
        if (p == end || o == out_end)
            return;
#if ICV_SIMD_SSE2
        {
            // Mixed text in windows while there is enough of it and enough
            // room; the stretches below take the rest.
            iso2022kr_windows::position pos{p, o, mode, shift};
            iso2022kr_windows::convert_windows<emit>(pos, end, out_end, nul_ends);
            p = pos.in;
            o = pos.out;
            mode = pos.mode;
            shift = pos.shift;
        }
        if (p == end || o == out_end)
            goto done;
#endif
        if (mode == G2)
            goto double_byte;

    single_byte:
        // Here p < end and o < out_end.
        {
            const size_t chars = static_cast<size_t>(out_end - o) / 4;
            const size_t avail = static_cast<size_t>(end - p);
            const size_t n = simd_scan::widen_plain<text_stops>(p, avail < chars ? avail : chars, o, nul_ends);
            p += n;
            o += 4 * n;
        }
        if (p == end || o == out_end)
            goto done;
        // The common way out: SO and a pair, which the pairs below take.
        if (*p == SO && end - p >= 3 && pair_to_ucs4(p[1], p[2]) != 0) {
            ++p;
            mode = G2;
            shift = 1;
            goto double_byte;
        }
        // A designation at the start of a line: the mode it leaves, then SO
        // and a pair or a plain byte.
        if (*p == ESC && end - p >= 5 && std::memcmp(p, designation, 4) == 0) {
            if (p[4] == SO) {
                if (end - p >= 7 && pair_to_ucs4(p[5], p[6]) != 0) {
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
            const size_t pairs = static_cast<size_t>(end - p) / 2;
            const size_t chars = static_cast<size_t>(out_end - o) / 4;
            const size_t n = pairs < chars ? pairs : chars;
            size_t i = 0;
            for (; i < n; ++i) {
                const unsigned u = pair_to_ucs4(p[2 * i], p[2 * i + 1]);
                if (u == 0)
                    break;
                store_be32(o + 4 * i, u);
            }
            p += 2 * i;
            o += 4 * i;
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
            if (end - q < 2 || pair_to_ucs4(q[0], q[1]) == 0)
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
        auto *target = static_cast<unicode_udata *>(st->to_enc_udata);
        if (target->word.endian_assigned == 0)
            assign_endianness(&target->word);
        st->raw_len = 0;
        left -= static_cast<size_t>(p - in);
        in = p;
        room -= static_cast<size_t>(o - out);
        out = o;
    }
};
