// The conversion engine's spine: opening and closing, the conversion loop
// with its all-or-nothing output, and the error exits and resuming.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "generic_iconv.h"
#include "icv_common.h"
#include "test_descriptors.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// The lengths matter for the expected offsets below: DESIG is four bytes and SO and SI one each,
// so in DESIG + SO + "0!" the pair starts at offset 5 and ends at 7.
const bytes DESIG = "\x1b$)C";
const bytes SO = "\x0e";
const bytes SI = "\x0f";

// A failed open is only recorded, not fatal, so the caller would then hold the value -1 as a
// pointer. The caller owns the state and must end it with _icv_close.
conv_state *open_module(unsigned flags = 0)
{
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    EXPECT_NE(cd, reinterpret_cast<void *>(-1));
    return static_cast<conv_state *>(cd);
}

// One call on a fresh state. room counts output bytes, four for each character written; consumed
// is how far the input moved, which on an error is the offset where the host must resume.
struct loop_case {
    const char *name;
    bytes input;
    std::size_t room;
    bytes output;
    int err;
    std::size_t consumed;
};

class ConversionLoop : public ::testing::TestWithParam<loop_case> {};

// The return value is checked on success alone, where 0 is required; failures are told apart by
// errno and by the matching code in the state.
TEST_P(ConversionLoop, OneCall)
{
    const loop_case &c = GetParam();
    conv_state *st = open_module();
    call_result r = call(st, c.input, c.room);
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(st->_errno, c.err);  // the state's code agrees with errno
    if (c.err == 0) {
        EXPECT_EQ(r.ret, 0u);
    }
    _icv_close(st);
}

// In designation_shift_pair_one_read three bytes of room cannot take a character, and consumed is
// 0, not 5: the designation and shift read along with the pair are given back. In unassigned_pair
// the first pair was written, so the position stays behind it, 4 + 1 + 2 = 7.
// final_shift_byte_fills_room stops with E2BIG at the SI because no room is left, although that
// byte writes nothing. Inputs holding a NUL need an explicit length, or the literal would end
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionLoop,
    ::testing::Values(
        loop_case{"empty_input", "", 16, "", 0, 0},
        loop_case{"no_room", "AB", 0, "", E2BIG, 0},
        loop_case{"room_for_one", "AB", 4, be32({0x41}), E2BIG, 1},
        loop_case{"short_by_three", "AB", 7, be32({0x41}), E2BIG, 1},
        loop_case{"ascii_and_controls", bytes("A\0\x7f\n", 4), 64, be32({0x41, 0, 0x7F, 0x0A}), 0, 4},
        loop_case{"designation_shift_pair_one_read", DESIG + SO + "0!", 3, "", E2BIG, 0},
        loop_case{"hangul_then_ascii", DESIG + SO + "0!0\"" + SI + "A", 64, be32({0xAC00, 0xAC01, 0x41}), 0, 11},
        loop_case{"final_shift_byte_fills_room", "A" + SI, 4, be32({0x41}), E2BIG, 1},
        loop_case{"final_shift_byte_with_room", "A" + SI, 8, be32({0x41}), 0, 2},
        loop_case{"incomplete_pair", "A" + DESIG + SO + "0", 64, be32({0x41}), EINVAL, 6},
        loop_case{"incomplete_escape", "AB\x1b$)", 64, be32({0x41, 0x42}), EINVAL, 2},
        loop_case{"eight_bit_byte", "A\xc1" "B", 64, be32({0x41}), EILSEQ, 1},
        loop_case{"unassigned_pair", DESIG + SO + "0!\"h", 64, be32({0xAC00}), EILSEQ, 7},
        loop_case{"empty_row_pair", SO + "/!", 64, "", EILSEQ, 1},
        loop_case{"space_in_double_byte_mode", SO + "0! ", 64, be32({0xAC00}), EILSEQ, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ConversionLoop, ResumesAfterE2BIGExactly)
{
    conv_state *st = open_module();
    const bytes in = DESIG + SO + "0!";
    call_result r = call(st, in, 3);
    ASSERT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    r = call(st, in, 4);  // the decoder must be back before the designation
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, 7u);
    EXPECT_EQ(r.out, be32({0xAC00}));
    _icv_close(st);

    // The usual host pattern: the first call takes A and fills the room, then only the unconsumed
    // B is passed with fresh room.
    st = open_module();
    r = call(st, "AB", 4);
    EXPECT_EQ(r.err, E2BIG);
    r = call(st, "B", 4);
    EXPECT_EQ(r.out, be32({0x42}));
    EXPECT_EQ(r.err, 0);
    _icv_close(st);
}

TEST(ConversionLoop, ResumesAfterEINVALWithTheRestSupplied)
{
    conv_state *st = open_module();
    call_result r = call(st, SO + "0", 64);
    ASSERT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 1u);  // the SO is taken, the lead byte is left
    // No SO is repeated here. The two bytes give U+AC00 only because double-byte mode outlived the
    // failed call; in single-byte mode they would be the characters 0 and !.
    r = call(st, "0!", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, be32({0xAC00}));
    _icv_close(st);
}

TEST(ConversionLoop, ErrorLeavesShiftStateAtTheCharacter)
{
    // After EILSEQ on a pair the host skips it; the reader is still in
    // double-byte mode, since the shift before it was committed.
    conv_state *st = open_module();
    // SO and the good pair make three bytes, so the failure stands at offset 3, on the pair "h.
    call_result r = call(st, SO + "0!\"h0\"", 64);
    ASSERT_EQ(r.err, EILSEQ);
    ASSERT_EQ(r.consumed, 3u);
    r = call(st, "0\"", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, be32({0xAC01}));
    _icv_close(st);
}

TEST(ConversionLoop, SuccessClearsErrno)
{
    conv_state *st = open_module();
    // A stale error is planted first, so that a call which merely leaves errno alone would fail
    // the test. A successful reset, by contrast, must not touch it.
    errno = EINVAL;
    const char *in = "A";
    std::size_t il = 1;
    char out[8];
    char *op = out;
    std::size_t ol = sizeof out;
    EXPECT_EQ(_icv_iconv(st, &in, &il, &op, &ol), 0u);
    EXPECT_EQ(errno, 0);
    _icv_close(st);
}

TEST(ConversionLoop, NulConvertsInOrdinaryCalls)
{
    conv_state *st = open_module();
    // The explicit length of 3 keeps the bytes after the NUL in the input.
    call_result r = call(st, bytes("A\0B", 3), 64);
    EXPECT_EQ(r.out, be32({0x41, 0, 0x42}));
    _icv_close(st);
}

TEST(ConversionLoop, NullStateIsEBADF)
{
    const char *in = "A";
    std::size_t il = 1;
    char out[4];
    char *op = out;
    std::size_t ol = 4;
    errno = 0;
    EXPECT_EQ(_icv_iconv(nullptr, &in, &il, &op, &ol), static_cast<std::size_t>(-1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(il, 1u);
}

// UCS-4 to UCS-4: a pair whose descriptors have no save and restore.
TEST(OtherPairs, Ucs4ToUcs4)
{
    conv_state *st = open_pair(&ucs4be_desc, &ucs4be_desc);
    ASSERT_NE(st, nullptr);
    // A byte-order mark at the start goes; U+FEFF after it stays.
    call_result r = call(st, be32({0xFEFF, 0x41, 0xFEFF, 0x10FFFF, 0x7FFFFFFF}), 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, be32({0x41, 0xFEFF, 0x10FFFF, 0x7FFFFFFF}));

    // The same state serves all four calls without a reset, so each error must leave it usable for
    // the next. A surrogate is illegal, while 0x7FFFFFFF above passed.
    r = call(st, be32({0x41, 0xD800}), 64);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, 4u);

    r = call(st, be32({0x42}).substr(0, 3), 64);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 0u);

    // Seven bytes hold one character and three spare bytes; the second character must be neither
    // written in part nor consumed.
    r = call(st, be32({0x41, 0x42}), 7);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, be32({0x41}));
    EXPECT_EQ(r.consumed, 4u);
    _icv_close(st);
}

TEST(ConversionLoop, ReadersAreNeverShownMoreThanAnIntCounts)
{
    // Over 2 GiB of input without a character (as a long run of shift bytes
    // would be): the reader's int result must not wrap.  The test reader
    // does not look at the bytes, so none need to exist.
    conv_state *st = open_pair(&shift_run_test_desc, &ascii_test_desc);
    const char byte = 0;
    const char *in = &byte;
    // Two reads of INT_MAX bytes still leave 5, so at least a third is needed. The sum,
    // 4294967299, also exceeds 32 bits and relies on a wider size_t.
    std::size_t left = static_cast<std::size_t>(INT_MAX) * 2 + 5;
    char out[4];
    char *op = out;
    std::size_t ol = sizeof out;
    EXPECT_EQ(_generic_iconv(st, &in, &left, &op, &ol), 0u);
    EXPECT_EQ(left, 0u);
    _icv_close(st);
}

TEST(OtherPairs, WriterOutOfRoomMidCharacterTakesItAllBack)
{
    conv_state *st = open_pair(&ucs4be_desc, &split_writer_desc);
    ASSERT_NE(st, nullptr);
    auto *w = static_cast<split_writer_udata *>(st->to_enc_udata);
    // Room for one character and half of the next.
    call_result r = call(st, be32({0x12345678, 0x0000ABCD}), 6);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(r.out, bytes("\x12\x34\x56\x78", 4));
    EXPECT_EQ(w->writes, 2u);  // the half-written character's write was undone
    r = call(st, be32({0x0000ABCD}), 4);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, bytes("\x00\x00\xab\xcd", 4));
    // Two kept writes plus two for the repeated character. A write that had not been undone would
    // make this 5.
    EXPECT_EQ(w->writes, 4u);
    _icv_close(st);
}

TEST(Open, AttrStoresTheWordUnchangedAndTheRestIsZero)
{
    // The top bit is set, so the word passes through the int parameter as a negative number and
    // must come back with the same bits.
    conv_state *st = open_module(0xDEADBEEF);
    EXPECT_EQ(st->conv_flags, 0xDEADBEEFu);
    EXPECT_EQ(st->from_enc, &iso2022kr_desc);
    EXPECT_EQ(st->to_enc, &ucs4be_desc);
    EXPECT_NE(st->from_enc_udata, nullptr);
    EXPECT_NE(st->to_enc_udata, nullptr);
    // The library does not exist on this machine: opening still succeeds.
    EXPECT_EQ(st->translit_handle, nullptr);
    EXPECT_EQ(st->translit_func, nullptr);
    EXPECT_EQ(st->_errno, 0);
    EXPECT_EQ(st->non_id_count, 0u);
    // Joining the fields with OR lets one comparison catch a nonzero value in any of them.
    EXPECT_EQ(st->from_wchar | st->to_wchar | st->ctl_info | st->hex_restored | st->via_iconvstr |
                  st->comp_direction,
              0);
    EXPECT_EQ(st->inc_map_func, nullptr);
    EXPECT_EQ(st->comp_table, nullptr);
    EXPECT_EQ(st->comp_len + st->comp_buf_len + st->pending_count + st->raw_len, 0u);
    _icv_close(st);
}

TEST(Open, FlagsZeroBehavesLikePlainOpen)
{
    auto *a = static_cast<conv_state *>(_icv_open());
    conv_state *b = open_module(0);
    // The input covers the designation, both shifts and a failing last byte, so the two states are
    // compared on the error path as well.
    const bytes in = DESIG + SO + "0!" + SI + "x\xc1";
    call_result ra = call(a, in, 64), rb = call(b, in, 64);
    EXPECT_EQ(ra.out, rb.out);
    EXPECT_EQ(ra.err, rb.err);
    EXPECT_EQ(ra.consumed, rb.consumed);
    EXPECT_EQ(a->conv_flags, 0u);
    _icv_close(a);
    _icv_close(b);
}

TEST(Open, FailingSourceInitSkipsTheTarget)
{
    // Built by hand so that the state can be inspected after the failure; icv_open_pair below
    // hands back only -1. It must be zeroed, since _generic_iconv_open asserts that both udata
    // pointers are null.
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = &failing_init_desc;
    st->to_enc = &split_writer_desc;
    errno = 0;
    // Here 0 means failure, unlike the conversion calls, where it means success.
    EXPECT_EQ(_generic_iconv_open(st), 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(st->to_enc_udata, nullptr);
    // Closing has to cope with a state whose target was never initialised.
    _icv_close(st);

    errno = 0;
    EXPECT_EQ(icv_open_pair(&failing_init_desc, &split_writer_desc), reinterpret_cast<void *>(-1));
    EXPECT_EQ(errno, ENOMEM);
}

TEST(Close, NullHandleIsEBADF)
{
    errno = 0;
    _icv_close(nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(Reset, WithoutOutputReturnsStatesToInitial)
{
    conv_state *st = open_module();
    call_result r = call(st, DESIG + SO + "0!", 64);
    ASSERT_EQ(r.err, 0);
    errno = 77;
    EXPECT_EQ(_icv_iconv(st, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(errno, 77);  // untouched on success
    r = call(st, "0!", 64);  // single-byte mode again
    EXPECT_EQ(r.out, be32({0x30, 0x21}));
    _icv_close(st);
}

TEST(Reset, WithZeroRoomAndNothingHeldWritesNothing)
{
    conv_state *st = open_module();
    char buf[1];
    char *op = buf;
    // An output pointer with no room would have to end in E2BIG if the reset had anything to
    // write.
    std::size_t ol = 0;
    EXPECT_EQ(_icv_iconv(st, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(op, buf);
    EXPECT_EQ(ol, 0u);
    _icv_close(st);
}

TEST(AssertionDeathTest, MessagesNameTheExpressionAndFunction)
{
    int x = 0;
    // The statement runs in a child process, so the abort does not end the test run. The address
    // of x serves only as a non-null pointer that breaks the precondition.
    EXPECT_DEATH(
        {
            conv_state st{};
            st.from_enc = &ucs4be_desc;
            st.to_enc = &ucs4be_desc;
            st.from_enc_udata = &x;
            _generic_iconv_open(&st);
        },
        "_generic_iconv_open.*st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL");
    // Both udata pointers are null this time, so the first assertion holds and the second is
    // reached. The bars are escaped because the expected message is a regular expression, where a
    // bare bar means alternation.
    EXPECT_DEATH(
        {
            conv_state st{};
            st.from_enc = &ucs4be_desc;
            st.to_enc = &ucs4be_desc;
            st.from_wchar = 1;
            st.to_wchar = 1;
            _generic_iconv_open(&st);
        },
        "!st->from_wchar \\|\\| !st->to_wchar");
}

}  // namespace
