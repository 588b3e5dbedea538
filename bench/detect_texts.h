// Texts for measuring icvh_detect: Korean prose, word lists and mail made
// here (no corpus), written in every encoding the detector names through
// the project's own modules, and cut to a length on a character boundary.
//
// The same bytes on every run: std::mt19937 with fixed seeds, and no
// distribution classes.  The detector was tuned on the texts of the seeds of
// text_set::tuning; it is measured on text_set::measuring, other seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "iso2022kr-iconv/icvh.h"
#include "ksx1001.h"

namespace detect_bench {

enum class text_set { tuning, measuring };

// The encodings a snippet is written in, by the name that reads it back.
struct encoding_case {
    const char *label;      // in the tables
    const char *write_as;   // how the snippet is written
    bool all_syllables;     // draws syllables outside KS X 1001's 2,350 too
};
inline const encoding_case encoding_cases[] = {
    {"ASCII", "ASCII", false},
    {"ISO-2022-KR", "ISO-2022-KR", false},
    {"EUC-KR", "EUC-KR", false},
    {"CP949", "CP949", true},
    {"JOHAB", "JOHAB", true},
    {"UTF-8", "UTF-8", true},
    {"UTF-16LE", "UTF-16LE", true},
    {"UTF-16BE", "UTF-16BE", true},
    {"UTF-16 (mark)", "UTF-16", true},
    {"UTF-32 (mark)", "UTF-32", true},
};

inline const std::size_t snippet_lengths[] = {16, 32, 128, 1024};

// Common words, written for this bench (no corpus), one syllable string each.
inline const char *const korean_words[] = {
    "사람", "시간", "일", "말", "때", "나라", "문제", "사회", "생각", "경우", "집", "아이", "세계", "정부",
    "학교", "회사", "우리", "자신", "오늘", "내일", "어제", "지금", "여기", "거기", "마음", "얼굴", "이름",
    "가족", "친구", "선생님", "학생", "공부", "음식", "물", "밥", "책", "길", "차", "돈", "주말", "아침",
    "저녁", "점심", "하늘", "바다", "산", "강", "도시", "시장", "병원", "은행", "회의", "연수", "일정",
    "안녕하세요", "감사합니다", "그리고", "하지만", "그래서", "그러나", "또한", "매우", "정말", "아주",
    "함께", "다시", "이미", "아직", "먼저", "나중에", "있습니다", "없습니다", "합니다", "했습니다", "됩니다",
    "하는", "있는", "없는", "같은", "다른", "새로운", "좋은", "많은", "작은", "큰", "높은", "낮은", "빠른",
    "느린", "이", "그", "저", "것", "수", "등", "및", "의", "를", "을", "가", "는", "은", "에", "에서", "로",
    "으로", "와", "과", "도", "만", "부터", "까지", "대한", "위한", "통해", "따라", "관련", "경제", "정치",
    "문화", "역사", "과학", "기술", "교육", "환경", "건강", "여행", "날씨", "봄", "여름", "가을", "겨울",
};

inline void append_utf8(std::string &s, std::uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::vector<std::uint32_t> utf8_to_ucs4(const std::string &s)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// The Hangul, Hanja and symbols of KS X 1001, for drawing.
class repertoire {
public:
    repertoire()
    {
        for (unsigned row = 0xA1; row <= 0xFD; ++row)
            for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
                const std::uint32_t u = ksx1001_lookup_euc2uni(row << 8 | cell);
                if (u == 0)
                    continue;
                if (row >= 0xB0 && row <= 0xC8)
                    syllables_.push_back(u);
                else if (row >= 0xCA)
                    hanja_.push_back(u);
            }
        for (std::uint32_t u = 0xAC00; u <= 0xD7A3; ++u)
            if (ksx1001_lookup_uni2euc(u) == 0)
                outside_.push_back(u);
    }
    // Common syllables far more often than rare ones: a fixed shuffle of
    // the 2,350, drawn with a skew towards its front.
    std::uint32_t syllable(std::mt19937 &rng, bool all) const
    {
        if (all && rng() % 8 == 0)
            return outside_[rng() % outside_.size()];
        const std::size_t n = syllables_.size();
        const std::size_t a = rng() % n, b = rng() % n;
        return syllables_[(a < b ? a : b) * 7919 % n];
    }
    std::uint32_t hanja(std::mt19937 &rng) const { return hanja_[rng() % hanja_.size()]; }

private:
    std::vector<std::uint32_t> syllables_, hanja_, outside_;
};

inline const repertoire &korean()
{
    static const repertoire r;
    return r;
}

// Korean prose: words of common syllables and from the list, particles,
// punctuation, a number or an ASCII word now and then, Hanja rarely, lines
// of some 40 characters.
inline std::string prose(std::mt19937 &rng, bool all_syllables, std::size_t min_bytes)
{
    std::string s;
    std::size_t line = 0;
    while (s.size() < min_bytes) {
        const unsigned kind = rng() % 20;
        std::string word;
        if (kind < 8) {
            word = korean_words[rng() % std::size(korean_words)];
        } else if (kind < 16) {
            const unsigned n = 1 + rng() % 4;
            for (unsigned i = 0; i < n; ++i)
                append_utf8(word, korean().syllable(rng, all_syllables));
        } else if (kind == 16) {
            word = std::to_string(rng() % 3000);
        } else if (kind == 17) {
            for (unsigned i = 0, n = 2 + rng() % 6; i < n; ++i)
                word += static_cast<char>('a' + rng() % 26);
        } else if (kind == 18) {
            for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i)
                append_utf8(word, korean().hanja(rng));
        } else {
            word = korean_words[rng() % std::size(korean_words)];
            word += rng() % 2 ? "." : ",";
        }
        s += word;
        line += word.size();
        if (line > 60) {
            s += '\n';
            line = 0;
        } else {
            s += ' ';
        }
    }
    return s;
}

// A word list: one word on each line, or words between commas.
inline std::string word_list(std::mt19937 &rng, bool all_syllables, std::size_t min_bytes)
{
    std::string s;
    const bool commas = rng() % 2 == 0;
    while (s.size() < min_bytes) {
        if (rng() % 3 == 0)
            for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i)
                append_utf8(s, korean().syllable(rng, all_syllables));
        else
            s += korean_words[rng() % std::size(korean_words)];
        s += commas ? ", " : "\n";
    }
    return s;
}

// English text with a few Korean words: what ASCII-heavy files look like.
inline std::string mostly_ascii(std::mt19937 &rng, std::size_t min_bytes)
{
    static const char *const words[] = {"the", "report", "meeting", "is", "on", "Monday", "and", "files",
                                        "in", "Seoul", "of", "a", "for", "new", "list", "price:"};
    std::string s;
    while (s.size() < min_bytes) {
        if (rng() % 6 == 0)
            s += korean_words[rng() % std::size(korean_words)];
        else
            s += words[rng() % std::size(words)];
        s += rng() % 10 == 0 ? "\n" : " ";
    }
    return s;
}

// Plain ASCII.
inline std::string ascii_text(std::mt19937 &rng, std::size_t min_bytes)
{
    std::string s;
    while (s.size() < min_bytes) {
        for (unsigned i = 0, n = 1 + rng() % 9; i < n; ++i)
            s += static_cast<char>('a' + rng() % 26);
        s += rng() % 9 == 0 ? ".\n" : " ";
    }
    return s;
}

// The project's sample mail from one of its lines on.
inline std::string sample_mail(std::mt19937 &rng)
{
    static const std::string text = [] {
        std::ifstream f(ICV_SOURCE_DIR "/samples/korean-mail.utf8", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n')
            starts.push_back(i + 1);
    std::string s = text.substr(starts[rng() % starts.size()]);
    return s + text;
}

// A text to write in one encoding, as UTF-8.
inline std::string make_text(const encoding_case &e, std::mt19937 &rng, std::size_t min_bytes)
{
    if (std::string(e.label) == "ASCII")
        return ascii_text(rng, min_bytes);
    switch (rng() % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
        return prose(rng, e.all_syllables, min_bytes);
    case 4:
    case 5:
        return word_list(rng, e.all_syllables, min_bytes);
    case 6:
        return mostly_ascii(rng, min_bytes);
    default: {
        std::string mail = sample_mail(rng);
        return mail.size() >= min_bytes ? mail : mail + prose(rng, e.all_syllables, min_bytes);
    }
    }
}

// UTF-16 and UTF-32 forms written here (a byte-order mark first for the
// names without an order), for the names no module of this build writes.
inline bool write_unicode(const char *name, const std::vector<std::uint32_t> &chars, std::string &out,
                          std::vector<std::size_t> &ends)
{
    const std::string n = name;
    const bool utf32 = n.rfind("UTF-32", 0) == 0;
    if (!utf32 && n.rfind("UTF-16", 0) != 0)
        return false;
    const bool big = n.size() > 6 && n.substr(6) == "BE";
    auto unit = [&](std::uint32_t u) {
        const int bytes = utf32 ? 4 : 2;
        for (int k = 0; k < bytes; ++k) {
            const int shift = big ? 8 * (bytes - 1 - k) : 8 * k;
            out += static_cast<char>(u >> shift & 0xFF);
        }
    };
    if (n == "UTF-16" || n == "UTF-32")
        unit(0xFEFF);
    for (std::uint32_t c : chars) {
        if (!utf32 && c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
        ends.push_back(out.size());
    }
    return true;
}

// The text in encoding `name`, and the end of each character in it.
// False when the encoding cannot write it.
inline bool write_text(const char *name, const std::vector<std::uint32_t> &chars, std::string &out,
                       std::vector<std::size_t> &ends)
{
    out.clear();
    ends.clear();
    if (write_unicode(name, chars, out, ends))
        return true;
    const char *module_name = std::string(name) == "ASCII" ? "UTF-8" : name;
    if (std::string(module_name) == "UTF-8") {
        for (std::uint32_t c : chars) {
            if (std::string(name) == "ASCII" && c >= 0x80)
                return false;
            append_utf8(out, c);
            ends.push_back(out.size());
        }
        return true;
    }
    icvh_t cd = icvh_open(module_name, "UTF-8");
    if (cd == reinterpret_cast<icvh_t>(-1))
        return false;
    bool ok = true;
    for (std::uint32_t c : chars) {
        std::string in;
        append_utf8(in, c);
        char buf[64];
        const char *ip = in.data();
        std::size_t il = in.size();
        char *op = buf;
        std::size_t ol = sizeof buf;
        if (icvh_iconv(cd, &ip, &il, &op, &ol) != 0) {
            ok = false;
            break;
        }
        out.append(buf, static_cast<std::size_t>(op - buf));
        ends.push_back(out.size());
    }
    icvh_close(cd);
    return ok;
}

// What bytes in encoding `name` read as, or false where they do not read.
inline bool read_text(const char *name, const std::string &bytes, std::vector<std::uint32_t> &chars)
{
    chars.clear();
    std::string n = name;
    if (n == "ASCII") {
        for (unsigned char b : bytes) {
            if (b >= 0x80)
                return false;
            chars.push_back(b);
        }
        return true;
    }
    icvh_t cd = icvh_open("UCS-4BE", name);
    if (cd != reinterpret_cast<icvh_t>(-1)) {
        std::string out(bytes.size() * 4 + 16, '\0');
        const char *ip = bytes.data();
        std::size_t il = bytes.size();
        char *op = out.data();
        std::size_t ol = out.size();
        const std::size_t r = icvh_iconv(cd, &ip, &il, &op, &ol);
        const bool ok = r != static_cast<std::size_t>(-1) && il == 0 &&
                        icvh_iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
        icvh_close(cd);
        if (!ok)
            return false;
        const std::size_t len = static_cast<std::size_t>(op - out.data());
        for (std::size_t i = 0; i + 4 <= len; i += 4)
            chars.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(out[i])) << 24 |
                            static_cast<unsigned char>(out[i + 1]) << 16 |
                            static_cast<unsigned char>(out[i + 2]) << 8 | static_cast<unsigned char>(out[i + 3]));
        return true;
    }
    // UTF-16 and UTF-32, where this build has no module for them.
    const bool utf32 = n.rfind("UTF-32", 0) == 0;
    if (!utf32 && n.rfind("UTF-16", 0) != 0)
        return false;
    const std::size_t w = utf32 ? 4 : 2;
    if (bytes.size() % w != 0)
        return false;
    bool big = n.size() > 6 && n.substr(6) == "BE";
    std::size_t i = 0;
    auto unit = [&](std::size_t at) {
        std::uint32_t u = 0;
        for (std::size_t k = 0; k < w; ++k)
            u |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k]))
                 << (big ? 8 * (w - 1 - k) : 8 * k);
        return u;
    };
    if (n == "UTF-16" || n == "UTF-32") {
        // The mark says the order; none: big-endian.
        big = true;
        if (bytes.size() >= w && unit(0) == 0xFEFF) {
            i = w;
        } else {
            big = false;
            if (bytes.size() >= w && unit(0) == 0xFEFF)
                i = w;
            else
                big = true;
        }
    }
    for (; i < bytes.size(); i += w) {
        std::uint32_t u = unit(i);
        if (!utf32 && u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 * w > bytes.size())
                return false;
            const std::uint32_t low = unit(i + w);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += w;
        } else if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) {
            return false;
        }
        chars.push_back(u);
    }
    return true;
}

struct snippet {
    std::string bytes;
    std::vector<std::uint32_t> chars;   // what it reads as in its encoding
};

// `count` snippets of at most `length` bytes, cut on a character boundary,
// of texts in encoding e, from the seeds of the set.
inline std::vector<snippet> snippets(const encoding_case &e, std::size_t length, std::size_t count, text_set set)
{
    std::vector<snippet> out;
    const std::uint32_t base = set == text_set::tuning ? 0x70000000u : 0x10000000u;
    std::string bytes;
    std::vector<std::size_t> ends;
    for (std::uint32_t k = 0; out.size() < count && k < count * 4; ++k) {
        std::mt19937 rng(base + static_cast<std::uint32_t>(length) * 100003u + k);
        const std::vector<std::uint32_t> chars = utf8_to_ucs4(make_text(e, rng, length + 64));
        if (!write_text(e.write_as, chars, bytes, ends))
            continue;
        std::size_t n = 0;
        while (n < ends.size() && ends[n] <= length)
            ++n;
        if (n == 0)
            continue;
        snippet s;
        s.bytes = bytes.substr(0, ends[n - 1]);
        s.chars.assign(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(n));
        out.push_back(std::move(s));
    }
    return out;
}

// Whether a name read the snippet to its text.
inline bool reads_right(const char *name, const snippet &s)
{
    std::vector<std::uint32_t> chars;
    return name != nullptr && read_text(name, s.bytes, chars) && chars == s.chars;
}

}  // namespace detect_bench
