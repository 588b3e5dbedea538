// Every module (every pair of the encodings of encodings.def) with the test texts of its encodings, for
// the suites that run once per module (the fast path against the descriptor
// loop, split and room independence).  An encoding gets its texts here: a
// module whose encodings have none fails the suites until they are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "random_texts.h"
#include "test_support.h"

namespace icvtest {

inline bytes be32_of(const std::vector<std::uint32_t> &values)
{
    bytes out;
    for (const std::uint32_t v : values)
        out += be32({v});
    return out;
}

// Texts with long stretches for the runs: ASCII longer than a vector block,
// long double-byte runs, short designated lines that change mode every few
// bytes (past the 64-byte windows of mixed text), designations and shifts
// in every combination, and
// the bytes that end a run (8-bit, NUL, an ESC that starts nothing or a
// sequence one byte away from the designation, a pair without a mapping, a
// space in double-byte mode, a cut designation).
inline bytes long_run_iso2022kr_text(std::mt19937 &rng)
{
    static const char *const specials[] = {
        "\x1b$)C", "\x0e", "\x0f", "\x0e\x0f", "\x1b$)C\x0e", "\x0f\x1b$)C", "\x1b$)C\x0f\x0e", "\x80", "\xc1", "\x1b(B",
        "\x1b$", "\x1b$)D", "\x1b$(C", "\"h", "/!", "I!", "~~", "I~", " ", "\n", "\r\n"};
    bytes text;
    const std::size_t n = 1 + rng() % 10;
    for (std::size_t i = 0; i < n; ++i) {
        switch (rng() % 5) {
        case 4: {  // short lines, each designated, a mode change every few bytes
            const std::size_t lines = 1 + rng() % 12;
            for (std::size_t l = 0; l < lines; ++l) {
                text += "\x1b$)C";
                for (std::size_t r = 1 + rng() % 4; r > 0; --r) {
                    text += '\x0e';
                    for (std::size_t k = 1 + rng() % 3; k > 0; --k) {
                        if (rng() % 8 == 0)
                            text += "\x1b$)C";  // between pairs: shifts nothing
                        text += static_cast<char>(0x30 + rng() % 0x18);
                        text += static_cast<char>(0x21 + rng() % 0x5E);
                    }
                    text += '\x0f';
                    for (std::size_t k = rng() % 4; k > 0; --k)
                        text += static_cast<char>('a' + rng() % 26);
                }
                text += '\n';
            }
            break;
        }
        case 0: {  // ASCII, around the block sizes
            // now and then past the 256 bytes where the widest kernels start
            const std::size_t len = rng() % 8 == 0 ? 250 + rng() % 150 : 1 + rng() % 70;
            for (std::size_t k = 0; k < len; ++k)
                text += static_cast<char>(rng() % 16 == 0 ? '\n' : 0x20 + rng() % 0x5F);
            break;
        }
        case 1: {  // pairs: Hangul, Hanja, symbols, user-defined rows
            const std::size_t len = 1 + rng() % 24;
            for (std::size_t k = 0; k < len; ++k) {
                static const char rows[] = {0x30, 0x45, 0x48, 0x4A, 0x7D, 0x21, 0x49, 0x7E};
                text += rows[rng() % sizeof rows];
                text += static_cast<char>(0x21 + rng() % 0x5E);
            }
            break;
        }
        default:
            if (rng() % 8 == 0)
                text += '\0';
            else
                text += specials[rng() % std::size(specials)];
            break;
        }
    }
    if (rng() % 3 == 0)
        text = "\x1b$)C" + text;
    return text;
}

// The same for UTF-8: long ASCII and Hangul stretches (about a fifth of the
// syllables in KS X 1001), characters outside it, and broken sequences.
inline bytes long_run_utf8_text(std::mt19937 &rng)
{
    // the edges of the three-byte forms: overlong below U+0800, U+0800 and
    // U+D7FF, a surrogate
    static const char *const specials[] = {"\xc3\xa9", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xe3\x80\x80",
                                           "\xea\xb0", "\xc0\xaf", "\xe0\x9f\xbf", "\xe0\xa0\x80",
                                           "\xed\x9f\xbf", "\xed\xa0\x80", "\xff", "\x80", "\x1b", "\x0e",
                                           "\xe1\x84\x84\xe1\x85\xa9\xe1\x86\xb7", "\xe1\x84\x80\xe1\x85\xa1"};
    bytes text;
    const std::size_t n = 1 + rng() % 10;
    for (std::size_t i = 0; i < n; ++i) {
        switch (rng() % 5) {
        case 0: {
            // now and then past the 256 bytes where the widest kernels start
            const std::size_t len = rng() % 8 == 0 ? 250 + rng() % 150 : 1 + rng() % 70;
            for (std::size_t k = 0; k < len; ++k)
                text += static_cast<char>(rng() % 16 == 0 ? '\n' : 0x20 + rng() % 0x5F);
            break;
        }
        case 2: {  // short mixed lines: syllables, now and then two- or four-byte forms
            static const char *const others[] = {"\xea\xb0\x80", "\xed\x9e\xa3", "\xeb\x98\xa0", "\xe4\xb8\x80",
                                                 "\xe3\x80\x80", "\xc3\xa9", "\xf0\x9f\x98\x80"};
            short_mixed_lines(
                rng, [&] { text += others[rng() % 4 == 0 ? rng() % std::size(others) : rng() % 3]; },
                [&](char c) { text += c; },
                [&] { text += rng() % 8 == 0 ? bytes(1, '\0') : bytes(specials[rng() % std::size(specials)]); });
            break;
        }
        case 1: {
            const std::size_t len = 1 + rng() % 24;
            for (std::size_t k = 0; k < len; ++k) {
                const unsigned u = rng() % 2 ? 0xAC00 + rng() % 0x100 : 0xAC00 + rng() % 11172;
                text += static_cast<char>(0xE0 | u >> 12);
                text += static_cast<char>(0x80 | (u >> 6 & 0x3F));
                text += static_cast<char>(0x80 | (u & 0x3F));
            }
            break;
        }
        default:
            if (rng() % 8 == 0)
                text += '\0';
            else
                text += specials[rng() % std::size(specials)];
            break;
        }
    }
    return text;
}

inline const std::vector<std::uint32_t> UCS4_TOKENS[] = {
    {'A'}, {'z'}, {' '}, {'\n'}, {0}, {0x0E}, {0x1B}, {'I', 'L', '-', '-', '4', '1'}, {'N', 'I', '-', '-', '0', 'f'},
    {'I', 'L', '-'}, {'-', '4'}, {'a'}, {'G'}, {0xAC00}, {0xAC01, 0xB098}, {0x4E00}, {0x8A70}, {0x3000}, {0x00B7},
    {0x20AC}, {0xB894}, {0xF700}, {0xF75D}, {0xF7BB}, {0xF7BC}, {0x00E9}, {0x1F600}, {0x10000}, {0x110000},
    {0xD7A3}, {0xD800}, {0xDFFF}, {0xFEFF}, {0xFFFE}, {0xFFFF}, {0x80000000}, {0xFFFFFFFF},
    {0x1104}, {0x1169}, {0x11B7}, {0x1100, 0x1161}, {0x20A9},  // conjoining jamo, the won sign
};

inline bytes random_ucs4_text(std::mt19937 &rng)
{
    std::vector<std::uint32_t> values;
    const std::size_t n = 1 + rng() % 14;
    for (std::size_t i = 0; i < n; ++i) {
        const auto &t = UCS4_TOKENS[rng() % std::size(UCS4_TOKENS)];
        values.insert(values.end(), t.begin(), t.end());
    }
    bytes text = be32_of(values);
    if (rng() % 4 == 0)
        text += bytes(1 + rng() % 3, static_cast<char>(rng() % 2 ? 0 : 0xAC));
    return text;
}

// Long stretches for the runs: ASCII and Korean longer than a vector block,
// mixed with the values that end a run, and sometimes a cut last value.
inline bytes long_run_ucs4_text(std::mt19937 &rng)
{
    static const std::uint32_t specials[] = {0, 0x0E, 0x0F, 0x1B, 0xFEFF, 0xD800, 0x00E9, 0x1F600, 0xF700,
                                             0xF7BB, 0xF7BC, 0x3000, 0x20AC, 0x110000, 0xFFFFFFFF,
                                             0x1104, 0x1169, 0x11B7};
    std::vector<std::uint32_t> values;
    const std::size_t n = 1 + rng() % 8;
    for (std::size_t i = 0; i < n; ++i) {
        switch (rng() % 4) {
        case 0: {
            // now and then past the 256 bytes where the widest kernels start
            const std::size_t len = rng() % 8 == 0 ? 250 + rng() % 150 : 1 + rng() % 70;
            for (std::size_t k = 0; k < len; ++k)
                values.push_back(rng() % 16 == 0 ? '\n' : 0x20 + rng() % 0x5F);
            break;
        }
        case 3: {  // short mixed lines: syllables, now and then a Hanja or a symbol
            static const std::uint32_t others[] = {0xAC00, 0xD7A3, 0xB620, 0x4E00, 0x3000, 0x00B7, 0xB894};
            short_mixed_lines(
                rng, [&] { values.push_back(others[rng() % 4 == 0 ? rng() % std::size(others) : rng() % 3]); },
                [&](char c) { values.push_back(static_cast<unsigned char>(c)); },
                [&] { values.push_back(specials[rng() % std::size(specials)]); });
            break;
        }
        case 1: {  // Hangul syllables, about a fifth of them in KS X 1001
            const std::size_t len = 1 + rng() % 30;
            for (std::size_t k = 0; k < len; ++k)
                values.push_back(rng() % 2 ? 0xAC00 + rng() % 0x100 : 0xAC00 + rng() % 11172);
            break;
        }
        default:
            values.push_back(specials[rng() % std::size(specials)]);
            break;
        }
    }
    bytes text = be32_of(values);
    if (rng() % 5 == 0)
        text += bytes(1 + rng() % 3, '\0');
    return text;
}


// The texts of one encoding as a source, and the size of its private record.
struct encoding_texts {
    const char *id;
    std::size_t udata_size;
    bytes (*random_text)(std::mt19937 &rng, bool hex);  // short texts of tokens; hex: pieces of hex strings
    bytes (*long_run_text)(std::mt19937 &rng);          // long stretches, vector-block edges, mode changes
};

// UTF-16 and UTF-32 texts: code points in units of Width bytes, in the
// order Big, or for a marked form in the order of a mark in front (none:
// little-endian).  Values are UCS-4 tokens as above, with surrogates alone
// and in pairs among them (UTF-16: a pair of unit values is a character, a
// unit alone is illegal), and sometimes a cut unit or pair at the end.
template <unsigned Width>
bytes units_of(const std::vector<std::uint32_t> &values, bool big)
{
    bytes out;
    auto unit = [&](std::uint32_t u) {
        for (unsigned i = 0; i < Width; ++i)
            out += static_cast<char>(u >> (8 * (big ? Width - 1 - i : i)));
    };
    for (const std::uint32_t v : values) {
        if (Width == 2 && v >= 0x10000 && v <= 0x10FFFF) {
            unit(0xD800 | (v - 0x10000) >> 10);
            unit(0xDC00 | ((v - 0x10000) & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

template <unsigned Width, bool Marked, bool Big>
bytes unit_text(std::mt19937 &rng, bool long_runs)
{
    static const std::uint32_t specials[] = {0,      0x0E,   0x1B,    0xFEFF,  0xFFFE,   0xFFFF,    0xD800,
                                             0xDBFF, 0xDC00, 0xDFFF,  0x00E9,  0x1F600,  0x10FFFF,  0x10000,
                                             0x3000, 0xF700, 0x20AC,  Width == 4 ? 0x110000u : 0xFFFDu,
                                             Width == 4 ? 0xFFFFFFFFu : 0xFEFFu};
    std::vector<std::uint32_t> values;
    if (long_runs) {
        const std::size_t n = 1 + rng() % 8;
        for (std::size_t i = 0; i < n; ++i) {
            switch (rng() % 4) {
            case 0: {
                const std::size_t len = rng() % 8 == 0 ? 250 + rng() % 150 : 1 + rng() % 70;
                for (std::size_t k = 0; k < len; ++k)
                    values.push_back(rng() % 16 == 0 ? '\n' : 0x20 + rng() % 0x5F);
                break;
            }
            case 1: {
                const std::size_t len = 1 + rng() % 30;
                for (std::size_t k = 0; k < len; ++k)
                    values.push_back(rng() % 2 ? 0xAC00 + rng() % 0x100 : 0xAC00 + rng() % 11172);
                break;
            }
            case 2: {
                static const std::uint32_t others[] = {0xAC00, 0xD7A3, 0xB620, 0x4E00, 0x3000, 0x00B7, 0x1F600};
                short_mixed_lines(
                    rng, [&] { values.push_back(others[rng() % 4 == 0 ? rng() % std::size(others) : rng() % 3]); },
                    [&](char c) { values.push_back(static_cast<unsigned char>(c)); },
                    [&] { values.push_back(specials[rng() % std::size(specials)]); });
                break;
            }
            default:
                values.push_back(specials[rng() % std::size(specials)]);
                break;
            }
        }
    } else {
        const std::size_t n = 1 + rng() % 14;
        for (std::size_t i = 0; i < n; ++i) {
            if (rng() % 3 == 0) {
                values.push_back(specials[rng() % std::size(specials)]);
            } else {
                const auto &t = UCS4_TOKENS[rng() % std::size(UCS4_TOKENS)];
                values.insert(values.end(), t.begin(), t.end());
            }
        }
    }
    bool big = Big;
    bytes text;
    if (Marked && rng() % 2 == 0) {
        big = rng() % 2 == 0;
        text = units_of<Width>({0xFEFF}, big);
    }
    text += units_of<Width>(values, big);
    if (rng() % 5 == 0) {
        if (Width == 2 && rng() % 2 == 0)
            text += units_of<Width>({0xD83D}, big);  // a high surrogate that the input cuts off
        else
            text += bytes(1 + rng() % (Width - 1), static_cast<char>(rng() % 2 ? 0 : 0xAC));
    }
    return text;
}

template <unsigned Width, bool Marked, bool Big>
encoding_texts unit_texts(const char *id)
{
    return {id, Marked ? 4u : 0u, [](std::mt19937 &rng, bool) { return unit_text<Width, Marked, Big>(rng, false); },
            [](std::mt19937 &rng) { return unit_text<Width, Marked, Big>(rng, true); }};
}

inline const encoding_texts ENCODING_TEXTS[] = {
    {"iso2022kr", 8,
     [](std::mt19937 &rng, bool hex) { return hex ? random_text(rng, HEX_TOKENS, false) : random_text(rng, TOKENS, true); },
     long_run_iso2022kr_text},
    {"ucs4be", 4, [](std::mt19937 &rng, bool) { return random_ucs4_text(rng); }, long_run_ucs4_text},
    {"utf8", 2,
     [](std::mt19937 &rng, bool hex) {
         return hex ? random_text(rng, UTF8_HEX_TOKENS, false) : random_text(rng, UTF8_TOKENS, true);
     },
     long_run_utf8_text},
    {"euckr", 0,
     [](std::mt19937 &rng, bool hex) {
         return hex ? random_text(rng, HEX_TOKENS, false) + random_text(rng, EUCKR_TOKENS, false)
                    : random_text(rng, EUCKR_TOKENS, true);
     },
     long_run_euckr_text},
    {"cp949", 0,
     [](std::mt19937 &rng, bool hex) {
         return hex ? random_text(rng, HEX_TOKENS, false) + random_text(rng, CP949_TOKENS, false)
                    : random_text(rng, CP949_TOKENS, true);
     },
     long_run_cp949_text},
    {"johab", 0,
     [](std::mt19937 &rng, bool hex) {
         return hex ? random_text(rng, HEX_TOKENS, false) + random_text(rng, JOHAB_TOKENS, false)
                    : random_text(rng, JOHAB_TOKENS, true);
     },
     long_run_johab_text},
    unit_texts<2, true, false>("utf16"),
    unit_texts<2, false, false>("utf16le"),
    unit_texts<2, false, true>("utf16be"),
    unit_texts<4, true, false>("utf32"),
    unit_texts<4, false, false>("utf32le"),
    unit_texts<4, false, true>("utf32be"),
};

inline const encoding_texts *texts_of(const std::string &id)
{
    for (const encoding_texts &t : ENCODING_TEXTS)
        if (id == t.id)
            return &t;
    return nullptr;
}

// One module: its file, a test name, and its encodings' texts (null when
// an encoding has none).
struct module_under_test {
    std::string file;
    std::string name;
    std::string from, to;
    const encoding_texts *from_texts;
    const encoding_texts *to_texts;
};

inline std::string encoding_name(const std::string &id)
{
    struct entry {
        const char *id;
        const char *name;
    };
    static const entry names[] = {
#define ICV_ENCODING(id, directory, source, name, ...) {#id, name},
#include "encodings.def"
    };
    for (const entry &e : names)
        if (id == e.id)
            return e.name;
    return id;
}

// Every ordered pair of encodings, each with itself: the modules.
inline std::vector<module_under_test> every_module()
{
    static const char *const ids[] = {
#define ICV_ENCODING(id, ...) #id,
#include "encodings.def"
    };
    std::vector<module_under_test> out;
    for (const char *from : ids) {
        for (const char *to : ids) {
            module_under_test u;
            u.file = encoding_name(from) + "%" + encoding_name(to) + ".so";
            u.name = std::string(from) + "_to_" + to;
            u.from = from;
            u.to = to;
            u.from_texts = texts_of(from);
            u.to_texts = texts_of(to);
            out.push_back(u);
        }
    }
    return out;
}

inline void PrintTo(const module_under_test &m, std::ostream *os) { *os << m.file; }

}  // namespace icvtest
