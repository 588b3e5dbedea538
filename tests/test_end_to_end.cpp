// The module file, loaded as a host loads it, against the C library's
// ISO-2022-KR converter: whole texts agree byte for byte, and the cases where
// this module deliberately differs are pinned to this module's behaviour.
#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "korean_text.h"
#include "test_support.h"

#include "generic_iconv.h"

namespace {

using bytes = std::string;

// The module file's entry points, resolved once.
struct module {
    void *lib = nullptr;
    void *(*icv_open)() = nullptr;
    void *(*icv_open_attr)(int, void *) = nullptr;
    size_t (*icv_iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    void (*icv_close)(void *) = nullptr;

    module()
    {
        lib = dlopen(ICV_MODULE_DIR "/ISO2022-KR%UCS-4BE.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        icv_open = reinterpret_cast<decltype(icv_open)>(dlsym(lib, "_icv_open"));
        icv_open_attr = reinterpret_cast<decltype(icv_open_attr)>(dlsym(lib, "_icv_open_attr"));
        icv_iconv = reinterpret_cast<decltype(icv_iconv)>(dlsym(lib, "_icv_iconv"));
        icv_close = reinterpret_cast<decltype(icv_close)>(dlsym(lib, "_icv_close"));
    }
    bool ok() const
    {
        return icv_open != nullptr && icv_open_attr != nullptr && icv_iconv != nullptr && icv_close != nullptr;
    }
};

const module &the_module()
{
    static const module m;
    return m;
}

struct outcome {
    bytes out;
    int err = 0;
    std::size_t consumed = 0;
};

// One conversion call over the whole input with ample room, then the reset.
// Without flags the conversion is opened as a host does by default, with
// _icv_open.
outcome convert_with_module(std::string_view in, unsigned flags = 0)
{
    const module &m = the_module();
    outcome o;
    void *cd = flags == 0 ? m.icv_open() : m.icv_open_attr(static_cast<int>(flags), nullptr);
    if (cd == reinterpret_cast<void *>(-1)) {
        ADD_FAILURE() << "opening failed: " << std::strerror(errno);
        return o;
    }
    std::vector<char> buf(in.size() * 4 + 64);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    if (m.icv_iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        o.err = errno;
    o.consumed = in.size() - il;
    EXPECT_EQ(m.icv_iconv(cd, nullptr, nullptr, &op, &ol), 0u) << "reset";
    o.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
    m.icv_close(cd);
    return o;
}

bytes be32(const std::vector<std::uint32_t> &values)
{
    bytes out;
    for (std::uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    return out;
}

// "U+XXXX ..." of a UCS-4BE text, for readable failures.
std::string ucs4_text(std::string_view s)
{
    std::ostringstream os;
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 8 | static_cast<unsigned char>(s[i + k]);
        os << (i ? " " : "") << "U+" << std::hex << std::uppercase << v;
    }
    if (s.size() % 4)
        os << " +" << s.size() % 4 << " stray bytes";
    return os.str();
}

// Where two UCS-4BE texts part, with a few characters of context.
std::string first_difference(std::string_view got, std::string_view want)
{
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size())
        return "equal";
    std::size_t from = i / 4 * 4;
    std::ostringstream os;
    os << "first difference at output byte " << i << " (character " << i / 4 << ")\n  module: "
       << ucs4_text(got.substr(from, 16)) << "\n  libc:   " << ucs4_text(want.substr(from, 16))
       << "\n  sizes: " << got.size() << " vs " << want.size();
    return os.str();
}

TEST(EndToEnd, GeneratedKoreanTextMatchesTheCLibrary)
{
    ASSERT_TRUE(the_module().ok()) << dlerror();
    const auto repertoire = icvtest::libc_ks_x_1001_repertoire();
    // 988 symbols + 2,350 Hangul + 4,888 Hanja, give or take the library's
    // own additions.
    ASSERT_GE(repertoire.size(), 988u + 2350u + 4888u - 2u);

    const bytes utf8 = icvtest::generated_korean_utf8(repertoire);

    const bytes encoded = icvtest::c_library_convert("ISO-2022-KR", "UTF-8", utf8);
    ASSERT_EQ(encoded.compare(0, 4, "\x1b$)C"), 0) << "expected the designation at the start";
    const bytes want = icvtest::c_library_convert("UCS-4BE", "ISO-2022-KR", encoded);
    ASSERT_EQ(want, icvtest::c_library_convert("UCS-4BE", "UTF-8", utf8));

    const outcome got = convert_with_module(encoded);
    EXPECT_EQ(got.err, 0) << std::strerror(got.err) << " at input byte " << got.consumed;
    EXPECT_EQ(got.consumed, encoded.size());
    EXPECT_TRUE(got.out == want) << first_difference(got.out, want);
}

bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EndToEnd, ShippedSampleMatchesItsUtf8Text)
{
    ASSERT_TRUE(the_module().ok()) << dlerror();
    const bytes sample = read_file(ICV_SOURCE_DIR "/samples/korean-mail.iso2022kr");
    const bytes utf8 = read_file(ICV_SOURCE_DIR "/samples/korean-mail.utf8");
    ASSERT_FALSE(sample.empty());
    const bytes want = icvtest::c_library_convert("UCS-4BE", "UTF-8", utf8);
    // The sample itself is sound: the C library reads it as the same text.
    ASSERT_EQ(icvtest::c_library_convert("UCS-4BE", "ISO-2022-KR", sample), want);

    const outcome got = convert_with_module(sample);
    EXPECT_EQ(got.err, 0) << std::strerror(got.err) << " at input byte " << got.consumed;
    EXPECT_EQ(got.consumed, sample.size());
    EXPECT_TRUE(got.out == want) << first_difference(got.out, want);
}

// Designation followed by SO: the start of double-byte text.
#define DSO "\x1b$)C\x0e"

struct difference_case {
    const char *name;
    bytes input;
    unsigned flags;
    std::vector<std::uint32_t> out;  // UCS-4 written by the call and the reset
    int err;                         // errno of the call, 0 on success
    std::size_t consumed;            // input bytes consumed by the call
};

// Where this module and the C library's ISO-2022-KR converter part.  The
// comment above each case says what the C library does with the same input
// (one iconv call into UCS-4BE; "skipping a byte" is what a host that drops
// bad input does after EILSEQ).
const difference_case difference_cases[] = {
    // libc: EILSEQ at the first pair (byte 5); the user-defined rows are
    // not mapped.
    {"user-defined row 0x49 (EUC 0xC9) maps to U+F700..", DSO "\x49\x21\x49\x79\x0f", 0,
     {0xF700, 0xF758}, 0, 10},
    // libc: EILSEQ at byte 5.
    {"user-defined row 0x7E (EUC 0xFE) maps to U+F75E..", DSO "\x7e\x21\x7e\x7e\x0f", 0,
     {0xF75E, 0xF7BB}, 0, 10},
    // libc: EILSEQ at byte 5 for each of the five.
    {"five Hangul syllables at the end of row 0x49", DSO "\x49\x7a\x49\x7b\x49\x7c\x49\x7d\x49\x7e", 0,
     {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C}, 0, 15},
    // libc: 0x2268 is U+327E, so the text converts to U+00AE U+327E.
    {"0x2268 (EUC 0xA2E8) is illegal", DSO "\x22\x67\x22\x68", 0, {0xAE}, EILSEQ, 7},
    // libc: an ESC that starts no designation is passed through as U+001B:
    // U+0041 U+001B U+0028 U+0042 U+0043.
    {"ESC ( B is illegal", "A\x1b(BC", 0, {'A'}, EILSEQ, 1},
    // libc: as above, nothing is rejected.
    {"dropping ESC ( B drops the ESC and the byte after it", "A\x1b(BC", FLAG_ILLEGAL_DROP, {'A', 'B', 'C'},
     0, 5},
    // libc: U+001B U+0024 U+0029 U+0041 U+0042, all passed through.
    {"ESC $ ) A is illegal; dropped, the ESC and $ go", "\x1b$)AB", FLAG_ILLEGAL_DROP, {')', 'A', 'B'}, 0,
     5},
    // libc: EILSEQ at byte 7, the lead byte.
    {"lead byte then ESC, without a drop bit", DSO "\x30\x21\x30\x1b$)CA", 0, {0xAC00}, EILSEQ, 7},
    // libc: EILSEQ at the lead byte (byte 5); skipping it, SO and the pair
    // give U+AC00, as here.
    {"an SO after a lead byte is read normally", DSO "\x30\x0e\x30\x21", FLAG_ILLEGAL_DROP, {0xAC00}, 0, 9},
    // libc: EILSEQ at the lead byte (byte 5); skipping it, SI and "A" give
    // U+0041, as here.
    {"an SI after a lead byte is read normally", DSO "\x30\x0f" "A", FLAG_ILLEGAL_DROP, {'A'}, 0, 8},
    // libc: EILSEQ at the lead byte (byte 5); skipping it, the LF starts a
    // pair with 0x30 and is rejected again.
    {"an LF after a lead byte is dropped with it", DSO "\x30\n\x30\x21", FLAG_ILLEGAL_DROP, {0xAC00}, 0, 9},
    // libc: the same EILSEQ at byte 7.
    {"a space in double-byte mode is illegal", DSO "\x30\x21 \x30\x21", 0, {0xAC00}, EILSEQ, 7},
    // libc: EINVAL at byte 7; it takes the LF for the first byte of a pair
    // and waits for the second.
    {"an LF at the end of double-byte text is illegal", DSO "\x30\x21\n", 0, {0xAC00}, EILSEQ, 7},
    // libc: -c (skipping one byte) gives U+AC00 U+AC00 as here.
    {"a dropped space in double-byte mode takes one byte", DSO "\x30\x21 \x30\x21", FLAG_ILLEGAL_DROP,
     {0xAC00, 0xAC00}, 0, 10},
};

TEST(EndToEnd, DeliberateDifferencesFromTheCLibrary)
{
    ASSERT_TRUE(the_module().ok()) << dlerror();
    for (const difference_case &c : difference_cases) {
        SCOPED_TRACE(c.name);
        const outcome got = convert_with_module(c.input, c.flags);
        EXPECT_EQ(ucs4_text(got.out), ucs4_text(be32(c.out)));
        EXPECT_EQ(got.err, c.err) << std::strerror(got.err);
        EXPECT_EQ(got.consumed, c.consumed);
    }
}

}  // namespace
