// The benchmark's texts, generated deterministically: the same bytes on every
// machine and every run (a fixed seed of std::mt19937, whose sequence the
// language fixes, and no distribution classes, whose results it does not).
//
// A text is built as lines of characters, each known by its Unicode value and
// its KS X 1001 code, and then written out as ISO-2022-KR, UCS-4BE and UTF-8;
// the bench adds the forms in other encodings as it needs them.  A text "with
// all syllables" also draws Hangul syllables outside KS X 1001's 2,350, which
// only UCS-4BE, UTF-8, CP949 and JOHAB hold; its ISO-2022-KR form is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ksx1001.h"

namespace bench {

struct text_char {
    std::uint32_t ucs4;
    std::uint16_t ks;  // 7-bit KS X 1001 code, 0 for ASCII, NO_KS for a syllable outside KS X 1001
};
inline constexpr std::uint16_t NO_KS = 0xFFFF;
using text_line = std::vector<text_char>;  // ends with its LF

// Where a text puts ESC $ ) C.
enum class designation_policy {
    once,      // at the start of the text
    per_line,  // at the start of every line with Korean in it (RFC 1557)
};

struct text_spec {
    const char *name;
    const char *description;
};

inline constexpr text_spec TEXTS[] = {
    {"ascii", "plain ASCII"},
    {"dense", "dense Hangul and Hanja, one designation, long shifted runs"},
    {"catalogue", "message-catalogue lines, each encoded on its own"},
    {"short", "short lines of 1-4 alternating Korean and ASCII runs"},
    {"messages", "program messages: Hangul words between ASCII and format strings"},
    {"subtitles", "numbered subtitle blocks with time codes and short lines of Hangul"},
};

struct generated_text {
    std::string iso2022kr;
    std::string ucs4be;
    std::string utf8;
    // The text in further encodings, keyed by encoding, made on first use.
    mutable std::map<std::string, std::string> other_forms;
    std::size_t extra_syllables = 0;  // characters the ISO-2022-KR form lacks
};

namespace detail {

class korean_picker {
public:
    korean_picker()
    {
        using ksx1001_detail::euc_index;
        for (unsigned row = 0x21; row <= 0x7D; ++row)
            for (unsigned cell = 0x21; cell <= 0x7E; ++cell) {
                const std::uint16_t u = euc_index[(row - 0x21) * 94 + (cell - 0x21)];
                if (u == 0)
                    continue;
                const auto code = static_cast<std::uint16_t>(row << 8 | cell);
                if (row >= 0x30 && row <= 0x48)
                    hangul_.push_back({u, code});
                else if (row >= 0x4A)
                    hanja_.push_back({u, code});
            }
        // Ideographic space, comma, full stop, middle dot, quotation marks.
        for (unsigned code : {0x2121u, 0x2122u, 0x2123u, 0x2124u, 0x2130u, 0x2131u}) {
            const std::uint16_t u = euc_index[((code >> 8) - 0x21) * 94 + ((code & 0xFF) - 0x21)];
            symbols_.push_back({u, static_cast<std::uint16_t>(code)});
        }
    }
    text_char syllable(std::mt19937 &rng) const
    {
        // Common syllables come up far more often than rare ones.
        const std::size_t n = hangul_.size();
        const std::size_t i = rng() % 4 != 0 ? rng() % (n / 8) : rng() % n;
        if (all_syllables_ && rng() % 3 == 0) {
            // One in three from the whole block, most of them outside the 2,350.
            const std::uint32_t u = 0xAC00 + rng() % 11172;
            const std::uint32_t euc = ksx1001_detail::uni_index[u];
            return {u, euc != 0 ? static_cast<std::uint16_t>(euc & 0x7F7F) : NO_KS};
        }
        return hangul_[i];
    }
    void draw_all_syllables(bool all) { all_syllables_ = all; }
    text_char hanja(std::mt19937 &rng) const { return hanja_[rng() % hanja_.size()]; }
    text_char symbol(std::mt19937 &rng) const { return symbols_[rng() % symbols_.size()]; }

private:
    std::vector<text_char> hangul_, hanja_, symbols_;
    bool all_syllables_ = false;
};

inline void ascii_word(std::mt19937 &rng, text_line &line, std::size_t min_len, std::size_t max_len)
{
    const std::size_t n = min_len + rng() % (max_len - min_len + 1);
    const bool capital = rng() % 6 == 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>('a' + rng() % 26);
        if (i == 0 && capital)
            c = static_cast<char>(c - 'a' + 'A');
        line.push_back({static_cast<unsigned char>(c), 0});
    }
}

inline void ascii(text_line &line, std::string_view s)
{
    for (char c : s)
        line.push_back({static_cast<unsigned char>(c), 0});
}

inline text_line ascii_line(std::mt19937 &rng)
{
    text_line line;
    const std::size_t target = 40 + rng() % 60;
    while (line.size() < target) {
        if (!line.empty())
            ascii(line, " ");
        if (rng() % 12 == 0)
            ascii(line, std::to_string(rng() % 10000));
        else
            ascii_word(rng, line, 1, 10);
        if (rng() % 8 == 0)
            ascii(line, rng() % 2 ? "," : ".");
    }
    ascii(line, "\n");
    return line;
}

inline text_line dense_line(std::mt19937 &rng, const korean_picker &ko)
{
    text_line line;
    const std::size_t n = 20 + rng() % 180;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = rng() % 100;
        line.push_back(r < 86 ? ko.syllable(rng) : r < 97 ? ko.hanja(rng) : ko.symbol(rng));
    }
    ascii(line, "\n");
    return line;
}

inline text_line catalogue_line(std::mt19937 &rng, const korean_picker &ko, std::size_t number)
{
    static const char *const sections[] = {"error", "menu", "dialog", "status", "help", "file"};
    static const char *const ascii_words[] = {"%s", "%d", "URL", "ID", "OK", "PDF", "%1$s", "(%d)"};
    text_line line;
    ascii(line, sections[rng() % std::size(sections)]);
    ascii(line, ".");
    ascii_word(rng, line, 3, 9);
    ascii(line, "_");
    ascii(line, std::to_string(number));
    ascii(line, " = \"");
    const std::size_t words = 2 + rng() % 8;
    for (std::size_t w = 0; w < words; ++w) {
        if (w != 0)
            ascii(line, " ");
        if (rng() % 6 == 0) {
            ascii(line, ascii_words[rng() % std::size(ascii_words)]);
        } else {
            const std::size_t n = 1 + rng() % 5;
            for (std::size_t i = 0; i < n; ++i)
                line.push_back(rng() % 20 == 0 ? ko.hanja(rng) : ko.syllable(rng));
        }
    }
    ascii(line, rng() % 4 == 0 ? "?\"\n" : ".\"\n");
    return line;
}

inline text_line short_line(std::mt19937 &rng, const korean_picker &ko)
{
    text_line line;
    const std::size_t runs = 1 + rng() % 4;
    bool korean = rng() % 2 == 0;
    for (std::size_t r = 0; r < runs; ++r, korean = !korean) {
        const std::size_t n = 1 + rng() % 3;
        for (std::size_t i = 0; i < n; ++i) {
            if (korean)
                line.push_back(ko.syllable(rng));
            else
                line.push_back({static_cast<std::uint32_t>('a' + rng() % 26), 0});
        }
    }
    ascii(line, "\n");
    return line;
}

// A Hangul word of 1 to `max_len` syllables.
inline void hangul_word(std::mt19937 &rng, const korean_picker &ko, text_line &line, std::size_t max_len)
{
    const std::size_t n = 1 + rng() % max_len;
    for (std::size_t i = 0; i < n; ++i)
        line.push_back(ko.syllable(rng));
}

// A program's message as a catalogue holds it, one to a line: an optional
// prefix ("%s: ", "오류: "), Hangul words with format strings, quoted
// arguments and option names between them, as in
// "파일 '%s'을(를) 열 수 없습니다\n".
inline text_line message_line(std::mt19937 &rng, const korean_picker &ko)
{
    static const char *const prefixes[] = {"%s: ", "icvconv: ", "%s:%d: "};
    static const char *const formats[] = {"%s", "%d", "%zu", "%c", "%1$s", "%ld", "%.2f", "%x"};
    static const char *const words[] = {"--help", "UTF-8", "-o", "stdin", "errno", "NULL", "--verbose", "0x%02x"};
    text_line line;
    const unsigned kind = rng() % 10;
    if (kind < 3) {
        ascii(line, prefixes[rng() % std::size(prefixes)]);
    } else if (kind < 5) {
        hangul_word(rng, ko, line, 2);  // 오류, 경고, 참고
        ascii(line, ": ");
    }
    const std::size_t n = 2 + rng() % 6;
    for (std::size_t w = 0; w < n; ++w) {
        if (w != 0)
            ascii(line, " ");
        const unsigned r = rng() % 12;
        if (r < 2) {
            // A quoted argument with the particle that follows it: '%s'을(를).
            const char *const quote = rng() % 2 ? "'" : "\"";
            ascii(line, quote);
            ascii(line, formats[rng() % 2]);
            ascii(line, quote);
            line.push_back(ko.syllable(rng));
            ascii(line, "(");
            line.push_back(ko.syllable(rng));
            ascii(line, ")");
        } else if (r < 4) {
            ascii(line, formats[rng() % std::size(formats)]);
            if (rng() % 2)
                hangul_word(rng, ko, line, 2);  // %d개, %s에서
        } else if (r < 5) {
            ascii(line, words[rng() % std::size(words)]);
        } else {
            hangul_word(rng, ko, line, 4);
        }
    }
    static const char *const ends[] = {"\n", ".\n", "\n", ":\n", "?\n", " (%s)\n"};
    ascii(line, ends[rng() % std::size(ends)]);
    return line;
}

// A subtitle block: its number, its time codes, one or two short lines of
// mostly Hangul (spoken words, some punctuation), and an empty line.
inline std::vector<text_line> subtitle_block(std::mt19937 &rng, const korean_picker &ko, std::size_t number)
{
    std::vector<text_line> block(2);
    ascii(block[0], std::to_string(number + 1));
    ascii(block[0], "\n");
    const std::size_t start_ms = number * 2900 + rng() % 800;
    const std::size_t end_ms = start_ms + 900 + rng() % 2600;
    char times[64];
    std::snprintf(times, sizeof times, "%02zu:%02zu:%02zu,%03zu --> %02zu:%02zu:%02zu,%03zu\n",
                  start_ms / 3600000, start_ms / 60000 % 60, start_ms / 1000 % 60, start_ms % 1000,
                  end_ms / 3600000, end_ms / 60000 % 60, end_ms / 1000 % 60, end_ms % 1000);
    ascii(block[1], times);
    const std::size_t lines = 1 + (rng() % 3 == 0);
    for (std::size_t l = 0; l < lines; ++l) {
        text_line line;
        if (lines == 2 && rng() % 2)
            ascii(line, "- ");  // two speakers
        const std::size_t words = 1 + rng() % 5;
        for (std::size_t w = 0; w < words; ++w) {
            if (w != 0)
                ascii(line, rng() % 10 == 0 ? ", " : " ");
            hangul_word(rng, ko, line, 4);
        }
        static const char *const ends[] = {"", "", ".", "?", "!", "...", "?!"};
        ascii(line, ends[rng() % std::size(ends)]);
        ascii(line, "\n");
        block.push_back(std::move(line));
    }
    block.push_back({});
    ascii(block.back(), "\n");
    return block;
}

inline void put_utf8(std::string &out, std::uint32_t u)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | u >> 6);
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | u >> 12);
        out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Appends one line in all three forms; returns the ISO-2022-KR shift state.
inline bool put_line(generated_text &t, const text_line &line, designation_policy policy, bool shifted)
{
    if (policy == designation_policy::per_line) {
        for (const text_char &c : line)
            if (c.ks != 0) {
                t.iso2022kr += "\x1b$)C";
                break;
            }
    }
    for (const text_char &c : line) {
        if (c.ks == NO_KS) {
            ++t.extra_syllables;  // only UCS-4BE, UTF-8, CP949 and JOHAB carry it
        } else if (c.ks != 0) {
            if (!shifted)
                t.iso2022kr += '\x0e';
            shifted = true;
            t.iso2022kr += static_cast<char>(c.ks >> 8);
            t.iso2022kr += static_cast<char>(c.ks & 0xFF);
        } else {
            if (shifted)
                t.iso2022kr += '\x0f';
            shifted = false;
            t.iso2022kr += static_cast<char>(c.ucs4);
        }
        t.ucs4be += static_cast<char>(c.ucs4 >> 24);
        t.ucs4be += static_cast<char>(c.ucs4 >> 16);
        t.ucs4be += static_cast<char>(c.ucs4 >> 8);
        t.ucs4be += static_cast<char>(c.ucs4);
        put_utf8(t.utf8, c.ucs4);
    }
    return shifted;
}

}  // namespace detail

// Text number `which` of TEXTS, about `iso_bytes` long in ISO-2022-KR (as
// long as it would be, with all syllables).
inline generated_text make_text(std::size_t which, std::size_t iso_bytes, bool all_syllables = false)
{
    static const detail::korean_picker picker;
    detail::korean_picker ko = picker;
    ko.draw_all_syllables(all_syllables);
    std::mt19937 rng(1557u + static_cast<unsigned>(which));
    generated_text t;
    t.iso2022kr.reserve(iso_bytes + 512);
    t.ucs4be.reserve(iso_bytes * 4);
    t.utf8.reserve(iso_bytes * 2);
    const designation_policy policy = which == 1 ? designation_policy::once : designation_policy::per_line;
    if (which == 1)
        t.iso2022kr += "\x1b$)C";
    bool shifted = false;
    for (std::size_t n = 0; t.iso2022kr.size() + 2 * t.extra_syllables < iso_bytes; ++n) {
        if (which == 5) {
            for (const text_line &line : detail::subtitle_block(rng, ko, n))
                shifted = detail::put_line(t, line, policy, shifted);
            continue;
        }
        text_line line;
        switch (which) {
        case 0: line = detail::ascii_line(rng); break;
        case 1: line = detail::dense_line(rng, ko); break;
        case 2: line = detail::catalogue_line(rng, ko, n); break;
        case 3: line = detail::short_line(rng, ko); break;
        default: line = detail::message_line(rng, ko); break;
        }
        shifted = detail::put_line(t, line, policy, shifted);
    }
    if (all_syllables)
        t.iso2022kr.clear();
    return t;
}

}  // namespace bench
