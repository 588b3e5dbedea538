// ISO-2022-KR's kernels for the fast paths (the interface: fast_path.h).
//
// The read kernel takes plain ASCII stretches in single-byte mode and
// mapped pairs in double-byte mode, and wherever they end applies the
// reader's own grammar step (next_token): designations and shifts are taken
// together with the character after them, anything else ends the run.  For
// writers of a fixed width, and writers of two-byte codes (window_code), it
// first reads mixed text in windows (iso2022kr_windows.h).  The write kernel
// writes as output_iso2022kr_char does, through the same helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "iso2022kr.h"
#include "fast_path.h"
#include "iso2022kr_windows.h"
#include "simd_scan.h"

struct iso2022kr_read_kernel {
    using stops = iso2022kr_detail::text_stops;

    unsigned mode;
    unsigned shift;

    explicit iso2022kr_read_kernel(conv_state *st)
    {
        const iso2022kr_states &cur = static_cast<iso2022kr_udata *>(st->from_enc_udata)->curr_states;
        mode = cur._gstate;
        shift = cur._shift;
    }

    template <class W>
    ICV_KERNEL_INLINE void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o, unsigned char *out_end,
             bool nul_ends)
    {
        using namespace iso2022kr_detail;
        using S = simd_scan::join_t<stops, typename W::stops>;
        if (mode != G0 && mode != G2)
            return;
        while (p != end && o != out_end) {
#if ICV_SIMD_SSE2
            if constexpr ((W::window_width != 0 || window_emit<W>::two_byte || window_emit<W>::coded) &&
                          std::is_same_v<typename W::stops, simd_scan::stops<>>) {
                // Mixed text in windows while input and room last; they
                // give back at every stop.
                window_emit<W> emit{w};
                iso2022kr_windows::position pos{p, o, mode, shift};
                iso2022kr_windows::convert_windows(emit, pos, end, out_end, nul_ends);
                p = pos.in;
                o = pos.out;
                mode = pos.mode;
                shift = pos.shift;
                if (p == end || o == out_end)
                    return;
            }
#endif
            if (mode == G0)
                p += w.template plain<S>(p, static_cast<std::size_t>(end - p), o, out_end, nul_ends);
            else
                p += pairs(w, p, static_cast<std::size_t>(end - p), o, out_end);
            if (p == end || o == out_end)
                return;
            // The common ways out of a stretch, steps of the grammar taken
            // at once: SO and a mapped pair, SI and a plain byte.
            if (mode == G0 && *p == SO && end - p >= 3) {
                const unsigned u = ksx1001_detail::pair_to_ucs4(p[1], p[2]);
                if (u != 0 && w.put(u, o, out_end)) {
                    p += 3;
                    mode = G2;
                    shift = 1;
                    continue;
                }
            } else if (mode == G2 && *p == SI && end - p >= 2) {
                const std::size_t k = w.template plain<S>(p + 1, static_cast<std::size_t>(end - p - 1), o, out_end,
                                                          nul_ends);
                if (k != 0) {
                    p += 1 + k;
                    mode = G0;
                    shift = 0;
                    continue;
                }
            }
            // Mode changes and the character after them, all or nothing.
            unsigned next_mode = mode;
            unsigned next_shift = shift;
            const unsigned char *q = p;
            token t = next_token(q, end, next_mode);
            while (apply_mode_token(t.kind, next_mode, next_shift)) {
                q += t.len;
                if (q == end)
                    return;  // they carry no character: the loop reads them
                t = next_token(q, end, next_mode);
            }
            if (q == p)
                return;  // the stretch stopped at this character itself
            std::size_t taken = 0;
            if (t.kind == token_kind::single)
                taken = w.template plain<S>(q, static_cast<std::size_t>(end - q), o, out_end, nul_ends);
            else if (t.kind == token_kind::pair)
                taken = pairs(w, q, 2, o, out_end);
            if (taken == 0)
                return;
            p = q + taken;
            mode = next_mode;
            shift = next_shift;
        }
    }

    void commit(conv_state *st, const unsigned char *)
    {
        iso2022kr_states &cur = static_cast<iso2022kr_udata *>(st->from_enc_udata)->curr_states;
        cur._gstate = mode;
        cur._saved_gstate = mode;
        cur._shift = shift;
    }

private:
    // The leading mapped pairs of p[0..n) that w takes; returns their bytes.
    // While the room holds w's longest character, no pair checks the room.
    template <class W>
    ICV_KERNEL_INLINE static std::size_t pairs(W &w, const unsigned char *p, std::size_t n, unsigned char *&o,
                                               unsigned char *out_end)
    {
        const std::uint16_t *const index = ksx1001_detail::table_in_register(ksx1001_detail::pair_to_ucs4_index);
        std::size_t i = 0;
        for (;;) {
            const std::size_t roomy = static_cast<std::size_t>(out_end - o) / W::max_bytes;
            std::size_t m = (n - i) / 2 < roomy ? (n - i) / 2 : roomy;
            if (m == 0)
                break;
            for (; m != 0; --m, i += 2) {
                const unsigned u = ksx1001_detail::pair_to_ucs4(p[i], p[i + 1], index);
                if (u == 0 || !w.put_roomy(u, o))
                    return i;
            }
        }
        for (; i + 2 <= n; i += 2) {
            const unsigned u = ksx1001_detail::pair_to_ucs4(p[i], p[i + 1], index);
            if (u == 0 || !w.put(u, o, out_end))
                break;
        }
        return i;
    }

#if ICV_SIMD_SSE2
    // What the windows write with: the writer's store for any character.
    template <class W>
    struct window_emit {
        // A writer of ASCII as its bytes whose window codes are two-byte
        // codes (window_code, not total: a pair without one, or with a
        // longer form such as EUC-KR's make-up sequences, ends the window):
        // the windows store its codes instead.
        static constexpr bool two_byte = [] {
            if constexpr (W::window_width == 0 && icv::has_window_code<W> && icv::has_ascii_as_bytes<W>::value)
                return W::window_store_bytes == 2 && !icv::window_code_total<W>();
            else
                return false;
        }();
        // A writer of ASCII as its bytes with a code of one to three bytes
        // for every window character (window_code_total: UTF-8): the
        // windows store its codes apart and copy them a run at a time.
        static constexpr bool coded = [] {
            if constexpr (W::window_width == 0 && icv::has_window_code<W> && icv::has_ascii_as_bytes<W>::value)
                return !two_byte && icv::window_code_total<W>();
            else
                return false;
        }();
        static constexpr unsigned width = two_byte ? 2 : coded ? 3 : W::window_width;
        W &w;

        // Called only when two_byte or coded.
        static std::uint32_t code(std::uint32_t u) { return W::window_code(u); }
        static unsigned store_code(std::uint32_t code, unsigned char *o) { return W::window_store(code, o); }

        static unsigned store_value(unsigned u, unsigned char *o) { return W::store_window(u, o); }
        std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o, std::size_t room, bool nul_ends)
        {
            return w.template plain<stops>(p, n, o, o + room, nul_ends);
        }
        std::size_t pairs(const unsigned char *p, std::size_t n, unsigned char *&o, std::size_t room)
        {
            return iso2022kr_read_kernel::pairs(w, p, n, o, o + room);
        }
    };
#endif
};

struct iso2022kr_write_kernel {
    using stops = iso2022kr_detail::text_stops;
    static constexpr unsigned window_width = 0;
    static constexpr std::size_t max_bytes = sizeof iso2022kr_detail::designation + 3;  // ESC $ ) C SO pair

    // The writer's mode while it runs, and the mode from before the last
    // character, which becomes the saved copy.
    iso2022kr_detail::writer_mode mode;
    iso2022kr_detail::writer_mode before_last;
    // KS X 1001's codes, their address loaded once from the GOT rather than
    // for every character (stores of bytes could alias the GOT entry).
    const std::uint16_t *codes;

    explicit iso2022kr_write_kernel(conv_state *st)
        : mode(iso2022kr_detail::writer_mode_of(static_cast<iso2022kr_udata *>(st->to_enc_udata)->curr_states)),
          before_last(mode), codes(ksx1001_detail::table_in_register(ksx1001_detail::ucs4_to_inc_index))
    {}

    template <class Stops>
    ICV_KERNEL_INLINE std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o, unsigned char *out_end,
                      bool nul_ends)
    {
        using namespace iso2022kr_detail;
        const std::size_t room = static_cast<std::size_t>(out_end - o);
        if (n == 0 || !simd_scan::plain_byte<Stops>(p[0], nul_ends) || room < single_output_len(mode))
            return 0;
        before_last = mode;
        if (mode.shifted()) {
            // The first byte comes after SI; the ones after it alone.
            o = put_single(o, mode, p[0]);
            const std::size_t k = simd_scan::copy_plain<Stops>(p + 1, n - 1 < room - 2 ? n - 1 : room - 2, o, nul_ends);
            o += k;
            if (k != 0)
                before_last = mode;
            return k + 1;
        }
        const std::size_t k = simd_scan::copy_plain<Stops>(p, n < room ? n : room, o, nul_ends);
        o += k;
        return k;
    }

    // Blocks of the Unicode forms' readers (fast_path.h): in double-byte
    // mode, sixteen characters with KS X 1001 codes are their codes;
    // anything else (ASCII, a character without a code, single-byte mode)
    // goes one by one (0).
    static constexpr std::size_t block_bytes = 2;
    unsigned store_block(const std::uint16_t u[16], unsigned char *o)
    {
        using iso2022kr_detail::writer_mode;
        if (mode.bits != (writer_mode::SHIFTED | writer_mode::DESIGNATED))
            return 0;
#if ICV_SIMD_SSE2
        const std::uint16_t *t = codes;
        __m128i c[2];
        for (int k = 0; k < 2; ++k) {
            const std::uint16_t *v = u + 8 * k;
            c[k] = _mm_setr_epi16(static_cast<short>(t[v[0]]), static_cast<short>(t[v[1]]),
                                  static_cast<short>(t[v[2]]), static_cast<short>(t[v[3]]),
                                  static_cast<short>(t[v[4]]), static_cast<short>(t[v[5]]),
                                  static_cast<short>(t[v[6]]), static_cast<short>(t[v[7]]));
        }
        const __m128i zero = _mm_setzero_si128();
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(c[0], zero), _mm_cmpeq_epi16(c[1], zero))) != 0)
            return 0;
        // Row then cell: each code's bytes swapped into output order.
        for (int k = 0; k < 2; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * k),
                             _mm_or_si128(_mm_slli_epi16(c[k], 8), _mm_srli_epi16(c[k], 8)));
#else
        for (unsigned i = 0; i < 16; ++i)
            if (codes[u[i]] == 0)
                return 0;
        for (unsigned i = 0; i < 16; ++i) {
            o[2 * i] = static_cast<unsigned char>(codes[u[i]] >> 8);
            o[2 * i + 1] = static_cast<unsigned char>(codes[u[i]]);
        }
#endif
        before_last = mode;
        return 32;
    }

    // In single-byte mode ASCII is its bytes.
    bool ascii_as_bytes() const { return !mode.shifted(); }
    void took_ascii(std::size_t) { before_last = mode; }

    ICV_KERNEL_INLINE bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        using namespace iso2022kr_detail;
        const std::size_t room = static_cast<std::size_t>(out_end - o);
        if (room >= max_bytes)
            return put_roomy(u, o);
        if (u >= 0x80) {
            const unsigned code = u <= 0xFFFF ? codes[u] : 0;
            if (code == 0 || room < pair_output_len(mode))
                return false;
            before_last = mode;
            o = put_pair(o, mode, code);
            return true;
        }
        if (stops::has(static_cast<unsigned char>(u)) || room < single_output_len(mode))
            return false;
        before_last = mode;
        o = put_single(o, mode, static_cast<unsigned char>(u));
        return true;
    }

    ICV_KERNEL_INLINE bool put_roomy(unsigned u, unsigned char *&o)
    {
        using namespace iso2022kr_detail;
        if (u >= 0x80) {
            const unsigned code = u <= 0xFFFF ? codes[u] : 0;
            if (code == 0)
                return false;
            before_last = mode;
            o = put_pair(o, mode, code);
            return true;
        }
        if (stops::has(static_cast<unsigned char>(u)))
            return false;
        before_last = mode;
        o = put_single(o, mode, static_cast<unsigned char>(u));
        return true;
    }

    void commit(conv_state *st)
    {
        auto *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
        ust->saved_states = ust->curr_states;
        iso2022kr_detail::store_writer_mode(ust->saved_states, before_last);
        iso2022kr_detail::store_writer_mode(ust->curr_states, mode);
    }
};
