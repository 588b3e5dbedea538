// Generated Korean text over the KS X 1001 repertoire that the C library's
// converters know: symbols, Hangul and Hanja mixed with ASCII in lines.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace icvtest {

inline void append_utf8(std::string &s, std::uint32_t c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Every character that the C library's EUC-KR converter accepts in the
// symbol rows (0xA1..0xAC), the Hangul rows (0xB0..0xC8) and the Hanja rows
// (0xCA..0xFD), less 0xA2E8, which this module rejects.
inline std::vector<std::uint32_t> libc_ks_x_1001_repertoire()
{
    std::vector<std::uint32_t> chars;
    iconv_t cd = iconv_open("UCS-4BE", "EUC-KR");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no EUC-KR converter in the C library";
        return chars;
    }
    for (unsigned row = 0xA1; row <= 0xFD; ++row) {
        if (row >= 0xAD && row <= 0xAF)
            continue;
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
            if (row == 0xA2 && cell == 0xE8)
                continue;
            char in[2] = {static_cast<char>(row), static_cast<char>(cell)};
            unsigned char out[8];
            char *ip = in;
            char *op = reinterpret_cast<char *>(out);
            std::size_t il = 2, ol = sizeof out;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (::iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 && ol == 4)
                chars.push_back(std::uint32_t{out[0]} << 24 | std::uint32_t{out[1]} << 16 |
                                std::uint32_t{out[2]} << 8 | out[3]);
        }
    }
    iconv_close(cd);
    return chars;
}

// The repertoire in lines of ASCII and double-byte text mixed, as UTF-8, so
// that the encoded text switches between the two modes inside lines and at
// their ends.
inline std::string generated_korean_utf8(const std::vector<std::uint32_t> &repertoire)
{
    std::string utf8 = "Subject: generated KS X 1001 text\n\n";
    std::size_t line = 0;
    for (std::size_t i = 0; i < repertoire.size(); ++line) {
        utf8 += "L" + std::to_string(line) + (line % 3 ? ": " : ":\t");
        for (std::size_t k = 0; k < 37 && i < repertoire.size(); ++k, ++i) {
            append_utf8(utf8, repertoire[i]);
            if (k % 9 == 8)
                utf8 += k % 2 ? " ~" : " (x=1) ";
        }
        utf8 += line % 5 == 4 ? "\n\n" : "\n";
    }
    utf8 += "end\x7f\n";
    return utf8;
}

}  // namespace icvtest
