// The kernels of the stateless Korean double-byte encodings (EUC-KR, CP949,
// JOHAB) for the fast paths; the interface is fast_path.h's.  Each encoding
// names its own instances in its directory, with its grammar step and its
// writer's helpers, so the kernels read and write exactly as its reader and
// writer do.
//
// The read kernel hands ASCII stretches to the writer as plain text (ASCII
// is one byte per character in all three) and every other character goes
// through the grammar step one by one.  The write kernel copies ASCII
// stretches and writes other characters through the writer's helpers.
// Neither has state: the private records stay as they are.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "fast_path.h"
#include "generic_iconv.h"
#include "korean_common.h"
#include "simd_scan.h"

#ifndef ICV_KERNEL_INLINE
#define ICV_KERNEL_INLINE inline
#endif

namespace korean_detail {

// The two bytes at p as their pair_index, in one load.
ICV_KERNEL_INLINE std::uint32_t load_pair_index(const unsigned char *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Next is the encoding's grammar step; Pairs its two-byte codes that are
// characters on their own, looked up at once (korean_common.h's pair_table):
// the step's answer for the common case, in fewer instructions and with no
// branch on the kind of code.
template <step (*Next)(const unsigned char *, std::size_t), const pair_table &Pairs>
struct read_kernel {
    using stops = simd_scan::stops<>;

    explicit read_kernel(conv_state *) {}

    template <class W>
    ICV_KERNEL_INLINE void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                               unsigned char *out_end, bool nul_ends)
    {
        using S = simd_scan::join_t<stops, typename W::stops>;
        while (p != end) {
#if ICV_SIMD_SSE2
            if constexpr (W::window_width != 0 || same_length<W>) {
                windows(w, p, end, o, out_end);
                if (p == end)
                    return;
            }
#endif
            p += w.template plain<S>(p, static_cast<std::size_t>(end - p), o, out_end, nul_ends);
            if (p == end || *p < 0x80)
                return;  // the end, or a NUL that ends, a byte the writer stops at, no room
            if (!others(w, p, end, o, out_end))
                return;
        }
    }

    void commit(conv_state *, const unsigned char *) {}

private:
    // A writer of ASCII as its bytes whose window codes are two-byte codes
    // (window_code, not total: a pair without one, or with a longer form
    // such as EUC-KR's make-up sequences, ends the window): its output is as
    // long as the input, so a window is copied as it is and its pairs
    // overwritten with their codes.
    template <class W>
    static constexpr bool same_length = [] {
        if constexpr (icv::has_window_code<W> && icv::has_ascii_as_bytes<W>::value)
            return W::window_store_bytes == 2 && !icv::window_code_total<W>() &&
                   std::is_same_v<typename W::stops, simd_scan::stops<>>;
        else
            return false;
    }();

#if ICV_SIMD_SSE2
    // Mixed text in windows of 64 bytes, for a writer that stores any
    // character without state (window_width).  Text that changes between
    // ASCII and pairs every few bytes ends a stretch every few bytes, and a
    // loop of stretches mispredicts the end of nearly every one.  Here the
    // lead bytes of a window follow from its 8-bit bytes at once (leads sit
    // at even offsets from the start of each run of them; a run of odd
    // length ends with a lead whose trail is the ASCII byte after it), and
    // the characters are taken one after the other with no branch on their
    // kind.  A window stops in front of the first character that is not a
    // plain one (Pairs gives 0 for it, or a stop byte), which the grammar
    // step then takes; a window that starts a long stretch of either kind
    // is left to the stretch loops, which are faster on it.
    template <class W>
    ICV_KERNEL_INLINE static void windows(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                          unsigned char *out_end)
    {
        using namespace simd_scan::detail;
        using S = simd_scan::join_t<stops, typename W::stops>;
        constexpr std::uint64_t EVEN = 0x5555555555555555ull, ODD = ~EVEN;
        constexpr std::ptrdiff_t room = same_length<W> ? 65 : 64 * static_cast<std::ptrdiff_t>(W::window_width);
        // A window reads 65 bytes: the trail of a lead at its end.
        while (end - p >= 65 && out_end - o >= room) {
            __m128i x[4];
            load64(p, x);
            const std::uint64_t high = high64(x);
            // A writer that takes the window's values whole costs the same
            // for every byte of a window, ASCII or not: only a window that
            // starts with 48 ASCII bytes starts a stretch for it, and a run
            // of ASCII after the window's last pair does not end the window.
            bool whole = false;
#if ICV_SIMD_AVX2
            if constexpr (requires { W::store_window_values(nullptr, 0, o); })
                whole = out_end - o >= room + 32 && have_avx2();
#endif
            if ((high & (whole ? 0xFFFFFFFFFFFFull : 0xFFFFull)) == 0)
                return;
            const std::uint64_t starts = high & ~(high << 1);
            const std::uint64_t from_even = ((high + (starts & EVEN)) ^ high) & high;
            const std::uint64_t leads = (from_even & EVEN) | (high & ~from_even & ODD);
            const std::uint64_t singles = ~high & ~(leads << 1);
            // Sixteen bytes of ASCII, or of pairs only (whose trails may
            // be ASCII bytes, as in JOHAB): a long stretch of one kind.
            if ((singles & 0xFFFF) == 0)
                return;
            // A NUL stops the window by its entry 0, whether it ends the
            // conversion or not: the stretches take it.
            std::uint64_t stop = 0;
            if constexpr (S::highest != 0)
                stop = singles & stops64<S>(x, nul_probe(false));
            const std::uint64_t chars = (singles | leads) & ((stop & (0 - stop)) - 1);  // all when none stops
            std::uint64_t committed = chars;
            if constexpr (same_length<W>) {
                const std::uint64_t nul = singles & eq64(x, 0);
                committed = recode_pairs<W>(p, o, x, chars & ((nul & (0 - nul)) - 1), leads);
            } else {
                // Otherwise sixteen single bytes or more after the window's
                // last pair start a stretch, which the stretch kernels widen
                // faster: the window ends in front of them, and the run goes
                // back to the stretches.
                std::uint64_t take = chars;
                const std::uint64_t pair_leads = chars & leads;
                if (!whole && pair_leads != 0 && stop == 0) {
                    const unsigned after = 65 - static_cast<unsigned>(__builtin_clzll(pair_leads));  // past its trail
                    if (after <= 48)
                        take &= (1ull << after) - 1;
                }
                committed = take;
                bool stored = false;
#if ICV_SIMD_AVX2
                if constexpr (requires { W::store_window_values(nullptr, 0, o); }) {
                    if (whole) {
                        o = window_values<W>(p, take, committed, o);
                        stored = true;
                    }
                }
#endif
                for (std::uint64_t left = stored ? 0 : take; left != 0; left &= left - 1) {
                    const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
                    const std::uint32_t u = Pairs.value[load_pair_index(p + i)];
                    if (u == 0) {  // the step decides, or a NUL
                        committed = take & ((1ull << i) - 1);
                        break;
                    }
                    o += w.store_window(u, o);
                }
            }
            if (committed == 0)
                return;
            const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(committed));
            p += last + 1 + (static_cast<unsigned>(leads >> last) & 1);
            if (committed != chars || stop != 0)
                return;
        }
    }

#if ICV_SIMD_AVX2
    // For a writer of fixed-width units (store_window_values): the values
    // at all 64 bytes of the window at p looked up, eight to a vector, with
    // no branch; the characters at the bits of chars stored up to the first
    // whose value is 0, those taken left in committed.  Returns the end of
    // the output.
    template <class W>
    [[gnu::target("avx2")]] static unsigned char *window_values(const unsigned char *p, std::uint64_t chars,
                                                               std::uint64_t &committed, unsigned char *o)
    {
        const std::uint16_t *const t = Pairs.value;
        alignas(16) std::uint16_t values[64];
        std::uint64_t zeros = 0;
        for (unsigned k = 0; k < 8; k += 2) {
            const unsigned char *const q = p + 8 * k;
            const __m128i v0 = _mm_setr_epi16(
                static_cast<short>(t[load_pair_index(q)]), static_cast<short>(t[load_pair_index(q + 1)]),
                static_cast<short>(t[load_pair_index(q + 2)]), static_cast<short>(t[load_pair_index(q + 3)]),
                static_cast<short>(t[load_pair_index(q + 4)]), static_cast<short>(t[load_pair_index(q + 5)]),
                static_cast<short>(t[load_pair_index(q + 6)]), static_cast<short>(t[load_pair_index(q + 7)]));
            const __m128i v1 = _mm_setr_epi16(
                static_cast<short>(t[load_pair_index(q + 8)]), static_cast<short>(t[load_pair_index(q + 9)]),
                static_cast<short>(t[load_pair_index(q + 10)]), static_cast<short>(t[load_pair_index(q + 11)]),
                static_cast<short>(t[load_pair_index(q + 12)]), static_cast<short>(t[load_pair_index(q + 13)]),
                static_cast<short>(t[load_pair_index(q + 14)]), static_cast<short>(t[load_pair_index(q + 15)]));
            _mm_store_si128(reinterpret_cast<__m128i *>(values + 8 * k), v0);
            _mm_store_si128(reinterpret_cast<__m128i *>(values + 8 * k + 8), v1);
            const __m128i zero = _mm_setzero_si128();
            const __m128i none = _mm_packs_epi16(_mm_cmpeq_epi16(v0, zero), _mm_cmpeq_epi16(v1, zero));
            zeros |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(none))) << (8 * k);
        }
        // The step decides at a character whose value is 0, or a NUL.  A
        // branch, not a select: the next window's input follows from
        // committed, and with a branch it need not wait for the look-ups.
        const std::uint64_t stop = chars & zeros;
        committed = chars;
        if (__builtin_expect(stop != 0, 0)) {
            committed = chars & ((stop & (0 - stop)) - 1);
            asm("" : "+r"(committed));
        }
        return W::store_window_values(values, committed, o);
    }
#endif

    // The characters of the window x at p (their starts: chars, of which
    // leads are pairs) up to the first pair that Pairs does not give or the
    // writer has no two-byte code for: copied to o and the pairs recoded.
    // Returns the starts of those taken.
    template <class W>
    ICV_KERNEL_INLINE static std::uint64_t recode_pairs(const unsigned char *p, unsigned char *&o, const __m128i x[4],
                                                        std::uint64_t chars, std::uint64_t leads)
    {
        std::uint16_t codes[32];
        unsigned n = 0;
        std::uint64_t taken = chars;
        for (std::uint64_t left = chars & leads; left != 0; left &= left - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
            const std::uint32_t u = Pairs.value[load_pair_index(p + i)];
            const std::uint32_t code = u != 0 ? W::window_code(u) : 0;
            if (code < 0x100) {  // the step decides, no code, or a one-byte code
                taken = chars & ((1ull << i) - 1);
                break;
            }
            codes[n++] = static_cast<std::uint16_t>(code);
        }
        if (taken == 0)
            return 0;
        const unsigned last = 63 - static_cast<unsigned>(__builtin_clzll(taken));
        const std::size_t len = last + 1 + (static_cast<unsigned>(leads >> last) & 1);
        if (len >= 64) {  // a lead at 63: its trail is recoded below
            for (int k = 0; k < 4; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * k), x[k]);
        } else {
            std::size_t k = 0;
            for (; k + 16 <= len; k += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o + k), x[k / 16]);
            simd_scan::detail::copy_short(p + k, len - k, o + k);
        }
        n = 0;
        for (std::uint64_t left = taken & leads; left != 0; left &= left - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
            o[i] = static_cast<unsigned char>(codes[n] >> 8);
            o[i + 1] = static_cast<unsigned char>(codes[n]);
            ++n;
        }
        o += len;
        return taken;
    }
#endif

    // Pairs four at a time into a writer whose codes are as long (same_length),
    // while the next eight bytes are four pairs that are characters of their
    // own and have two-byte codes: dense text, where one pair at a time
    // checked the end and the byte after each.  An ASCII byte where a lead
    // would be is a character with a one-byte code, which ends the run too.
    template <class W>
    ICV_KERNEL_INLINE static void four_pairs(const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                             unsigned char *out_end)
    {
        while (end - p >= 8 && out_end - o >= 8) {
            std::uint32_t code[4];
            std::uint32_t short_code = 0;  // bit 31: a code of one byte (its second 0), or none
            for (unsigned k = 0; k < 4; ++k) {
                code[k] = W::window_code(Pairs.value[load_pair_index(p + 2 * k)]);
                short_code |= (code[k] & 0xFF) - 1;
            }
            if ((short_code >> 31) != 0)
                return;
            for (unsigned k = 0; k < 4; ++k) {
                o[2 * k] = static_cast<unsigned char>(code[k] >> 8);
                o[2 * k + 1] = static_cast<unsigned char>(code[k]);
            }
            p += 8;
            o += 8;
        }
    }

    // Characters of two bytes or more up to the next ASCII byte; false when
    // one is bad or cut input or w refuses it.  While the room holds w's
    // longest character, no character checks the room.
    template <class W>
    ICV_KERNEL_INLINE static bool others(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                         unsigned char *out_end)
    {
        for (;;) {
            if constexpr (same_length<W>) {
                four_pairs<W>(p, end, o, out_end);
                if (p == end || *p < 0x80)
                    return true;
            }
            std::size_t roomy = static_cast<std::size_t>(out_end - o) / W::max_bytes;
            for (; roomy != 0 && end - p >= 2; --roomy) {
                const std::uint32_t u = Pairs.value[load_pair_index(p)];
                if (u == 0)
                    break;
                if (!w.put_roomy(u, o))
                    return false;
                p += 2;
                if (p == end || *p < 0x80)
                    return true;
            }
            if (p == end)
                return true;
            const step s = Next(p, static_cast<std::size_t>(end - p));
            if (s.kind != step_kind::character)
                return false;
            if (out_end - o >= static_cast<std::ptrdiff_t>(W::max_bytes) ? !w.put_roomy(s.ucs4, o)
                                                                          : !w.put(s.ucs4, o, out_end))
                return false;
            p += s.len;
            if (p == end || *p < 0x80)
                return true;
        }
    }
};

#if ICV_SIMD_AVX2
// Byte shuffles that pack 8 codes of an index (bmp_code_index: two bytes
// each, in memory the second byte, then the first) into their bytes in
// output order: entry m for the codes whose bit in m is set are one byte,
// the first.  Entry m's length is 16 - popcount(m).
inline constexpr simd_scan::detail::lane_shuffles CODE_PACKING =
    simd_scan::detail::build_lane_shuffles([](unsigned m, unsigned i, unsigned char *at) -> unsigned {
        at[0] = static_cast<unsigned char>(2 * i + 1);
        if ((m >> i & 1) != 0)
            return 1;
        at[1] = static_cast<unsigned char>(2 * i);
        return 2;
    });

// The bytes of 16 characters below 0x10000 by the index, exactly them, at
// o; returns their number, or 0 with nothing written when one has no code.
[[gnu::target("avx2")]] inline unsigned store_codes_avx2(const bmp_code_index &index, const std::uint16_t u[16],
                                                         unsigned char *o)
{
    // Looked up one by one: a gather was measured slower.
    const std::uint16_t *t = index.value;
    const __m128i c0 = _mm_setr_epi16(static_cast<short>(t[u[0]]), static_cast<short>(t[u[1]]),
                                      static_cast<short>(t[u[2]]), static_cast<short>(t[u[3]]),
                                      static_cast<short>(t[u[4]]), static_cast<short>(t[u[5]]),
                                      static_cast<short>(t[u[6]]), static_cast<short>(t[u[7]]));
    const __m128i c1 = _mm_setr_epi16(static_cast<short>(t[u[8]]), static_cast<short>(t[u[9]]),
                                      static_cast<short>(t[u[10]]), static_cast<short>(t[u[11]]),
                                      static_cast<short>(t[u[12]]), static_cast<short>(t[u[13]]),
                                      static_cast<short>(t[u[14]]), static_cast<short>(t[u[15]]));
    const __m256i codes = _mm256_setr_m128i(c0, c1);
    const __m256i zero = _mm256_setzero_si256();
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(codes, zero)) != 0)
        return 0;
    const __m256i one_byte = _mm256_cmpeq_epi16(_mm256_and_si256(codes, _mm256_set1_epi16(0xFF)), zero);
    const unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(one_byte, one_byte)));
    const unsigned m0 = bits & 0xFF, m1 = bits >> 16 & 0xFF;
    const __m128i first = _mm_shuffle_epi8(_mm256_castsi256_si128(codes),
                                           _mm_load_si128(reinterpret_cast<const __m128i *>(CODE_PACKING.shuffle[m0])));
    const __m128i second = _mm_shuffle_epi8(_mm256_extracti128_si256(codes, 1),
                                            _mm_load_si128(reinterpret_cast<const __m128i *>(CODE_PACKING.shuffle[m1])));
    const unsigned n0 = CODE_PACKING.length[m0], n1 = CODE_PACKING.length[m1];
    // Each half is 8 to 16 bytes: the first half's scratch is overwritten
    // by the second, whose last 8 bytes are stored apart, so that nothing
    // past the last code is touched.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), first);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o + n0), second);
    alignas(16) unsigned char tail[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(tail), second);
    std::memcpy(o + n0 + n1 - 8, tail + n1 - 8, 8);
    return n0 + n1;
}
#endif

// Enc gives the writer's helpers: inc_of(u) (ICV_NO_CHAR for none), which
// is the code in code_index for every value beyond ASCII that has one there,
// inc_length(inc), store_inc(inc, o), and max_bytes.
template <class Enc>
struct write_kernel {
    using stops = simd_scan::stops<>;
    static constexpr unsigned window_width = 0;  // most values have no code: no windows
    static constexpr std::size_t max_bytes = Enc::max_bytes;

    // The table of codes, its address loaded once rather than for every
    // character (stores of bytes could alias the GOT entry it comes from);
    // the writers with longer forms, below, look it up through this.
    const std::uint16_t *const codes;

    explicit write_kernel(conv_state *) : codes(ksx1001_detail::table_in_register(Enc::code_index.value)) {}

    template <class Stops>
    ICV_KERNEL_INLINE std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o,
                                        unsigned char *out_end, bool nul_ends)
    {
        const std::size_t room = static_cast<std::size_t>(out_end - o);
        const std::size_t k = simd_scan::copy_plain<Stops>(p, n < room ? n : room, o, nul_ends);
        o += k;
        return k;
    }

    // A writer with forms longer than its table's codes (EUC-KR, whose
    // make-up sequences take eight bytes) looks the table up through codes:
    // its inc_of reloaded the table's address for every character, and with
    // store_inc took each by branches of every length.  With room, a
    // character with a code in the table is then one straight line.  The
    // one-load inc_of of the others is as tight as this already.
    static constexpr bool longer_forms = Enc::max_bytes > 2;

    ICV_KERNEL_INLINE unsigned inc_of(unsigned u) const
    {
        if constexpr (longer_forms) {
            if (u - 0x80 < 0x10000 - 0x80 && codes[u] != 0)
                return codes[u];
        }
        return Enc::inc_of(u);
    }

    // The table's two-byte code of U+u at o (0 when it has none there).
    ICV_KERNEL_INLINE unsigned put_table_code(unsigned u, unsigned char *o) const
    {
        if (u - 0x80 >= 0x10000 - 0x80)
            return 0;
        const unsigned code = codes[u];
        if (code == 0)
            return 0;
        o[0] = static_cast<unsigned char>(code >> 8);
        o[1] = static_cast<unsigned char>(code);
        return 2;
    }

    ICV_KERNEL_INLINE bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        const unsigned inc = inc_of(u);
        if (inc == ICV_NO_CHAR)
            return false;
        const std::size_t len = Enc::inc_length(inc);
        if (static_cast<std::size_t>(out_end - o) < len)
            return false;
        Enc::store_inc(inc, o);
        o += len;
        return true;
    }

    // With room for max_bytes.
    ICV_KERNEL_INLINE bool put_roomy(unsigned u, unsigned char *&o)
    {
        if constexpr (longer_forms) {
            if (const unsigned n = put_table_code(u, o); n != 0) [[likely]] {
                o += n;
                return true;
            }
        }
        const unsigned inc = Enc::inc_of(u);
        if (inc == ICV_NO_CHAR)
            return false;
        Enc::store_inc(inc, o);
        o += Enc::inc_length(inc);
        return true;
    }

    // Windows of mixed text (fast_path.h), where Enc has the code of every
    // value below 0x10000 in one table (bmp_code_index).  No trail byte is
    // 0, so the second byte tells the length.
    static constexpr unsigned window_store_bytes = 2;
    static std::uint32_t window_code(std::uint32_t u)
        requires requires { Enc::code_index.value[0]; }
    {
        return Enc::code_index.value[u];
    }
    static unsigned window_store(std::uint32_t code, unsigned char *o)
    {
        o[0] = static_cast<unsigned char>(code >> 8);
        o[1] = static_cast<unsigned char>(code);
        return 1 + static_cast<unsigned>((code & 0xFF) != 0);
    }
    static unsigned window_store_exact(std::uint32_t code, unsigned char *o)
    {
        const unsigned two = (code & 0xFF) != 0;
        o[two] = static_cast<unsigned char>(code >> (8 - 8 * two));
        o[0] = static_cast<unsigned char>(code >> 8);
        return 1 + two;
    }

    // Blocks of the Unicode forms' readers (fast_path.h), where Enc has the
    // code of every value below 0x10000 in one table: all 16 looked up at
    // once; 0 when one has none, left then to the characters one by one.
    static constexpr std::size_t block_bytes = 2;
    static unsigned store_block(const std::uint16_t u[16], unsigned char *o)
        requires requires { Enc::code_index.value[0]; }
    {
#if ICV_SIMD_AVX2
        if (simd_scan::detail::have_avx2())
            return store_codes_avx2(Enc::code_index, u, o);
#endif
        std::uint32_t codes[16];
        std::uint32_t none = 0;  // bit 31: a code 0
        for (unsigned i = 0; i < 16; ++i) {
            codes[i] = Enc::code_index.value[u[i]];
            none |= codes[i] - 1;
        }
        if ((none >> 31) != 0)
            return 0;
        unsigned char *const first = o;
        for (unsigned i = 0; i < 15; ++i)
            o += window_store(codes[i], o);
        o += window_store_exact(codes[15], o);
        return static_cast<unsigned>(o - first);
    }

    // Every ASCII character is its own byte, with no state to keep: a reader
    // whose ASCII is not bytes already (UCS-4) writes it straight into the
    // output, with no hand-over through plain.
    bool ascii_as_bytes() const { return true; }
    void took_ascii(std::size_t) {}

    void commit(conv_state *) {}
};

// The helpers of a writer of one- and two-byte codes with the given inc_of,
// and the code of every value below 0x10000 in CodeIndex.
template <unsigned (*IncOf)(std::uint32_t), const bmp_code_index &CodeIndex>
struct two_byte_writer {
    static constexpr std::size_t max_bytes = 2;
    static constexpr const bmp_code_index &code_index = CodeIndex;
    static unsigned inc_of(std::uint32_t u) { return IncOf(u); }
    static std::size_t inc_length(unsigned inc) { return code_length(inc); }
    static void store_inc(unsigned inc, unsigned char *o) { store_code(inc, o); }
};

}  // namespace korean_detail
