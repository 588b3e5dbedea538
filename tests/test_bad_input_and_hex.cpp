// Bad input (drop, replace, hexadecimal text), characters the target cannot
// represent, the restoring of hexadecimal strings with held characters, and
// the reset that flushes them.
#include <gtest/gtest.h>

#include <cerrno>

#include "generic_iconv.h"
#include "test_descriptors.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// ESC $ ) C designates KS X 1001 as the set that SO switches to and SI leaves. It is four bytes
// long, which the consumed and non-identical counts below include.
const bytes DESIG = "\x1b$)C";
const bytes SO = "\x0e";
const bytes SI = "\x0f";
const bytes ESC = "\x1b";

// The target is UCS-4BE, so each character takes four bytes of output. The room sizes in these
// tests follow from that.
conv_state *open_module(unsigned flags)
{
    return open_pair(&iso2022kr_desc, &ucs4be_desc, flags);
}

// The byte restored from a hexadecimal string goes out as one raw byte.
bytes raw(unsigned char b) { return bytes(1, static_cast<char>(b)); }

// err is 0 for a call that succeeds. consumed counts the input bytes taken, which on failure tells
// where the caller has to resume.
struct bad_input_case {
    const char *name;
    bytes input;
    unsigned flags;
    std::size_t room;
    bytes output;
    int err;
    std::size_t consumed;
};

class BadInput : public ::testing::TestWithParam<bad_input_case> {};

// Makes a single call without a reset, so an incomplete tail shows as EINVAL with its bytes left
// unread.
TEST_P(BadInput, OneCall)
{
    const bad_input_case &c = GetParam();
    conv_state *st = open_module(c.flags);
    call_result r = call(st, c.input, c.room);
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.consumed, c.consumed);
    if (c.err == 0) {
        EXPECT_EQ(r.ret, 0u);  // illegal input never counts as non-identical
    }
    _icv_close(st);
}

constexpr unsigned DROP = FLAG_ILLEGAL_DROP, REPL = FLAG_ILLEGAL_REPLACE, HEX = FLAG_ILLEGAL_TO_HEX;

// One bad byte in hexadecimal is six characters, "IL--C1", or 24 bytes here; with room for 8
// nothing is written and nothing consumed. Where several bits are set, drop wins over replace, and
// replace over hexadecimal. Literals such as "\xc1" "B" are split because B would otherwise be
// read as another hexadecimal digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        bad_input_case{"no_bit_fails_at_the_byte", "A\xc1", 0, 64, ucs4_of("A"), EILSEQ, 1},
        bad_input_case{"drop", "A\xc1" "B", DROP, 64, ucs4_of("AB"), 0, 3},
        bad_input_case{"replace", "\xc1", REPL, 64, ucs4_of("?"), 0, 1},
        bad_input_case{"hex", "\xc1", HEX, 64, ucs4_of("IL--C1"), 0, 1},
        bad_input_case{"hex_needs_room_for_all_of_it", "\xc1", HEX, 8, "", E2BIG, 0},
        bad_input_case{"drop_beats_hex", "\xc1", DROP | HEX, 64, "", 0, 1},
        bad_input_case{"drop_beats_replace", "\xc1", DROP | REPL, 64, "", 0, 1},
        bad_input_case{"replace_beats_hex", "\xc1", REPL | HEX, 64, ucs4_of("?"), 0, 1},
        bad_input_case{"one_question_mark_per_sequence", "\x1b$X", REPL, 64, ucs4_of("?X"), 0, 3},
        bad_input_case{"unmapped_pair_shows_shift_byte", SO + "\"h", HEX, 256, ucs4_of("IL--0EIL--22IL--68"), 0, 3},
        bad_input_case{"unmapped_pair_shows_designation", DESIG + SO + "\"h", HEX, 256,
                       ucs4_of("IL--1BIL--24IL--29IL--43IL--0EIL--22IL--68"), 0, 7},
        bad_input_case{"bad_escape", ESC + SO, HEX, 256, ucs4_of("IL--1BIL--0E"), 0, 2},
        // A shift byte after a lead byte ends the bad sequence in front of
        // itself: the ASCII text after SI stays ASCII.
        bad_input_case{"lead_then_si_drop", SO + "0" + SI + "AB", DROP, 64, ucs4_of("AB"), 0, 5},
        bad_input_case{"lead_then_si_hex", SO + "0" + SI + "AB", HEX, 256, ucs4_of("IL--0EIL--30AB"), 0, 5},
        bad_input_case{"lead_then_esc_replace", SO + "0" + DESIG + "0!", REPL, 64, ucs4_of("?") + be32({0xAC00}), 0, 8},
        bad_input_case{"lead_then_lf_takes_both", SO + "0\n0!", DROP, 64, be32({0xAC00}), 0, 5},
        bad_input_case{"incomplete_tail_is_not_illegal_here", "A" + SO + "0", DROP, 64, ucs4_of("A"), EINVAL, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BadInput, HexReplacementRetriedAfterE2BIGShowsTheSameBytes)
{
    // The capture of a character that was not committed must not leak into
    // its retry (no phantom SI in front of the ESC).
    conv_state *st = open_module(HEX);
    const bytes in = ESC + SO + "A";
    // 24 bytes hold "IL--1B" but not the "IL--0E" that belongs to the same bad sequence. The
    // replacement needs 48 bytes and goes out whole or not at all.
    call_result r = call(st, in, 24);
    ASSERT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.out, "");
    r = call(st, in, 256);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, ucs4_of("IL--1BIL--0EA"));
    _icv_close(st);
}

TEST(BadInput, RetryAfterE2BIGKeepsACaptureAsLongAsTheStateHolds)
{
    // Shifts that end one call stay captured; the next character does not
    // fit, and its retry must still show every captured byte.
    const bytes shifts(20, '#');
    // Twenty captured shifts and the bad byte make 21 strings of six characters, 126 in all.
    bytes want;
    for (std::size_t i = 0; i < shifts.size(); ++i)
        want += "IL--23";
    want += "IL--C1";
    conv_state *st = open_pair(&long_shift_test_desc, &ascii_test_desc, HEX);
    ASSERT_EQ(call(st, shifts, 64).err, 0);
    // Shifts yield no character, so the call succeeds without output and all 20 bytes stay in the
    // capture.
    ASSERT_EQ(st->raw_len, shifts.size());
    call_result r = call(st, "\xc1", 8);
    ASSERT_EQ(r.err, E2BIG);
    // The failed call must put the capture back to its 20 bytes, neither emptied nor with the bad
    // byte added.
    EXPECT_EQ(st->raw_len, shifts.size());
    r = call(st, "\xc1", 4096);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, want);
    _icv_close(st);
}

TEST(BadInput, CaptureOfShiftBytesCarriesIntoTheNextCall)
{
    conv_state *st = open_module(HEX);
    call_result r = call(st, SO, 64);  // no character: the SO stays captured
    ASSERT_EQ(r.err, 0);
    ASSERT_EQ(r.consumed, 1u);
    // SO was consumed by the call before, yet it has to appear in front of the pair. The pair is
    // also read as a pair, so the double-byte mode carried over as well.
    r = call(st, "\"h", 256);
    EXPECT_EQ(r.out, ucs4_of("IL--0EIL--22IL--68"));
    _icv_close(st);
}

TEST(BadInput, HexReplacementIsBoundedToWhatTheBufferHolds)
{
    conv_state *st = open_pair(&long_run_test_desc, &ascii_test_desc, HEX);
    // The lead byte and 29 followers form one bad sequence of 30 bytes; with the "Z" that makes
    // the 31 consumed.
    bytes in = "\xee";
    for (int i = 0; i < 29; ++i)
        in.push_back(static_cast<char>(0xA0 + i));
    call_result r = call(st, in + "Z", 4096);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, 31u);
    bytes expected = "IL--EE";
    // The text shows the lead byte and the first 20 followers, 0xA0 to 0xB3. The other nine are
    // consumed with the sequence but not shown, and conversion goes on at "Z".
    for (int i = 0; i < 20; ++i) {
        static const char hex[] = "0123456789ABCDEF";
        expected += "IL--";
        expected += hex[(0xA0 + i) >> 4];
        expected += hex[(0xA0 + i) & 15];
    }
    EXPECT_EQ(r.out, expected + "Z");
    _icv_close(st);
}

// Characters a target cannot represent: Hangul into an ASCII-only target.
struct non_id_case {
    const char *name;
    unsigned flags;
    bytes output;
};

class NonIdentical : public ::testing::TestWithParam<non_id_case> {};

TEST_P(NonIdentical, CountsInputBytesAndFollowsTheBits)
{
    const non_id_case &c = GetParam();
    conv_state *st = open_pair(&iso2022kr_desc, &ascii_test_desc, c.flags);
    // SI and "A" add nothing to the count, since "A" is representable. Of the 11 input bytes, 9
    // belong to the two syllables.
    call_result r = call(st, DESIG + SO + "0!0\"" + SI + "A", 4096);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.ret, 9u);  // 7 bytes for the first syllable, 2 for the second
    EXPECT_EQ(r.out, c.output);
    _icv_close(st);
}

// In hexadecimal the first syllable shows the designation and SO in front of its pair, seven
// strings, and the second shows its two bytes. The count of 9 is the same for every case, also
// when the characters are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, NonIdentical,
    ::testing::Values(
        non_id_case{"replacement", 0, "??A"},
        non_id_case{"drop", FLAG_NON_ID_DROP, "A"},
        non_id_case{"hex", FLAG_NON_ID_TO_HEX, "NI--1BNI--24NI--29NI--43NI--0ENI--30NI--21NI--30NI--22A"},
        non_id_case{"drop_beats_hex", FLAG_NON_ID_DROP | FLAG_NON_ID_TO_HEX, "A"},
        non_id_case{"translit_without_library", FLAG_NON_ID_TRANSLIT, "??A"},
        non_id_case{"illegal_bits_do_not_apply", FLAG_ILLEGAL_DROP | FLAG_ILLEGAL_TO_HEX, "??A"}),
    [](const auto &info) { return std::string(info.param.name); });

// A target whose codes differ from its code points: the replacement "?"
// for a character it cannot represent is written in its codes, as the one
// for illegal input is.
struct target_codes_case {
    const char *name;
    bytes input;
    unsigned flags;
    bytes output;  // ASCII, written with bit 7 set
};

// GoogleTest picks this up to print a parameter. Without it the struct would be printed as raw
// memory, which says nothing about the case.
void PrintTo(const target_codes_case &c, std::ostream *os) { *os << c.name; }

class ReplacementInTargetCodes : public ::testing::TestWithParam<target_codes_case> {};

TEST_P(ReplacementInTargetCodes, GoesThroughTheTargetMapping)
{
    const target_codes_case &c = GetParam();
    conv_state *st = open_pair(&iso2022kr_desc, &ascii_high_test_desc, c.flags);
    // An installed library might propose something other than "?", so the expectation holds only
    // without one. The conversion is closed first because GTEST_SKIP returns from the test.
    if ((c.flags & FLAG_NON_ID_TRANSLIT) && st->translit_func != nullptr) {
        _icv_close(st);
        GTEST_SKIP() << "a transliteration library is installed";
    }
    bytes want;
    // The expected text is put into target codes here: "A" (0x41) becomes 0xC1 and "?" (0x3F)
    // becomes 0xBF. A "?" that bypassed the mapping would come out as 0x3F.
    for (unsigned char ch : c.output)
        want += static_cast<char>(ch | 0x80);
    call_result r = call(st, c.input, 4096);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, want);
    _icv_close(st);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacementInTargetCodes,
    ::testing::Values(
        target_codes_case{"non_identical", "A" + DESIG + SO + "0!" + SI + "B", 0, "A?B"},
        target_codes_case{"illegal_and_non_identical_alike", "A\xc1" + DESIG + SO + "0!" + SI + "B",
                          FLAG_ILLEGAL_REPLACE, "A??B"},
        target_codes_case{"transliteration_without_a_library", "A" + DESIG + SO + "0!" + SI + "B",
                          FLAG_NON_ID_TRANSLIT, "A?B"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NonIdentical, ReplacementThatDoesNotFitIsRetriedWhole)
{
    conv_state *st = open_pair(&iso2022kr_desc, &ascii_test_desc, FLAG_NON_ID_TO_HEX);
    const bytes in = SO + "0!";
    // SO and the pair make three strings of six bytes, 18 in this one-byte target. 11 bytes would
    // hold the first string, but a part must not go out, as the retry would write it again.
    call_result r = call(st, in, 11);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.consumed, 0u);
    r = call(st, in, 18);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "NI--0ENI--30NI--21");
    // The retry counts SO again with the pair, because the failed call consumed nothing.
    EXPECT_EQ(r.ret, 3u);
    _icv_close(st);
}

// Restoring hexadecimal strings.
struct restore_case {
    const char *name;
    bytes input;
    unsigned flags;
    bytes output;
};

class Restoring : public ::testing::TestWithParam<restore_case> {};

// The input goes in as one text with a reset at its end. The reset matters to a case such as
// "xIL-", where three characters are still held when the input runs out.
TEST_P(Restoring, OneCallAndReset)
{
    const restore_case &c = GetParam();
    conv_state *st = open_module(c.flags);
    text_outcome o = convert_whole(st, c.input);
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(o.out, c.output);
    _icv_close(st);
}

constexpr unsigned IL_FROM = FLAG_ILLEGAL_FROM_HEX, NI_FROM = FLAG_NON_ID_FROM_HEX;

// A complete string becomes one raw byte, not a four-byte value. On a refusal the held characters
// go out only as far as they cannot begin a new string: in "NIL--41" the N is released and "IL"
// carries on. In the last case the "IL--C1" made from the bad byte stays text, while the same
// string in the input is restored.
INSTANTIATE_TEST_SUITE_P(
    Cases, Restoring,
    ::testing::Values(
        restore_case{"restores_between_text", "AB IL--41 CD", IL_FROM, ucs4_of("AB ") + raw(0x41) + ucs4_of(" CD")},
        restore_case{"lower_case_digits", "IL--4a", IL_FROM, raw(0x4A)},
        restore_case{"other_prefix_passes", "NI--41", IL_FROM, ucs4_of("NI--41")},
        restore_case{"non_id_prefix", "NI--ff", NI_FROM, raw(0xFF)},
        restore_case{"bad_digit", "IL--4G", IL_FROM, ucs4_of("IL--4G")},
        restore_case{"short", "IL-x", IL_FROM, ucs4_of("IL-x")},
        restore_case{"fresh_attempt_after_refusal", "IIL--41", IL_FROM, ucs4_of("I") + raw(0x41)},
        restore_case{"both_prefixes", "NIL--41", IL_FROM | NI_FROM, ucs4_of("N") + raw(0x41)},
        restore_case{"restart_inside", "IL-IL--00", IL_FROM, ucs4_of("IL-") + raw(0)},
        restore_case{"shift_bytes_inside", "NI--" + SI + "04", NI_FROM, raw(0x04)},
        restore_case{"designation_inside", "IL--" + DESIG + "7e", IL_FROM, raw(0x7E)},
        restore_case{"never_in_double_byte_mode", SO + "0!" + SI + "IL--41", IL_FROM, be32({0xAC00}) + raw(0x41)},
        restore_case{"held_at_end_flushed_by_reset", "xIL-", IL_FROM, ucs4_of("xIL-")},
        restore_case{"two_in_a_row", "IL--41IL--42", IL_FROM, raw(0x41) + raw(0x42)},
        restore_case{"with_illegal_drop", "IL\xc1--41", IL_FROM | DROP, ucs4_of("IL--41")},
        restore_case{"hex_out_and_in", "\xc1IL--C1", IL_FROM | HEX, ucs4_of("IL--C1") + raw(0xC1)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Restoring, StringSplitOverTwoCalls)
{
    conv_state *st = open_module(IL_FROM);
    call_result r = call(st, "XIL-", 64);
    EXPECT_EQ(r.err, 0);
    // All four bytes count as consumed although just "X" is written. The other three characters
    // now live in the state, and the caller must not pass them again.
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(r.out, ucs4_of("X"));
    EXPECT_EQ(st->pending_count, 3u);
    r = call(st, "-41Y", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, raw(0x41) + ucs4_of("Y"));
    EXPECT_EQ(st->hex_restored, 1);
    _icv_close(st);
}

TEST(Restoring, StringSplitOverThreeCalls)
{
    conv_state *st = open_module(NI_FROM);
    // No output appears until both digits are known, so the state has to carry the prefix over two
    // calls that write nothing.
    EXPECT_EQ(call(st, "N", 64).out, "");
    EXPECT_EQ(call(st, "I--", 64).out, "");
    EXPECT_EQ(call(st, "0a", 64).out, raw(0x0A));
    _icv_close(st);
}

TEST(Restoring, RefusedHeldCharactersAreWrittenThenTheRestFollows)
{
    conv_state *st = open_module(IL_FROM);
    call(st, "IL-", 64);
    call_result r = call(st, "z", 4);  // 'IL-z' needs 16 bytes
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.out, "");
    // "z" is not consumed and the three characters stay held, so the caller can repeat the same
    // call with more room and lose or double nothing.
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(st->pending_count, 3u);
    r = call(st, "z", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, ucs4_of("IL-z"));
    EXPECT_EQ(st->pending_count, 0u);
    _icv_close(st);
}

TEST(Restoring, RefusalWritesOnlyTheHeldCharactersThatCannotStartAString)
{
    // "I" held, then "IL--41": the second I starts the string.
    conv_state *st = open_module(IL_FROM);
    call(st, "I", 64);
    EXPECT_EQ(call(st, "IL--41", 64).out, ucs4_of("I") + raw(0x41));
    _icv_close(st);
    // "NI" held with both prefixes on, then "L--41".
    st = open_module(IL_FROM | NI_FROM);
    call(st, "NI", 64);
    EXPECT_EQ(call(st, "L--41", 64).out, ucs4_of("N") + raw(0x41));
    _icv_close(st);
}

TEST(Restoring, E2BIGWhileFlushingKeepsTheDecoderAtTheCommittedInput)
{
    // With "IL" held, "--" fits and the SO "0!" refuses the string; the
    // flush does not fit.  The retry must still read "--" as ASCII.
    conv_state *st = open_module(IL_FROM);
    call(st, "IL", 64);
    bytes in = "--" + SO + "0!";
    // The flush of "IL--" needs 16 bytes. If the decoder stayed in the double-byte mode that SO
    // set, a retry from the "--" would read those two bytes as one pair.
    call_result r = call(st, in, 2);
    ASSERT_EQ(r.err, E2BIG);
    bytes out = r.out;
    in = in.substr(r.consumed);
    r = call(st, in, 64);
    EXPECT_EQ(r.err, 0);
    // The test joins the outputs of both calls and passes on what the first left unread, so it
    // does not depend on where exactly that call stopped.
    EXPECT_EQ(out + r.out, ucs4_of("IL--") + be32({0xAC00}));
    _icv_close(st);
}

TEST(Restoring, FailedResetDoesNotPutTheDecoderBeforeAConsumedShift)
{
    conv_state *st = open_module(IL_FROM);
    call_result r = call(st, SO + "0!" + SI + "IL", 64);
    ASSERT_EQ(r.err, 0);
    ASSERT_EQ(st->pending_count, 2u);
    // The two held characters need 8 bytes. The SI in front of them has already been consumed, so
    // undoing the failed reset must not go back behind it; "AB" would then be read as a pair.
    EXPECT_EQ(reset(st, 4).err, E2BIG);
    r = call(st, "AB", 64);
    EXPECT_EQ(r.out, ucs4_of("ILAB"));
    _icv_close(st);
}

TEST(Restoring, IncompleteEscapeInsideAStringWaitsForTheRest)
{
    conv_state *st = open_module(IL_FROM);
    call_result r = call(st, "IL--\x1b$", 64);
    EXPECT_EQ(r.err, EINVAL);
    // The four held characters are consumed, but not the two bytes of the unfinished escape. The
    // caller passes those again together with the rest.
    EXPECT_EQ(r.consumed, 4u);
    r = call(st, "\x1b$)C41", 64);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, raw(0x41));
    _icv_close(st);
}

TEST(Restoring, ShiftByteEndingTheInputKeepsTheString)
{
    conv_state *st = open_module(NI_FROM);
    call_result r = call(st, "NI--" + SI, 64);
    EXPECT_EQ(r.err, 0);
    // Unlike an unfinished escape, SI is complete in itself: it is consumed, gives no EINVAL and
    // does not refuse the string being held.
    EXPECT_EQ(r.consumed, 5u);
    EXPECT_EQ(call(st, "04", 64).out, raw(0x04));
    _icv_close(st);
}

TEST(Restoring, HeldCharactersKeepTheirPlaceWhenTheBitsAreCleared)
{
    conv_state *st = open_module(IL_FROM);
    call(st, "IL-", 64);
    int none = 0;
    ASSERT_EQ(_icv_iconvctl(st, CTL_SET_FLAGS, &none), 0);
    // With the bit off, "z" cannot continue a string, but the held characters still come before
    // it. All four together need 16 bytes, so with 8 none is written.
    call_result r = call(st, "z", 8);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.out, "");
    r = call(st, "z", 64);
    EXPECT_EQ(r.out, ucs4_of("IL-z"));
    // The successful call has emptied the held characters, so a reset must not write them a second
    // time.
    EXPECT_EQ(reset(st, 64).out, "");
    _icv_close(st);
}

TEST(Restoring, HeldCharactersThatDoNotFitKeepTheShiftCapturedBehindThem)
{
    // "IL" held, then SO ending the input: its capture belongs to the next
    // character.  With the restoring bit cleared the held characters go
    // first; when they do not fit, the capture must still be there.
    conv_state *st = open_module(IL_FROM | HEX);
    ASSERT_EQ(call(st, "IL" + SO, 64).err, 0);
    int hex_only = static_cast<int>(HEX);
    ASSERT_EQ(_icv_iconvctl(st, CTL_SET_FLAGS, &hex_only), 0);
    // The full output is 14 characters, 56 bytes. Failing at the held "IL" must leave the captured
    // SO in place, or the retry would show "IL--D2" without the "IL--0E" in front.
    call_result r = call(st, "\xd2", 4);
    ASSERT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    r = call(st, "\xd2", 256);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, ucs4_of("ILIL--0EIL--D2"));
    _icv_close(st);
}

TEST(Reset, WritesHeldCharactersAllOrNothing)
{
    conv_state *st = open_module(IL_FROM);
    call(st, "IL-", 64);
    // 8 bytes would hold two of the three characters. Writing them would leave the caller unable
    // to tell what is still held, so the reset refuses as a whole; 12 bytes are exactly enough.
    call_result z = reset(st, 8);
    EXPECT_EQ(z.err, E2BIG);
    EXPECT_EQ(z.out, "");
    EXPECT_EQ(st->pending_count, 3u);
    z = reset(st, 12);
    EXPECT_EQ(z.err, 0);
    EXPECT_EQ(z.out, ucs4_of("IL-"));
    EXPECT_EQ(st->pending_count, 0u);
    EXPECT_EQ(reset(st, 12).out, "");  // written exactly once
    _icv_close(st);
}

TEST(Reset, WithoutOutputKeepsHeldCharactersForTheNextCall)
{
    conv_state *st = open_module(IL_FROM);
    call(st, "IL-", 64);
    // A room of -1 stands for a reset without an output buffer. Having nowhere to write, it
    // succeeds and keeps the held characters, so the string can still be completed.
    EXPECT_EQ(reset(st, -1).ret, 0u);
    EXPECT_EQ(st->pending_count, 3u);
    EXPECT_EQ(call(st, "-41", 64).out, raw(0x41));
    _icv_close(st);
}

TEST(Reset, AfterAFailedFlushInACallWritesThemOnce)
{
    conv_state *st = open_module(IL_FROM);
    call(st, "IL-", 64);
    ASSERT_EQ(call(st, "z", 4).err, E2BIG);
    // The state remembers the error of the failed call. The reset must go ahead in spite of it,
    // and "z", which was not consumed, is no part of what it writes.
    EXPECT_EQ(st->_errno, E2BIG);
    call_result z = reset(st, 64);
    EXPECT_EQ(z.err, 0);
    EXPECT_EQ(z.out, ucs4_of("IL-"));
    _icv_close(st);
}

TEST(Reset, EmptiesTheCaptureOfTheTextBefore)
{
    // A text that ends in a designation leaves it captured; the next text
    // shows only its own bytes, whether the reset had an output buffer or not.
    for (const long room : {64L, -1L}) {
        SCOPED_TRACE(room);
        // Opened and called through the module's own entry points here, not through the engine
        // with a chosen pair of descriptors.
        auto *st = static_cast<conv_state *>(_icv_open_attr(static_cast<int>(HEX), nullptr));
        ASSERT_EQ(call(st, "A" + DESIG, 64, module_iconv).out, ucs4_of("A"));
        ASSERT_NE(st->raw_len, 0u);
        EXPECT_EQ(reset(st, room, module_iconv).err, 0);
        EXPECT_EQ(st->raw_len, 0u);
        // A capture left over from the text before would put the four designation bytes in front,
        // starting with "IL--1B".
        EXPECT_EQ(call(st, "\x80" "B", 256, module_iconv).out, ucs4_of("IL--80B"));
        _icv_close(st);
    }
}

TEST(Reset, FailedResetKeepsTheCapture)
{
    // Nothing of a reset that fails happens: the capture stays with the
    // held characters it came with.
    conv_state *st = open_module(IL_FROM | HEX);
    call(st, "IL-", 64);
    // SO does not refuse the held "IL-". It is captured for the character after it, so the state
    // now holds both kinds of leftover.
    ASSERT_EQ(call(st, SO, 64).err, 0);
    const std::size_t captured = st->raw_len;
    ASSERT_NE(captured, 0u);
    // The three characters need 12 bytes. The capture is cleared when the reset succeeds and not
    // before, so that a failed one can be followed by more input.
    EXPECT_EQ(reset(st, 4).err, E2BIG);
    EXPECT_EQ(st->raw_len, captured);
    EXPECT_EQ(reset(st, 64).out, ucs4_of("IL-"));
    EXPECT_EQ(st->raw_len, 0u);
    _icv_close(st);
}

TEST(Reset, ReturnsTheDecoderToSingleByteModeAndOutputHasNoMark)
{
    conv_state *st = open_module(0);
    // Ends the first text without SI, so the decoder is left in double-byte mode.
    call(st, DESIG + SO + "0!", 64);
    EXPECT_EQ(reset(st, 64).ret, 0u);
    // In double-byte mode these two bytes would be the syllable 0xAC00. After the reset they are
    // the two ASCII characters "0" and "!".
    call_result r = call(st, "0!", 64);
    EXPECT_EQ(r.out, ucs4_of("0!"));
    _icv_close(st);
}

}  // namespace
