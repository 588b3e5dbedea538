// Mixed ISO-2022-KR text read in windows of 64 bytes, for the read kernel
// when its writer stores any character without state (window_width) or
// writes ASCII as its bytes and every pair as a two-byte code (Emit::two_byte).
//
// Text that changes mode every few bytes ends a stretch every few bytes,
// and a loop that takes one stretch at a time mispredicts the end of nearly
// every one.  Here a window is classified at once into bit masks: the
// double-byte region follows from the SO and SI bytes by one addition (a
// carry runs from each SO up to the next SI; a designation inside it shifts
// nothing and only splits its runs of pairs), and
// the lead bytes of the pairs by a second one (the parity of each run of
// double-byte bytes).  For a writer of a fixed width the characters are then
// taken one after the other from the mask without a branch on their kind;
// for a writer of codes, the pairs' codes are looked up first and the output
// is copied a run at a time, the bytes between two shifts or designations.
//
// The state is committed only after a whole character, where the reader
// stands after returning it: designations and shifts are taken with the
// character after them, and a stop leaves everything in front of the shift
// bytes that led to it.  Built with the SSE2 primitives only; without them
// the stretches take all text, with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iso2022kr.h"
#include "ksx1001.h"
#include "simd_scan.h"

#if ICV_SIMD_SSE2
namespace iso2022kr_windows {

// Where a run stands: input, output, reader mode (G0 or G2) and shift.
struct position {
    const unsigned char *in;
    unsigned char *out;
    unsigned mode;
    unsigned shift;
};

using simd_scan::detail::eq64;
using simd_scan::detail::high64;

// The number of bits set, in the baseline instruction set (which has no
// popcnt): the commonest way, by fields.
inline unsigned bit_count(std::uint64_t x)
{
    x -= x >> 1 & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + (x >> 2 & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

inline void copy32(unsigned char *o, const unsigned char *p)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
}

// Converts windows of mixed text from pos while at least 132 bytes of input
// (a window reads 68; on a string not much longer than one window, the
// stretches are cheaper: measured on a 71-byte line of mail, 2,517 against
// 1,321 instructions for a one-shot call) and room for 64 characters are left, and stops in front of any character
// the read kernel does not take.  Emit gives the output:
//   Emit::width: the most bytes of a character;
//   Emit::store_value(u, o): the output of the character U+u (a pair's
//   value or a single byte) at o; returns its bytes (for a writer of a
//   fixed width);
//   Emit::two_byte, Emit::coded: a writer of ASCII as its bytes with codes
//   of two bytes, or of one to three, for the pairs; Emit::code(u) the code
//   of U+u (for two_byte, one below 0x100 when it has no two-byte code),
//   Emit::store_code(code, o) its bytes at o, with scratch up to o + 2,
//   and their number;
//   emit.plain(p, n, o, room, nul_stops), emit.pairs(p, n, o, room): the
//   leading stretch of plain single bytes, or of pairs, of p[0..n) at o with
//   that much room; they move o and return the input bytes taken.
template <class Emit>
inline void convert_windows(Emit &emit, position &pos, const unsigned char *end, unsigned char *out_end,
                            bool nul_stops)
{
    constexpr std::uint64_t EVEN = 0x5555555555555555ull, ODD = ~EVEN;
    // A window with no SO, SI or ESC in these bytes starts a long stretch.
    constexpr std::uint64_t LONG_STRETCH = (1ull << 16) - 1;
    const std::uint16_t *const pair_values = ksx1001_detail::table_in_register(ksx1001_detail::pair_to_ucs4_index);
    const unsigned char *p = pos.in;
    unsigned char *o = pos.out;
    unsigned mode = pos.mode;
    unsigned shift = pos.shift;
    while (end - p >= 132 && out_end - o >= 64 * static_cast<std::ptrdiff_t>(Emit::width)) {
        __m128i x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const std::uint64_t so = eq64(x, iso2022kr_detail::SO);
        const std::uint64_t si = eq64(x, iso2022kr_detail::SI);
        const std::uint64_t esc = eq64(x, iso2022kr_detail::ESC);
        const std::uint64_t high = high64(x);
        if (((so | si | esc) & LONG_STRETCH) == 0) {
            // A long stretch in one mode goes on in the stretch kernels,
            // which are faster on it; the window then starts after it.
            const std::size_t avail = static_cast<std::size_t>(end - p);
            const std::size_t room = static_cast<std::size_t>(out_end - o);
            if (mode == G0) {
                const std::size_t n = emit.plain(p, avail, o, room, nul_stops);
                if (n == 0)
                    break;
                p += n;
                continue;
            }
            {
                const std::size_t n = emit.pairs(p, avail, o, room);
                if (n == 0)
                    break;
                p += n;
                continue;
            }
        }
        // ESC $ ) C: the ESC with the three bytes after it, compared as one
        // word (a window rarely holds more than one ESC).
        std::uint64_t designates = 0;
        for (std::uint64_t left = esc; left != 0; left &= left - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
            if (std::memcmp(p + i, iso2022kr_detail::designation, sizeof iso2022kr_detail::designation) == 0)
                designates |= 1ull << i;
        }
        const std::uint64_t tails = designates << 1 | designates << 2 | designates << 3;
        // Double-byte region: from each SO (or the window's start in
        // double-byte mode) up to the next SI.  A designation in it is no
        // part of a pair: the pairs after it start afresh.
        const std::uint64_t allowed = ~si;
        const std::uint64_t region = ((allowed + so + (mode == G2 ? 1 : 0)) ^ allowed) & allowed;
        const std::uint64_t dbytes = region & ~(so | designates | tails);
        // Runs of double-byte bytes: leads at even offsets from each start.
        const std::uint64_t starts = dbytes & ~(dbytes << 1);
        const std::uint64_t from_even = ((dbytes + (starts & EVEN)) ^ dbytes) & dbytes;
        const std::uint64_t leads = (from_even & EVEN) | (dbytes & ~from_even & ODD);
        // Single bytes, and what stops a run in single-byte mode.
        const std::uint64_t sbytes = ~region & ~(esc | so | si | tails);
        // Bit 7 of the byte after each one, for the trails of the pairs.
        const std::uint64_t high_next = high >> 1 | static_cast<std::uint64_t>(p[64] >> 7) << 63;
        // 8-bit bytes stop in either mode, in a pair's lead or trail too.
        std::uint64_t stops = ((sbytes | dbytes) & high) | (leads & high_next) | (esc & ~designates);
        if (nul_stops)
            stops |= sbytes & eq64(x, 0);
        std::uint64_t chars = (sbytes | leads) & ((stops & -stops) - 1);  // all when nothing stops
        // The characters in order; the window's commit point follows each.
        // A long stretch after the window's last mode change goes to the
        // stretch kernels: the window ends with the first character of it.
        const std::uint64_t changes = so | si | designates;
        if (changes != 0) {
            const unsigned last_change = 63 - static_cast<unsigned>(__builtin_clzll(changes));
            const std::uint64_t after = last_change < 48 ? chars & ~((2ull << last_change) - 1) : 0;
            if (after != 0)
                chars &= ((after & -after) << 1) - 1;
        }
        if (chars == 0)
            break;
        std::uint64_t committed = chars;
        if constexpr (Emit::two_byte || Emit::coded) {
            // The pairs' codes first: a pair without a value, or for
            // two_byte without a two-byte code, ends the window in front of
            // it.  The output is then made of the runs of kept bytes between
            // the shifts and designations, each of single bytes, copied as
            // they are, or of pairs, copied from codes; 32 bytes at a time,
            // each copy writing past its run perhaps: the next writes over
            // that, and what lies past the window's output is put back.
            // Two-byte codes are as long as their pairs and sit in codes at
            // the pairs' offsets; the others follow each other there, and
            // code_at[i] is where the code of the pair at offset i starts,
            // or where those in front of i end when a run of pairs ends at i.
            unsigned char codes[32 * 3 + 32];
            unsigned char code_at[Emit::two_byte ? 1 : 66];
            unsigned code_bytes = 0;
            for (std::uint64_t left = chars & leads; left != 0; left &= left - 1) {
                const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
                const unsigned u = pair_values[p[i] << 7 | p[i + 1]];
                const std::uint32_t code = Emit::code(u);
                if (u == 0 || (Emit::two_byte && code < 0x100)) {
                    committed = chars & ((1ull << i) - 1);
                    break;
                }
                if constexpr (Emit::two_byte) {
                    Emit::store_code(code, codes + i);
                } else {
                    code_at[i] = static_cast<unsigned char>(code_bytes);
                    code_bytes += Emit::store_code(code, codes + code_bytes);
                    code_at[i + 2] = static_cast<unsigned char>(code_bytes);
                }
            }
            if (committed != 0) {
                const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(committed));
                const unsigned done = last + 1 + static_cast<unsigned>(leads >> last & 1);  // up to 65
                const std::uint64_t span = done >= 64 ? ~0ull : (1ull << done) - 1;
                const std::uint64_t kept = span & ~(so | si | designates | tails);
                unsigned char *const past = o + (Emit::two_byte ? bit_count(kept) + (done > 64 ? 1 : 0)
                                                                : bit_count(kept & ~leads & ~(leads << 1)) + code_bytes);
                const __m128i past_0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(past));
                const __m128i past_1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(past + 16));
                // Each run from its first byte to the first byte after it
                // (none for a run that reaches bit 63: it ends at done).
                std::uint64_t firsts = kept & ~(kept << 1);
                std::uint64_t afters = ~kept & kept << 1;
                do {
                    const unsigned from = static_cast<unsigned>(__builtin_ctzll(firsts));
                    const unsigned to = afters != 0 ? static_cast<unsigned>(__builtin_ctzll(afters)) : done;
                    const bool pair_run = (leads >> from & 1) != 0;
                    const unsigned char *src;
                    unsigned bytes;
                    if constexpr (Emit::two_byte) {
                        src = (pair_run ? codes : p) + from;
                        bytes = to - from;
                    } else {
                        src = pair_run ? codes + code_at[from] : p + from;
                        bytes = pair_run ? code_at[to] - code_at[from] : to - from;
                    }
                    copy32(o, src);
                    for (unsigned c = 32; c < bytes; c += 32)
                        copy32(o + c, src + c);
                    o += bytes;
                    firsts &= firsts - 1;
                    afters &= afters - 1;
                } while (firsts != 0);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(past), past_0);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(past + 16), past_1);
            }
        } else
        for (std::uint64_t left = chars; left != 0; left &= left - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
            // A select, not a branch: the kind of character changes every
            // few.  Both bytes are below 0x80 for a pair, the first for a
            // single byte: the index stays inside the table.
            const unsigned b = p[i];
            const unsigned u = pair_values[b << 7 | p[i + 1]];
            const unsigned v = (leads >> i & 1) != 0 ? u : b;
            if (v == 0) {
                // A pair without a mapping, or a NUL, which the stretches take.
                committed = chars & ((1ull << i) - 1);
                break;
            }
            o += Emit::store_value(v, o);
        }
        if (committed == 0)
            break;
        const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(committed));
        const bool last_pair = (leads >> last & 1) != 0;
        const std::size_t done = last + 1 + (last_pair ? 1 : 0);  // input bytes committed
        // The last SO or SI in front of the commit point sets the shift.
        const std::uint64_t before = done >= 64 ? ~0ull : (1ull << done) - 1;
        const std::uint64_t shifts = (so | si) & before;
        if (shifts != 0) {
            const unsigned last_shift = 63 - static_cast<unsigned>(__builtin_clzll(shifts));
            shift = (so >> last_shift & 1) != 0 ? 1 : 0;
        }
        mode = last_pair ? G2 : G0;
        p += done;
        if (committed != chars || stops != 0)
            break;
    }
    pos.in = p;
    pos.out = o;
    pos.mode = mode;
    pos.shift = shift;
}

}  // namespace iso2022kr_windows
#endif
