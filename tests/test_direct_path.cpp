// Each module's own pair runs the loop with direct calls; every other pair
// goes through the descriptors.  Both come from one source and must agree
// call by call, in results, output, consumed input and state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>
#include <random>

#include "generic_iconv.h"
#include "module_file.h"
#include "random_texts.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// One module's pair, reached both ways.
struct direct_case {
    const char *name;
    std::function<conv_state *(unsigned flags)> open_direct;
    conversion_fn direct;
    std::function<conv_state *(unsigned flags)> open_reference;
    conversion_fn reference;
    std::function<void(void *)> close;
    const char *const *tokens;
    std::size_t token_count;
    const char *const *hex_tokens;
    std::size_t hex_token_count;
    std::size_t from_udata_size;
    std::size_t to_udata_size;
};

void PrintTo(const direct_case &c, std::ostream *os) { *os << c.name; }

void expect_same_state(const direct_case &c, const conv_state *a, const conv_state *b)
{
    EXPECT_EQ(std::memcmp(a->from_enc_udata, b->from_enc_udata, c.from_udata_size), 0);
    EXPECT_EQ(std::memcmp(a->to_enc_udata, b->to_enc_udata, c.to_udata_size), 0);
    EXPECT_EQ(a->pending_count, b->pending_count);
    EXPECT_EQ(std::memcmp(a->pending_incs, b->pending_incs, sizeof a->pending_incs), 0);
    EXPECT_EQ(a->raw_len, b->raw_len);
    EXPECT_EQ(std::memcmp(a->raw_bytes, b->raw_bytes, a->raw_len), 0);
    EXPECT_EQ(a->non_id_count, b->non_id_count);
    EXPECT_EQ(a->_errno, b->_errno);
}

bytes random_text(std::mt19937 &rng, const char *const *tokens, std::size_t count)
{
    bytes text;
    const std::size_t n = 1 + rng() % 16;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = rng() % (count + 1);
        text += t == count ? NUL_TOKEN : bytes(tokens[t]);
    }
    return text;
}

class DirectPath : public ::testing::TestWithParam<direct_case> {};

TEST_P(DirectPath, AgreesWithTheDescriptorPathCallByCall)
{
    const direct_case &c = GetParam();
    std::mt19937 rng(4242);
    for (int i = 0; i < 6000; ++i) {
        const bool hex = rng() % 2;
        const bytes text =
            hex ? random_text(rng, c.hex_tokens, c.hex_token_count) : random_text(rng, c.tokens, c.token_count);
        unsigned flags = random_flags(rng);
        if (i % 2 == 0)
            flags &= ~(FLAG_FROM_HEX | FLAG_TO_HEX);  // lets plain runs go at once
        conv_state *direct = c.open_direct(flags);
        conv_state *reference = c.open_reference(flags);
        ASSERT_NE(direct, nullptr);
        ASSERT_NE(reference, nullptr);
        if (i % 4 == 1) {
            // One-shot mode: a NUL ends the conversion, a cut tail is illegal.
            direct->via_iconvstr = 1;
            reference->via_iconvstr = 1;
            if (rng() % 2)
                direct->conv_flags = reference->conv_flags = flags | FLAG_NUL_SKIP;
        }
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t piece = std::min<std::size_t>(rest.size(), 1 + rng() % 8);
            const std::size_t room = rng() % 40;
            const call_result d = call(direct, rest.substr(0, piece), room, c.direct);
            const call_result g = call(reference, rest.substr(0, piece), room, c.reference);
            ASSERT_EQ(d.out, g.out) << ::testing::PrintToString(text);
            ASSERT_EQ(d.ret, g.ret);
            ASSERT_EQ(d.err, g.err);
            ASSERT_EQ(d.consumed, g.consumed);
            expect_same_state(c, direct, reference);
            rest.remove_prefix(d.consumed ? d.consumed : std::min<std::size_t>(rest.size(), 1));
        }
        const long room = static_cast<long>(rng() % 24);
        const call_result dz = reset(direct, room, c.direct);
        const call_result gz = reset(reference, room, c.reference);
        EXPECT_EQ(dz.out, gz.out);
        EXPECT_EQ(dz.ret, gz.ret);
        expect_same_state(c, direct, reference);
        c.close(direct);
        c.close(reference);
    }
}

// Texts with long stretches for the runs: ASCII longer than a vector block,
// long double-byte runs, short designated lines that change mode every few
// bytes (past the 64-byte windows of mixed text), designations and shifts
// in every combination, and
// the bytes that end a run (8-bit, NUL, an ESC that starts nothing, a pair
// without a mapping, a space in double-byte mode, a cut designation).
bytes long_run_iso2022kr_text(std::mt19937 &rng)
{
    static const char *const specials[] = {
        "\x1b$)C", "\x0e", "\x0f", "\x0e\x0f", "\x1b$)C\x0e", "\x0f\x1b$)C", "\x1b$)C\x0f\x0e", "\x80", "\xc1", "\x1b(B",
        "\x1b$", "\"h", "/!", "I!", "~~", "I~", " ", "\n", "\r\n"};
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
bytes long_run_utf8_text(std::mt19937 &rng)
{
    static const char *const specials[] = {"\xc3\xa9", "\xf0\x9f\x98\x80", "\xef\xbb\xbf", "\xe3\x80\x80",
                                           "\xea\xb0", "\xc0\xaf", "\xed\xa0\x80", "\xff", "\x80", "\x1b", "\x0e"};
    bytes text;
    const std::size_t n = 1 + rng() % 10;
    for (std::size_t i = 0; i < n; ++i) {
        switch (rng() % 4) {
        case 0: {
            // now and then past the 256 bytes where the widest kernels start
            const std::size_t len = rng() % 8 == 0 ? 250 + rng() % 150 : 1 + rng() % 70;
            for (std::size_t k = 0; k < len; ++k)
                text += static_cast<char>(rng() % 16 == 0 ? '\n' : 0x20 + rng() % 0x5F);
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

// Converts `text` both ways in the same pieces (the first call takes `split`
// bytes, later calls the rest; each call gets `room` bytes) and checks that
// they agree call by call.
void expect_same_calls(const direct_case &c, const bytes &text, unsigned flags, bool one_shot, std::size_t split,
                       std::size_t room)
{
    conv_state *direct = c.open_direct(flags);
    conv_state *reference = c.open_reference(flags);
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(reference, nullptr);
    direct->via_iconvstr = reference->via_iconvstr = one_shot;
    std::string_view rest = text;
    std::size_t limit = split;
    for (int calls = 0; !rest.empty() && calls < 1000; ++calls) {
        const std::string_view piece = rest.substr(0, std::max<std::size_t>(limit, 1));
        const call_result d = call(direct, piece, room, c.direct);
        const call_result g = call(reference, piece, room, c.reference);
        ASSERT_EQ(d.out, g.out) << "split " << split << " room " << room;
        ASSERT_EQ(d.ret, g.ret);
        ASSERT_EQ(d.err, g.err);
        ASSERT_EQ(d.consumed, g.consumed);
        expect_same_state(c, direct, reference);
        if (d.err == EINVAL && piece.size() < rest.size()) {
            limit = piece.size() + 1;  // the host brings more input
            continue;
        }
        rest.remove_prefix(d.consumed ? d.consumed : std::min<std::size_t>(rest.size(), 1));
        limit = rest.size();
    }
    const call_result dz = reset(direct, static_cast<long>(room), c.direct);
    const call_result gz = reset(reference, static_cast<long>(room), c.reference);
    EXPECT_EQ(dz.out, gz.out);
    EXPECT_EQ(dz.ret, gz.ret);
    c.close(direct);
    c.close(reference);
}

TEST_P(DirectPath, RunsAgreeWhereverTheInputIsSplitAndTheRoomEnds)
{
    const direct_case &c = GetParam();
    const bool utf8_source = c.tokens == UTF8_TOKENS;
    std::mt19937 rng(2022);
    static const unsigned flag_sets[] = {0, FLAG_ILLEGAL_DROP, FLAG_ILLEGAL_REPLACE, FLAG_NUL_SKIP,
                                         FLAG_ILLEGAL_DROP | FLAG_NUL_SKIP, FLAG_NON_ID_DROP};
    for (int i = 0; i < 200; ++i) {
        const bytes text = utf8_source ? long_run_utf8_text(rng) : long_run_iso2022kr_text(rng);
        const unsigned flags = flag_sets[rng() % std::size(flag_sets)];
        const bool one_shot = rng() % 4 == 0;
        SCOPED_TRACE(::testing::PrintToString(text) + " flags " + std::to_string(flags));
        // Every split, with all the room a call could need.
        const std::size_t stride = text.size() > 400 ? 1 + rng() % 5 : 1;
        for (std::size_t split = 0; split <= text.size(); split += stride)
            expect_same_calls(c, text, flags, one_shot, split, text.size() * 8 + 64);
        // Room that ends anywhere, also inside a vector block, the text whole.
        for (std::size_t room = 0; room <= std::min<std::size_t>(text.size() * 4 + 8, 300); ++room)
            expect_same_calls(c, text, flags, one_shot, text.size(), room);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// ISO-2022-KR's own controls as characters of the text.  U+000E, U+000F and
// U+001B have no code in ISO-2022-KR: written as data they would shift or
// designate and change what every character after them reads as.  So they
// are characters the target cannot represent, in both writer modules, in
// their own calls (with the runs) and in their descriptor loops, however the
// text is split and wherever the output room ends.
struct control_case {
    const char *name;
    std::vector<std::uint32_t> text;
    unsigned flags;
    bytes out;                  // with the reset's closing SI; <XX>: the hex text of control XX
    std::size_t non_identical;  // characters counted in the result
};

const bytes DSO = "\x1b$)C\x0e";
const bytes long_x(70, 'x');
const bytes long_y(70, 'y');

std::vector<std::uint32_t> values_of(std::string_view ascii)
{
    return std::vector<std::uint32_t>(ascii.begin(), ascii.end());
}

std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a, const std::vector<std::uint32_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const control_case control_cases[] = {
    {"question_marks", {'A', 0x0E, 'B', 0x0F, 'C', 0x1B, 'D'}, 0, "A?B?C?D", 3},
    {"dropped", {'A', 0x0E, 'B', 0x0F, 'C', 0x1B, 'D'}, FLAG_NON_ID_DROP, "ABCD", 3},
    {"as_hex_text", {'A', 0x0E, 'B', 0x0F, 'C', 0x1B, 'D'}, FLAG_NON_ID_TO_HEX, "A<0E>B<0F>C<1B>D", 3},
    {"offered_for_transliteration_without_a_library", {0x0E, 0x0F, 0x1B}, FLAG_NON_ID_TRANSLIT, "???", 3},
    {"not_illegal_input", {'A', 0x0F, 'B'}, FLAG_ILLEGAL_DROP, "A?B", 1},
    {"between_pairs_after_an_si", {0xAC00, 0x0E, 0xAC01}, 0, DSO + "0!\x0f?\x0e" "0\"\x0f", 1},
    {"hex_text_after_a_pair", {0xAC00, 0x1B}, FLAG_NON_ID_TO_HEX, DSO + "0!\x0f<1B>", 1},
    {"a_designation_in_the_text", {0x1B, '$', ')', 'C', 0xAC00}, 0, "?$)C" + DSO + "0!\x0f", 1},
    {"inside_long_ascii", values_of(long_x) + std::vector<std::uint32_t>{0x1B} + values_of(long_y) +
                              std::vector<std::uint32_t>{0x0E} + values_of(long_x) + std::vector<std::uint32_t>{0x0F},
     0, long_x + "?" + long_y + "?" + long_x + "?", 3},
};

// A writer module: its file and how its source encodes the text.
struct writer_module {
    const char *name;
    const module_file &(*file)();
    conversion_fn own_call;        // the module's _icv_iconv, with the runs
    conversion_fn descriptor_loop; // its _generic_iconv
    bytes (*encode)(const std::vector<std::uint32_t> &);
    std::size_t control_bytes;  // source bytes of one control character
};

void PrintTo(const writer_module &m, std::ostream *os) { *os << m.name; }

bytes utf8_of(const std::vector<std::uint32_t> &values)
{
    bytes out;
    for (std::uint32_t u : values) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bytes ucs4be_of(const std::vector<std::uint32_t> &values)
{
    bytes out;
    for (std::uint32_t u : values)
        out += be32({u});
    return out;
}

// The expected output for a module: <XX> becomes the NI-- text of the
// control's source bytes.
bytes expected_output(const writer_module &m, const bytes &out)
{
    bytes expanded;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '<') {
            expanded += out[i];
            continue;
        }
        for (std::size_t k = 1; k < m.control_bytes; ++k)
            expanded += "NI--00";
        expanded += "NI--" + out.substr(i + 1, 2);
        i += 3;
    }
    return expanded;
}

// A host that gives the first `split` bytes in one call and the rest after
// it, `room` bytes of output to each call: it repeats a call after E2BIG
// (with more room when nothing moved) and carries an incomplete tail into
// the next call.  Returns the output with the reset's.
bytes convert_split(conv_state *st, conversion_fn fn, const bytes &text, std::size_t split, std::size_t room)
{
    bytes out;
    std::size_t fed = std::min(split, text.size());
    std::size_t pos = 0;
    for (int calls = 0; calls < 10000; ++calls) {
        const call_result r = call(st, std::string_view(text).substr(pos, fed - pos), room, fn);
        out += r.out;
        pos += r.consumed;
        if (r.err == E2BIG) {
            if (r.consumed == 0 && r.out.empty())
                ++room;
            continue;
        }
        EXPECT_TRUE(r.err == 0 || r.err == EINVAL) << std::strerror(r.err);
        if (fed == text.size() && (pos == fed || r.err != 0))
            break;
        fed = text.size();
    }
    for (call_result z = reset(st, static_cast<long>(room), fn);; z = reset(st, static_cast<long>(++room), fn)) {
        out += z.out;
        if (z.err != E2BIG)
            break;
    }
    return out;
}

class WriterControls : public ::testing::TestWithParam<writer_module> {};

TEST_P(WriterControls, AreNonIdenticalWholeAndSplit)
{
    const writer_module &m = GetParam();
    const module_file &file = m.file();
    ASSERT_TRUE(file.ok()) << file.error;
    const struct {
        const char *name;
        conversion_fn fn;
    } paths[] = {{"own call", m.own_call}, {"descriptor loop", m.descriptor_loop}};
    for (const control_case &c : control_cases) {
        SCOPED_TRACE(c.name);
        const bytes text = m.encode(c.text);
        const bytes want = expected_output(m, c.out);
        for (const auto &path : paths) {
            SCOPED_TRACE(path.name);
            conv_state *st = file.open(c.flags);
            ASSERT_NE(st, nullptr);
            if ((c.flags & FLAG_NON_ID_TRANSLIT) && st->translit_func != nullptr) {
                file.icv_close(st);  // an installed library may propose anything
                continue;
            }
            const call_result whole = call(st, text, text.size() * 24 + 64, path.fn);
            EXPECT_EQ(whole.err, 0);
            EXPECT_EQ(whole.ret, c.non_identical * m.control_bytes);
            EXPECT_EQ(whole.out + reset(st, 64, path.fn).out, want);
            file.icv_close(st);
            for (std::size_t split = 0; split <= text.size(); ++split) {
                st = file.open(c.flags);
                const bytes out = convert_split(st, path.fn, text, split, text.size() * 24 + 64);
                file.icv_close(st);
                ASSERT_EQ(out, want) << "split at " << split;
            }
            for (std::size_t room = 1; room <= want.size() + 1; ++room) {
                st = file.open(c.flags);
                const bytes out = convert_split(st, path.fn, text, text.size(), room);
                file.icv_close(st);
                ASSERT_EQ(out, want) << "room " << room;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, WriterControls,
    ::testing::Values(writer_module{"Utf8ToIso2022kr", utf8_to_iso2022kr_module,
                                    module_file_iconv<utf8_to_iso2022kr_module>,
                                    module_file_generic_iconv<utf8_to_iso2022kr_module>, utf8_of, 1},
                      writer_module{"Ucs4beToIso2022kr", ucs4be_to_iso2022kr_module,
                                    module_file_iconv<ucs4be_to_iso2022kr_module>,
                                    module_file_generic_iconv<ucs4be_to_iso2022kr_module>, ucs4be_of, 4}),
    [](const ::testing::TestParamInfo<writer_module> &info) { return std::string(info.param.name); });

// A module file's own call against its _generic_iconv, on states it opened.
template <const module_file &(*M)()>
direct_case module_file_case(const char *name, const char *const *tokens, std::size_t token_count,
                             const char *const *hex_tokens, std::size_t hex_token_count, std::size_t from_size,
                             std::size_t to_size)
{
    const auto open = [](unsigned flags) -> conv_state * {
        const module_file &m = M();
        EXPECT_TRUE(m.ok()) << m.error;
        return m.ok() ? m.open(flags) : nullptr;
    };
    return {name, open, module_file_iconv<M>, open, module_file_generic_iconv<M>,
            [](void *cd) { M().icv_close(cd); }, tokens, token_count, hex_tokens, hex_token_count, from_size,
            to_size};
}

INSTANTIATE_TEST_SUITE_P(
    Modules, DirectPath,
    ::testing::Values(
        direct_case{"Iso2022krToUcs4be",
                    [](unsigned flags) {
                        return static_cast<conv_state *>(_icv_open_attr(static_cast<int>(flags), nullptr));
                    },
                    module_iconv, [](unsigned flags) { return open_pair(&iso2022kr_desc, &ucs4be_desc, flags); },
                    _generic_iconv, _icv_close, TOKENS, std::size(TOKENS), HEX_TOKENS, std::size(HEX_TOKENS), 8, 4},
        module_file_case<iso2022kr_to_utf8_module>("Iso2022krToUtf8", TOKENS, std::size(TOKENS), HEX_TOKENS,
                                                   std::size(HEX_TOKENS), 8, 2),
        module_file_case<utf8_to_iso2022kr_module>("Utf8ToIso2022kr", UTF8_TOKENS, std::size(UTF8_TOKENS),
                                                   UTF8_HEX_TOKENS, std::size(UTF8_HEX_TOKENS), 2, 8)),
    [](const ::testing::TestParamInfo<direct_case> &info) { return std::string(info.param.name); });

}  // namespace
