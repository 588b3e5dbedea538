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

// The two bytes at p as b0 * 256 + b1, in one load.
ICV_KERNEL_INLINE std::uint32_t load_be16(const unsigned char *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    if constexpr (std::endian::native == std::endian::little)
        v = static_cast<std::uint16_t>(v >> 8 | v << 8);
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
            const std::uint64_t head = high & 0xFFFF;
            if (head == 0 || head == 0xFFFF)
                return;
            const std::uint64_t starts = high & ~(high << 1);
            const std::uint64_t from_even = ((high + (starts & EVEN)) ^ high) & high;
            const std::uint64_t leads = (from_even & EVEN) | (high & ~from_even & ODD);
            const std::uint64_t singles = ~high & ~(leads << 1);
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
                for (std::uint64_t left = chars; left != 0; left &= left - 1) {
                    const unsigned i = static_cast<unsigned>(__builtin_ctzll(left));
                    const std::uint32_t u = Pairs.value[load_be16(p + i)];
                    if (u == 0) {  // the step decides, or a NUL
                        committed = chars & ((1ull << i) - 1);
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

    // A writer of ASCII as its bytes and of every pair of these encodings as
    // a two-byte code (window_code): its output is as long as the input, so
    // a window is copied as it is and its pairs overwritten with their codes.
    template <class W>
    static constexpr bool same_length = [] {
        if constexpr (icv::has_window_code<W> && icv::has_ascii_as_bytes<W>::value)
            return W::max_bytes == 2 && std::is_same_v<typename W::stops, simd_scan::stops<>>;
        else
            return false;
    }();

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
            const std::uint32_t u = Pairs.value[load_be16(p + i)];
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

    // Characters of two bytes or more up to the next ASCII byte; false when
    // one is bad or cut input or w refuses it.  While the room holds w's
    // longest character, no character checks the room.
    template <class W>
    ICV_KERNEL_INLINE static bool others(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                         unsigned char *out_end)
    {
        for (;;) {
            std::size_t roomy = static_cast<std::size_t>(out_end - o) / W::max_bytes;
            for (; roomy != 0 && end - p >= 2; --roomy) {
                const std::uint32_t u = Pairs.value[load_be16(p)];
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

// Enc gives the writer's helpers: inc_of(u) (ICV_NO_CHAR for none),
// inc_length(inc), store_inc(inc, o), and max_bytes.
template <class Enc>
struct write_kernel {
    using stops = simd_scan::stops<>;
    static constexpr unsigned window_width = 0;  // most values have no code: no windows
    static constexpr std::size_t max_bytes = Enc::max_bytes;

    explicit write_kernel(conv_state *) {}

    template <class Stops>
    ICV_KERNEL_INLINE std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o,
                                        unsigned char *out_end, bool nul_ends)
    {
        const std::size_t room = static_cast<std::size_t>(out_end - o);
        const std::size_t k = simd_scan::copy_plain<Stops>(p, n < room ? n : room, o, nul_ends);
        o += k;
        return k;
    }

    ICV_KERNEL_INLINE bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        const unsigned inc = Enc::inc_of(u);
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
