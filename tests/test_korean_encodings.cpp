// EUC-KR, CP949 and JOHAB through the engine's descriptor loop: one table of
// boundary codes and bad-input shapes per direction, and the split/room
// property of each encoding as source and as target.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp949.h"
#include "euckr.h"
#include "generic_iconv.h"
#include "johab.h"
#include "module_file.h"
#include "random_texts.h"
#include "test_support.h"

using namespace icvtest;

namespace {

bytes hex_bytes(const char *hex)
{
    bytes out;
    for (const char *p = hex; p[0] != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

const char *name_of(const enc_desc *d)
{
    return d == &euckr_desc ? "EUC-KR" : d == &cp949_desc ? "CP949" : d == &johab_desc ? "JOHAB" : "?";
}

// Reading: the input in one call with ample room.  `out` is the UCS-4 text
// written, `err` and `consumed` where the call ended.
struct read_case {
    const enc_desc *enc;
    const char *input;  // hex
    unsigned flags;
    std::vector<std::uint32_t> out;
    int err;
    std::size_t consumed;
};

const enc_desc *const EUC = &euckr_desc;
const enc_desc *const UHC = &cp949_desc;
const enc_desc *const JHB = &johab_desc;
constexpr unsigned REPL = FLAG_ILLEGAL_REPLACE;
constexpr std::uint32_t Q = '?';
// Not a behaviour bit: the case's input is the end of the text (input_ends).
constexpr unsigned ENDS = 0x80000000u;

const read_case kReadCases[] = {
    // EUC-KR: boundary codes.
    {EUC, "00 41 7f", 0, {0x00, 0x41, 0x7F}, 0, 3},
    {EUC, "a1a1 a1fe b0a1 c8fe cafe fdfe", 0, {0x3000, 0xFFE2, 0xAC00, 0xD79D, 0x9F95, 0x8A70}, 0, 12},
    {EUC, "a2e6 a2e7 a4d4", 0, {0x20AC, 0x00AE}, EINVAL, 4},
    {EUC, "c9a1 c9f9 c9fa c9fe fea1 fefe", 0, {0xF700, 0xF758, 0xB894, 0xCB2C, 0xF75E, 0xF7BB}, 0, 12},
    // EUC-KR: make-up sequences, and the filler that starts none.
    {EUC, "a4d4 a4a8 a4c7 a4b1 41", 0, {0xB620, 0x41}, 0, 9},
    {EUC, "a4d4 a4a1 a4bf a4d4", 0, {0xAC00}, 0, 8},
    {EUC, "a4d4 a4be a4d3 a4be", 0, {0xD7A3}, 0, 8},
    {EUC, "a4d4 41", 0, {0x3164, 0x41}, 0, 3},
    {EUC, "a4d4 a4d4 a4bf a4d4", 0, {0x3164, 0x3164, 0x314F}, EINVAL, 6},
    {EUC, "a4d4 a4a1 a4bf a4a8 41", 0, {0x3164, 0x3131, 0x314F, 0x3138, 0x41}, 0, 9},
    {EUC, "a4d4 a4a1 a4d4 a4d4 41", 0, {0x3164, 0x3131, 0x3164, 0x3164, 0x41}, 0, 9},
    {EUC, "a4d4 a4a1 b0a1", 0, {0x3164, 0x3131, 0xAC00}, 0, 6},
    {EUC, "41 a4d4 a4a1 a4bf", 0, {0x41}, EINVAL, 1},
    {EUC, "a4d4 a4", 0, {}, EINVAL, 0},
    // EUC-KR where the input is the end of the text: a filler and jamo that
    // could still begin a make-up sequence read on their own.
    {EUC, "41 a4d4", ENDS, {0x41, 0x3164}, 0, 3},
    {EUC, "a4d4 a4a1", ENDS, {0x3164, 0x3131}, 0, 4},
    {EUC, "41 a4d4 a4a1 a4bf", ENDS, {0x41, 0x3164, 0x3131, 0x314F}, 0, 7},
    {EUC, "a4d4 a4d4 a4bf a4d4", ENDS, {0x3164, 0x3164, 0x314F, 0x3164}, 0, 8},
    {EUC, "a4d4 a4a1 a4bf a4a1", ENDS, {0xAC01}, 0, 8},
    {EUC, "a4d4 a4a1 a4bf a4", ENDS, {0x3164, 0x3131, 0x314F}, EINVAL, 6},
    // A lone lead is no character on its own: still incomplete.
    {EUC, "a4d4 a4", ENDS | REPL, {0x3164}, EINVAL, 2},
    // EUC-KR: bad input.
    {EUC, "41 b0", 0, {0x41}, EINVAL, 1},
    {EUC, "80 41", 0, {}, EILSEQ, 0},
    {EUC, "80 a0 ff 41", REPL, {Q, Q, Q, 0x41}, 0, 4},
    {EUC, "b0 41 b0 0a", REPL, {Q, 0x41, Q, 0x0A}, 0, 4},
    {EUC, "b0 80 b0 a0 b0 ff 41", REPL, {Q, Q, Q, 0x41}, 0, 7},
    {EUC, "a2e8 ada1 41", REPL, {Q, Q, 0x41}, 0, 5},
    {EUC, "41 a2e8", 0, {0x41}, EILSEQ, 1},
    {EUC, "b0 41 a2e8", FLAG_ILLEGAL_TO_HEX,
     {'I', 'L', '-', '-', 'B', '0', 'A', 'I', 'L', '-', '-', 'A', '2', 'I', 'L', '-', '-', 'E', '8'}, 0, 4},
    {EUC, "b0 41 a2e8", FLAG_ILLEGAL_DROP, {'A'}, 0, 4},
    {EUC, "a1 ff b0a1", REPL, {Q, 0xAC00}, 0, 4},

    // CP949: boundary codes of the extension and of KS X 1001.
    {UHC, "8141 815a 8161 817a 8181 81fe", 0, {0xAC02, 0xAC34, 0xAC35, 0xAC55, 0xAC56, 0xAD13}, 0, 12},
    {UHC, "a041 a0fe a141 a1a0 c652 c6a1", 0, {0xC7B8, 0xC8A4, 0xC8A5, 0xC90E, 0xD7A3, 0xD264}, 0, 12},
    {UHC, "a1a1 c8fe fdfe a4d4 a4d4", 0, {0x3000, 0xD79D, 0x8A70, 0x3164, 0x3164}, 0, 10},
    {UHC, "c9a1 c9fa fea1 fefe", 0, {0xF700, 0xB894, 0xF75E, 0xF7BB}, 0, 8},
    // CP949: bad input.
    {UHC, "80 ff 41", REPL, {Q, Q, 0x41}, 0, 3},
    {UHC, "c653 c741 815b 8140 41", REPL, {Q, 0x53, Q, 0x41, Q, 0x5B, Q, 0x40, 0x41}, 0, 9},
    {UHC, "8180 81ff a2e8 c9fe41", REPL, {Q, Q, Q, 0xCB2C, 0x41}, 0, 9},
    {UHC, "c6 53", 0, {}, EILSEQ, 0},
    {UHC, "41 81", 0, {0x41}, EINVAL, 1},

    // JOHAB: Hangul bit fields, jamo alone, symbols, Hanja, user rows.
    {JHB, "8861 8862 d3bd 9061", 0, {0xAC00, 0xAC01, 0xD7A3, 0xB098}, 0, 8},
    {JHB, "8841 8461 8444 8442 d041", 0, {0x3131, 0x314F, 0x3133, 0x3131, 0x314E}, 0, 10},
    {JHB, "d931 d97e d991 d9a0 d9a1 dad4 dafe", 0, {0x3000, 0x221A, 0x223D, 0xFFE2, 0x21D2, 0x3164, 0x318E}, 0, 14},
    {JHB, "de31 dea1 e031 e0a1 f9fe", 0, {0x30A1, 0x0410, 0x4F3D, 0x5323, 0x8A70}, 0, 10},
    {JHB, "d831 d8a0 d8a1 d8fe", 0, {0xF700, 0xF75D, 0xF75E, 0xF7BB}, 0, 8},
    {JHB, "5c 7e", 0, {0x5C, 0x7E}, 0, 2},
    // JOHAB: bad input.
    {JHB, "80 83 d4 df fa ff 41", REPL, {Q, Q, Q, Q, Q, Q, 0x41}, 0, 7},
    {JHB, "8441 41", REPL, {Q, 0x41, 0x41}, 0, 3},
    {JHB, "8440 88 7f d3be d9fe daa1", REPL, {Q, 0x40, Q, 0x7F, Q, Q, Q}, 0, 10},
    {JHB, "d930 e0 20 f9 ff", REPL, {Q, 0x30, Q, 0x20, Q}, 0, 6},
    {JHB, "41 d9", 0, {0x41}, EINVAL, 1},
    {JHB, "8441", 0, {}, EILSEQ, 0},
    {JHB, "d9 30 88", FLAG_ILLEGAL_TO_HEX, {'I', 'L', '-', '-', 'D', '9', '0'}, EINVAL, 2},
};

std::string ucs4_hex(std::string_view be)
{
    std::string s;
    char buf[16];
    for (std::size_t i = 0; i + 3 < be.size(); i += 4) {
        const unsigned u = static_cast<unsigned char>(be[i]) << 24 | static_cast<unsigned char>(be[i + 1]) << 16 |
            static_cast<unsigned char>(be[i + 2]) << 8 | static_cast<unsigned char>(be[i + 3]);
        std::snprintf(buf, sizeof buf, " %04X", u);
        s += buf;
    }
    return s;
}

TEST(KoreanReaders, BoundaryCodesAndBadInput)
{
    for (const read_case &c : kReadCases) {
        SCOPED_TRACE(std::string(name_of(c.enc)) + ": " + c.input);
        conv_state *st = open_pair(c.enc, &ucs4be_desc, c.flags & ~ENDS);
        ASSERT_NE(st, nullptr);
        st->input_ends = (c.flags & ENDS) != 0;
        const bytes in = hex_bytes(c.input);
        const call_result r = call(st, in, in.size() * 32 + 16);  // room for hex text
        bytes expected;
        for (std::uint32_t u : c.out)
            expected += be32({u});
        EXPECT_EQ(ucs4_hex(r.out), ucs4_hex(expected));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.consumed, c.consumed);
        _icv_close(st);
    }
}

// Where a module knows that its input ends (the one-shot call, or a host
// that says so with CTL_SET_INPUT_ENDS), EUC-KR's filler at the end of the
// text is U+3164; a streaming call keeps waiting for what may follow, and a
// reset starts a text whose end is not known.  Both the module's own call
// and its descriptor loop.
const module_file &euckr_to_utf8_module()
{
    static const module_file m("EUC-KR%UTF-8.so");
    return m;
}

TEST(KoreanReaders, FillerAtTheEndOfTheText)
{
    const module_file &m = euckr_to_utf8_module();
    ASSERT_TRUE(m.ok()) << m.error;
    const bytes filler_utf8 = "\xe3\x85\xa4";  // U+3164
    const struct {
        const char *name;
        bytes in;
        int flags;
        std::size_t result;
        int err;
        bytes out;
        std::size_t inlen_after;
    } oneshot_cases[] = {
        {"filler", "A\xa4\xd4", 0, 0, 0, "A" + filler_utf8, 0},
        {"filler with the replace bit", "A\xa4\xd4", FLAG_ILLEGAL_REPLACE, 0, 0, "A" + filler_utf8, 0},
        {"filler and a jamo", "\xa4\xd4\xa4\xa1", 0, 0, 0, filler_utf8 + "\xe3\x84\xb1", 0},
        {"a lone lead after it", "\xa4\xd4\xa4", 0, static_cast<std::size_t>(-1), EINVAL, filler_utf8, 1},
        {"a lone lead replaced", "\xa4\xd4\xa4", FLAG_ILLEGAL_REPLACE, 0, 0, filler_utf8 + "?", 0},
    };
    for (const auto &c : oneshot_cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        std::size_t inlen = c.in.size(), outlen = sizeof out;
        errno = 0;
        EXPECT_EQ(m.icv_iconvstr(c.in.data(), &inlen, out, &outlen, c.flags), c.result);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(bytes(out, sizeof out - outlen), c.out);
        EXPECT_EQ(inlen, c.inlen_after);
    }

    const conversion_fn paths[] = {module_file_iconv<euckr_to_utf8_module>,
                                   module_file_generic_iconv<euckr_to_utf8_module>};
    for (conversion_fn fn : paths) {
        conv_state *st = m.open(0);
        ASSERT_NE(st, nullptr);
        call_result r = call(st, "A\xa4\xd4", 64, fn);
        EXPECT_EQ(r.err, EINVAL);
        EXPECT_EQ(r.out, "A");
        int on = 1;
        ASSERT_EQ(m.icv_iconvctl(st, CTL_SET_INPUT_ENDS, &on), 0);
        r = call(st, "\xa4\xd4", 64, fn);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.out, filler_utf8);
        EXPECT_EQ(reset(st, 64, fn).err, 0);
        EXPECT_EQ(call(st, "\xa4\xd4", 64, fn).err, EINVAL);
        m.icv_close(st);
    }
}

// Writing: UCS-4 values in one call into `room` bytes (0: ample).  Characters
// an encoding lacks become "?" and count in the result, 4 bytes each.
struct write_case {
    const enc_desc *enc;
    std::vector<std::uint32_t> in;
    std::size_t room;
    const char *out;  // hex
    int err;
    std::size_t ret;
};

const write_case kWriteCases[] = {
    {EUC, {0x41, 0x3000, 0xAC00, 0xD79D, 0x8A70, 0x3164, 0x20AC}, 0, "41 a1a1 b0a1 c8fe fdfe a4d4 a2e6", 0, 0},
    {EUC, {0xB620, 0xAC02, 0xD7A3}, 0, "a4d4a4a8a4c7a4b1 a4d4a4a1a4bfa4a2 a4d4a4bea4d3a4be", 0, 0},
    // The five syllables that 0xC9FA..0xC9FE read as are written as make-up
    // sequences, as Python's euc_kr writes them; the user-defined values keep
    // their codes.
    {EUC, {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C}, 0,
     "a4d4a4a9a4c9a4d4 a4d4a4b6a4c1a4d4 a4d4a4b6a4c6a4d4 a4d4a4b6a4d0a4d4 a4d4a4b9a4cba4d4", 0, 0},
    {EUC, {0x41, 0xB894, 0xAC00, 0xCB2C, 0xF700, 0xF758, 0xF759, 0xF75E, 0xF7BB}, 0,
     "41 a4d4a4a9a4c9a4d4 b0a1 a4d4a4b9a4cba4d4 c9a1 c9f9 c9fa fea1 fefe", 0, 0},
    {EUC, {0x80, 0x327E, 0xF7BC, 0x1F600, 0x41}, 0, "3f 3f 3f 3f 41", 0, 16},
    {EUC, {0x41, 0xB620}, 8, "41", E2BIG, 0},
    {EUC, {0xB620}, 8, "a4d4a4a8a4c7a4b1", 0, 0},
    {EUC, {0xAC00}, 1, "", E2BIG, 0},

    {UHC, {0x41, 0xAC00, 0xAC02, 0xC8A4, 0xC8A5, 0xD7A3, 0xB894, 0xCB2C}, 0, "41 b0a1 8141 a0fe a141 c652 8f4f a763", 0, 0},
    {UHC, {0xF700, 0xF75D, 0xF7BB, 0x3164, 0x3000}, 0, "c9a1 c9fe fefe a4d4 a1a1", 0, 0},
    {UHC, {0x00E9, 0x80, 0x327E}, 0, "3f 3f 3f", 0, 12},
    {UHC, {0x41, 0xAC02}, 2, "41", E2BIG, 0},

    {JHB, {0x41, 0x5C, 0xAC00, 0xAC01, 0xD7A3, 0xB098}, 0, "41 5c 8861 8862 d3bd 9061", 0, 0},
    {JHB, {0x3131, 0x3133, 0x314E, 0x314F, 0x3163, 0x3164, 0x3165, 0x318E}, 0, "8841 8444 d041 8461 87a1 dad4 dad5 dafe", 0, 0},
    {JHB, {0x3000, 0xFFE2, 0x21D2, 0x30A1, 0x0410, 0x4F3D, 0x5323, 0x8A70}, 0, "d931 d9a0 d9a1 de31 dea1 e031 e0a1 f9fe", 0, 0},
    {JHB, {0xF700, 0xF75D, 0xF75E, 0xF7BB}, 0, "d831 d8a0 d8a1 d8fe", 0, 0},
    {JHB, {0x20A9, 0xF7BC, 0x327E}, 0, "3f 3f 3f", 0, 12},
};

TEST(KoreanWriters, BoundaryCodesAndMissingCharacters)
{
    for (const write_case &c : kWriteCases) {
        SCOPED_TRACE(std::string(name_of(c.enc)) + ": " + c.out);
        conv_state *st = open_pair(&ucs4be_desc, c.enc);
        ASSERT_NE(st, nullptr);
        bytes in;
        for (std::uint32_t u : c.in)
            in += be32({u});
        const call_result r = call(st, in, c.room != 0 ? c.room : 64);
        EXPECT_EQ(r.out, hex_bytes(c.out));
        EXPECT_EQ(r.err, c.err);
        if (c.err == 0) {
            EXPECT_EQ(r.ret, c.ret);
        }
        _icv_close(st);
    }
}

template <std::size_t N>
void check_resumable(const enc_desc *from, const enc_desc *to, const char *const (&tokens)[N], unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
        bytes text;
        if (from != &ucs4be_desc) {
            text = random_text(rng, tokens, true);
        } else {
            const std::size_t n = 1 + rng() % 12;
            for (std::size_t k = 0; k < n; ++k)
                text += be32({UCS4_VALUES[rng() % std::size(UCS4_VALUES)]});
        }
        unsigned flags = random_flags(rng);
        if (rng() % 4 == 0)
            flags |= FLAG_FROM_HEX;
        conv_state *whole_st = open_pair(from, to, flags);
        ASSERT_NE(whole_st, nullptr);
        const text_outcome whole = convert_whole(whole_st, text);
        _icv_close(whole_st);
        for (int split = 0; split < 2; ++split) {
            conv_state *st = open_pair(from, to, flags);
            const text_outcome pieces = convert_in_pieces(st, text, rng, 9, 9);
            _icv_close(st);
            ASSERT_TRUE(same_outcome(whole, pieces))
                << name_of(from) << " -> " << name_of(to) << " case " << i << " flags 0x" << std::hex << flags
                << " text " << ::testing::PrintToString(text);
        }
    }
}

// The read kernels look every two bytes up at once; each table must give
// what the grammar step reads from those two bytes alone, on every pair of
// bytes (a single byte whatever follows it; 0 where the step gives no
// two-byte character: bad input, a cut or begun make-up sequence).
TEST(KoreanPairTables, AgreeWithTheGrammarStepOnEveryTwoBytes)
{
    struct encoding {
        const char *name;
        const korean_detail::pair_table &table;
        korean_detail::step (*next)(const unsigned char *, std::size_t);
    };
    const encoding encodings[] = {
        {"EUC-KR", euckr_detail::pair_values, euckr_detail::next_step},
        {"CP949", cp949_detail::pair_values, cp949_detail::next_step},
        {"JOHAB", johab_detail::pair_values, johab_detail::next_step},
    };
    for (const encoding &e : encodings) {
        unsigned wrong = 0;
        for (unsigned b0 = 0; b0 <= 0xFF; ++b0)
            for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
                const unsigned char bytes[2] = {static_cast<unsigned char>(b0), static_cast<unsigned char>(b1)};
                const korean_detail::step s = e.next(bytes, 2);
                std::uint32_t expected = 0;
                if (s.kind == korean_detail::step_kind::character)
                    expected = s.len == 1 || s.len == 2 ? s.ucs4 : 0;
                if (e.table.value[korean_detail::pair_index(b0, b1)] != expected && ++wrong <= 5)
                    ADD_FAILURE() << e.name << " " << std::hex << b0 << " " << b1 << ": table "
                                  << e.table.value[korean_detail::pair_index(b0, b1)] << ", step " << expected;
            }
        EXPECT_EQ(wrong, 0u) << e.name;
    }
}

TEST(KoreanResumable, AsSourceAnySplitAnyRoom)
{
    check_resumable(&euckr_desc, &ucs4be_desc, EUCKR_TOKENS, 949);
    check_resumable(&cp949_desc, &ucs4be_desc, CP949_TOKENS, 950);
    check_resumable(&johab_desc, &ucs4be_desc, JOHAB_TOKENS, 1361);
    // Into a target that lacks some of what the source holds.
    check_resumable(&cp949_desc, &euckr_desc, CP949_TOKENS, 951);
    check_resumable(&johab_desc, &iso2022kr_desc, JOHAB_TOKENS, 952);
}

TEST(KoreanResumable, AsTargetAnySplitAnyRoom)
{
    check_resumable(&ucs4be_desc, &euckr_desc, EUCKR_TOKENS, 1987);
    check_resumable(&ucs4be_desc, &cp949_desc, CP949_TOKENS, 1988);
    check_resumable(&ucs4be_desc, &johab_desc, JOHAB_TOKENS, 1989);
}

}  // namespace
