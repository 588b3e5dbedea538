// The kernels of the UTF-16 and UTF-32 forms for the fast paths (the
// interface: fast_path.h).
//
// The read kernel narrows ASCII units a block at a time and hands them to
// the writer as plain text; every other unit goes one character at a time
// through the reader's own step (next_step).  The write kernel widens ASCII
// stretches to units and writes other characters as the writer does.  The
// marked forms' kernels are those of their order once the text has started
// (the mark read or written); before that they leave the first character to
// the conversion loop (ready()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast_path.h"
#include "simd_scan.h"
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
            if (m != 0) {
                const std::size_t k = static_cast<std::size_t>(__builtin_ctz(m));
                for (std::size_t j = 0; j < k; ++j)
                    store_unit<Width, Big>(out + Width * (i + j), p[i + j]);
                return i + k;
            }
            auto *q = reinterpret_cast<__m128i *>(out + Width * i);
            const __m128i lo = Big ? _mm_unpacklo_epi8(zero, x) : _mm_unpacklo_epi8(x, zero);
            const __m128i hi = Big ? _mm_unpackhi_epi8(zero, x) : _mm_unpackhi_epi8(x, zero);
            if constexpr (Width == 2) {
                _mm_storeu_si128(q, lo);
                _mm_storeu_si128(q + 1, hi);
            } else {
                _mm_storeu_si128(q, _mm_unpacklo_epi16(lo, zero));
                _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(lo, zero));
                _mm_storeu_si128(q + 2, _mm_unpacklo_epi16(hi, zero));
                _mm_storeu_si128(q + 3, _mm_unpackhi_epi16(hi, zero));
            }
        }
#endif
        for (; i < n && simd_scan::plain_byte<Stops>(p[i], stop_nul); ++i)
            store_unit<Width, Big>(out + Width * i, p[i]);
        return i;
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
        while (end - p >= static_cast<std::ptrdiff_t>(Width)) {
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

    // Windows of mixed text (fast_path.h): the code is the value itself.
    static constexpr unsigned window_store_bytes = Width;
    static constexpr bool window_code_total = true;
    static std::uint32_t window_code(std::uint32_t u) { return u; }
    static unsigned window_store(std::uint32_t code, unsigned char *o) { return store_window(code, o); }
    static unsigned window_store_exact(std::uint32_t code, unsigned char *o) { return store_window(code, o); }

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
