// Transliteration of what Korean text holds, through the module files and the
// project's library beside them: signs whose fullwidth form KS X 1001 holds,
// syllables the target lacks, and decomposed Hangul (conjoining jamo), which
// the engine composes for targets without them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generic_iconv.h"
#include "module_file.h"
#include "test_support.h"

using namespace icvtest;

namespace {

const module_file &module(const std::string &from, const std::string &to)
{
    static std::map<std::string, std::unique_ptr<module_file>> loaded;
    auto &m = loaded[from + "%" + to];
    if (m == nullptr)
        m = std::make_unique<module_file>(from + "%" + to + ".so");
    return *m;
}

std::string hex_of(std::string_view s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
        h += ' ';
    }
    return h;
}

struct outcome {
    bytes out;  // written by the call and by the reset after it
    int err = 0;
    std::size_t consumed = 0;
    std::size_t ret = 0;
};

outcome convert(const module_file &m, const bytes &in, unsigned flags, std::size_t room = 4096)
{
    outcome o;
    conv_state *st = m.open(flags);
    EXPECT_NE(st, nullptr);
    if (st == nullptr)
        return o;
    std::vector<char> buf(room);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    const std::size_t r = m.icv_iconv(st, &ip, &il, &op, &ol);
    o.err = r == static_cast<std::size_t>(-1) ? errno : 0;
    o.ret = r;
    o.consumed = in.size() - il;
    EXPECT_EQ(m.icv_iconv(st, nullptr, nullptr, &op, &ol), 0u) << "reset";
    o.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
    m.icv_close(st);
    return o;
}

// Text given as UTF-8, in an encoding the tests trust to hold it exactly.
bytes encoded(const std::string &encoding, const bytes &utf8)
{
    if (encoding == "UTF-8")
        return utf8;
    const module_file &m = module("UTF-8", encoding);
    const outcome o = convert(m, utf8, 0);
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(o.ret, 0u) << "the expected text is not exactly in " << encoding;
    return o.out;
}

const unsigned TR = FLAG_NON_ID_TRANSLIT;

// ᄄ ᅩ ᆷ, decomposed 똠, and other jamo in UTF-8.
const bytes L_SSANGTIKEUT = "\xe1\x84\x84", L_KIYEOK = "\xe1\x84\x80", V_O = "\xe1\x85\xa9", V_A = "\xe1\x85\xa1",
            T_MIEUM = "\xe1\x86\xb7", T_KIYEOK = "\xe1\x86\xa8";
const bytes TTOM_DECOMPOSED = L_SSANGTIKEUT + V_O + T_MIEUM;

struct translit_case {
    const char *name;
    const char *from;
    const char *to;
    bytes in;          // UTF-8, converted to `from` first
    unsigned flags;
    bytes expected;    // UTF-8, converted to `to`
    std::size_t ret;   // input bytes of non-identical characters
};

void PrintTo(const translit_case &c, std::ostream *os) { *os << c.name; }

class KoreanTranslit : public ::testing::TestWithParam<translit_case> {};

TEST_P(KoreanTranslit, OneCallThenReset)
{
    const translit_case &c = GetParam();
    const module_file &m = module(c.from, c.to);
    ASSERT_TRUE(m.ok()) << m.error;
    const bytes in = encoded(c.from, c.in);
    const outcome o = convert(m, in, c.flags);
    EXPECT_EQ(o.err, 0) << std::strerror(o.err);
    EXPECT_EQ(o.consumed, in.size());
    EXPECT_EQ(hex_of(o.out), hex_of(encoded(c.to, c.expected)));
    EXPECT_EQ(o.ret, c.ret);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KoreanTranslit,
    ::testing::Values(
        // The won sign to the fullwidth won sign (KS X 1001 A3 DC) in every
        // Korean target; so the pound and yen signs.
        translit_case{"won_sign_iso2022kr", "UTF-8", "ISO2022-KR", "\xe2\x82\xa9" "5,000", TR, "\xef\xbf\xa6" "5,000", 3},
        translit_case{"won_sign_euckr", "UTF-8", "EUC-KR", "\xe2\x82\xa9", TR, "\xef\xbf\xa6", 3},
        translit_case{"won_sign_cp949", "UTF-8", "CP949", "\xe2\x82\xa9", TR, "\xef\xbf\xa6", 3},
        translit_case{"won_sign_johab", "UCS-4BE", "JOHAB", "\xe2\x82\xa9", TR, "\xef\xbf\xa6", 4},
        translit_case{"pound_and_yen", "UTF-8", "EUC-KR", "\xc2\xa3\xc2\xa5", TR, "\xef\xbf\xa1\xef\xbf\xa5", 4},
        translit_case{"won_sign_without_the_bit", "UTF-8", "EUC-KR", "\xe2\x82\xa9", 0, "?", 3},
        // A syllable outside KS X 1001: compatibility jamo where the target
        // lacks it; EUC-KR writes it as a make-up sequence.
        translit_case{"ttom_iso2022kr", "UTF-8", "ISO2022-KR", "\xeb\x98\xa0", TR, "\xe3\x84\xb8\xe3\x85\x97\xe3\x85\x81", 3},
        translit_case{"ttom_ucs4_iso2022kr", "UCS-4BE", "ISO2022-KR", "\xeb\x98\xa0", TR, "\xe3\x84\xb8\xe3\x85\x97\xe3\x85\x81", 4},
        translit_case{"ttom_euckr_is_not_transliterated", "UTF-8", "EUC-KR", "\xeb\x98\xa0", TR, "\xeb\x98\xa0", 0},
        translit_case{"syllable_in_ks_x_1001_as_it_is", "UTF-8", "ISO2022-KR", "\xea\xb0\x80", TR, "\xea\xb0\x80", 0},
        // Decomposed Hangul: composed where the target has the syllable,
        // else the syllable's compatibility jamo.
        translit_case{"decomposed_ttom_iso2022kr", "UTF-8", "ISO2022-KR", TTOM_DECOMPOSED, TR,
                      "\xe3\x84\xb8\xe3\x85\x97\xe3\x85\x81", 9},
        translit_case{"decomposed_ttom_euckr", "UTF-8", "EUC-KR", TTOM_DECOMPOSED, TR, "\xeb\x98\xa0", 9},
        translit_case{"decomposed_ttom_cp949", "UTF-8", "CP949", TTOM_DECOMPOSED, TR, "\xeb\x98\xa0", 9},
        translit_case{"decomposed_ttom_johab", "UTF-8", "JOHAB", TTOM_DECOMPOSED, TR, "\xeb\x98\xa0", 9},
        translit_case{"decomposed_ttom_ucs4_johab", "UCS-4BE", "JOHAB", TTOM_DECOMPOSED, TR, "\xeb\x98\xa0", 12},
        translit_case{"decomposed_ga_iso2022kr", "UTF-8", "ISO2022-KR", "A" + L_KIYEOK + V_A + "B", TR,
                      "A\xea\xb0\x80" "B", 6},
        translit_case{"decomposed_gag_then_ga", "UTF-8", "ISO2022-KR", L_KIYEOK + V_A + T_KIYEOK + L_KIYEOK + V_A, TR,
                      "\xea\xb0\x81\xea\xb0\x80", 15},
        // Jamo that make no syllable: each its compatibility jamo.
        translit_case{"initial_alone_at_the_end", "UTF-8", "EUC-KR", "A" + L_KIYEOK, TR, "A\xe3\x84\xb1", 3},
        translit_case{"initial_then_final", "UTF-8", "EUC-KR", L_KIYEOK + T_KIYEOK, TR, "\xe3\x84\xb1\xe3\x84\xb1", 6},
        translit_case{"medial_alone", "UTF-8", "CP949", V_O + "x", TR, "\xe3\x85\x97x", 3},
        translit_case{"two_medials", "UTF-8", "EUC-KR", L_KIYEOK + V_A + V_A, TR, "\xea\xb0\x80\xe3\x85\x8f", 9},
        translit_case{"two_finals", "UTF-8", "EUC-KR", L_KIYEOK + V_A + T_KIYEOK + T_KIYEOK, TR,
                      "\xea\xb0\x81\xe3\x84\xb1", 12},
        translit_case{"two_initials", "UTF-8", "EUC-KR", L_KIYEOK + L_KIYEOK + V_A, TR, "\xe3\x84\xb1\xea\xb0\x80", 9},
        // A precomposed syllable and a final are not joined.
        translit_case{"precomposed_then_final", "UTF-8", "EUC-KR", "\xea\xb0\x80" + T_KIYEOK, TR,
                      "\xea\xb0\x80\xe3\x84\xb1", 3},
        // Jamo before illegal input: written first.
        translit_case{"held_initial_before_an_illegal_byte", "UTF-8", "EUC-KR", L_KIYEOK + "\xff" "A",
                      TR | FLAG_ILLEGAL_REPLACE, "\xe3\x84\xb1?A", 3},
        // Jamo before a restored hexadecimal string.
        translit_case{"held_initial_before_hex_text", "UTF-8", "EUC-KR", L_KIYEOK + V_A + "IL--41",
                      TR | FLAG_ILLEGAL_FROM_HEX, "\xea\xb0\x80" "A", 6},
        // Bits that write each character on their own win over composition.
        translit_case{"without_the_bit", "UTF-8", "EUC-KR", L_KIYEOK + V_A, 0, "??", 6},
        translit_case{"hex_wins", "UTF-8", "EUC-KR", L_KIYEOK + V_A, TR | FLAG_NON_ID_TO_HEX,
                      "NI--E1NI--84NI--80NI--E1NI--85NI--A1", 6},
        translit_case{"drop_wins", "UTF-8", "EUC-KR", L_KIYEOK + V_A + "A", TR | FLAG_NON_ID_DROP, "A", 6},
        // Targets that have the jamo keep them: an identical conversion.
        translit_case{"ucs4_target_keeps_jamo", "UTF-8", "UCS-4BE", TTOM_DECOMPOSED, TR, TTOM_DECOMPOSED, 0},
        translit_case{"utf8_target_keeps_jamo", "UCS-4BE", "UTF-8", TTOM_DECOMPOSED, TR, TTOM_DECOMPOSED, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Calls that cut a jamo sequence, as a host makes them: the sequence is
// composed as in one call.
TEST(KoreanTranslitCalls, ACutSequenceComposesAcrossCalls)
{
    const module_file &m = module("UTF-8", "EUC-KR");
    ASSERT_TRUE(m.ok()) << m.error;
    conv_state *st = m.open(TR);
    ASSERT_NE(st, nullptr);
    std::vector<char> buf(64);
    char *op = buf.data();
    std::size_t ol = buf.size();
    auto feed = [&](const bytes &in) {
        const char *ip = in.data();
        std::size_t il = in.size();
        const std::size_t r = m.icv_iconv(st, &ip, &il, &op, &ol);
        return std::make_pair(r == static_cast<std::size_t>(-1) ? errno : 0, in.size() - il);
    };
    // The initial and the first two bytes of the medial: the initial is
    // taken and held, the cut medial waits.
    EXPECT_EQ(feed(L_KIYEOK + V_A.substr(0, 2)), std::make_pair(EINVAL, std::size_t{3}));
    EXPECT_EQ(op, buf.data());
    EXPECT_EQ(feed(V_A + "\xe1"), std::make_pair(EINVAL, std::size_t{3}));
    EXPECT_EQ(op, buf.data());
    EXPECT_EQ(feed(T_KIYEOK.substr(0, 2) + ""), std::make_pair(EINVAL, std::size_t{0}));
    EXPECT_EQ(feed(T_KIYEOK), std::make_pair(0, std::size_t{3}));
    EXPECT_EQ(hex_of(bytes(buf.data(), static_cast<std::size_t>(op - buf.data()))), hex_of("\xb0\xa2"));  // 각
    m.icv_close(st);
}

TEST(KoreanTranslitCalls, HeldJamoWaitForRoomAndTheReset)
{
    const module_file &m = module("UTF-8", "ISO2022-KR");
    ASSERT_TRUE(m.ok()) << m.error;
    conv_state *st = m.open(TR);
    ASSERT_NE(st, nullptr);
    const bytes in = L_SSANGTIKEUT + V_O;
    const char *ip = in.data();
    std::size_t il = in.size();
    char out[16];
    char *op = out;
    std::size_t ol = sizeof out;
    EXPECT_EQ(m.icv_iconv(st, &ip, &il, &op, &ol), 6u);
    EXPECT_EQ(il, 0u);
    EXPECT_EQ(op, out);  // 또 is held: a final may follow
    // 또 is in KS X 1001: the designation, SO and the pair take 7 bytes.
    // With 6 the reset fails, writes nothing and holds on.
    ol = 6;
    errno = 0;
    EXPECT_EQ(m.icv_iconv(st, nullptr, nullptr, &op, &ol), static_cast<std::size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(op, out);
    ol = 8;
    EXPECT_EQ(m.icv_iconv(st, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(hex_of(bytes(out, static_cast<std::size_t>(op - out))), hex_of("\x1b$)C\x0e\x36\x47\x0f"));
    m.icv_close(st);
}

}  // namespace
