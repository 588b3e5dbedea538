// The output never depends on how the host splits the input or how much
// room it gives each call: random texts under random behaviour bits,
// converted in one call and again in random pieces into random small room.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "generic_iconv.h"
#include "module_cases.h"
#include "module_file.h"
#include "test_descriptors.h"
#include "random_texts.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// How a test opens, converts with and closes conversions of one pair.
struct conversion_under_test {
    // A std::function, since opening needs captured data such as the two descriptors or the
    // module; the other two members are plain calls that receive the state.
    std::function<conv_state *(unsigned flags)> open;
    conversion_fn convert;
    void (*close)(void *);
};

conversion_under_test descriptors(const enc_desc *from, const enc_desc *to)
{
    // The lambda keeps only the two pointers, so the descriptors must outlive the returned object.
    return {[from, to](unsigned flags) { return open_pair(from, to, flags); }, _generic_iconv, _icv_close};
}

using text_maker = bytes (*)(std::mt19937 &rng, bool hex_texts);

bytes iso2022kr_text(std::mt19937 &rng, bool hex_texts)
{
    return hex_texts ? random_text(rng, HEX_TOKENS, false) : random_text(rng, TOKENS, true);
}

bytes utf8_text(std::mt19937 &rng, bool hex_texts)
{
    return hex_texts ? random_text(rng, UTF8_HEX_TOKENS, false) : random_text(rng, UTF8_TOKENS, true);
}

// For each case the text is converted once in a single run and three times in random pieces, and
// the outcomes must be equal. One seeded generator supplies texts, flags and cuts in turn, so a
// failing case comes back on the next run, but an added draw changes all later cases.
void check_pair(const conversion_under_test &conv, text_maker make_text, unsigned seed, int cases,
                bool hex_texts = false, unsigned always = 0)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < cases; ++i) {
        const bytes text = make_text(rng, hex_texts);
        unsigned flags = random_flags(rng) | always;
        // Makes sure that at least one hex flag is set: FLAG_FROM_HEX in about half of the cases
        // and each of the other two in about a quarter. Bits that random_flags chose stay set.
        if (hex_texts)
            flags |= rng() % 2 ? FLAG_FROM_HEX : (rng() % 2 ? FLAG_ILLEGAL_FROM_HEX : FLAG_NON_ID_FROM_HEX);
        conv_state *whole_st = conv.open(flags);
        ASSERT_NE(whole_st, nullptr);
        const text_outcome whole = convert_whole(whole_st, text, conv.convert);
        conv.close(whole_st);
        for (int split = 0; split < 3; ++split) {
            // Each run opens its own state with the same flags, so nothing held over from another
            // run can influence the result.
            conv_state *st = conv.open(flags);
            ASSERT_NE(st, nullptr);
            const text_outcome pieces = convert_in_pieces(st, text, rng, 6, 9, conv.convert);
            conv.close(st);
            ASSERT_TRUE(same_outcome(whole, pieces)) << "case " << i << " flags 0x" << std::hex << flags << " text "
                                     << ::testing::PrintToString(text);
        }
    }
}

bytes jamo_text(std::mt19937 &rng, bool) { return random_text(rng, UTF8_JAMO_TOKENS, true); }

bytes ucs4_jamo_text(std::mt19937 &rng, bool)
{
    // Leading, vowel and trailing jamo are mixed with whole syllables, a byte-order mark and the
    // characters that spell strings such as IL--41. 0x1113 is a leading consonant outside the
    // modern range 0x1100..0x1112, so it has no precomposed syllable.
    static const std::uint32_t values[] = {0x1100, 0x1104, 0x1112, 0x1161, 0x1169, 0x1175, 0x11A8, 0x11B7,
                                           0x11C2, 0x1113, 0xAC00, 0xB620, 0xFEFF, 'A', 'I', 'L', '-', '4', '1', 0};
    std::vector<std::uint32_t> text;
    for (std::size_t n = 1 + rng() % 16; n > 0; --n)
        text.push_back(values[rng() % std::size(values)]);
    bytes out = be32_of(text);
    // About one text in six loses one to three bytes. Since there is at least one four-byte value,
    // the text never becomes empty.
    if (rng() % 6 == 0)
        out.resize(out.size() - 1 - rng() % 3);  // ends inside a value
    return out;
}

// This shorter form always generates ISO-2022-KR texts, so it suits only that source. Other
// sources use the overload that takes a text maker.
void check_pair(const enc_desc *from, const enc_desc *to, unsigned seed, int cases, bool hex_texts = false)
{
    check_pair(descriptors(from, to), iso2022kr_text, seed, cases, hex_texts);
}

TEST(Resumable, ModulePairAnySplitAnyRoom)
{
    check_pair(&iso2022kr_desc, &ucs4be_desc, 20261220, 6000);
}

TEST(Resumable, HexStringsCutAnywhere)
{
    check_pair(&iso2022kr_desc, &ucs4be_desc, 2400, 6000, true);
}

TEST(Resumable, TargetWithNonIdenticalCharacters)
{
    check_pair(&iso2022kr_desc, &ascii_test_desc, 1557, 4000);
}

// UCS-4 as the source, ISO-2022-KR as the target: byte-order marks inside
// strings, characters ISO-2022-KR lacks, shifts written on the way.
TEST(Resumable, Ucs4SourceIntoIso2022kr)
{
    // Besides ordinary text this holds values that need special handling: a lone surrogate
    // (0xD800), a character beyond 16 bits (0x1F600), a value outside Unicode (0x80000000) and
    // U+0000.
    const std::uint32_t values[] = {'I', 'L', 'N', '-', '4', '1', 'a', 'G', 'A', 0, 0xFEFF, 0xAC00, 0xAC01,
                                    0x4E00, 0xF700, 0xD800, 0xFFFE, 0x1F600, 0x00E9, 0x80000000};
    std::mt19937 rng(31);
    for (int i = 0; i < test_rounds(3000); ++i) {
        bytes text;
        const std::size_t n = 1 + rng() % 14;
        for (std::size_t k = 0; k < n; ++k)
            text += be32({values[rng() % (sizeof values / sizeof values[0])]});
        if (rng() % 8 == 0)
            text.resize(text.size() - 1 - rng() % 3);  // ends inside a value
        const unsigned flags = random_flags(rng);
        conv_state *whole_st = open_pair(&ucs4be_desc, &iso2022kr_desc, flags);
        const text_outcome whole = convert_whole(whole_st, text);
        _icv_close(whole_st);
        conv_state *st = open_pair(&ucs4be_desc, &iso2022kr_desc, flags);
        const text_outcome pieces = convert_in_pieces(st, text, rng, 9, 9);
        _icv_close(st);
        ASSERT_TRUE(same_outcome(whole, pieces)) << "case " << i << " flags 0x" << std::hex << flags;
    }
}

// Every module's own call (its fast path included) and its descriptor loop.
const module_file *resumable_module = nullptr;

// The signature leaves no place for a module, so the call finds it through resumable_module, which
// must be set before the first conversion.
size_t resumable_call(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return resumable_module->icv_iconv(st, in, il, out, ol);
}

size_t resumable_generic_call(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return resumable_module->generic_iconv(st, in, il, out, ol);
}

class ResumableModuleFile : public ::testing::TestWithParam<module_under_test> {};

TEST_P(ResumableModuleFile, AnySplitAnyRoom)
{
    const module_under_test &c = GetParam();
    ASSERT_NE(c.from_texts, nullptr) << "no test texts for " << c.from << " (tests/module_cases.h)";
    const module_file m(c.file);
    ASSERT_TRUE(m.ok()) << m.error;
    // m is local to this test, so the pointer is good only while the test runs, and each run sets
    // it again before converting.
    resumable_module = &m;
    const text_maker make_text = c.from_texts->random_text;
    // check_pair seeds its generator afresh, so both calls start from the same seeds and are
    // tested by the same rules.
    for (const conversion_fn convert : {resumable_call, resumable_generic_call}) {
        const conversion_under_test conv{[&m](unsigned flags) { return m.open(flags); }, convert, m.icv_close};
        check_pair(conv, make_text, 9001, 3000);
        check_pair(conv, make_text, 9002, 2000, true);
        // Decomposed Hangul, which transliteration composes for targets
        // without conjoining jamo.
        if (c.from == "utf8")
            check_pair(conv, jamo_text, 9003, 3000, false, FLAG_NON_ID_TRANSLIT);
        // FLAG_NON_ID_TRANSLIT is passed as the always argument, so it is set in each case and not
        // left to random_flags.
        if (c.from == "ucs4be")
            check_pair(conv, ucs4_jamo_text, 9003, 3000, false, FLAG_NON_ID_TRANSLIT);
    }
}

// Creates one test for each module and names it after the module, so a failure shows directly
// which one is concerned.
INSTANTIATE_TEST_SUITE_P(EveryModule, ResumableModuleFile, ::testing::ValuesIn(every_module()),
                         [](const ::testing::TestParamInfo<module_under_test> &info) { return info.param.name; });

TEST(Resumable, Utf8SourceIntoANarrowTarget)
{
    check_pair(descriptors(&utf8_desc, &ascii_test_desc), utf8_text, 808, 3000);
}

// The hex escapes in these texts are separate literals because an escape takes in all hex digits
// that follow: "\x0f" "04" is a control byte and two digits, while "\x0f04" would be a single
// escape.
TEST(Resumable, HostRetriesReachTheSameOutcomeAsTheWholeText)
{
    // A few hand-picked texts where the pieces cut through held strings,
    // escapes and pairs, checked under every split point.
    const bytes texts[] = {
        "NI--\x0f" "04", "IL--\x1b$)C41", "IIL--41", "NIL--41", "IL-z", "xIL--4", "\x0e" "0!\x0fIL--41",
        "IL\x1b\x0e--41", "IL--\x0e" "0!",
    };
    for (const bytes &text : texts) {
        for (unsigned flags : {FLAG_ILLEGAL_FROM_HEX | FLAG_NON_ID_FROM_HEX,
                               FLAG_ILLEGAL_FROM_HEX | FLAG_ILLEGAL_TO_HEX,
                               FLAG_NON_ID_FROM_HEX | FLAG_ILLEGAL_DROP}) {
            conv_state *whole_st = open_pair(&iso2022kr_desc, &ucs4be_desc, flags);
            const text_outcome whole = convert_whole(whole_st, text);
            _icv_close(whole_st);
            // The cut runs from 1 to one less than the length, so neither piece is empty to begin
            // with.
            for (std::size_t cut = 1; cut < text.size(); ++cut) {
                conv_state *st = open_pair(&iso2022kr_desc, &ucs4be_desc, flags);
                text_outcome o;
                call_result a = call(st, text.substr(0, cut), 4096);
                o.out = a.out;
                // The second call starts where the first stopped reading, not at the cut. If the
                // cut is 5 and only 3 bytes were consumed, bytes 3 and 4 are offered again, as an
                // iconv host would do.
                bytes rest = text.substr(a.consumed);
                // After EILSEQ the conversion stops, as in the whole run. b then merely repeats a,
                // so its output must not be added a second time. Other errors, such as an
                // incomplete character at the cut, go on to the second call.
                call_result b = a.err == EILSEQ ? a : call(st, rest, 4096);
                if (a.err != EILSEQ)
                    o.out += b.out;
                o.err = b.err;
                // b.consumed counts from the start of rest, so the first call's count is added to
                // give a position in the whole text.
                o.consumed = a.err == EILSEQ ? a.consumed : a.consumed + b.consumed;
                // What the reset writes belongs to the outcome as well, and it has to be collected
                // before the state is closed.
                o.out += reset(st, 4096).out;
                _icv_close(st);
                EXPECT_TRUE(same_outcome(whole, o)) << ::testing::PrintToString(text) << " cut " << cut << " flags 0x"
                                    << std::hex << flags;
            }
        }
    }
}

}  // namespace
