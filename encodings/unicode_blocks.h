// Blocks of 16 characters below U+10000 for the Unicode forms' kernels: the
// readers of fixed-width units (UCS-4BE, UTF-16, UTF-32) load 16 units at
// once as 16-bit values, and the writers that take such a block
// (store_block, fast_path.h) store it with vector widening, narrowing or
// byte-swapping, with no branch on the kind of character.  Korean text
// changes between ASCII and syllables every few characters; a block has
// no stretch to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_path.h"
#include "simd_scan.h"

namespace unicode_blocks {

inline constexpr unsigned N = 16;
inline constexpr unsigned ALL = (1u << N) - 1;

// Whether a block takes the value v: below 0x10000 and no NUL, surrogate,
// U+FEFF, U+FFFE or U+FFFF (the readers judge those one by one: NUL may end
// the conversion, U+FEFF may be a mark, the others may be illegal).
inline bool block_value(std::uint32_t v)
{
    return v - 1 < 0xFFFF && (v & 0xF800) != 0xD800 && v != 0xFEFF && (v | 1) != 0xFFFF;
}

template <unsigned Width, bool Big>
inline std::uint32_t load_value(const unsigned char *p)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < Width; ++i)
        v |= std::uint32_t{p[Big ? i : Width - 1 - i]} << (8 * (Width - 1 - i));
    return v;
}

#if ICV_SIMD_SSE2
inline __m128i swap16(__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)); }

// All bits set in each 16-bit lane that a block does not take.
inline __m128i refused16(__m128i x)
{
    const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(static_cast<short>(0xF800))),
                                              _mm_set1_epi16(static_cast<short>(0xD800)));
    const __m128i bom = _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(0xFEFF)));
    const __m128i nonchar = _mm_cmpeq_epi16(_mm_or_si128(x, _mm_set1_epi16(1)), _mm_set1_epi16(-1));
    return _mm_or_si128(_mm_or_si128(surrogate, bom), _mm_or_si128(nonchar, _mm_cmpeq_epi16(x, _mm_setzero_si128())));
}

// The low 16 bits of four 32-bit lanes, exactly (packs saturates, so the
// lanes are sign-extended from bit 15 first).
inline __m128i pack_low16(__m128i a, __m128i b)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
#endif

// Loads the 16 units of Width bytes at p, in the order Big, as 16-bit
// values into u; returns the mask of those a block takes (bit i: unit i).
// A unit of 0x10000 and above is not taken, and its u is anything.
template <unsigned Width, bool Big>
inline unsigned load_block(const unsigned char *p, std::uint16_t u[N])
{
#if ICV_SIMD_SSE2
    __m128i v[2], wide[2];
    if constexpr (Width == 2) {
        for (int k = 0; k < 2; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            if constexpr (Big)
                v[k] = swap16(v[k]);
            wide[k] = _mm_setzero_si128();
        }
    } else {
        for (int k = 0; k < 2; ++k) {
            __m128i x[2], low[2], high[2];
            for (int j = 0; j < 2; ++j) {
                x[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32 * k + 16 * j));
                // Big: a lane holds the value's bytes in memory order, its
                // low 16 bits byte-swapped in the upper half of the lane.
                low[j] = Big ? _mm_srli_epi32(x[j], 16) : x[j];
                high[j] = _mm_and_si128(x[j], _mm_set1_epi32(Big ? 0xFFFF : static_cast<int>(0xFFFF0000u)));
                high[j] = _mm_xor_si128(_mm_cmpeq_epi32(high[j], _mm_setzero_si128()), _mm_set1_epi32(-1));
            }
            v[k] = pack_low16(low[0], low[1]);
            if constexpr (Big)
                v[k] = swap16(v[k]);
            wide[k] = _mm_packs_epi32(high[0], high[1]);
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u), v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u + 8), v[1]);
    const __m128i bad0 = _mm_or_si128(refused16(v[0]), wide[0]);
    const __m128i bad1 = _mm_or_si128(refused16(v[1]), wide[1]);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(bad0, bad1))) & ALL;
#else
    unsigned ok = 0;
    for (unsigned i = 0; i < N; ++i) {
        const std::uint32_t value = load_value<Width, Big>(p + Width * i);
        u[i] = static_cast<std::uint16_t>(value);
        ok |= static_cast<unsigned>(block_value(value)) << i;
    }
    return ok;
#endif
}

// Stores the 16 values of u as units of Width bytes in the order Big.
template <unsigned Width, bool Big>
inline void store_block(const std::uint16_t u[N], unsigned char *o)
{
#if ICV_SIMD_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 2; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + 8 * k));
        if constexpr (Big)
            v = swap16(v);
        if constexpr (Width == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * k), v);
        } else {
            auto *q = reinterpret_cast<__m128i *>(o + 32 * k);
            _mm_storeu_si128(q, Big ? _mm_unpacklo_epi16(zero, v) : _mm_unpacklo_epi16(v, zero));
            _mm_storeu_si128(q + 1, Big ? _mm_unpackhi_epi16(zero, v) : _mm_unpackhi_epi16(v, zero));
        }
    }
#else
    for (unsigned i = 0; i < N; ++i)
        for (unsigned j = 0; j < Width; ++j)
            o[Width * i + j] = static_cast<unsigned char>(u[i] >> (8 * (Big ? Width - 1 - j : j)));
#endif
}

#if ICV_SIMD_AVX2
// The byte shuffles that move the 16-bit lanes whose bits are set in m to
// the front of a vector, in order.
inline constexpr simd_scan::detail::lane_shuffles LANE_PACKING =
    simd_scan::detail::build_lane_shuffles([](unsigned m, unsigned i, unsigned char *at) -> unsigned {
        if ((m >> i & 1) == 0)
            return 0;
        at[0] = static_cast<unsigned char>(2 * i);
        at[1] = static_cast<unsigned char>(2 * i + 1);
        return 2;
    });

// The characters of a window of 64 bytes that start at the bits of chars,
// values[i] the one at byte i (each below 0x10000 and no surrogate), stored
// as units of Width bytes in the order Big; returns the end of them.  Eight
// bytes of the window at a time, their characters packed by one shuffle
// and stored at once: one by one, a character cost a store, a bit search
// and a branch at the end that mispredicts in mixed text.  Each store may
// write past its characters, the next writes over that, and what lies past
// the last is put back: o needs room for 32 bytes past them.
template <unsigned Width, bool Big>
[[gnu::target("avx2")]] inline unsigned char *store_window_values(const std::uint16_t values[64], std::uint64_t chars,
                                                                 unsigned char *o)
{
    unsigned count = 0;  // bytes of the values, two each
    for (unsigned k = 0; k < 8; ++k)
        count += LANE_PACKING.length[chars >> 8 * k & 0xFF];
    unsigned char *const past = o + Width / 2 * count;
    const __m256i saved = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(past));
    const __m128i zero = _mm_setzero_si128();
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned m = static_cast<unsigned>(chars >> 8 * k) & 0xFF;
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + 8 * k)),
                                     _mm_load_si128(reinterpret_cast<const __m128i *>(LANE_PACKING.shuffle[m])));
        if constexpr (Big)
            v = swap16(v);
        if constexpr (Width == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), Big ? _mm_unpacklo_epi16(zero, v) : _mm_unpacklo_epi16(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16),
                             Big ? _mm_unpackhi_epi16(zero, v) : _mm_unpackhi_epi16(v, zero));
        }
        o += Width / 2 * LANE_PACKING.length[m];
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(past), saved);
    return o;
}
#endif

// Whether the 16 values of u are all ASCII and none a stop byte of Stops;
// then stores them as bytes at o.
template <class Stops>
inline bool store_ascii_block(const std::uint16_t u[N], unsigned char *o)
{
#if ICV_SIMD_SSE2
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + 8));
    const __m128i high = _mm_and_si128(_mm_or_si128(v0, v1), _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
        return false;
    const __m128i bytes = _mm_packus_epi16(v0, v1);
    if constexpr (Stops::highest != 0)
        if (simd_scan::detail::stop_mask<Stops>(bytes, simd_scan::detail::nul_probe(false)) != 0)
            return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), bytes);
    return true;
#else
    for (unsigned i = 0; i < N; ++i)
        if (u[i] >= 0x80 || !simd_scan::plain_byte<Stops>(static_cast<unsigned char>(u[i]), false))
            return false;
    for (unsigned i = 0; i < N; ++i)
        o[i] = static_cast<unsigned char>(u[i]);
    return true;
#endif
}

// A block of 16 characters to w: all ASCII without a stop byte of w's,
// to a writer whose ASCII is its bytes, narrowed here for every such writer
// alike; any other block to w.store_block.  Returns the bytes written, 0
// when w leaves the block to its characters one by one.
template <class W>
ICV_KERNEL_INLINE unsigned store_block_to(W &w, const std::uint16_t u[N], unsigned char *o)
{
    if constexpr (icv::has_ascii_as_bytes<W>::value) {
        if (w.ascii_as_bytes() && store_ascii_block<typename W::stops>(u, o)) {
            w.took_ascii(N);
            return N;
        }
    }
    return w.store_block(u, o);
}

}  // namespace unicode_blocks
