// UTF-8 read in windows of 64 bytes, for the read kernel when its writer
// stores any character below U+10000 without state (window_width).
//
// Korean text changes between ASCII and three-byte syllables every few
// characters, and a loop that takes one sequence at a time through the
// grammar step mispredicts the kind of nearly every one.  Here a window is
// classified at once into bit masks (ASCII, continuation bytes, leads of
// two- and three-byte sequences, and the bytes that stop a window), and the
// characters are then taken one after the other from the mask, their code
// points worked out a block at a time with no branch on their length.
//
// A window takes only what the grammar step would return as a character:
// it stops in front of the first byte that is no continuation of a
// well-formed sequence and starts none (a stray continuation, C0, C1, F5 to
// FF, a lead without its continuations, an overlong three-byte form, a
// surrogate) and in front of NUL when it ends the conversion.  Four-byte
// sequences (U+10000 and above, outside window_width) stop it too, and the
// read kernel's step takes them.  Its caller runs it only once the text has
// started (a byte-order mark there is a character like any other).  Built
// with the SSE2 primitives only; without them the stretches and the step
// take all text, with the same result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast_path.h"
#include "simd_scan.h"

#if ICV_SIMD_SSE2
namespace utf8_windows {

// The input a window reads: its 64 bytes and the two after them (each byte
// is decoded together with the two after it).
inline constexpr std::ptrdiff_t WINDOW_INPUT = 66;

// Whether a window fits: input for it and room for 64 characters.
template <unsigned Width>
inline bool fits(const unsigned char *p, const unsigned char *end, const unsigned char *o,
                 const unsigned char *out_end)
{
    return end - p >= WINDOW_INPUT && out_end - o >= 64 * static_cast<std::ptrdiff_t>(Width);
}

// The place of the lowest set bit of m, which is not 0.  For gcc in inline
// assembly: it widens the builtin's int and clears the register first, a
// false dependency that tzcnt does not have on current cores, which makes
// the loop that stores the characters ten instructions instead of eight.
// Before BMI1 the instruction runs as bsf, with the same result.
inline std::size_t lowest_bit(std::uint64_t m)
{
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    std::uint64_t i;
    asm("tzcnt %1, %0" : "=r"(i) : "r"(m));
    return i;
#else
    return static_cast<std::size_t>(__builtin_ctzll(m));
#endif
}

inline __m128i load16(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// b where m is set, a elsewhere.
inline __m128i select(__m128i m, __m128i b, __m128i a) { return _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, b), m)); }

// The masks of one window; bit i stands for byte i.
struct classes {
    std::uint64_t high;   // bytes 0x80 and above, and NUL when it ends
    std::uint64_t cont;   // continuation bytes, 0x80 to 0xBF
    std::uint64_t lead;   // leads of two- and three-byte sequences, C2 to EF, but
                          // for three-byte ones of an overlong form or a surrogate
    std::uint64_t lead3;  // leads of three-byte sequences, E0 to EF
};

// Classifies the window at p, and puts in values[i] the code point of the
// character that starts at byte i, if one does there (anything elsewhere).
// The value's two bytes are worked out for all 16 bytes of a block at once,
// from each byte and the two after it: a three-byte sequence gives
// (b0 << 4 | b1 >> 2 & 0x0F, b1 << 6 | b2 & 0x3F), a two-byte one the same
// of (0, b0, b1), ASCII (0, b0).
inline classes classify(const unsigned char *p, bool nul_ends, std::uint16_t values[64])
{
    const __m128i nul = _mm_set1_epi8(static_cast<char>(nul_ends ? 0x00 : 0x80));  // 0x80 is high anyway
    __m128i high_or_nul[4], cont_bytes[4], leads[4], leads3[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i x = load16(p + 16 * k), y = load16(p + 16 * k + 1), z = load16(p + 16 * k + 2);
        // Signed compares, each as "below": the bytes from 0x80 up are
        // -128 to -1.
        const __m128i high = _mm_cmplt_epi8(x, _mm_setzero_si128());
        const __m128i cont = _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xC0)));
        const __m128i below_f0 = _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xF0)));
        const __m128i lead = _mm_andnot_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2))), below_f0);
        const __m128i lead3 = _mm_andnot_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xE0))), below_f0);
        const __m128i a = select(lead3, y, x);  // the byte in front of the last
        const __m128i b = select(lead3, z, y);  // the last byte
        const __m128i lo_multi = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(a, 6), _mm_set1_epi8(static_cast<char>(0xC0))),
                                              _mm_and_si128(b, _mm_set1_epi8(0x3F)));
        const __m128i lo = select(high, lo_multi, x);
        const __m128i hi_multi =
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(_mm_and_si128(x, lead3), 4), _mm_set1_epi8(static_cast<char>(0xF0))),
                         _mm_and_si128(_mm_srli_epi16(a, 2), _mm_set1_epi8(0x0F)));
        const __m128i hi = _mm_and_si128(high, hi_multi);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(values + 16 * k), _mm_unpacklo_epi8(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(values + 16 * k + 8), _mm_unpackhi_epi8(lo, hi));
        // A three-byte value below U+0800 is overlong; D800 to DFFF are surrogates.
        const __m128i hi_top = _mm_and_si128(hi, _mm_set1_epi8(static_cast<char>(0xF8)));
        const __m128i out_of_range =
            _mm_and_si128(lead3, _mm_or_si128(_mm_cmpeq_epi8(hi_top, _mm_setzero_si128()),
                                                 _mm_cmpeq_epi8(hi_top, _mm_set1_epi8(static_cast<char>(0xD8)))));
        high_or_nul[k] = _mm_or_si128(x, _mm_cmpeq_epi8(x, nul));
        cont_bytes[k] = cont;
        leads[k] = _mm_andnot_si128(out_of_range, lead);
        leads3[k] = lead3;
    }
    using simd_scan::detail::mask64;
    return {mask64(high_or_nul), mask64(cont_bytes), mask64(leads), mask64(leads3)};
}

// Whether W writes UTF-8 itself (writes_utf8): it gets the bytes as they are.
template <class W>
inline constexpr bool copies()
{
    if constexpr (requires { W::writes_utf8; })
        return W::writes_utf8;
    else
        return false;
}

// Whether W takes the window's characters in blocks of 16 (store_block),
// having no width of its own: the writers of two-byte codes.
template <class W>
inline constexpr bool in_blocks()
{
    if constexpr (icv::has_store_block<W>)
        return W::window_width == 0 && !copies<W>();
    else
        return false;
}

// The bytes a writer writes per byte of a window at most: its width, 1
// for a writer of UTF-8 itself, its block_bytes for one of blocks.
template <class W>
inline constexpr unsigned room_per_byte()
{
    if constexpr (copies<W>())
        return 1;
    else if constexpr (in_blocks<W>())
        return static_cast<unsigned>(W::block_bytes);
    else
        return W::window_width;
}

// The bits of the bytes in front of byte n (n <= 64).
inline std::uint64_t chars_before(unsigned n) { return n < 64 ? (1ull << n) - 1 : ~0ull; }

// Converts windows from p while a window fits (fits above), and stops in
// front of anything a window does not take (see the top).  W is the
// writer: W::store_window stores each character, or for a writer of UTF-8
// the well-formed bytes are copied; a long ASCII stretch goes to
// w.plain<Stops>, which is faster on it.  Moves p and o past what it took.
template <class Stops, class W>
inline void convert(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                    unsigned char *out_end, bool nul_ends)
{
    constexpr bool copy = copies<W>();
    while (fits<room_per_byte<W>()>(p, end, o, out_end)) {
        if (_mm_movemask_epi8(load16(p)) == 0) {
            // A window that starts with 16 ASCII bytes starts a long stretch.
            const std::size_t n = w.template plain<Stops>(p, static_cast<std::size_t>(end - p), o, out_end, nul_ends);
            if (n == 0)
                break;  // a NUL that ends
            p += n;
            continue;
        }
        std::uint16_t values[64];
        const classes c = classify(p, nul_ends, values);
        // Each lead needs its continuations after it, and every
        // continuation a lead in front of it; the window starts at a
        // character.
        const std::uint64_t c1 = c.cont >> 1, c2 = c.cont >> 2;
        const std::uint64_t broken = (c.lead & ~c1) | (c.lead3 & ~c2);
        const std::uint64_t covered = c.lead << 1 | c.lead3 << 2;
        // Bytes that start nothing a window takes: C0, C1, F0 to FF, a lead
        // out of range, NUL when it ends.
        const std::uint64_t bad = c.high & ~(c.cont | c.lead);
        const std::uint64_t stops = bad | broken | (c.cont & ~covered);
        // Up to the first stop every lead is well formed and its sequence
        // ends in front of the stop; every other byte there starts a
        // character.  A lead whose sequence passes the window's end stops
        // it too, in its last three bytes: the next window starts there.
        const unsigned done = stops != 0 ? static_cast<unsigned>(__builtin_ctzll(stops)) : 64;
        std::uint64_t chars = ~c.cont & (done < 64 ? (1ull << done) - 1 : ~0ull);
        if (chars == 0)
            break;
        if constexpr (in_blocks<W>()) {
            // Sixteen characters at a time to the writer's blocks, the rest
            // one by one; one the writer refuses stops the window in front
            // of it.  Sixteen ASCII bytes or more after the window's last
            // sequence start a stretch, which the stretch kernel copies
            // faster: the window ends in front of them.
            unsigned end_at = done;
            const std::uint64_t multi = c.high & chars_before(done);
            if (multi != 0) {
                const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(multi));
                if (last + 17 <= done) {
                    end_at = last + 1;
                    chars &= chars_before(end_at);
                }
            }
            std::uint16_t u[64];
            unsigned n = 0;
            for (std::uint64_t left = chars; left != 0; left &= left - 1)
                u[n++] = values[lowest_bit(left)];
            unsigned j = 0;
            for (; j + 16 <= n; j += 16) {
                const unsigned bytes = w.store_block(u + j, o);
                if (bytes == 0)
                    break;
                o += bytes;
            }
            for (; j < n; ++j) {
                if (!icv::put_in_block_room(w, u[j], o, out_end)) {
                    // In front of the j-th character.
                    for (unsigned k = 0; k < j; ++k)
                        chars &= chars - 1;
                    p += lowest_bit(chars);
                    return;
                }
            }
            p += end_at;
            if (end_at < 64 - 3)
                break;
            continue;
        } else if constexpr (copy) {
            // Exactly the window's well-formed bytes: whole blocks, then the rest.
            std::size_t i = 0;
            for (; i + 16 <= done; i += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), load16(p + i));
            simd_scan::detail::copy_short(p + i, done - i, o + i);
            o += done;
        } else {
#if ICV_SIMD_AVX2
            if constexpr (requires { W::store_window_values(values, chars, o); }) {
                if (out_end - o >= 64 * static_cast<std::ptrdiff_t>(W::window_width) + 32 &&
                    simd_scan::detail::have_avx2()) {
                    o = W::store_window_values(values, chars, o);
                    p += done;
                    if (done < 64 - 3)
                        break;
                    continue;
                }
            }
#endif
            // Two characters a turn while two are left.
            for (std::uint64_t next = chars & (chars - 1); next != 0; next = chars & (chars - 1)) {
                o += W::store_window(values[lowest_bit(chars)], o);
                o += W::store_window(values[lowest_bit(next)], o);
                chars = next & (next - 1);
            }
            if (chars != 0)
                o += W::store_window(values[lowest_bit(chars)], o);
        }
        p += done;
        if (done < 64 - 3)
            break;  // a stop inside the window
    }
}

}  // namespace utf8_windows
#endif
