// UTF-8's kernels for the fast paths (the interface: fast_path.h).
//
// The read kernel hands ASCII stretches to the writer as plain text and
// decodes everything else with the reader's own step (next_step); for
// writers of a fixed width it reads mixed text in windows first
// (utf8_windows.h), and for a writer of UTF-8 itself the windows copy the
// well-formed bytes as they are.  The write kernel copies ASCII stretches and writes
// other code points as output_utf8_char does, through the same helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simd_scan.h"
#include "utf8.h"
#include "utf8_windows.h"

struct utf8_read_kernel {
    using stops = simd_scan::stops<>;

    unsigned char started;
    unsigned char started_before_last;

    explicit utf8_read_kernel(conv_state *st)
        : started(static_cast<utf8_udata *>(st->from_enc_udata)->text_started), started_before_last(started)
    {}

    template <class W>
    ICV_KERNEL_INLINE void run(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o, unsigned char *out_end,
             bool nul_ends)
    {
        using namespace utf8_detail;
        using S = simd_scan::join_t<stops, typename W::stops>;
        while (p != end) {
#if ICV_SIMD_SSE2
            if constexpr (windowed<W>) {
                // Once the text has started (a byte-order mark is then a
                // character), windows while input and room last; they give
                // back at every stop.
                if (started != 0) {
                    const unsigned char *const from = p;
                    utf8_windows::convert<S>(w, p, end, o, out_end, nul_ends);
                    if (p != from)
                        started_before_last = 1;
                    if (p == end)
                        return;
                }
            }
#endif
            const std::size_t n = w.template plain<S>(p, static_cast<std::size_t>(end - p), o, out_end, nul_ends);
            if (n != 0) {
                took(n);
                p += n;
                if (p == end)
                    return;
            }
            if (*p < 0x80)
                return;  // a NUL that ends, a byte the writer stops at, or no room
            if (!others(w, p, end, o, out_end))
                return;
        }
    }

    void commit(conv_state *st, const unsigned char *)
    {
        auto *ust = static_cast<utf8_udata *>(st->from_enc_udata);
        ust->text_started = started;
        ust->saved_text_started = started_before_last;
    }

private:
    // Writers that windows store for: a fixed width or UTF-8 itself, no stop
    // bytes.
    template <class W>
    static constexpr bool windowed =
#if ICV_SIMD_SSE2
        utf8_windows::room_per_byte<W>() != 0 &&
#else
        W::window_width != 0 &&
#endif
        std::is_same_v<typename W::stops, simd_scan::stops<>>;

    // Sequences of two bytes or more up to the next ASCII byte; false when
    // one is ill-formed or cut, a byte-order mark that carries no character,
    // or refused by w.  While the room holds w's longest character, no
    // character checks the room.  For a windowed writer they give back to
    // the windows as soon as one fits again.
    template <class W>
    ICV_KERNEL_INLINE bool others(W &w, const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                                  unsigned char *out_end)
    {
        using namespace utf8_detail;
        do {
            const step s = next_step(p, static_cast<std::size_t>(end - p));
            if (s.kind != step_kind::character || (s.value == UTF8_BOM && started == 0))
                return false;
            if (out_end - o >= static_cast<std::ptrdiff_t>(W::max_bytes) ? !w.put_roomy(s.value, o)
                                                                          : !w.put(s.value, o, out_end))
                return false;
            took(1);
            p += s.len;
#if ICV_SIMD_SSE2
            if constexpr (windowed<W>) {
                if (utf8_windows::fits<utf8_windows::room_per_byte<W>()>(p, end, o, out_end))
                    return true;
            }
#endif
        } while (p != end && *p >= 0x80);
        return true;
    }

    // After n characters: the saved copy is the flag from before the last.
    void took(std::size_t n)
    {
        started_before_last = n == 1 ? started : 1;
        started = 1;
    }
};

struct utf8_write_kernel {
    using stops = simd_scan::stops<>;
    // Readers' windows of mixed text (ISO-2022-KR's) with this writer were
    // measured slower than the stretches on most text: none.
    static constexpr unsigned window_width = 0;
    static constexpr std::size_t max_bytes = 4;
    // Every character is written as its UTF-8 bytes, with no state: UTF-8's
    // windows copy well-formed input as it is.
    static constexpr bool writes_utf8 = true;

    explicit utf8_write_kernel(conv_state *) {}

    template <class Stops>
    ICV_KERNEL_INLINE std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&o, unsigned char *out_end,
                      bool nul_ends)
    {
        const std::size_t room = static_cast<std::size_t>(out_end - o);
        const std::size_t k = simd_scan::copy_plain<Stops>(p, n < room ? n : room, o, nul_ends);
        o += k;
        return k;
    }

    // Windows of mixed text (fast_path.h), a value below 0x10000 as the
    // bytes before its last (prefix, up to two), its last byte and its
    // length, one word: window_prefixes gives all but the last byte's low
    // six bits by the value's bits above them, so a code is one load.
    static constexpr unsigned window_store_bytes = 2;
    // Every window character (below 0x10000, no surrogate) has a UTF-8 form.
    static constexpr bool window_code_total = true;
    static std::uint32_t window_code(std::uint32_t u)
    {
        return utf8_detail::window_prefixes[u >> 6] | (u & 0x3F) << 16;
    }
    static unsigned window_store(std::uint32_t code, unsigned char *o)
    {
        const unsigned len = code >> 24;
        o[0] = static_cast<unsigned char>(code);
        o[1] = static_cast<unsigned char>(code >> 8);
        o[len - 1] = static_cast<unsigned char>(code >> 16);
        return len;
    }
    static unsigned window_store_exact(std::uint32_t code, unsigned char *o)
    {
        const unsigned len = code >> 24;
        const unsigned middle = len >> 1;  // o[1] for two or three bytes
        o[0] = static_cast<unsigned char>(code);
        o[middle] = static_cast<unsigned char>(code >> (8 * middle));
        o[len - 1] = static_cast<unsigned char>(code >> 16);
        return len;
    }

    // Blocks of the Unicode forms' readers (fast_path.h): all three-byte
    // forms (Hangul), worked out at once and stored two characters to a
    // word.  Other blocks are left to the window codes (0), which were
    // measured faster on them than any block store; all-ASCII blocks the
    // readers narrow themselves, as for every writer of ASCII as bytes.
    static constexpr std::size_t block_bytes = 3;
    static unsigned store_block([[maybe_unused]] const std::uint16_t u[16], [[maybe_unused]] unsigned char *o)
    {
#if ICV_SIMD_SSE2
        const __m128i zero = _mm_setzero_si128();
        const __m128i v[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(u)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + 8))};
        const __m128i f800 = _mm_set1_epi16(static_cast<short>(0xF800));
        const __m128i short_forms = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(v[0], f800), zero),
                                                 _mm_cmpeq_epi16(_mm_and_si128(v[1], f800), zero));
        if (_mm_movemask_epi8(short_forms) != 0)
            return 0;
        // Bytes E0|u>>12, 80|(u>>6 & 3F), 80|(u & 3F) in a word each.
        std::uint32_t words[16];
        for (int k = 0; k < 2; ++k) {
            const __m128i b0 = _mm_or_si128(_mm_srli_epi16(v[k], 12), _mm_set1_epi16(0xE0));
            const __m128i b1 =
                _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v[k], 6), _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
            const __m128i b2 = _mm_or_si128(_mm_and_si128(v[k], _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
            const __m128i b01 = _mm_or_si128(b0, _mm_slli_epi16(b1, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(words + 8 * k), _mm_unpacklo_epi16(b01, b2));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(words + 8 * k + 4), _mm_unpackhi_epi16(b01, b2));
        }
        // Six bytes a store of eight, whose last two the next store
        // overwrites; the last pair exactly.
        for (unsigned i = 0; i < 7; ++i) {
            const std::uint64_t pair = words[2 * i] | std::uint64_t{words[2 * i + 1]} << 24;
            std::memcpy(o + 6 * i, &pair, 8);
        }
        const std::uint64_t pair = words[14] | std::uint64_t{words[15]} << 24;
        std::memcpy(o + 42, &pair, 4);
        const auto tail = static_cast<std::uint16_t>(pair >> 32);
        std::memcpy(o + 46, &tail, 2);
        return 48;
#else
        return 0;
#endif
    }

    bool ascii_as_bytes() const { return true; }
    void took_ascii(std::size_t) {}

    // Surrogates and values above U+10FFFF have no UTF-8 form: refused,
    // they are non-identical and the loop handles them.
    ICV_KERNEL_INLINE bool put(unsigned u, unsigned char *&o, unsigned char *out_end)
    {
        const std::ptrdiff_t room = out_end - o;
        if (room >= 4)
            return put_roomy(u, o);
        return utf8_detail::is_scalar_value(u) && static_cast<std::size_t>(room) >= utf8_detail::utf8_length(u) &&
               put_roomy(u, o);
    }

    ICV_KERNEL_INLINE bool put_roomy(unsigned u, unsigned char *&o)
    {
        using namespace utf8_detail;
        // Three bytes first: most of what the readers hand over one by one.
        if (u - 0x800 < 0xD800 - 0x800 || u - 0xE000 < 0x10000 - 0xE000) [[likely]] {
            store_utf8_3(o, u);
            o += 3;
            return true;
        }
        if (u < 0x80) {
            *o++ = static_cast<unsigned char>(u);
            return true;
        }
        if (u < 0x800) {
            store_utf8_2(o, u);
            o += 2;
            return true;
        }
        if (u < 0x10000 || u > 0x10FFFF)
            return false;
        store_utf8_4(o, u);
        o += 4;
        return true;
    }

    void commit(conv_state *) {}
};
