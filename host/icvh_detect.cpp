// icvh_detect: which of the project's encodings a text is in.
//
// Every candidate reads the sample with its encoding's own grammar step (the
// same functions its reader and its kernels step with); a candidate in which
// the bytes are invalid is out, except for a character cut off at the end of
// a sample that is not the whole text.  The candidates left are ranked by
// the text they decode to: a Hangul syllable among KS X 1001's 2,350 (the
// syllables in common use) counts for the reading, a syllable outside them a
// little against it, and controls, private use, ideographs outside
// KS X 1001 and characters that no Korean text uses count against it.
// Text decoded in the wrong encoding falls mostly outside the 2,350 or into
// the characters that count against it.  A byte-order mark decides on its
// own once the text after it reads, and so does the ISO-2022-KR designation,
// wherever in the sample it stands, once all of the sample reads as
// ISO-2022-KR.  A sample that is valid UTF-8 text with a multi-byte
// sequence in it is UTF-8 whatever the points say: text in another
// encoding seldom stays valid UTF-8 for long, while a single accented
// letter in UTF-8 may well score better as a Hangul syllable in EUC-KR.
//
// The candidates are read in blocks; once one leads the others by a clear
// margin, the ranking stands and only the leader reads on, to the end of
// the sample, so that the answer names an encoding that reads all of it.
// That check runs the encoding's own read kernel (its fast path, the same
// grammar) with a writer that keeps nothing.  Should the leader fail later,
// the others take up again from where they stopped.  Nothing is allocated.
#include "iso2022kr-iconv/icvh.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CP949/cp949.h"
#include "CP949/cp949_kernels.h"
#include "EUC-KR/euckr.h"
#include "EUC-KR/euckr_kernels.h"
#include "ISO2022-KR/iso2022kr.h"
#include "ISO2022-KR/iso2022kr_codes.h"
#include "ISO2022-KR/iso2022kr_kernels.h"
#include "JOHAB/johab.h"
#include "JOHAB/johab_kernels.h"
#include "UTF-8/utf8.h"
#include "UTF-8/utf8_kernels.h"
#include "korean_common.h"
#include "ksx1001.h"
#include "simd_scan.h"

namespace {

// ---- what a decoded character says about the reading --------------------

// Points of each character class; the sum over a reading ranks it.
enum : std::int8_t {
    P_PLAIN = 0,          // printable ASCII, tab, line ends
    P_KS_SYLLABLE = 3,    // a Hangul syllable among KS X 1001's 2,350
    P_OTHER_SYLLABLE = -1,
    P_KS_HANJA = -1,      // ideographs of KS X 1001: real, if rarer than Hangul
    P_KS_SYMBOL = 0,      // symbols, jamo, letters of KS X 1001
    P_OTHER_HAN = -4,     // ideographs outside KS X 1001
    P_UNUSUAL = -3,       // anything else no Korean text needs
    P_PRIVATE = -6,       // private use, KS X 1001's user-defined rows among it
    P_CONTROL = -8,       // C0 and C1 controls, DEL, NUL
};

// A plain array filled by plain loops over ranges, then KS X 1001's
// records: the form that costs the compilers fewest evaluation steps.
struct point_table {
    std::int8_t v[0x10000];
    constexpr std::int8_t operator[](std::size_t i) const { return v[i]; }
};

constexpr bool is_han(std::uint32_t u)
{
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF);
}

consteval point_table build_points()
{
    point_table t{};
    std::int8_t *v = t.v;
    for (std::uint32_t u = 0; u < 0x10000; ++u)
        v[u] = P_UNUSUAL;
    for (std::uint32_t u = 0; u < 0xA0; ++u)
        v[u] = u >= 0x20 && u < 0x7F ? P_PLAIN : P_CONTROL;
    v[0x09] = v[0x0A] = v[0x0C] = v[0x0D] = P_PLAIN;   // tab, line feed, form feed, carriage return
    v[0x1B] = P_UNUSUAL;   // terminal escapes in logs are text
    for (std::uint32_t u = korean_detail::SYLLABLE_FIRST; u < korean_detail::SYLLABLE_FIRST + korean_detail::SYLLABLE_COUNT; ++u)
        v[u] = P_OTHER_SYLLABLE;
    for (std::uint32_t u = 0x3400; u <= 0x9FFF; ++u)
        v[u] = u <= 0x4DBF || u >= 0x4E00 ? P_OTHER_HAN : P_UNUSUAL;
    for (std::uint32_t u = 0xE000; u <= 0xF8FF; ++u)
        v[u] = P_PRIVATE;
    for (std::uint32_t u = 0xF900; u <= 0xFAFF; ++u)
        v[u] = P_OTHER_HAN;
    for (const ksx1001_pair &r : uni2euc_tbl) {
        const std::uint32_t u = r.key;
        if (u < 0xA0 || u > 0xFFFF || v[u] == P_PRIVATE)
            continue;
        v[u] = v[u] == P_OTHER_SYLLABLE ? P_KS_SYLLABLE : is_han(u) ? P_KS_HANJA : P_KS_SYMBOL;
    }
    return t;
}
constexpr point_table points = build_points();

inline int points_of(std::uint32_t u)
{
    if (u < 0x10000)
        return points[u];
    return u <= 0x10FFFF ? int{P_UNUSUAL} : int{P_CONTROL};
}

// ---- the candidates -------------------------------------------------------

// In the order that breaks a tie: the narrower reading first, EUC-KR before
// CP949 (both read KS X 1001 text alike; CP949 only where its extension
// occurs).
enum candidate_id { ASCII, ISO2022KR, EUCKR, CP949, JOHAB, UTF8, UTF16LE, UTF16BE, CANDIDATES };

constexpr const char *candidate_names[CANDIDATES] = {"ASCII", "ISO-2022-KR", "EUC-KR", "CP949",
                                                     "JOHAB", "UTF-8", "UTF-16LE", "UTF-16BE"};

struct candidate {
    bool alive = true;
    std::size_t pos = 0;        // bytes read
    long score = 0;
    std::size_t chars = 0;
    std::size_t controls = 0;   // controls and NULs among the characters
    std::size_t wide = 0;       // characters of more than one byte (UTF-8 multi-byte sequences)
    unsigned iso_mode = G0;     // ISO-2022-KR's reader mode
    bool designated = false;    // ISO-2022-KR: the designation was read
};

struct sample {
    const unsigned char *p;
    std::size_t len;
    bool complete;   // the sample is the whole text: nothing may be cut off
};

// Plain text bytes: printable ASCII, tab, line feed, form feed, carriage
// return, the characters worth P_PLAIN.  Every ASCII-compatible candidate
// reads a run of them alike and at memory speed: each is one character
// and no points.
inline bool is_text_byte(unsigned char b)
{
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

#if ICV_SIMD_SSE2
// Bit 7 set in each byte of x that is no text byte.
inline __m128i non_text_bytes(__m128i x)
{
    const __m128i below_space = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));   // every 8-bit byte too
    // Tab and line feed are 8 or 9 after one is taken off, form feed and
    // carriage return 12 or 13: two compares, the lowest bit cleared.
    const __m128i even = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i layout =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(_mm_sub_epi8(x, _mm_set1_epi8(1)), even), _mm_set1_epi8(8)),
                     _mm_cmpeq_epi8(_mm_and_si128(x, even), _mm_set1_epi8(12)));
    return _mm_or_si128(_mm_andnot_si128(layout, below_space), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
}

// The bytes of m that are all ones, m's bytes being all ones or zero: by
// sums of bytes, since the baseline has no population count instruction.
inline std::size_t ones_of(__m128i m)
{
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(m, _mm_set1_epi8(1)), _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

#if ICV_SIMD_AVX2
[[gnu::target("avx2")]] inline __m256i non_text_bytes256(__m256i x)
{
    const __m256i below_space = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x);
    const __m256i even = _mm256_set1_epi8(static_cast<char>(0xFE));
    const __m256i layout = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_sub_epi8(x, _mm256_set1_epi8(1)), even), _mm256_set1_epi8(8)),
        _mm256_cmpeq_epi8(_mm256_and_si256(x, even), _mm256_set1_epi8(12)));
    return _mm256_or_si256(_mm256_andnot_si256(layout, below_space), _mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x7F)));
}

// The whole blocks of 128 text bytes at the start of p[0..n).
[[gnu::target("avx2")]] std::size_t text_blocks_avx2(const unsigned char *p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const auto *q = reinterpret_cast<const __m256i *>(p + i);
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(non_text_bytes256(_mm256_loadu_si256(q)), non_text_bytes256(_mm256_loadu_si256(q + 1))),
                            _mm256_or_si256(non_text_bytes256(_mm256_loadu_si256(q + 2)), non_text_bytes256(_mm256_loadu_si256(q + 3))));
        if (_mm256_movemask_epi8(any) != 0)
            break;
    }
    return i;
}
#endif

// The length of the run of text bytes at p, of the n there.
inline std::size_t text_run(const unsigned char *p, std::size_t n)
{
    std::size_t i = 0;
#if ICV_SIMD_SSE2
    for (; i + 16 <= n; i += 16) {
        const unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(non_text_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)))));
        if (m != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
#endif
    while (i < n && is_text_byte(p[i]))
        ++i;
    return i;
}

// Takes the run of text bytes at the candidate's position, up to limit.
inline bool took_text(candidate &c, const sample &s, std::size_t limit)
{
    const std::size_t k = text_run(s.p + c.pos, limit - c.pos);
    c.chars += k;
    c.pos += k;
    return k != 0;
}

inline void count(candidate &c, std::uint32_t u)
{
    const int pts = points_of(u);
    c.score += pts;
    ++c.chars;
    if (pts == P_CONTROL)
        ++c.controls;
}

// A character cut off by the end of the sample: out when the sample is the
// whole text; else the reading stops in front of it.
inline void cut_off(candidate &c, const sample &s)
{
    if (s.complete)
        c.alive = false;
    else
        c.pos = s.len;
}

template <korean_detail::step (*Next)(const unsigned char *, std::size_t)>
[[gnu::always_inline]] inline void read_two_byte(candidate &c, const sample &s, std::size_t limit)
{
    while (c.alive && c.pos < limit) {
        if (s.p[c.pos] < 0x80 && took_text(c, s, limit))
            continue;
        const korean_detail::step st = Next(s.p + c.pos, s.len - c.pos);
        switch (st.kind) {
        case korean_detail::step_kind::character:
            count(c, st.ucs4);
            c.pos += st.len;
            break;
        case korean_detail::step_kind::incomplete:
            cut_off(c, s);
            return;
        case korean_detail::step_kind::illegal:
            c.alive = false;
            return;
        }
    }
}

[[gnu::always_inline]] inline void read_ascii(candidate &c, const sample &s, std::size_t limit)
{
    while (c.pos < limit) {
        if (took_text(c, s, limit))
            continue;
        const unsigned char b = s.p[c.pos];
        if (b >= 0x80) {
            c.alive = false;
            return;
        }
        count(c, b);
        ++c.pos;
    }
}

[[gnu::always_inline]] inline void read_utf8(candidate &c, const sample &s, std::size_t limit)
{
    using namespace utf8_detail;
    while (c.alive && c.pos < limit) {
        if (s.p[c.pos] < 0x80 && took_text(c, s, limit))
            continue;
        const step st = next_step(s.p + c.pos, s.len - c.pos);
        if (st.kind == step_kind::incomplete) {
            cut_off(c, s);
            return;
        }
        if (st.kind == step_kind::illegal) {
            c.alive = false;
            return;
        }
        // A mark at the start carries no character.
        if (!(c.pos == 0 && st.value == 0xFEFF))
            count(c, st.value);
        if (st.len > 1)
            ++c.wide;
        c.pos += st.len;
    }
}

[[gnu::always_inline]] inline void read_iso2022kr(candidate &c, const sample &s, std::size_t limit)
{
    using namespace iso2022kr_detail;
    const unsigned char *end = s.p + s.len;
    unsigned shift = 0;
    while (c.alive && c.pos < limit) {
        // In single-byte mode text bytes are characters of their own.
        if (c.iso_mode == G0 && took_text(c, s, limit))
            continue;
        const token t = next_token(s.p + c.pos, end, c.iso_mode);
        switch (t.kind) {
        case token_kind::incomplete:
            cut_off(c, s);
            return;
        case token_kind::illegal:
            c.alive = false;
            return;
        case token_kind::single:
            count(c, s.p[c.pos]);
            break;
        case token_kind::pair: {
            unsigned u = 0;
            std::size_t ulen = 0;
            if (iso2022kr_inc_to_ucs4(&u, &ulen, static_cast<unsigned>(s.p[c.pos]) << 8 | s.p[c.pos + 1]) == 0) {
                c.alive = false;
                return;
            }
            count(c, u);
            break;
        }
        case token_kind::designation:
            c.designated = true;
            [[fallthrough]];
        default:
            // Shifting before the designation is no ISO-2022-KR anyone writes.
            if (!c.designated) {
                c.alive = false;
                return;
            }
            apply_mode_token(t.kind, c.iso_mode, shift);
            break;
        }
        c.pos += t.len;
    }
}

inline bool is_high_surrogate(unsigned u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool is_low_surrogate(unsigned u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

template <bool BigEndian>
inline unsigned unit16(const unsigned char *p)
{
    return BigEndian ? static_cast<unsigned>(p[0]) << 8 | p[1] : static_cast<unsigned>(p[1]) << 8 | p[0];
}

// UTF-16: code units, surrogates in pairs.  A mark at the start carries no
// character.
template <bool BigEndian>
[[gnu::always_inline]] inline void read_utf16(candidate &c, const sample &s, std::size_t limit)
{
    while (c.alive && c.pos < limit) {
        if (s.len - c.pos < 2) {
            cut_off(c, s);
            return;
        }
        const unsigned u = unit16<BigEndian>(s.p + c.pos);
        if (is_low_surrogate(u)) {
            c.alive = false;
            return;
        }
        if (is_high_surrogate(u)) {
            if (s.len - c.pos < 4) {
                cut_off(c, s);
                return;
            }
            const unsigned low = unit16<BigEndian>(s.p + c.pos + 2);
            if (!is_low_surrogate(low)) {
                c.alive = false;
                return;
            }
            count(c, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            c.pos += 4;
            continue;
        }
        if (!(c.pos == 0 && u == 0xFEFF))
            count(c, u);
        c.pos += 2;
    }
}

// UTF-32 after its mark: code points up to U+10FFFF, no surrogates.
template <bool BigEndian>
bool reads_as_utf32(const sample &s, candidate &c)
{
    c.pos = 4;
    for (; s.len - c.pos >= 4; c.pos += 4) {
        const unsigned char *q = s.p + c.pos;
        const std::uint32_t u = BigEndian ? std::uint32_t{q[0]} << 24 | q[1] << 16 | q[2] << 8 | q[3]
                                          : std::uint32_t{q[3]} << 24 | q[2] << 16 | q[1] << 8 | q[0];
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            return false;
        count(c, u);
    }
    if (c.pos != s.len) {
        if (s.complete)
            return false;
        c.pos = s.len;
    }
    return true;
}

void read_candidate(candidate_id id, candidate &candidate_record, const sample &s, std::size_t limit)
{
    if (!candidate_record.alive)
        return;
    // A copy in registers: stores through the record would be reloaded
    // after every byte read, which may alias it.
    candidate c = candidate_record;
    switch (id) {
    case ASCII:
        read_ascii(c, s, limit);
        break;
    case ISO2022KR:
        read_iso2022kr(c, s, limit);
        break;
    case EUCKR:
        read_two_byte<euckr_detail::next_step>(c, s, limit);
        break;
    case CP949:
        read_two_byte<cp949_detail::next_step>(c, s, limit);
        break;
    case JOHAB:
        read_two_byte<johab_detail::next_step>(c, s, limit);
        break;
    case UTF8:
        read_utf8(c, s, limit);
        break;
    case UTF16LE:
        read_utf16<false>(c, s, limit);
        break;
    case UTF16BE:
        read_utf16<true>(c, s, limit);
        break;
    case CANDIDATES:
        break;
    }
    candidate_record = c;
}

// ---- the leader's check of the rest of the sample ------------------------

// A writer for the read kernels that keeps nothing and takes every
// character, so that a kernel run with it only reads, by its encoding's
// grammar, as far as the input is valid.  Its output never moves.  With
// Windowed the kernels read mixed text in windows, one lookup for every
// character; without, in stretches of ASCII and of other characters, which
// is faster where the ASCII stretches are long.
template <bool Windowed>
struct reads_only {
    using stops = simd_scan::stops<>;
    static constexpr unsigned window_width = Windowed ? 1 : 0;
    static constexpr std::size_t max_bytes = 1;
    static constexpr std::size_t room = 64;   // what the windows ask for

    template <class Stops>
    std::size_t plain(const unsigned char *p, std::size_t n, unsigned char *&, unsigned char *, bool nul_ends)
    {
        return simd_scan::plain_span<Stops>(p, n, nul_ends);
    }
    bool put(unsigned, unsigned char *&, unsigned char *) { return true; }
    bool put_roomy(unsigned, unsigned char *&) { return true; }
    static unsigned store_window(unsigned, unsigned char *) { return 0; }
    void commit(conv_state *) {}
};

// What a grammar step says where a kernel stopped.
enum class stop_kind { character, cut, illegal };

struct rest_check {
    bool reads;
    std::size_t end;   // the bytes read: the sample's length, or where it failed
};

// The rest is read in parts of this many bytes, each in windows or in
// stretches by how mixed its first bytes are.
constexpr std::size_t rest_part = 4096;
constexpr std::size_t rest_part_probe = 512;

// Whether p[0..n) changes between ASCII text and other bytes often enough
// for windows: one byte in four or more is no text byte (8-bit bytes, and
// the controls that shift ISO-2022-KR).
bool mixed_text(const unsigned char *p, std::size_t n)
{
    std::size_t others = 0;
    std::size_t i = 0;
#if ICV_SIMD_SSE2
    for (; i + 16 <= n; i += 16)
        others += ones_of(non_text_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i))));
#endif
    for (; i < n; ++i)
        others += !is_text_byte(p[i]);
    return others * 4 >= n;
}

// Reads p[from, s.len) with the read kernel K over its private record `st`;
// where the kernel stops in front of something it leaves to the reader,
// `step(kernel, p, end)` takes one step of the grammar, with the whole rest
// of the sample in view, and moves p past a character.
template <class K, class Step>
rest_check read_rest(const sample &s, std::size_t from, conv_state *st, Step step)
{
    K kernel(st);
    reads_only<true> windows;
    reads_only<false> stretches;
    unsigned char room[reads_only<true>::room];
    unsigned char *o = room;
    unsigned char *const room_end = room + sizeof room;
    const unsigned char *p = s.p + from;
    const unsigned char *const end = s.p + s.len;
    const unsigned char *part_end = p;
    bool windowed = false;
    while (p != end) {
        if (p >= part_end) {
            part_end = end - p > static_cast<std::ptrdiff_t>(rest_part) ? p + rest_part : end;
            const std::size_t part = static_cast<std::size_t>(part_end - p);
            windowed = mixed_text(p, part < rest_part_probe ? part : rest_part_probe);
        }
        if (windowed)
            kernel.run(windows, p, part_end, o, room_end, false);
        else
            kernel.run(stretches, p, part_end, o, room_end, false);
        if (p == part_end)
            continue;
        switch (step(kernel, p, end)) {
        case stop_kind::character:
            continue;
        case stop_kind::cut:
            return {!s.complete, s.len};
        case stop_kind::illegal:
            return {false, static_cast<std::size_t>(p - s.p)};
        }
    }
    return {true, s.len};
}

template <korean_detail::step (*Next)(const unsigned char *, std::size_t)>
constexpr auto two_byte_stop = [](const auto &, const unsigned char *&p, const unsigned char *end) {
    const korean_detail::step st = Next(p, static_cast<std::size_t>(end - p));
    if (st.kind == korean_detail::step_kind::character) {
        p += st.len;
        return stop_kind::character;
    }
    return st.kind == korean_detail::step_kind::incomplete ? stop_kind::cut : stop_kind::illegal;
};

// Whether UTF-8 reads p[from, s.len).  Past the start of a text a mark is
// a character like any other.
rest_check utf8_rest(const sample &s, std::size_t from)
{
    conv_state st{};
    utf8_udata text{1, 1};
    st.from_enc_udata = &text;
    return read_rest<utf8_read_kernel>(s, from, &st, [](const utf8_read_kernel &, const unsigned char *&p,
                                                        const unsigned char *end) {
        const utf8_detail::step u = utf8_detail::next_step(p, static_cast<std::size_t>(end - p));
        if (u.kind == utf8_detail::step_kind::character) {
            p += u.len;
            return stop_kind::character;
        }
        return u.kind == utf8_detail::step_kind::incomplete ? stop_kind::cut : stop_kind::illegal;
    });
}

// The length of the run of 7-bit bytes at p, of the n there.
inline std::size_t seven_bit_run(const unsigned char *p, std::size_t n)
{
    return simd_scan::plain_span<simd_scan::stops<>>(p, n, false);
}

// Whether the leader c of encoding id reads the rest of the sample, from
// where the ranking left it.  The ranking stands: what is only checked here
// counts for no reading.  UTF-16 has no kernel: it reads on with its step,
// and its points still count, since binary data can read as UTF-16 to the
// end.
rest_check check_rest(candidate_id id, candidate &c, const sample &s)
{
    conv_state st{};
    switch (id) {
    case EUCKR:
        return read_rest<euckr_read_kernel>(s, c.pos, &st, two_byte_stop<euckr_detail::next_step>);
    case CP949:
        return read_rest<cp949_read_kernel>(s, c.pos, &st, two_byte_stop<cp949_detail::next_step>);
    case JOHAB:
        return read_rest<johab_read_kernel>(s, c.pos, &st, two_byte_stop<johab_detail::next_step>);
    case UTF8:
        return utf8_rest(s, c.pos);
    case ISO2022KR: {
        iso2022kr_udata modes{};
        modes.curr_states._gstate = c.iso_mode;
        modes.curr_states._shift = c.iso_mode == G2;
        st.from_enc_udata = &modes;
        return read_rest<iso2022kr_read_kernel>(
            s, c.pos, &st, [](iso2022kr_read_kernel &k, const unsigned char *&p, const unsigned char *end) {
                using namespace iso2022kr_detail;
                const token t = next_token(p, end, k.mode);
                switch (t.kind) {
                case token_kind::incomplete:
                    return stop_kind::cut;
                case token_kind::illegal:
                    return stop_kind::illegal;
                case token_kind::pair: {
                    unsigned u = 0;
                    std::size_t ulen = 0;
                    if (iso2022kr_inc_to_ucs4(&u, &ulen, static_cast<unsigned>(p[0]) << 8 | p[1]) == 0)
                        return stop_kind::illegal;
                    break;
                }
                case token_kind::single:
                    break;
                default:
                    apply_mode_token(t.kind, k.mode, k.shift);
                    break;
                }
                p += t.len;
                return stop_kind::character;
            });
    }
    case ASCII: {
        const std::size_t end = c.pos + seven_bit_run(s.p + c.pos, s.len - c.pos);
        return {end == s.len, end};
    }
    case UTF16LE:
    case UTF16BE:
    case CANDIDATES:
        break;
    }
    read_candidate(id, c, s, s.len);
    return {c.alive, c.pos};
}

// A reading that stands for binary data: controls in more than one
// character of twenty, or characters that count against it by more than
// 1.5 points each on average (random bytes read as UTF-16, say).
bool looks_binary(long r, const candidate &c)
{
    if (c.chars == 0)
        return false;
    if (c.controls * 20 > c.chars)
        return true;
    return r * 2 < -3 * static_cast<long>(c.chars);
}

constexpr std::size_t first_block = 256;
constexpr std::size_t block_growth = 2;
// A lead of this many points (some ten characters that only the leader
// reads well) settles the ranking.
constexpr long settling_margin = 32;

struct ranking {
    int best = -1;
};

// The best reading by its points, the earlier in candidate order on a tie.
// With utf8_rule (the sample is valid UTF-8 with a multi-byte sequence in
// it), UTF-8 is the best once it has read such a sequence.
ranking rank_all(const candidate (&cands)[CANDIDATES], bool utf8_rule)
{
    ranking r;
    if (utf8_rule && cands[UTF8].alive && cands[UTF8].wide != 0) {
        r.best = UTF8;
        return r;
    }
    for (int i = 0; i < CANDIDATES; ++i) {
        const candidate &c = cands[i];
        if (c.alive && (r.best < 0 || c.score > cands[r.best].score))
            r.best = i;
    }
    return r;
}

// Whether two readings give the same text so far, as far as their counts
// tell: the same characters scored the same.
bool same_reading(const candidate &a, const candidate &b)
{
    return a.score == b.score && a.chars == b.chars && a.controls == b.controls;
}

// Whether the leader is ahead of every reading that gives another text by
// the settling margin.  A reading that gives the same text (CP949 beside
// EUC-KR, any ASCII-compatible one on ASCII) stays where it is: it takes
// up again only should the leader fail.
bool clear_lead(const candidate (&cands)[CANDIDATES], int leader)
{
    const long lead = cands[leader].score;
    for (int i = 0; i < CANDIDATES; ++i) {
        const candidate &c = cands[i];
        if (i == leader || !c.alive || same_reading(c, cands[leader]))
            continue;
        if (lead - c.score < settling_margin)
            return false;
    }
    return true;
}

struct answer {
    const char *name = nullptr;
    int confidence = 0;
    unsigned evidence = 0;
    const char *runner_up = nullptr;
    int runner_up_confidence = 0;
    std::size_t examined = 0;
};

int confidence_of_margin(long margin)
{
    const long c = 50 + margin * 3;
    return static_cast<int>(c < 50 ? 50 : c > 99 ? 99 : c);
}

// Where the first ISO-2022-KR designation in the sample starts; s.len for
// none.
std::size_t designation_at(const sample &s)
{
    const unsigned char *d = iso2022kr_detail::designation;
    const unsigned char *const end = s.p + s.len;
    for (const unsigned char *q = s.p;
         (q = static_cast<const unsigned char *>(std::memchr(q, d[0], static_cast<std::size_t>(end - q)))) != nullptr; ++q)
        if (static_cast<std::size_t>(end - q) >= sizeof iso2022kr_detail::designation &&
            std::memcmp(q, d, sizeof iso2022kr_detail::designation) == 0)
            return static_cast<std::size_t>(q - s.p);
    return s.len;
}

// ISO-2022-KR by its designation, wherever in the sample it stands: the
// text in front of it single-byte with no shift, and all of the sample
// read.  Its points count over the designation's first block as for any
// reading, so that binary data with a designation in it stays binary.
bool designated_iso2022kr(const sample &s, std::size_t at, answer &a)
{
    candidate c;
    const std::size_t past = at + sizeof iso2022kr_detail::designation;
    const std::size_t ranked = past + first_block < s.len ? past + first_block : s.len;
    read_candidate(ISO2022KR, c, s, ranked);
    if (!c.alive || !c.designated || looks_binary(c.score, c))
        return false;
    const rest_check rest = check_rest(ISO2022KR, c, s);
    if (!rest.reads)
        return false;
    a.name = candidate_names[ISO2022KR];
    a.confidence = 100;
    a.evidence = ICVH_DETECT_DESIGNATION;
    a.examined = rest.end;
    return true;
}

// What UTF-8's grammar says of the whole sample.
enum class utf8_verdict {
    invalid,     // out
    seven_bit,   // valid, no byte above 0x7F: the same text as ASCII
    text,        // valid with a multi-byte sequence: UTF-8 is the answer
};

utf8_verdict utf8_verdict_of(const sample &s)
{
    const std::size_t first = seven_bit_run(s.p, s.len);
    if (first == s.len)
        return utf8_verdict::seven_bit;
    if (!utf8_rest(s, first).reads)
        return utf8_verdict::invalid;
    // Valid up to a sequence that the end of the sample may cut off: a
    // multi-byte sequence is there unless that cut one is the first.
    const utf8_detail::step st = utf8_detail::next_step(s.p + first, s.len - first);
    return st.kind == utf8_detail::step_kind::character ? utf8_verdict::text : utf8_verdict::invalid;
}

// Plain ASCII text at memory speed: no 8-bit byte, NUL or ESC, and few
// controls.  False sends the sample to the candidates.
bool plain_ascii(const sample &s, answer &a)
{
    std::size_t controls = 0;
    std::size_t i = 0;
#if ICV_SIMD_SSE2
#if ICV_SIMD_AVX2
    const bool avx2 = s.len >= 256 && simd_scan::detail::have_avx2();
#endif
    while (i + 64 <= s.len) {
#if ICV_SIMD_AVX2
        if (avx2) {
            i += text_blocks_avx2(s.p + i, s.len - i);
            if (i + 64 > s.len)
                break;
        }
#endif
        __m128i x[4], odd[4];
        for (int k = 0; k < 4; ++k) {
            x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.p + i + 16 * k));
            odd[k] = non_text_bytes(x[k]);
        }
        i += 64;
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(odd[0], odd[1]), _mm_or_si128(odd[2], odd[3]))) == 0)
            continue;
        // A block with something other than text: an 8-bit byte, NUL or ESC
        // ends it, the other controls are counted.
        for (int k = 0; k < 4; ++k) {
            const __m128i stop =
                _mm_or_si128(x[k], _mm_or_si128(_mm_cmpeq_epi8(x[k], _mm_setzero_si128()),
                                                _mm_cmpeq_epi8(x[k], _mm_set1_epi8(0x1B))));
            if (_mm_movemask_epi8(stop) != 0)
                return false;
            controls += ones_of(odd[k]);
        }
    }
#endif
    for (; i < s.len; ++i) {
        const unsigned char b = s.p[i];
        if (b >= 0x80 || b == 0 || b == 0x1B)
            return false;
        controls += !is_text_byte(b);
    }
    if (controls * 20 > s.len)
        return false;
    a.name = "ASCII";
    a.confidence = 99;
    a.examined = s.len;
    return true;
}

answer detect(const sample &s)
{
    answer a;
    if (s.len == 0) {
        a.name = "ASCII";
        a.confidence = 50;
        return a;
    }

    // A byte-order mark decides once the text after it reads.
    if (s.len >= 4 && ((s.p[0] == 0 && s.p[1] == 0 && s.p[2] == 0xFE && s.p[3] == 0xFF) ||
                       (s.p[0] == 0xFF && s.p[1] == 0xFE && s.p[2] == 0 && s.p[3] == 0))) {
        candidate c;
        const bool ok = s.p[0] == 0 ? reads_as_utf32<true>(s, c) : reads_as_utf32<false>(s, c);
        if (ok && !looks_binary(c.score, c)) {
            a.name = "UTF-32";
            a.confidence = 100;
            a.evidence = ICVH_DETECT_MARK;
            a.examined = c.pos;
            return a;
        }
    }
    if (s.len >= 2 && ((s.p[0] == 0xFF && s.p[1] == 0xFE) || (s.p[0] == 0xFE && s.p[1] == 0xFF))) {
        candidate c;
        if (s.p[0] == 0xFE)
            read_utf16<true>(c, s, s.len);
        else
            read_utf16<false>(c, s, s.len);
        if (c.alive && !looks_binary(c.score, c)) {
            a.name = "UTF-16";
            a.confidence = 100;
            a.evidence = ICVH_DETECT_MARK;
            a.examined = c.pos;
            return a;
        }
    }
    if (s.len >= 3 && s.p[0] == 0xEF && s.p[1] == 0xBB && s.p[2] == 0xBF) {
        candidate c;
        read_utf8(c, s, s.len);
        if (c.alive && !looks_binary(c.score, c)) {
            a.name = "UTF-8";
            a.confidence = 100;
            a.evidence = ICVH_DETECT_MARK;
            a.examined = c.pos;
            return a;
        }
    }

    if (plain_ascii(s, a))
        return a;

    const std::size_t designation = designation_at(s);
    if (designation < s.len && designated_iso2022kr(s, designation, a))
        return a;

    candidate cands[CANDIDATES];
    // ISO-2022-KR was decided above: without its designation, or where the
    // sample does not read as it, it is out.
    cands[ISO2022KR].alive = false;
    const utf8_verdict utf8 = utf8_verdict_of(s);
    bool utf8_rule = utf8 == utf8_verdict::text;
    if (utf8 == utf8_verdict::invalid)
        cands[UTF8].alive = false;
    if (s.len < 2)
        cands[UTF16LE].alive = cands[UTF16BE].alive = false;

    std::size_t limit = first_block < s.len ? first_block : s.len;
    int settled = -1;
    std::size_t checked = 0;   // how far the settled leader read the sample
    ranking r;
    for (;;) {
        if (settled >= 0) {
            const rest_check rest = check_rest(static_cast<candidate_id>(settled), cands[settled], s);
            if (rest.reads) {
                checked = rest.end;
                break;
            }
            // The leader failed after all: the others read on.
            cands[settled].alive = false;
            settled = -1;
            limit = cands[0].pos;
            for (const candidate &c : cands)
                if (c.alive && c.pos > limit)
                    limit = c.pos;
        }
        for (int i = 0; i < CANDIDATES; ++i)
            read_candidate(static_cast<candidate_id>(i), cands[i], s, limit);
        // Valid UTF-8 that reads as binary data (UTF-16 of ASCII, its NULs
        // valid UTF-8 too) is no UTF-8 text: the ranking decides.  While
        // UTF-8 reads as text, a UTF-16 reading that reads as binary data
        // is out: it would only be read step by step up to UTF-8's first
        // multi-byte sequence, which may stand deep in the sample.
        if (utf8_rule && looks_binary(cands[UTF8].score, cands[UTF8]))
            utf8_rule = false;
        if (utf8_rule)
            for (candidate_id id : {UTF16LE, UTF16BE})
                if (cands[id].alive && looks_binary(cands[id].score, cands[id]))
                    cands[id].alive = false;
        r = rank_all(cands, utf8_rule);
        if (r.best < 0 || limit >= s.len)
            break;
        if (utf8_rule) {
            // UTF-8 is the answer, and it has read all of the sample already;
            // the ranking goes on only up to its first multi-byte sequence,
            // so that the others are ranked on the same text.
            if (r.best == UTF8) {
                settled = UTF8;
                checked = s.len;
                break;
            }
        } else if (clear_lead(cands, r.best)) {
            settled = r.best;
        }
        limit = limit * block_growth < s.len ? limit * block_growth : s.len;
    }
    r = rank_all(cands, utf8_rule);
    if (r.best < 0) {
        a.examined = s.len;
        return a;   // binary: no encoding reads it
    }
    const candidate &best = cands[r.best];
    a.examined = r.best == settled && checked > best.pos ? checked : best.pos;
    if (looks_binary(best.score, best))
        return a;
    a.name = candidate_names[r.best];
    // The runner-up: the best other reading that gives a different text.
    int runner = -1;
    for (int i = 0; i < CANDIDATES; ++i) {
        const candidate &c = cands[i];
        if (i == r.best || !c.alive || looks_binary(c.score, c))
            continue;
        if (c.pos == best.pos && same_reading(c, best) && i != UTF8)
            continue;
        if (i == UTF8 && c.wide == 0 && same_reading(c, best))
            continue;
        if (runner < 0 || c.score > cands[runner].score)
            runner = i;
    }
    if (runner < 0) {
        a.confidence = best.score > 0 || r.best == ASCII ? 99 : 60;
        return a;
    }
    a.confidence = confidence_of_margin(best.score - cands[runner].score);
    a.runner_up = candidate_names[runner];
    a.runner_up_confidence = 100 - a.confidence;
    return a;
}

}  // namespace

extern "C" {

ICVH_API int icvh_detect(const void *buf, size_t len, int flags, struct icvh_detection *out)
{
    if (out == nullptr || out->size < ICVH_DETECTION_SIZE_1 || (buf == nullptr && len != 0) ||
        (flags & ~ICVH_DETECT_COMPLETE) != 0) {
        errno = EINVAL;
        return -1;
    }
    const sample s{static_cast<const unsigned char *>(buf), len > ICVH_DETECT_MAX ? ICVH_DETECT_MAX : len,
                   (flags & ICVH_DETECT_COMPLETE) != 0 && len <= ICVH_DETECT_MAX};
    const answer a = detect(s);
    out->name = a.name;
    out->confidence = a.confidence;
    out->evidence = a.evidence | (a.name == nullptr ? ICVH_DETECT_BINARY : 0u);
    out->runner_up = a.runner_up;
    out->runner_up_confidence = a.runner_up_confidence;
    out->examined = a.examined;
    return 0;
}

}  // extern "C"
