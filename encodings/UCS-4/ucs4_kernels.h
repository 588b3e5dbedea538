// UCS-4BE's kernels for the fast paths (the interface: fast_path.h).
//
// Writers of blocks (store_block: the Unicode forms) get every 16 values
// below U+10000 at once (unicode_blocks.h).  Otherwise the read kernel
// narrows ASCII values a block at a time and hands them to
// the writer as plain text; every other value goes one by one, judged by
// the reader's own step (ucs4_value_kind).  For writers that code any
// character without branches (window_code), mixed text goes a window of 16
// values at a time: checked at once to be characters that need no judging,
// coded, and stored in turn with no branch on their kind.  The write kernel
// stores four bytes per character, widening ASCII stretches with the vector
// primitives, and blocks with widening, byte-swapping vector stores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast_path.h"
#include "simd_scan.h"
#include "ucs4.h"
#include "unicode_blocks.h"

struct ucs4be_read_kernel {
    using stops = simd_scan::stops<>;

    explicit ucs4be_read_kernel(conv_state *) {}

    template <class W>
    ICV_KERNEL_INLINE void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o, unsigned char *out_end,
             bool nul_ends)
    {
        using S = simd_scan::join_t<stops, typename W::stops>;
        constexpr std::size_t BLOCK = 512;
        constexpr std::size_t N = simd_scan::WINDOW_VALUES;
        bool ascii_window = false;  // the last window was all ASCII
        while (end - p >= 4) {
            if constexpr (icv::has_store_block<W>) {
                if (!blocks(w, p, end, o, out_end, nul_ends))
                    return;
                if (end - p < 4)
                    return;
            } else if constexpr (icv::has_window_code<W>) {
                // Mixed text a window at a time, with no branch on the kind
                // of each character: windows with at least two ASCII values
                // and one other (a window that only starts at the ASCII
                // after a run goes on in the run's loop, which is faster
                // there).  A lone all-ASCII window is narrowed at once, the
                // second in a row starts a stretch: in mixed text a short
                // stretch's end would be a guess that fails.
                if (end - p >= static_cast<std::ptrdiff_t>(4 * N) &&
                    out_end - o >= static_cast<std::ptrdiff_t>(N * W::max_bytes)) {
                    constexpr unsigned ALL = (1u << N) - 1;
                    const unsigned ascii = simd_scan::ascii_values(p);
                    if (ascii == ALL) {
                        if (!ascii_window && icv::writes_ascii_as_bytes(w) && simd_scan::window_values<S>(p) == ALL) {
                            simd_scan::narrow16(p, o);
                            w.took_ascii(N);
                            p += 4 * N;
                            o += N;
                            ascii_window = true;
                            continue;
                        }
                    } else if ((ascii & (ascii - 1)) != 0 && simd_scan::window_values<S>(p) == ALL &&
                               window<W>(p, o)) {
                        ascii_window = false;
                        continue;
                    }
                    ascii_window = false;
                }
            }
            const unsigned u = simd_scan::load_be32(p);
            if (u >= 0x80) {
                if (!others(w, p, end, o, out_end))
                    return;
                continue;
            }
            if (u == 0 && nul_ends)
                return;
            const std::size_t values = static_cast<std::size_t>(end - p) / 4;
            if constexpr (icv::has_ascii_as_bytes<W>::value) {
                if (w.ascii_as_bytes()) {
                    // ASCII narrowed straight into the output.
                    const std::size_t room = static_cast<std::size_t>(out_end - o);
                    const std::size_t k = simd_scan::narrow_ascii<S>(p, values < room ? values : room, o, nul_ends);
                    if (k == 0)
                        return;  // a stop byte of either side
                    o += k;
                    p += 4 * k;
                    w.took_ascii(k);
                    continue;
                }
            }
            // ASCII: narrowed a block at a time, then plain text to the writer.
            unsigned char ascii[BLOCK];
            const std::size_t k = simd_scan::narrow_ascii<S>(p, values < BLOCK ? values : BLOCK, ascii, nul_ends);
            const std::size_t taken = w.template plain<S>(ascii, k, o, out_end, nul_ends);
            p += 4 * taken;
            if (taken < k || k == 0)
                return;  // the writer stops here, or a stop byte of either side
        }
    }

private:
    // Blocks of 16 values while input and room hold one: each block of
    // characters that a block takes goes to w.store_block at once; in front
    // of a value that it does not take, the values before it go one by one,
    // and that value as the reader judges it.  False in front of a value
    // that is no character here (U+FEFF: the reader's), NUL when it ends, or
    // a character w refuses; true when a block no longer fits, or ASCII goes
    // on as a stretch.
    template <class W>
    ICV_KERNEL_INLINE static bool blocks(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                         unsigned char *out_end, bool nul_ends)
    {
        using namespace unicode_blocks;
        constexpr std::ptrdiff_t room = N * W::block_bytes + W::max_bytes;
        bool ascii_before = false;
        while (end - p >= static_cast<std::ptrdiff_t>(4 * N) && out_end - o >= room) {
            std::uint16_t u[N];
            const unsigned ok = load_block<4, true>(p, u);
            if (ok == ALL) {
                const unsigned n = store_block_to(w, u, o);
                if (n == 0) {
                    ascii_before = false;
                    if constexpr (icv::window_code_total<W>()) {
                        window<W>(p, o);  // left to the window codes
                        continue;
                    }
                    // A character without a code: those before it one by one.
                    for (unsigned i = 0; i < N; ++i, p += 4)
                        if (!icv::put_in_block_room(w, u[i], o, out_end))
                            return false;
                    continue;
                }
                o += n;
                p += 4 * N;
                // Sixteen bytes: all ASCII, to a writer whose ASCII is its
                // bytes.  The second such block in a row starts a stretch,
                // which is faster on long runs; in mixed text a short
                // stretch's end would be a guess that fails.
                if (n == N && icv::writes_ascii_as_bytes(w)) {
                    if (ascii_before)
                        return true;
                    ascii_before = true;
                } else {
                    ascii_before = false;
                }
                continue;
            }
            ascii_before = false;
            const unsigned k = static_cast<unsigned>(__builtin_ctz(~ok));
            for (unsigned i = 0; i < k; ++i, p += 4)
                if (!icv::put_in_block_room(w, u[i], o, out_end))
                    return false;
            const unsigned v = simd_scan::load_be32(p);
            if ((v == 0 && nul_ends) || ucs4_value_kind(v) != ucs4_kind::character ||
                !icv::put_in_block_room(w, v, o, out_end))
                return false;
            p += 4;
        }
        return true;
    }

    // The window's values, all window values (simd_scan::window_values) and
    // room for each one's longest code: their codes first, so that a
    // value without one leaves everything as it was; false then.  The
    // stores before the last few write scratch bytes that the next ones
    // overwrite; the last ones write exactly their bytes.
    template <class W>
    ICV_KERNEL_INLINE static bool window(const unsigned char *&p, unsigned char *&o)
    {
        constexpr unsigned N = simd_scan::WINDOW_VALUES;
        constexpr unsigned EXACT = W::window_store_bytes - 1;
        constexpr bool total = icv::window_code_total<W>();
        std::uint32_t codes[N];
        if constexpr (!total) {
            std::uint32_t none = 0;  // bit 31: a code 0 (codes are below 2^31)
            for (unsigned i = 0; i < N; ++i) {
                codes[i] = W::window_code(simd_scan::load_be32(p + 4 * i));
                none |= codes[i] - 1;
            }
            if ((none >> 31) != 0)
                return false;
        }
        // A writer with a code for every window character has nothing to
        // look up first: each code is stored as it comes.
        auto code = [&](unsigned i) {
            if constexpr (total)
                return W::window_code(simd_scan::load_be32(p + 4 * i));
            else
                return codes[i];
        };
        for (unsigned i = 0; i < N - EXACT; ++i)
            o += W::window_store(code(i), o);
        for (unsigned i = N - EXACT; i < N; ++i)
            o += W::window_store_exact(code(i), o);
        p += 4 * N;
        return true;
    }

    // Values of 0x80 and above up to the next ASCII value; false when w
    // refuses one or it is no character.  While the room holds w's longest
    // character, no value checks the room.
    template <class W>
    ICV_KERNEL_INLINE static bool others(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                         unsigned char *out_end)
    {
        for (;;) {
            const std::size_t roomy = static_cast<std::size_t>(out_end - o) / W::max_bytes;
            const std::size_t values = static_cast<std::size_t>(end - p) / 4;
            std::size_t m = values < roomy ? values : roomy;
            if (m == 0)
                break;
            for (; m != 0; --m) {
                const unsigned u = simd_scan::load_be32(p);
                if (u < 0x80)
                    return true;
                // Below the surrogates every value is a character.
                if ((u >= 0xD800 && ucs4_value_kind(u) != ucs4_kind::character) || !w.put_roomy(u, o))
                    return false;
                p += 4;
                if constexpr (icv::has_store_block<W>)
                    return true;  // back to the blocks
            }
        }
        if (end - p < 4)
            return true;
        const unsigned u = simd_scan::load_be32(p);
        if (u < 0x80)
            return true;
        if (ucs4_value_kind(u) != ucs4_kind::character || !w.put(u, o, out_end))
            return false;
        p += 4;
        return true;
    }

public:
    void commit(conv_state *st, const unsigned char *first)
    {
        auto *ust = static_cast<unicode_udata *>(st->from_enc_udata);
        if (ust->word.endian_assigned == 0)
            set_endianness(&ust->word, first);
        ust->word.text_started = 1;  // a character was taken
    }
};

struct ucs4be_write_kernel {
    using stops = simd_scan::stops<>;
    static constexpr unsigned window_width = 4;
    static constexpr std::size_t max_bytes = 4;

    explicit ucs4be_write_kernel(conv_state *) {}

    template <class Stops>
    ICV_KERNEL_INLINE std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o, unsigned char *out_end,
                      bool nul_ends)
    {
        const std::size_t chars = static_cast<std::size_t>(out_end - o) / 4;
        const std::size_t k = simd_scan::widen_plain<Stops>(p, n < chars ? n : chars, o, nul_ends);
        o += 4 * k;
        return k;
    }

    ICV_KERNEL_INLINE bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        return out_end - o >= 4 && put_roomy(u, o);
    }

    ICV_KERNEL_INLINE bool put_roomy(unsigned u, unsigned char *&o)
    {
        store(u, o);
        o += 4;
        return true;
    }

    // Blocks of the Unicode forms' readers (fast_path.h).
    static constexpr std::size_t block_bytes = 4;
    static unsigned store_block(const std::uint16_t u[unicode_blocks::N], unsigned char *o)
    {
        unicode_blocks::store_block<4, true>(u, o);
        return 4 * unicode_blocks::N;
    }

    static void store(unsigned u, unsigned char *o) { simd_scan::store_be32(o, u); }
    static unsigned store_window(unsigned u, unsigned char *o)
    {
        store(u, o);
        return 4;
    }
#if ICV_SIMD_AVX2
    [[gnu::target("avx2")]] static unsigned char *store_window_values(const std::uint16_t values[64],
                                                                      std::uint64_t chars, unsigned char *o)
    {
        return unicode_blocks::store_window_values<4, true>(values, chars, o);
    }
#endif

    void commit(conv_state *st)
    {
        auto *ust = static_cast<unicode_udata *>(st->to_enc_udata);
        if (ust->word.endian_assigned == 0)
            assign_endianness(&ust->word);
    }
};
