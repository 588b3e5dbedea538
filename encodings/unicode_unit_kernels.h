// The kernels of the UTF-16 and UTF-32 forms for the fast paths (the
// interface: fast_path.h).
//
// The read kernel hands a writer of blocks (store_block: the Unicode forms)
// every 16 units below U+10000 at once (unicode_blocks.h).  For the other
// writers it narrows ASCII units a block at a time and hands them to the
// writer as plain text; every other unit goes one character at a time
// through the reader's own step (next_step).  The write kernel stores
// blocks with vector stores, widens ASCII stretches to units and writes
// other characters as the writer does.  The
// marked forms' kernels are those of their order once the text has started
// (the mark read or written); before that they leave the first character to
// the conversion loop (ready()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast_path.h"
#include "simd_scan.h"
#include "unicode_blocks.h"
#include "unicode_units.h"

namespace unicode_units {

// Whether the unit value v is plain under Stops, as simd_scan::plain_byte
// says of a byte.
template <class Stops>
inline bool plain_unit(unsigned v, bool stop_nul)
{
    return v < 0x80 && simd_scan::plain_byte<Stops>(static_cast<unsigned char>(v), stop_nul);
}

// Narrows the leading plain units of p[0..Width*n) to one byte each at
// out; returns how many.
template <class Stops, unsigned Width, bool Big>
inline std::size_t narrow_units(const unsigned char *p, std::size_t n, unsigned char *out, bool stop_nul)
{
    if constexpr (Width == 4 && Big) {
        return simd_scan::narrow_ascii<Stops>(p, n, out, stop_nul);
    } else {
        std::size_t i = 0;
        // Mixed text has short stretches: the first units one by one.
        for (const std::size_t first = n < 4 ? n : 4; i < first; ++i) {
            const unsigned v = load_unit<Width>(p + Width * i, Big);
            if (!plain_unit<Stops>(v, stop_nul))
                return i;
            out[i] = static_cast<unsigned char>(v);
        }
#if ICV_SIMD_SSE2
        const __m128i nul = simd_scan::detail::nul_probe(stop_nul);
        for (; i + 16 <= n; i += 16) {
            const auto *q = reinterpret_cast<const __m128i *>(p + Width * i);
            __m128i narrowed, any_high;
            if constexpr (Width == 2) {
                __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
                if constexpr (Big) {
                    a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
                    b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
                }
                any_high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
                narrowed = _mm_packus_epi16(a, b);
            } else {
                const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
                const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
                any_high = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)),
                                         _mm_set1_epi32(static_cast<int>(0xFFFFFF80u)));
                narrowed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
            }
            // A unit with high bits is bad already, whatever its low byte.
            const __m128i high = _mm_xor_si128(_mm_cmpeq_epi8(any_high, _mm_setzero_si128()), _mm_set1_epi8(-1));
            if (_mm_movemask_epi8(high) != 0 ||
                _mm_movemask_epi8(simd_scan::detail::stop_bytes<Stops>(narrowed, nul)) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), narrowed);
        }
#endif
        for (; i < n; ++i) {
            const unsigned v = load_unit<Width>(p + Width * i, Big);
            if (!plain_unit<Stops>(v, stop_nul))
                break;
            out[i] = static_cast<unsigned char>(v);
        }
        return i;
    }
}

// Widens the leading plain stretch of p[0..n) to units at out (room for
// Width * n bytes); returns the stretch's length.
template <class Stops, unsigned Width, bool Big>
inline std::size_t widen_units(const unsigned char *p, std::size_t n, unsigned char *out, bool stop_nul)
{
    if constexpr (Width == 4 && Big) {
        return simd_scan::widen_plain<Stops>(p, n, out, stop_nul);
    } else {
        std::size_t i = 0;
#if ICV_SIMD_SSE2
        const __m128i nul = simd_scan::detail::nul_probe(stop_nul);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const unsigned m = simd_scan::detail::stop_mask<Stops>(x, nul);
            unsigned char *const q = out + Width * i;
            const __m128i lo = Big ? _mm_unpacklo_epi8(zero, x) : _mm_unpacklo_epi8(x, zero);
            const __m128i hi = Big ? _mm_unpackhi_epi8(zero, x) : _mm_unpackhi_epi8(x, zero);
            __m128i v[4];
            if constexpr (Width == 2) {
                v[0] = lo, v[1] = hi;
            } else {
                v[0] = _mm_unpacklo_epi16(lo, zero), v[1] = _mm_unpackhi_epi16(lo, zero);
                v[2] = _mm_unpacklo_epi16(hi, zero), v[3] = _mm_unpackhi_epi16(hi, zero);
            }
            if (m != 0) {
                // The units in front of the stretch's end, what lies past
                // it kept, with no branch on its length.
                const std::size_t k = static_cast<std::size_t>(__builtin_ctz(m));
                const auto end = static_cast<std::ptrdiff_t>(Width * k);
                for (unsigned t = 0; t < Width; ++t)
                    simd_scan::detail::store_kept(q + 16 * t, v[t], simd_scan::detail::bytes_before(end, 16 * t));
                return i + k;
            }
            for (unsigned t = 0; t < Width; ++t)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 16 * t), v[t]);
        }
#endif
        for (; i < n && simd_scan::plain_byte<Stops>(p[i], stop_nul); ++i)
            store_unit<Width, Big>(out + Width * i, p[i]);
        return i;
    }
}

#if ICV_SIMD_SSE2
// All bits set in each 16-bit (32-bit) lane of x that holds a stop byte.
template <class Stops>
struct unit_stops;
template <unsigned char... Bytes>
struct unit_stops<simd_scan::stops<Bytes...>> {
    static __m128i mark16([[maybe_unused]] __m128i x)
    {
        __m128i stop = _mm_setzero_si128();
        ((stop = _mm_or_si128(stop, _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(Bytes))))), ...);
        return stop;
    }
    static __m128i mark32([[maybe_unused]] __m128i x)
    {
        __m128i stop = _mm_setzero_si128();
        ((stop = _mm_or_si128(stop, _mm_cmpeq_epi32(x, _mm_set1_epi32(static_cast<int>(Bytes))))), ...);
        return stop;
    }
};
template <class Stops>
inline __m128i stop_units16(__m128i x)
{
    return unit_stops<Stops>::mark16(x);
}
template <class Stops>
inline __m128i stop_units32(__m128i x)
{
    return unit_stops<Stops>::mark32(x);
}
#endif

// Windows of mixed text: 16 units, bit i of a mask for unit i.  ascii:
// the units below 0x80; window: the units that a window takes (a window
// character, simd_scan::window_value: below 0x10000 and no NUL, surrogate,
// U+FEFF, U+FFFE, U+FFFF or stop byte).
inline constexpr unsigned WINDOW_UNITS = 16;

template <class Stops, unsigned Width, bool Big>
inline void window_masks(const unsigned char *p, unsigned &ascii, unsigned &window)
{
    if constexpr (Width == 4 && Big) {
        ascii = simd_scan::ascii_values(p);
        window = simd_scan::window_values<Stops>(p);
    } else {
#if ICV_SIMD_SSE2
        const __m128i zero = _mm_setzero_si128();
        __m128i a[4], w[4];
        constexpr int lanes = Width == 2 ? 2 : 4;
        for (int k = 0; k < lanes; ++k) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            if constexpr (Width == 2) {
                if constexpr (Big)
                    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
                a[k] = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
                __m128i bad = _mm_or_si128(
                    _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(static_cast<short>(0xF800))),
                                    _mm_set1_epi16(static_cast<short>(0xD800))),
                    _mm_or_si128(_mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(0xFEFF))),
                                 _mm_cmpeq_epi16(_mm_or_si128(x, _mm_set1_epi16(1)),
                                                 _mm_set1_epi16(static_cast<short>(0xFFFF)))));
                bad = _mm_or_si128(bad, _mm_cmpeq_epi16(x, zero));
                bad = _mm_or_si128(bad, stop_units16<Stops>(x));
                w[k] = bad;
            } else {
                a[k] = _mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0xFFFFFF80u))), zero);
                __m128i bad = _mm_or_si128(
                    _mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0xFFFFF800u))),
                                    _mm_set1_epi32(0xD800)),
                    _mm_or_si128(_mm_cmpeq_epi32(x, _mm_set1_epi32(0xFEFF)),
                                 _mm_cmpeq_epi32(_mm_or_si128(x, _mm_set1_epi32(1)), _mm_set1_epi32(0xFFFF))));
                bad = _mm_or_si128(bad, _mm_cmpeq_epi32(x, zero));
                bad = _mm_or_si128(bad, _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0xFFFF0000u))), zero),
                                                      _mm_set1_epi32(-1)));
                bad = _mm_or_si128(bad, stop_units32<Stops>(x));
                w[k] = bad;
            }
        }
        if constexpr (Width == 2) {
            ascii = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a[0], a[1])));
            window = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(w[0], w[1]))) & 0xFFFF;
        } else {
            ascii = simd_scan::detail::mask16(a);
            window = ~simd_scan::detail::mask16(w) & 0xFFFF;
        }
#else
        ascii = 0;
        window = 0;
        for (unsigned i = 0; i < WINDOW_UNITS; ++i) {
            const unsigned v = load_unit<Width>(p + Width * i, Big);
            ascii |= static_cast<unsigned>(v < 0x80) << i;
            window |= static_cast<unsigned>(simd_scan::window_value<Stops>(v)) << i;
        }
#endif
    }
}

template <unsigned Width, bool Big>
struct unit_read_kernel {
    using stops = simd_scan::stops<>;

    explicit unit_read_kernel(conv_state *) {}

    template <class W>
    ICV_KERNEL_INLINE void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                               unsigned char *out_end, bool nul_ends)
    {
        using S = simd_scan::join_t<stops, typename W::stops>;
        constexpr std::size_t BLOCK = 512;
        [[maybe_unused]] bool ascii_window = false;  // the last window was all ASCII
        while (end - p >= static_cast<std::ptrdiff_t>(Width)) {
            if constexpr (icv::has_store_block<W>) {
                if (!blocks(w, p, end, o, out_end, nul_ends))
                    return;
                if (end - p < static_cast<std::ptrdiff_t>(Width))
                    return;
            } else if constexpr (icv::has_window_code<W>) {
                // Mixed text a window at a time, as UCS-4BE's reader takes
                // it: windows with at least two ASCII units and one other;
                // a lone all-ASCII window narrowed at once, the second in a
                // row starts a stretch.
                constexpr unsigned N = WINDOW_UNITS;
                if (end - p >= static_cast<std::ptrdiff_t>(Width * N) &&
                    out_end - o >= static_cast<std::ptrdiff_t>(N * W::max_bytes)) {
                    constexpr unsigned ALL = (1u << N) - 1;
                    unsigned ascii, window_ok;
                    window_masks<S, Width, Big>(p, ascii, window_ok);
                    if (ascii == ALL) {
                        if (!ascii_window && icv::writes_ascii_as_bytes(w) && window_ok == ALL) {
                            narrow_units<simd_scan::stops<>, Width, Big>(p, N, o, false);
                            w.took_ascii(N);
                            p += Width * N;
                            o += N;
                            ascii_window = true;
                            continue;
                        }
                    } else if ((ascii & (ascii - 1)) != 0 && window_ok == ALL && window<W>(p, o)) {
                        ascii_window = false;
                        continue;
                    }
                    ascii_window = false;
                }
            }
            const unsigned u = load_unit<Width>(p, Big);
            if (u >= 0x80) {
                if (!others(w, p, end, o, out_end))
                    return;
                continue;
            }
            if (u == 0 && nul_ends)
                return;
            const std::size_t values = static_cast<std::size_t>(end - p) / Width;
            if constexpr (icv::has_ascii_as_bytes<W>::value) {
                if (w.ascii_as_bytes()) {
                    // ASCII narrowed straight into the output.
                    const std::size_t room = static_cast<std::size_t>(out_end - o);
                    const std::size_t k = narrow_units<S, Width, Big>(p, values < room ? values : room, o, nul_ends);
                    if (k == 0)
                        return;  // a stop byte of either side, or no room
                    o += k;
                    p += Width * k;
                    w.took_ascii(k);
                    continue;
                }
            }
            unsigned char ascii[BLOCK];
            const std::size_t k = narrow_units<S, Width, Big>(p, values < BLOCK ? values : BLOCK, ascii, nul_ends);
            const std::size_t taken = w.template plain<S>(ascii, k, o, out_end, nul_ends);
            p += Width * taken;
            if (taken < k || k == 0)
                return;  // the writer stops here, or a stop byte of either side
        }
    }

    void commit(conv_state *, const unsigned char *) {}

private:
    // Blocks of 16 units while input and room hold one: each block of
    // characters that a block takes goes to w.store_block at once; in front
    // of a unit that it does not take, the units before it go one by one,
    // and that unit through the grammar step.  False when the step stops
    // (illegal or cut input, NUL when it ends, a character w refuses); true
    // when a block no longer fits, or ASCII goes on as a stretch.
    template <class W>
    ICV_KERNEL_INLINE static bool blocks(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                         unsigned char *out_end, bool nul_ends)
    {
        using namespace unicode_blocks;
        constexpr std::ptrdiff_t room = N * W::block_bytes + W::max_bytes;
        bool ascii_before = false;
        while (end - p >= static_cast<std::ptrdiff_t>(Width * N) && out_end - o >= room) {
            std::uint16_t u[N];
            const unsigned ok = load_block<Width, Big>(p, u);
            if (ok == ALL) {
                const unsigned n = store_block_to(w, u, o);
                if (n == 0) {
                    ascii_before = false;
                    if constexpr (icv::window_code_total<W>()) {
                        window<W>(p, o);  // left to the window codes
                        continue;
                    }
                    // A character without a code: those before it one by one.
                    for (unsigned i = 0; i < N; ++i, p += Width)
                        if (!icv::put_in_block_room(w, u[i], o, out_end))
                            return false;
                    continue;
                }
                o += n;
                p += Width * N;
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
            for (unsigned i = 0; i < k; ++i, p += Width)
                if (!icv::put_in_block_room(w, u[i], o, out_end))
                    return false;
            if (nul_ends && load_unit<Width>(p, Big) == 0)
                return false;
            const step s = next_step<Width>(p, static_cast<std::size_t>(end - p), Big);
            if (s.kind != step_kind::character || !icv::put_in_block_room(w, s.value, o, out_end))
                return false;
            p += s.len;
        }
        return true;
    }

    // The window's units, all window characters, and room for each one's
    // longest code: their codes first, so that one without a code leaves
    // everything as it was; false then.  As in UCS-4BE's reader, the last
    // few are stored exactly, the others may write scratch bytes that the
    // next ones overwrite.
    template <class W>
    ICV_KERNEL_INLINE static bool window(const unsigned char *&p, unsigned char *&o)
    {
        constexpr unsigned N = WINDOW_UNITS;
        constexpr unsigned EXACT = W::window_store_bytes - 1;
        constexpr bool total = icv::window_code_total<W>();
        std::uint32_t codes[N];
        if constexpr (!total) {
            std::uint32_t none = 0;  // bit 31: a code 0 (codes are below 2^31)
            for (unsigned i = 0; i < N; ++i) {
                codes[i] = W::window_code(load_unit<Width>(p + Width * i, Big));
                none |= codes[i] - 1;
            }
            if ((none >> 31) != 0)
                return false;
        }
        auto code = [&](unsigned i) {
            if constexpr (total)
                return W::window_code(load_unit<Width>(p + Width * i, Big));
            else
                return codes[i];
        };
        for (unsigned i = 0; i < N - EXACT; ++i)
            o += W::window_store(code(i), o);
        for (unsigned i = N - EXACT; i < N; ++i)
            o += W::window_store_exact(code(i), o);
        p += Width * N;
        return true;
    }

    // Characters of 0x80 and above up to the next ASCII unit; false when
    // one is illegal or cut, or w refuses it.  While the room holds w's
    // longest character, no character checks the room.
    template <class W>
    ICV_KERNEL_INLINE static bool others(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                         unsigned char *out_end)
    {
        while (end - p >= static_cast<std::ptrdiff_t>(Width)) {
            if (load_unit<Width>(p, Big) < 0x80)
                return true;
            const step s = next_step<Width>(p, static_cast<std::size_t>(end - p), Big);
            if (s.kind != step_kind::character)
                return false;
            if (out_end - o >= static_cast<std::ptrdiff_t>(W::max_bytes) ? !w.put_roomy(s.value, o)
                                                                          : !w.put(s.value, o, out_end))
                return false;
            p += s.len;
            if constexpr (icv::has_store_block<W>)
                return true;  // back to the blocks
        }
        return true;
    }
};

template <unsigned Width, bool Big>
struct unit_write_kernel {
    using stops = simd_scan::stops<>;
    // Every character below U+10000 other than a surrogate is one unit.
    static constexpr unsigned window_width = Width;
    static constexpr std::size_t max_bytes = 4;

    explicit unit_write_kernel(conv_state *) {}

    template <class Stops>
    ICV_KERNEL_INLINE std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o,
                                        unsigned char *out_end, bool nul_ends)
    {
        const std::size_t chars = static_cast<std::size_t>(out_end - o) / Width;
        const std::size_t k = widen_units<Stops, Width, Big>(p, n < chars ? n : chars, o, nul_ends);
        o += Width * k;
        return k;
    }

    // Surrogates and values above U+10FFFF have no form here: refused, they
    // are non-identical and the loop handles them.
    ICV_KERNEL_INLINE bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        return is_scalar_value(u) && static_cast<std::size_t>(out_end - o) >= code_length<Width>(u) &&
               put_roomy(u, o);
    }

    ICV_KERNEL_INLINE bool put_roomy(unsigned u, unsigned char *&o)
    {
        if (Width == 2 && u - 0xE000 < 0x10000 - 0xE000) [[likely]] {
            store_unit<Width, Big>(o, u);
            o += Width;
            return true;
        }
        if (!is_scalar_value(u))
            return false;
        store_code<Width, Big>(o, u);
        o += code_length<Width>(u);
        return true;
    }

    static unsigned store_window(unsigned u, unsigned char *o)
    {
        store_unit<Width, Big>(o, u);
        return Width;
    }
#if ICV_SIMD_AVX2
    [[gnu::target("avx2")]] static unsigned char *store_window_values(const std::uint16_t values[64],
                                                                      std::uint64_t chars, unsigned char *o)
    {
        return unicode_blocks::store_window_values<Width, Big>(values, chars, o);
    }
#endif

    // Blocks of the Unicode forms' readers (fast_path.h): one unit each.
    static constexpr std::size_t block_bytes = Width;
    static unsigned store_block(const std::uint16_t u[unicode_blocks::N], unsigned char *o)
    {
        unicode_blocks::store_block<Width, Big>(u, o);
        return Width * unicode_blocks::N;
    }

    // ASCII is never one byte here.
    static constexpr bool ascii_as_bytes() { return false; }
    void took_ascii(std::size_t) {}

    void commit(conv_state *) {}
};

// A marked form's reader: once the text has started, the kernel of the
// order it reads.
template <unsigned Width>
struct marked_read_kernel {
    using stops = simd_scan::stops<>;

    bool started;
    bool big;

    explicit marked_read_kernel(conv_state *st)
    {
        const auto *u = static_cast<const marked_udata *>(st->from_enc_udata);
        started = u->started != 0;
        big = u->big_endian != 0;
    }

    bool ready() const { return started; }

    template <class W>
    ICV_KERNEL_INLINE void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                               unsigned char *out_end, bool nul_ends)
    {
        if (big)
            unit_read_kernel<Width, true>(nullptr).run(w, p, end, o, out_end, nul_ends);
        else
            unit_read_kernel<Width, false>(nullptr).run(w, p, end, o, out_end, nul_ends);
    }

    // The state after the last character, and the copy from before it, are
    // those of a started text in its order.
    void commit(conv_state *st, const unsigned char *)
    {
        auto *u = static_cast<marked_udata *>(st->from_enc_udata);
        u->saved_started = u->started;
        u->saved_big_endian = u->big_endian;
    }
};

// A marked form's writer: once the mark is written, the little-endian one.
template <unsigned Width>
struct marked_write_kernel : unit_write_kernel<Width, false> {
    bool started;

    explicit marked_write_kernel(conv_state *st)
        : unit_write_kernel<Width, false>(st), started(static_cast<const marked_udata *>(st->to_enc_udata)->started != 0)
    {}

    bool ready() const { return started; }

    void commit(conv_state *st)
    {
        auto *u = static_cast<marked_udata *>(st->to_enc_udata);
        u->saved_started = u->started;
    }
};

}  // namespace unicode_units
