// Control requests on an open conversion, the one-shot conversion, and the
// transliteration step with a function put into the state.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "generic_iconv.h"
#include "icv_translit.h"
#include "test_descriptors.h"
#include "test_support.h"

using namespace icvtest;

namespace {

const bytes SO = "\x0e";
const bytes SI = "\x0f";
const bytes DESIG = "\x1b$)C";

struct ctl_case {
    const char *name;
    int request;
    int arg;
    unsigned flags_before;
    int result;
    int err;
    unsigned flags_after;
    int arg_after;
};

class ControlRequests : public ::testing::TestWithParam<ctl_case> {};

TEST_P(ControlRequests, Table)
{
    const ctl_case &c = GetParam();
    void *cd = _icv_open_attr(static_cast<int>(c.flags_before), nullptr);
    int arg = c.arg;
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(cd, c.request, &arg), c.result);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(static_cast<conv_state *>(cd)->conv_flags, c.flags_after);
    EXPECT_EQ(arg, c.arg_after);
    _icv_close(cd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRequests,
    ::testing::Values(
        ctl_case{"get_flags", CTL_GET_FLAGS, -1, 0x12345678, 0, 0, 0x12345678, 0x12345678},
        ctl_case{"get_drop_none", CTL_GET_DROP, -1, 0x4602, 0, 0, 0x4602, 0},
        ctl_case{"get_drop_illegal_only", CTL_GET_DROP, -1, 0x0100, 0, 0, 0x0100, 1},
        ctl_case{"get_drop_non_id_only", CTL_GET_DROP, -1, 0x0800, 0, 0, 0x0800, 1},
        ctl_case{"get_translit", CTL_GET_TRANSLIT, -1, 0x4000, 0, 0, 0x4000, 1},
        ctl_case{"get_translit_clear", CTL_GET_TRANSLIT, -1, 0xBFFF, 0, 0, 0xBFFF, 0},
        ctl_case{"set_flags_unchecked", CTL_SET_FLAGS, static_cast<int>(0x8000F0F1u), 0x2, 0, 0, 0x8000F0F1u,
                 static_cast<int>(0x8000F0F1u)},
        ctl_case{"set_drop_any_nonzero", CTL_SET_DROP, 5, 0x0002, 0, 0, 0x0902, 5},
        ctl_case{"clear_drop", CTL_SET_DROP, 0, 0x0F02, 0, 0, 0x0602, 0},
        ctl_case{"set_translit", CTL_SET_TRANSLIT, -7, 0x0001, 0, 0, 0x4001, -7},
        ctl_case{"clear_translit", CTL_SET_TRANSLIT, 0, 0xFFFF, 0, 0, 0xBFFF, 0},
        ctl_case{"get_info", CTL_GET_INFO, -1, 0x0100, 0, 0, 0x0100, 0},
        ctl_case{"request_zero", 0, 3, 0x0100, -1, ENOTSUP, 0x0100, 3},
        ctl_case{"set_input_ends_keeps_the_flags", CTL_SET_INPUT_ENDS, 1, 0x0100, 0, 0, 0x0100, 1},
        ctl_case{"request_nine", 9, 3, 0x0100, -1, ENOTSUP, 0x0100, 3},
        ctl_case{"request_negative", -1, 3, 0x0100, -1, ENOTSUP, 0x0100, 3},
        ctl_case{"request_int_min", INT_MIN, 3, 0x0100, -1, ENOTSUP, 0x0100, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// A host that passes no argument, or no conversion, gets an error back,
// whatever the request; nothing changes.
TEST(ControlRequests, NullArgumentOrHandleFails)
{
    void *cd = _icv_open_attr(0x0100, nullptr);
    for (int request : {CTL_GET_FLAGS, CTL_GET_DROP, CTL_GET_TRANSLIT, CTL_SET_FLAGS, CTL_SET_DROP, CTL_SET_TRANSLIT,
                        CTL_GET_INFO, CTL_SET_INPUT_ENDS, 0, 9}) {
        SCOPED_TRACE(request);
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(cd, request, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(static_cast<conv_state *>(cd)->conv_flags, 0x0100u);
        int arg = 1;
        errno = 0;
        EXPECT_EQ(_icv_iconvctl(nullptr, request, &arg), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(arg, 1);
    }
    _icv_close(cd);
}

TEST(ControlRequests, ChangesApplyFromTheNextCharacter)
{
    void *cd = _icv_open();
    auto *st = static_cast<conv_state *>(cd);
    EXPECT_EQ(call(st, "A\xc1", 64).err, EILSEQ);
    int on = 1;
    ASSERT_EQ(_icv_iconvctl(cd, CTL_SET_DROP, &on), 0);
    call_result r = call(st, "\xc1" "B", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, ucs4_of("B"));
    // The module's own target represents everything: the translit bit
    // changes no output.
    ASSERT_EQ(_icv_iconvctl(cd, CTL_SET_TRANSLIT, &on), 0);
    r = call(st, DESIG + SO + "0!", 64);
    EXPECT_EQ(r.out, be32({0xAC00}));
    EXPECT_EQ(r.ret, 0u);
    _icv_close(cd);
}

// One-shot conversion.
struct oneshot_case {
    const char *name;
    bytes input;
    int flags;
    std::size_t room;
    std::size_t result;
    int err;
    bytes output;
    std::size_t inlen_after;
};

class OneShot : public ::testing::TestWithParam<oneshot_case> {};

TEST_P(OneShot, Table)
{
    const oneshot_case &c = GetParam();
    std::vector<char> out(c.room + 8, '\x55');
    std::size_t inlen = c.input.size();
    std::size_t outlen = c.room;
    errno = 0;
    const std::size_t r = _icv_iconvstr(c.input.data(), &inlen, out.data(), &outlen, c.flags);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(bytes(out.data(), c.room - outlen), c.output);
    EXPECT_EQ(inlen, c.inlen_after);
}

const std::size_t FAIL = static_cast<std::size_t>(-1);

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShot,
    ::testing::Values(
        oneshot_case{"stops_at_nul", bytes("AB\0CD", 5), 0, 64, 0, 0, ucs4_of("AB"), 3},
        oneshot_case{"skips_nul", bytes("AB\0CD", 5), 1, 64, 0, 0, ucs4_of("ABCD"), 0},
        // The SI in front of the NUL is taken: the count starts at the NUL.
        oneshot_case{"stops_at_nul_after_si", DESIG + SO + "0!" + SI + bytes("\0CD", 3), 0, 64, 0, 0, be32({0xAC00}), 3},
        oneshot_case{"high_flags_ignored", bytes("A\0\xc1", 3), 0xFFFF, 64, 0, 0, ucs4_of("A?"), 0},
        oneshot_case{"to_hex_bit_masked_off", "\xc1", 0x0200, 64, FAIL, EILSEQ, "", 1},
        oneshot_case{"incomplete_tail_replaced", "A" + SO + "0", 2, 64, 0, 0, ucs4_of("A?"), 0},
        oneshot_case{"incomplete_escape_replaced_once", "A\x1b$)", 2, 64, 0, 0, ucs4_of("A?"), 0},
        oneshot_case{"incomplete_tail_fails", "A" + SO + "0", 0, 64, FAIL, EINVAL, ucs4_of("A"), 1},
        oneshot_case{"illegal_replaced", "\xc1" "A", 2, 64, 0, 0, ucs4_of("?A"), 0},
        oneshot_case{"illegal_fails", "A\xc1" "B", 0, 64, FAIL, EILSEQ, ucs4_of("A"), 2},
        oneshot_case{"one_byte_short", DESIG + SO + "0!0\"", 0, 7, FAIL, E2BIG, be32({0xAC00}), 2},
        oneshot_case{"exact_room", DESIG + SO + "0!0\"", 0, 8, 0, 0, be32({0xAC00, 0xAC01}), 0},
        oneshot_case{"empty", "", 0, 8, 0, 0, "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Transliteration through a function put into the state.  The target is
// ASCII, so Hangul is non-identical.
int propose(unsigned *out, size_t *out_len, const unsigned *in, size_t in_len)
{
    if (in_len != 4)
        return 0;
    switch (in[0]) {
    case 0xAC00:  // two values the target converts
    case 0x110000:
        out[0] = 'g';
        out[1] = 'a';
        *out_len = 8;
        return 1;
    case 0xAC01:  // declines
        return 0;
    case 0xAC04:  // the second value the target lacks has a proposal of its own
        out[0] = 'x';
        out[1] = 0xAC00;
        *out_len = 8;
        return 1;
    case 0xAC0A:  // the second value's own proposal is declined
        out[0] = 'x';
        out[1] = 0xAC01;
        *out_len = 8;
        return 1;
    case 0xAC10:  // followed one step only: 0xAC04's proposal needs a second
        out[0] = 'y';
        out[1] = 0xAC04;
        *out_len = 8;
        return 1;
    case 0xAC07:  // empty proposal: the character goes
        *out_len = 0;
        return 1;
    case 0xAC08:  // claims more than the output area holds
        *out_len = 4 * (ICV_TRANSLIT_MAX_VALUES + 1);
        return 1;
    case 0xAC09:  // not whole values
        out[0] = 'y';
        *out_len = 6;
        return 1;
    default:
        return 0;
    }
}

struct translit_case {
    const char *name;
    bytes pair;  // 7-bit KS X 1001 code of one syllable
    unsigned flags;
    bytes output;
};

class Transliteration : public ::testing::TestWithParam<translit_case> {};

TEST_P(Transliteration, WithAFunctionInTheState)
{
    const translit_case &c = GetParam();
    conv_state *st = open_pair(&iso2022kr_desc, &ascii_test_desc, c.flags);
    st->translit_func = propose;
    call_result r = call(st, SO + c.pair + SI + "!", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, c.output + "!");
    EXPECT_EQ(r.ret, 3u);  // SO and the pair: counted also when dropped
    _icv_close(st);
}

constexpr unsigned TR = FLAG_NON_ID_TRANSLIT;

INSTANTIATE_TEST_SUITE_P(
    Cases, Transliteration,
    ::testing::Values(
        translit_case{"proposal", "0!", TR, "ga"},
        translit_case{"declined", "0\"", TR, "?"},
        translit_case{"second_value_followed", "0#", TR, "xga"},
        translit_case{"second_value_declined", "0'", TR, "?"},
        translit_case{"followed_one_step_only", "0(", TR, "?"},
        translit_case{"empty_proposal", "0$", TR, ""},
        translit_case{"too_long", "0%", TR, "?"},
        translit_case{"ragged_length", "0&", TR, "?"},
        translit_case{"bit_clear", "0!", 0, "?"},
        translit_case{"hex_wins", "0!", TR | FLAG_NON_ID_TO_HEX, "NI--0ENI--30NI--21"},
        translit_case{"drop_wins", "0!", TR | FLAG_NON_ID_DROP, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct named_writer {
    const char *name;
    const enc_desc *desc;
};

// The writers that lack characters some source has.  UCS-4BE lacks none,
// is never asked for a transliteration and takes exactly one value.
constexpr named_writer WRITERS[] = {{"ISO-2022-KR", &iso2022kr_desc}, {"EUC-KR", &euckr_desc},
                                    {"CP949", &cp949_desc},             {"JOHAB", &johab_desc},
                                    {"UTF-8", &utf8_desc}};

TEST(Transliteration, EveryWriterTakesAProposalOfSeveralValues)
{
    // A value beyond Unicode, which none of these writers has, read from
    // UCS-4BE: the writer is handed the whole proposal and takes its values
    // one by one.
    for (const named_writer &w : WRITERS) {
        SCOPED_TRACE(w.name);
        const unsigned text[3] = {'A', 'B', 'C'};
        unsigned first = 0, alone = 0;
        EXPECT_EQ(w.desc->ucs4_to_inc(&first, text, sizeof text), 4);
        EXPECT_EQ(w.desc->ucs4_to_inc(&alone, text, 4), 4);
        EXPECT_EQ(first, alone);
        conv_state *st = open_pair(&ucs4be_desc, w.desc, TR);
        st->translit_func = propose;
        call_result r = call(st, be32({0x110000, '!'}), 64);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.out, "ga!");
        EXPECT_EQ(r.ret, 4u);
        _icv_close(st);
    }
}

TEST(Transliteration, ProposalThatDoesNotFitIsAskedForAgain)
{
    conv_state *st = open_pair(&iso2022kr_desc, &ascii_test_desc, TR);
    st->translit_func = propose;
    call_result r = call(st, SO + "0!", 1);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.consumed, 0u);
    r = call(st, SO + "0!", 2);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "ga");
    _icv_close(st);
}

}  // namespace
