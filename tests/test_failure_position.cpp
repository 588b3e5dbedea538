// Where a failed call leaves the input: at the first byte of the illegal or
// incomplete sequence, with the designation and shift bytes in front of it
// taken, whatever the split of the input and whichever loop runs.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv.h"
#include "iso2022kr.h"
#include "random_texts.h"
#include "test_descriptors.h"
#include "test_support.h"

using namespace icvtest;

namespace {

#define D "\x1b$)C"
#define SO "\x0e"
#define SI "\x0f"

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

struct failure_case {
    const char *name;
    bytes input;
    std::vector<std::uint32_t> out;  // what the failed call writes
    int err;
    std::size_t pos;      // *inbuf after the failure, as an offset
    unsigned gstate;      // reader state after the failure
    unsigned shift;
    std::size_t libc_pos; // where the C library's iconv fails; NONE: it does not
};

const failure_case failure_cases[] = {
    {"designation then an 8-bit byte", "A" D "\xc1" "B", {'A'}, EILSEQ, 5, G0, 0, 5},
    {"SO then CR", "A" D SO "\r\n" SI "B", {'A'}, EILSEQ, 6, G2, 1, 6},
    {"SI SO then an unassigned pair", D SO "0!" SI SO "/!", {0xAC00}, EILSEQ, 9, G2, 1, 9},
    {"SO then a pair cut by the end", "A" D SO "0", {'A'}, EINVAL, 6, G2, 1, 6},
    {"several SO in a row", D "A" SO SO SO "\x80", {'A'}, EILSEQ, 8, G2, 1, 8},
    {"designation in double-byte mode then an 8-bit byte", D SO "0!" D "\x80", {0xAC00}, EILSEQ, 11, G2, 1, 11},
    {"SI then an 8-bit byte", D SO "0!" SI "\xff", {0xAC00}, EILSEQ, 8, G0, 0, 8},
    // The bad escape is itself the offending sequence; the C library passes
    // it through in single-byte mode.
    {"ESC $ X stays on its ESC", "A\x1b$X", {'A'}, EILSEQ, 1, G0, 0, NONE},
    {"SO then ESC $ X", D "A" SO "\x1b$X", {'A'}, EILSEQ, 6, G2, 1, 6},
    {"SO then a lone ESC at the end", D "A" SO "\x1b", {'A'}, EINVAL, 6, G2, 1, 6},
    {"SO then a designation cut by the end", D "A" SO "\x1b$)", {'A'}, EINVAL, 6, G2, 1, 6},
    // A lead byte and the byte that cannot end it fail at the lead byte.
    {"lead byte then LF", D SO "0\n0!", {}, EILSEQ, 5, G2, 1, 5},
    {"lead byte then ESC", D SO "0" D "A", {}, EILSEQ, 5, G2, 1, 5},
};

// Flags under which illegal input still fails: none, raw capture on, the
// restoring stage on.
const unsigned failing_flags[] = {0, FLAG_NON_ID_TO_HEX, FLAG_ILLEGAL_FROM_HEX | FLAG_NON_ID_FROM_HEX};

void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

bytes expected_output(const failure_case &c)
{
    bytes out;
    for (std::uint32_t v : c.out)
        out += be32({v});
    return out;
}

const iso2022kr_states &reader_state(const conv_state *st)
{
    return static_cast<const iso2022kr_udata *>(st->from_enc_udata)->curr_states;
}

class FailurePosition : public ::testing::TestWithParam<failure_case> {};

TEST_P(FailurePosition, OneCallEitherLoop)
{
    const failure_case &c = GetParam();
    for (unsigned flags : failing_flags) {
        for (conversion_fn fn : {conversion_fn{_generic_iconv}, conversion_fn{module_iconv}}) {
            SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << flags
                                              << (fn == module_iconv ? " direct loop" : " descriptor loop"));
            auto *st = static_cast<conv_state *>(_icv_open_attr(static_cast<int>(flags), nullptr));
            const call_result r = call(st, c.input, 256, fn);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(st->_errno, c.err);
            EXPECT_EQ(r.consumed, c.pos);
            EXPECT_EQ(r.out, expected_output(c));
            EXPECT_EQ(reader_state(st)._gstate, c.gstate);
            EXPECT_EQ(reader_state(st)._shift, c.shift);

            // The state and raw capture are what the bytes in front of the
            // failure leave when they are all the input there is.
            auto *alone = static_cast<conv_state *>(_icv_open_attr(static_cast<int>(flags), nullptr));
            const call_result a = call(alone, std::string_view(c.input).substr(0, c.pos), 256, fn);
            EXPECT_EQ(a.err, 0);
            EXPECT_EQ(a.consumed, c.pos);
            EXPECT_EQ(std::memcmp(st->from_enc_udata, alone->from_enc_udata, sizeof(iso2022kr_udata)), 0);
            ASSERT_EQ(st->raw_len, alone->raw_len);
            EXPECT_EQ(std::memcmp(st->raw_bytes, alone->raw_bytes, st->raw_len), 0);

            // The rest of the input, given again, fails at once on the same bytes.
            const call_result again = call(st, std::string_view(c.input).substr(c.pos), 256, fn);
            EXPECT_EQ(again.err, c.err);
            EXPECT_EQ(again.consumed, 0u);
            _icv_close(alone);
            _icv_close(st);
        }
    }
}

TEST_P(FailurePosition, SameByteWhateverTheSplit)
{
    const failure_case &c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.input.size() * 7919));
    for (unsigned flags : failing_flags) {
        for (int round = 0; round < 40; ++round) {
            const bool byte_by_byte = round == 0;
            conv_state *st = open_pair(&iso2022kr_desc, &ucs4be_desc, flags);
            const text_outcome o = byte_by_byte ? convert_in_pieces(st, c.input, rng, 1, 9)
                                                : convert_in_pieces(st, c.input, rng, 4, 9);
            _icv_close(st);
            ASSERT_EQ(o.err, c.err) << "round " << round << " flags 0x" << std::hex << flags;
            ASSERT_EQ(o.consumed, c.pos) << "round " << round << " flags 0x" << std::hex << flags;
            ASSERT_EQ(o.out, expected_output(c)) << "round " << round;
        }
    }
}

TEST_P(FailurePosition, OneShotCountsFromTheBadBytes)
{
    const failure_case &c = GetParam();
    std::vector<char> out(256);
    std::size_t inlen = c.input.size();
    std::size_t outlen = out.size();
    errno = 0;
    EXPECT_EQ(_icv_iconvstr(c.input.data(), &inlen, out.data(), &outlen, 0), static_cast<std::size_t>(-1));
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(inlen, c.input.size() - c.pos);
    EXPECT_EQ(bytes(out.data(), out.size() - outlen), expected_output(c));
}

TEST_P(FailurePosition, CLibraryStopsAtTheSameByte)
{
    const failure_case &c = GetParam();
    iconv_t cd = iconv_open("UCS-4BE", "ISO-2022-KR");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library has no ISO-2022-KR converter";
    std::vector<char> buf(1024);
    char *ip = const_cast<char *>(c.input.data());
    std::size_t il = c.input.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    const bool failed = ::iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1);
    iconv_close(cd);
    EXPECT_EQ(failed ? c.input.size() - il : NONE, c.libc_pos);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailurePosition, ::testing::ValuesIn(failure_cases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// A source whose reader takes a mark FE FF at the very start of the text,
// like a byte-order mark, in one read with the character after it; bytes
// 0x80 and up are illegal.  The engine knows nothing of it, yet a failure
// right after the mark stands behind it.
struct mark_udata {
    unsigned started;
    unsigned saved_started;
};
int mark_init(void **udata)
{
    if (*udata == nullptr && (*udata = std::calloc(1, sizeof(mark_udata))) == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    static_cast<mark_udata *>(*udata)->started = 0;
    return 1;
}
void mark_save(void *udata)
{
    auto *u = static_cast<mark_udata *>(udata);
    u->saved_started = u->started;
}
void mark_restore(void *udata)
{
    auto *u = static_cast<mark_udata *>(udata);
    u->started = u->saved_started;
}
int mark_read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
{
    auto *u = static_cast<mark_udata *>(st->from_enc_udata);
    std::size_t n = 0;
    if (!u->started && in[0] == 0xFE) {
        if (left < 2) {
            st->_errno = EINVAL;
            return 0;
        }
        if (in[1] == 0xFF) {
            u->started = 1;
            n = 2;
            if (left == 2)
                return 2;  // the mark alone: no character
        }
    }
    u->started = 1;
    if (in[n] >= 0x80) {
        st->_errno = EILSEQ;
        return static_cast<int>(n + 1);
    }
    *inc = in[n];
    return static_cast<int>(n + 1);
}
const enc_desc mark_test_desc = {
    QUESTION_MARK, 4, NI_PREFIX, 16, IL_PREFIX, 16, ascii_hex_to_int,
    mark_init, mark_save, mark_restore, mark_read, nullptr, ascii_write, nullptr, nullptr,
    ascii_to_ucs4, ascii_from_ucs4};

TEST(FailurePosition, MarkInFrontOfIllegalInputIsTakenByAnyEncoding)
{
    struct {
        bytes input;
        bytes out;
        std::size_t pos;
    } cases[] = {
        {"\xfe\xff\x80", "", 2},
        {"\xfe\xff" "A\x80", "A", 3},
        {"A\xfe\xff\x80", "A", 1},        // not at the start: no mark, FE is illegal
        {"\xfe\xff\xfe\xff" "A", "", 2},  // a second mark is illegal
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        conv_state *st = open_pair(&mark_test_desc, &ascii_test_desc);
        const call_result r = call(st, c.input, 64);
        EXPECT_EQ(r.err, EILSEQ);
        EXPECT_EQ(r.consumed, c.pos);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(static_cast<mark_udata *>(st->from_enc_udata)->started, 1u);
        _icv_close(st);
        std::mt19937 rng(static_cast<unsigned>(c.input.size()));
        for (std::size_t max_piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            conv_state *pst = open_pair(&mark_test_desc, &ascii_test_desc);
            const text_outcome o = convert_in_pieces(pst, c.input, rng, max_piece, 4);
            _icv_close(pst);
            EXPECT_EQ(o.err, EILSEQ);
            EXPECT_EQ(o.consumed, c.pos);
            EXPECT_EQ(o.out, c.out);
        }
    }
}

// A host that skips the byte at *inbuf after every EILSEQ and goes on, and
// carries the unconsumed tail after EINVAL in front of its next piece.
// With max_piece 0 it gives the whole text at once with ample room.
struct skipping_outcome {
    bytes out;
    std::vector<std::size_t> skipped;      // offsets of the bytes skipped
    std::size_t incomplete_at = NONE;      // where an incomplete tail began
    bool operator==(const skipping_outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const skipping_outcome &o)
{
    os << "{skipped";
    for (std::size_t s : o.skipped)
        os << ' ' << s;
    os << " incomplete_at " << static_cast<long>(o.incomplete_at) << " out " << o.out.size() << " bytes}";
    return os;
}

skipping_outcome convert_skipping(conv_state *st, std::string_view text, std::mt19937 &rng, std::size_t max_piece,
                                  std::size_t max_room, conversion_fn fn)
{
    skipping_outcome o;
    std::string pending;       // fed, not yet consumed
    std::size_t base = 0;      // offset of pending[0] in the text
    std::size_t fed = 0;
    const bool whole = max_piece == 0;
    std::size_t room = whole ? text.size() * 200 + 64 : 1 + rng() % max_room;
    while (fed < text.size()) {
        const std::size_t piece = whole ? text.size() : std::min(text.size() - fed, 1 + rng() % max_piece);
        pending += text.substr(fed, piece);
        fed += piece;
        std::string_view rest = pending;
        while (!rest.empty()) {
            const call_result r = call(st, rest, room, fn);
            o.out += r.out;
            base += r.consumed;
            rest.remove_prefix(r.consumed);
            if (r.err == E2BIG) {
                room = (r.consumed == 0 && r.out.empty()) ? room * 2 : 1 + rng() % max_room;
                continue;
            }
            if (r.err == EILSEQ) {
                o.skipped.push_back(base);
                ++base;
                rest.remove_prefix(1);
                continue;
            }
            EXPECT_TRUE(r.err == 0 || r.err == EINVAL) << "errno " << r.err;
            break;
        }
        pending = std::string(rest);
    }
    if (!pending.empty())
        o.incomplete_at = base;
    for (;;) {
        const call_result z = reset(st, static_cast<long>(room));
        o.out += z.out;
        if (z.err != E2BIG)
            break;
        room *= 2;
    }
    return o;
}

TEST(FailurePosition, SkippingHostGetsTheSameOutputForEverySplit)
{
    std::mt19937 rng(8);
    for (int i = 0; i < 3000; ++i) {
        const bytes text = random_text(rng, TOKENS, true);
        const unsigned flags = random_flags(rng) & ~FLAG_ILLEGAL_HANDLED;
        const conversion_fn fn = i % 2 ? conversion_fn{module_iconv} : conversion_fn{_generic_iconv};
        auto *whole_st = static_cast<conv_state *>(_icv_open_attr(static_cast<int>(flags), nullptr));
        const skipping_outcome whole = convert_skipping(whole_st, text, rng, 0, 9, fn);
        _icv_close(whole_st);
        for (std::size_t max_piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            auto *st = static_cast<conv_state *>(_icv_open_attr(static_cast<int>(flags), nullptr));
            const skipping_outcome pieces = convert_skipping(st, text, rng, max_piece, 9, fn);
            _icv_close(st);
            ASSERT_EQ(whole, pieces) << "case " << i << " flags 0x" << std::hex << flags << " text "
                                     << ::testing::PrintToString(text);
        }
    }
}

}  // namespace
