// Vector primitives that the fast paths share: find, copy, widen and narrow
// the leading stretch of plain ASCII.  "Plain" is a byte below 0x80 that is
// not a stop byte.  The encodings name their stop bytes as a `stops<...>`
// type (ISO-2022-KR: ESC, SO and SI, which change its mode); a pair stops at
// the bytes of both, `join_t<A, B>`, and at NUL when a NUL ends the
// conversion.
//
// Each primitive has a vector form (SSE2, always there on x86-64) and a
// scalar form that gives the same result; ICV_VECTOR=0 builds the scalar form
// everywhere, so both are tested.  The primitives read only the bytes they
// are given and write only what they convert.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#ifndef ICV_VECTOR
#define ICV_VECTOR 1
#endif
#if ICV_VECTOR && defined(__SSE2__)
#define ICV_SIMD_SSE2 1
#include <emmintrin.h>
#else
#define ICV_SIMD_SSE2 0
#endif
// AVX2 where the processor has it, chosen at run time: the build assumes no
// more than SSE2.
#if ICV_SIMD_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ICV_SIMD_AVX2 1
#include <immintrin.h>

#ifndef ICV_OWN_PROCESSOR_CHECK
#define ICV_OWN_PROCESSOR_CHECK 0
#endif
#if !ICV_OWN_PROCESSOR_CHECK
#include "icv_engine.h"
#endif
#else
#define ICV_SIMD_AVX2 0
#endif

// For the kernels' loops and the calls inside them: inlined into one
// function, a kernel's state, input and output positions stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define ICV_KERNEL_INLINE [[gnu::always_inline]] inline
#else
#define ICV_KERNEL_INLINE inline
#endif

namespace simd_scan {

// A set of ASCII stop bytes, each below 0x80 and not NUL.
template <unsigned char... Bytes>
struct stops {
    static_assert(((Bytes != 0 && Bytes < 0x80) && ...), "a stop byte is ASCII and not NUL");
    static bool has(unsigned char b) { return ((b == Bytes) || ...); }
    // The highest stop byte, 0 for none: bytes above it need no look.
    static constexpr unsigned char highest = [] {
        unsigned char h = 0;
        ((h = Bytes > h ? Bytes : h), ...);
        return h;
    }();
};

template <class A, class B>
struct join;
// Each byte once: a pair of one encoding has the same stops on both sides,
// and every stop is a compare in the vector loops.
template <class S, unsigned char... B>
struct join_bytes {
    using type = S;
};
template <unsigned char... A, unsigned char B0, unsigned char... B>
struct join_bytes<stops<A...>, B0, B...> {
    using type = typename join_bytes<std::conditional_t<((A == B0) || ...), stops<A...>, stops<A..., B0>>, B...>::type;
};
template <unsigned char... A, unsigned char... B>
struct join<stops<A...>, stops<B...>> {
    using type = typename join_bytes<stops<A...>, B...>::type;
};
// The stop bytes of both sides of a pair.
template <class A, class B>
using join_t = typename join<A, B>::type;

// Whether b is plain: below 0x80 and no stop byte.
template <class Stops>
inline bool plain_byte(unsigned char b, bool stop_nul)
{
    if (b >= 0x80 || (b == 0 && stop_nul))
        return false;
    return !Stops::has(b);
}

inline std::uint32_t to_big_endian(std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    else
        return v;
}

inline void store_be32(unsigned char *o, std::uint32_t v)
{
    const std::uint32_t be = to_big_endian(v);
    std::memcpy(o, &be, 4);
}

inline std::uint32_t load_be32(const unsigned char *p)
{
    std::uint32_t be;
    std::memcpy(&be, p, 4);
    return to_big_endian(be);
}

#if ICV_SIMD_SSE2
namespace detail {

template <class Stops>
struct vector_stops;
template <unsigned char... Bytes>
struct vector_stops<stops<Bytes...>> {
    // Bit 7 set in each byte of x that is not plain.
    static __m128i mark(__m128i x, __m128i nul)
    {
        __m128i stop = _mm_or_si128(x, _mm_cmpeq_epi8(x, nul));  // bit 7: 8-bit byte or NUL
        ((stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(Bytes))))), ...);
        return stop;
    }
    // All bits set in each UCS-4BE value of x that is a stop byte.
    static __m128i mark_be32([[maybe_unused]] __m128i x)
    {
        __m128i stop = _mm_setzero_si128();
        ((stop = _mm_or_si128(stop, _mm_cmpeq_epi32(x, _mm_set1_epi32(static_cast<int>(Bytes) << 24)))), ...);
        return stop;
    }
#if ICV_SIMD_AVX2
    [[gnu::target("avx2")]] static __m256i mark256(__m256i x, __m256i nul)
    {
        __m256i stop = _mm256_or_si256(x, _mm256_cmpeq_epi8(x, nul));
        ((stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(Bytes))))), ...);
        return stop;
    }
#endif
};

template <class Stops>
inline __m128i stop_bytes(__m128i x, __m128i nul)
{
    return vector_stops<Stops>::mark(x, nul);
}

// Bit i set where byte i of x is not plain.
template <class Stops>
inline unsigned stop_mask(__m128i x, __m128i nul)
{
    return static_cast<unsigned>(_mm_movemask_epi8(stop_bytes<Stops>(x, nul)));
}

// Whether all 64 bytes at p are plain: one test for four blocks, so that
// long stretches cost little more than their loads and stores.
template <class Stops>
inline bool all_plain64(const unsigned char *p, __m128i nul, __m128i x[4])
{
    for (int k = 0; k < 4; ++k)
        x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    const __m128i any = _mm_or_si128(_mm_or_si128(stop_bytes<Stops>(x[0], nul), stop_bytes<Stops>(x[1], nul)),
                                     _mm_or_si128(stop_bytes<Stops>(x[2], nul), stop_bytes<Stops>(x[3], nul)));
    return _mm_movemask_epi8(any) == 0;
}

// The byte compared as NUL: 0, or 0x80, which bit 7 already stops.
inline __m128i nul_probe(bool stop_nul)
{
    return _mm_set1_epi8(static_cast<char>(stop_nul ? 0x00 : 0x80));
}

// Masks of 64 bytes for the windows of mixed text: bit i for byte i.
inline void load64(const unsigned char *p, __m128i x[4])
{
    for (int k = 0; k < 4; ++k)
        x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
}

inline std::uint64_t mask64(const __m128i m[4])
{
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m[k]))) << (16 * k);
    return bits;
}

// The bytes equal to c.
inline std::uint64_t eq64(const __m128i x[4], char c)
{
    const __m128i v = _mm_set1_epi8(c);
    const __m128i m[4] = {_mm_cmpeq_epi8(x[0], v), _mm_cmpeq_epi8(x[1], v), _mm_cmpeq_epi8(x[2], v),
                          _mm_cmpeq_epi8(x[3], v)};
    return mask64(m);
}

// The bytes of 0x80 and above.
inline std::uint64_t high64(const __m128i x[4])
{
    return mask64(x);
}

// The bytes that are not plain: 8-bit, stop bytes, NUL as nul says.
template <class Stops>
inline std::uint64_t stops64(const __m128i x[4], __m128i nul)
{
    const __m128i m[4] = {stop_bytes<Stops>(x[0], nul), stop_bytes<Stops>(x[1], nul), stop_bytes<Stops>(x[2], nul),
                          stop_bytes<Stops>(x[3], nul)};
    return mask64(m);
}

// Stores the bytes of v at o where keep is set, and puts back what o holds
// at the others: a stretch that ends at any length inside a vector is
// stored with no branch on that length (o has room for all 16).
inline void store_kept(unsigned char *o, __m128i v, __m128i keep)
{
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, old)));
}

// The bytes of a vector stored at offset at of a stretch of output that
// ends at offset end (end - at from -128 to 127): those in front of end.
inline __m128i bytes_before(std::ptrdiff_t end, std::ptrdiff_t at)
{
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(end - at)), index);
}

inline void widen16(__m128i x, unsigned char *o)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(z, x);  // 00 b per 16-bit lane
    const __m128i hi = _mm_unpackhi_epi8(z, x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi16(z, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi16(z, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32), _mm_unpacklo_epi16(z, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 48), _mm_unpackhi_epi16(z, hi));
}

#if ICV_SIMD_AVX2
// Byte shuffles, one for each mask m of 8 bits: entry m is the bytes that
// lane(m, i, at) writes at at for each 16-bit lane i in order (its number
// returned, at most two), then 0x80 (a zero); length[m] is their number.
struct lane_shuffles {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char length[256];
};

template <class Lane>
consteval lane_shuffles build_lane_shuffles(Lane lane)
{
    lane_shuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i)
            n += lane(m, i, t.shuffle[m] + n);
        t.length[m] = static_cast<unsigned char>(n);
        for (; n < 16; ++n)
            t.shuffle[m][n] = 0x80;
    }
    return t;
}

// In the module files the engine library asks the processor, so that they
// do not each carry libgcc's processor model; a kernel reads its flag.
// Code outside the modules (ICV_OWN_PROCESSOR_CHECK: the host library's
// detection) asks libgcc itself rather than depend on the engine library.
#if ICV_OWN_PROCESSOR_CHECK
inline bool have_avx2()
{
    return __builtin_cpu_supports("avx2");
}
#else
inline bool have_avx2()
{
    return icv_engine_avx2 != 0;
}
#endif

template <class Stops>
[[gnu::target("avx2")]] inline __m256i stop_bytes256(__m256i x, __m256i nul)
{
    return vector_stops<Stops>::mark256(x, nul);
}

// The whole 64-byte blocks of the leading plain stretch, copied (Widen
// false) or widened to UCS-4BE; returns the bytes done.
template <class Stops, bool Widen>
[[gnu::target("avx2")]] inline std::size_t plain_blocks_avx2(const unsigned char *p, std::size_t n, unsigned char *out,
                                                            bool stop_nul)
{
    const __m256i nul = _mm256_set1_epi8(static_cast<char>(stop_nul ? 0x00 : 0x80));
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32));
        const __m256i any = _mm256_or_si256(stop_bytes256<Stops>(a, nul), stop_bytes256<Stops>(b, nul));
        if (_mm256_movemask_epi8(any) != 0)
            break;
        if constexpr (Widen) {
            // Bytes 00 00 00 b for each b, in input order.
            for (int k = 0; k < 8; ++k) {
                const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i + 8 * k));
                const __m256i w = _mm256_slli_epi32(_mm256_cvtepu8_epi32(x), 24);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * (i + 8 * k)), w);
            }
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i + 32), b);
        }
    }
    return i;
}
#endif

}  // namespace detail
#endif

// Length of the leading plain stretch of p[0..n).
template <class Stops>
inline std::size_t plain_span(const unsigned char *p, std::size_t n, bool stop_nul)
{
    std::size_t i = 0;
#if ICV_SIMD_SSE2
    const __m128i nul = detail::nul_probe(stop_nul);
    for (; i + 16 <= n; i += 16) {
        const unsigned m = detail::stop_mask<Stops>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), nul);
        if (m != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
#endif
    while (i < n && plain_byte<Stops>(p[i], stop_nul))
        ++i;
    return i;
}

#if ICV_SIMD_SSE2
namespace detail {

// Whole 64-byte blocks of a stretch that has begun: SSE2, and AVX2 from the
// second block on when the processor has it.  Returns the bytes done.
template <class Stops, bool Widen>
inline std::size_t plain_blocks(const unsigned char *p, std::size_t n, unsigned char *out, bool stop_nul)
{
    const __m128i nul = nul_probe(stop_nul);
    std::size_t i = 0;
    for (__m128i x[4]; i + 64 <= n && all_plain64<Stops>(p + i, nul, x);) {
        for (int k = 0; k < 4; ++k) {
            if constexpr (Widen)
                widen16(x[k], out + 4 * (i + 16 * k));
            else
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 16 * k), x[k]);
        }
        i += 64;
#if ICV_SIMD_AVX2
        if (i == 64 && n >= 320 && have_avx2())
            i += plain_blocks_avx2<Stops, Widen>(p + i, n - i, out + (Widen ? 4 * i : i), stop_nul);
#endif
    }
    return i;
}

// The k bytes at p to o, k < 16, as two overlapping stores of the widest
// size that fits: stretches end at random lengths, and a call of memcpy for
// a few bytes costs more than the bytes.
inline void copy_short(const unsigned char *p, std::size_t k, unsigned char *o)
{
    if (k >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + k - 8, 8);
        std::memcpy(o, &a, 8);
        std::memcpy(o + k - 8, &b, 8);
    } else if (k >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + k - 4, 4);
        std::memcpy(o, &a, 4);
        std::memcpy(o + k - 4, &b, 4);
    } else if (k != 0) {
        // One to three bytes: the first, the middle and the last.
        o[0] = p[0];
        o[k >> 1] = p[k >> 1];
        o[k - 1] = p[k - 1];
    }
}

// Bytes 00 00 00 b at o for the first k bytes of x, k < 16, where o has
// room for all 16: stretches end at random lengths, and the four stores
// keep what lies past the k-th with no branch on k.
inline void widen_first(__m128i x, std::size_t k, unsigned char *o)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(z, x);
    const __m128i hi = _mm_unpackhi_epi8(z, x);
    const auto end = static_cast<std::ptrdiff_t>(4 * k);
    store_kept(o, _mm_unpacklo_epi16(z, lo), bytes_before(end, 0));
    store_kept(o + 16, _mm_unpackhi_epi16(z, lo), bytes_before(end, 16));
    store_kept(o + 32, _mm_unpacklo_epi16(z, hi), bytes_before(end, 32));
    store_kept(o + 48, _mm_unpackhi_epi16(z, hi), bytes_before(end, 48));
}

}  // namespace detail
#endif

// Copies the leading plain stretch of p[0..n) to out; returns its length.
template <class Stops>
inline std::size_t copy_plain(const unsigned char *p, std::size_t n, unsigned char *out, bool stop_nul)
{
    std::size_t i = 0;
    if (n == 0 || !plain_byte<Stops>(p[0], stop_nul))
        return 0;
#if ICV_SIMD_SSE2
    const __m128i nul = detail::nul_probe(stop_nul);
    // Block by block; in mixed text most stretches end in the first one,
    // long ones go on in wider steps after it.
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const unsigned m = detail::stop_mask<Stops>(x, nul);
        if (m != 0) {
            const std::size_t k = static_cast<std::size_t>(__builtin_ctz(m));
            detail::store_kept(out + i, x, detail::bytes_before(static_cast<std::ptrdiff_t>(k), 0));
            return i + k;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), x);
        if (i == 0)
            i += detail::plain_blocks<Stops, false>(p + 16, n - 16, out + 16, stop_nul);
    }
#endif
    for (; i < n && plain_byte<Stops>(p[i], stop_nul); ++i)
        out[i] = p[i];
    return i;
}

// Widens the leading plain stretch of p[0..n) to UCS-4BE, four bytes per
// byte at out (which has room for 4 * n); returns the stretch's length.
template <class Stops>
inline std::size_t widen_plain(const unsigned char *p, std::size_t n, unsigned char *out, bool stop_nul)
{
    std::size_t i = 0;
#if ICV_SIMD_SSE2
    const __m128i nul = detail::nul_probe(stop_nul);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const unsigned m = detail::stop_mask<Stops>(x, nul);
        if (m != 0) {
            const std::size_t k = static_cast<std::size_t>(__builtin_ctz(m));
            detail::widen_first(x, k, out + 4 * i);
            return i + k;
        }
        detail::widen16(x, out + 4 * i);
        if (i == 0)
            i += detail::plain_blocks<Stops, true>(p + 16, n - 16, out + 64, stop_nul);
    }
#endif
    for (; i < n && plain_byte<Stops>(p[i], stop_nul); ++i)
        store_be32(out + 4 * i, p[i]);
    return i;
}

// Whether the UCS-4 value v is plain, as plain_byte says of a byte.  Stop
// bytes are control characters, below most text: one compare above them.
template <class Stops>
inline bool plain_value(std::uint32_t v, bool stop_nul)
{
    if (v > Stops::highest)
        return v < 0x80;
    return plain_byte<Stops>(static_cast<unsigned char>(v), stop_nul);
}

// Narrows the leading UCS-4BE values of p[0..4n) that are plain to one byte
// each at out; returns how many.
template <class Stops>
inline std::size_t narrow_ascii(const unsigned char *p, std::size_t n, unsigned char *out, bool stop_nul)
{
    std::size_t i = 0;
    // Mixed text has short stretches: the first values one by one, the
    // vector blocks only once the stretch goes on.
    for (const std::size_t first = n < 4 ? n : 4; i < first; ++i) {
        const std::uint32_t v = load_be32(p + 4 * i);
        if (!plain_value<Stops>(v, stop_nul))
            return i;
        out[i] = static_cast<unsigned char>(v);
    }
#if ICV_SIMD_SSE2
    // Bytes that must be 0 in each big-endian value: the top three and bit 7.
    const __m128i high = _mm_set1_epi32(static_cast<int>(__builtin_bswap32(0xFFFFFF80u)));
    const __m128i nul = _mm_set1_epi32(stop_nul ? 0 : -1);  // -1 never passes the check above
    for (; i + 16 <= n; i += 16) {
        const auto *q = reinterpret_cast<const __m128i *>(p + 4 * i);
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
        const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
        const __m128i any_high = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, high), _mm_and_si128(b, high)),
                                              _mm_or_si128(_mm_and_si128(c, high), _mm_and_si128(d, high)));
        const __m128i any_nul = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(a, nul), _mm_cmpeq_epi32(b, nul)),
                                             _mm_or_si128(_mm_cmpeq_epi32(c, nul), _mm_cmpeq_epi32(d, nul)));
        const __m128i high_values = _mm_xor_si128(_mm_cmpeq_epi8(any_high, _mm_setzero_si128()), _mm_set1_epi8(-1));
        // The low byte of each value is its last byte: bits 24..31 of the lane.
        const __m128i ab = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
        const __m128i cd = _mm_packs_epi32(_mm_srli_epi32(c, 24), _mm_srli_epi32(d, 24));
        const __m128i narrowed = _mm_packus_epi16(ab, cd);
        // The stop bytes are looked for in the 16 narrowed bytes at once; a
        // value with high bits is bad already, whatever its low byte.
        const __m128i bad = _mm_or_si128(_mm_or_si128(high_values, any_nul),
                                         detail::stop_bytes<Stops>(narrowed, detail::nul_probe(false)));
        if (_mm_movemask_epi8(bad) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), narrowed);
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t v = load_be32(p + 4 * i);
        if (!plain_value<Stops>(v, stop_nul))
            break;
        out[i] = static_cast<unsigned char>(v);
    }
    return i;
}


// The 16 UCS-4BE values at p, all below 0x80, as 16 bytes at out.
inline void narrow16(const unsigned char *p, unsigned char *out)
{
#if ICV_SIMD_SSE2
    const auto *q = reinterpret_cast<const __m128i *>(p);
    const __m128i ab = _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(q), 24), _mm_srli_epi32(_mm_loadu_si128(q + 1), 24));
    const __m128i cd =
        _mm_packs_epi32(_mm_srli_epi32(_mm_loadu_si128(q + 2), 24), _mm_srli_epi32(_mm_loadu_si128(q + 3), 24));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(ab, cd));
#else
    for (unsigned i = 0; i < 16; ++i)
        out[i] = p[4 * i + 3];
#endif
}

// Windows of mixed UCS-4BE text: 16 values, bit i of a mask for value i.
inline constexpr unsigned WINDOW_VALUES = 16;

// Whether v is a value that a window takes: below 0x10000 and no NUL,
// surrogate, U+FEFF, U+FFFE, U+FFFF or stop byte.
template <class Stops>
inline bool window_value(std::uint32_t v)
{
    if (v < 0x80)
        return plain_value<Stops>(v, true);
    return v < 0x10000 && (v & 0xF800) != 0xD800 && v != 0xFEFF && (v | 1) != 0xFFFF;
}

#if ICV_SIMD_SSE2
namespace detail {
inline unsigned mask16(const __m128i v[4])
{
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]))));
}
}  // namespace detail
#endif

// The values below 0x80 among the 16 at p: a first look, cheaper than
// window_values, that tells mixed text from long runs.
inline unsigned ascii_values(const unsigned char *p)
{
#if ICV_SIMD_SSE2
    // A lane holds a value's bytes in memory order: the most significant
    // byte is bits 0..7 of the lane.
    __m128i ascii[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        ascii[k] = _mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(static_cast<int>(0x80FFFFFFu))),
                                   _mm_setzero_si128());
    }
    return detail::mask16(ascii);
#else
    unsigned m = 0;
    for (unsigned i = 0; i < WINDOW_VALUES; ++i)
        m |= static_cast<unsigned>(load_be32(p + 4 * i) < 0x80) << i;
    return m;
#endif
}

// The window values (window_value) among the 16 at p.
template <class Stops>
inline unsigned window_values(const unsigned char *p)
{
#if ICV_SIMD_SSE2
    const __m128i zero = _mm_setzero_si128();
    __m128i bad[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const __m128i wide = _mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(0xFFFF)), zero);  // below 0x10000
        const __m128i surrogate =
            _mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(0x00F80000)), _mm_set1_epi32(0x00D80000));
        const __m128i bom = _mm_cmpeq_epi32(x, _mm_set1_epi32(static_cast<int>(0xFFFE0000u)));
        const __m128i nonchar = _mm_cmpeq_epi32(_mm_or_si128(x, _mm_set1_epi32(0x01000000)),
                                                _mm_set1_epi32(static_cast<int>(0xFFFF0000u)));
        __m128i stop = _mm_or_si128(_mm_or_si128(surrogate, bom), _mm_or_si128(nonchar, _mm_cmpeq_epi32(x, zero)));
        stop = _mm_or_si128(stop, detail::vector_stops<Stops>::mark_be32(x));
        bad[k] = _mm_or_si128(_mm_andnot_si128(wide, _mm_set1_epi32(-1)), stop);
    }
    return ~detail::mask16(bad) & 0xFFFF;
#else
    unsigned m = 0;
    for (unsigned i = 0; i < WINDOW_VALUES; ++i)
        m |= static_cast<unsigned>(window_value<Stops>(load_be32(p + 4 * i))) << i;
    return m;
#endif
}

}  // namespace simd_scan
