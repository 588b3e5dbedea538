// The module UCS-4BE to ISO-2022-KR: the writer's designation and shifts,
// characters outside KS X 1001 and bad UCS-4 input, round trips through both
// directions, the other converters on this machine as decoders of its output,
// and the module file's own entry points.
#include <dlfcn.h>
#include <iconv.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv.h"
#include "ksx1001.h"
#include "random_texts.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// Four bytes that a conversion writes once, before the first double-byte character. With SO and a
// two-byte code they make 7 bytes, the number behind the tight room values in the tables and retry
// tests below.
const bytes DESIG = "\x1b$)C";
const bytes SO = "\x0e";
const bytes SI = "\x0f";
// The conversion calls return this on failure, and only then is errno meaningful. Any other result
// is a count.
constexpr std::size_t FAILED = static_cast<std::size_t>(-1);

// Returns a fresh state with its flags already set, or null when the engine refuses the pair. The
// caller owns it and must hand it to _icv_close.
conv_state *open_reverse(unsigned flags = 0)
{
    return open_pair(&ucs4be_desc, &iso2022kr_desc, flags);
}

conv_state *open_forward(unsigned flags = 0)
{
    return open_pair(&iso2022kr_desc, &ucs4be_desc, flags);
}

// This overload hides icvtest::be32 for unqualified calls in this namespace, so be32({0xAC00})
// builds a vector and lands here. The call in the loop must stay qualified: without the prefix it
// would pick this function again and recurse without end.
bytes be32(const std::vector<std::uint32_t> &values)
{
    bytes out;
    for (std::uint32_t v : values)
        out += icvtest::be32({v});
    return out;
}

// The whole text through a fresh conversion, reset included.
text_outcome convert_once(conv_state *st, std::string_view in)
{
    // Takes over the state and closes it, so callers can pass open_reverse() directly. The output
    // of the closing reset is already appended to o.out, while err and consumed describe the
    // conversion call alone.
    text_outcome o = convert_whole(st, in);
    _icv_close(st);
    return o;
}

// "1b 24 29 43 0e ..." for readable failures.
std::string hex_of(std::string_view s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15. A signed char of 0x80 or above would give a
    // negative index into digits.
    for (unsigned char c : s) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// One call and the reset after it, as a table.

struct one_call_case {
    // Doubles as the test's name through case_name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char *name;
    bytes in;
    unsigned flags;
    // Output bytes offered to the call. The reset that follows has its own 64 bytes and doesn't
    // share this limit.
    std::size_t room;
    bytes out;          // written by the call
    int err;            // errno of the call, 0 on success
    std::size_t consumed;
    // Ignored when err is set, because the runner then expects FAILED instead.
    std::size_t ret;    // result of a successful call
    bytes closing;      // written by the reset that follows, with room
};

// GoogleTest finds this by argument-dependent lookup and prints the name, not a byte dump of the
// struct.
void PrintTo(const one_call_case &c, std::ostream *os) { *os << c.name; }

// Runs one table row on a fresh state for both parameterised suites. The reset is checked after
// failed calls too, so each row also pins the shift mode that an error leaves behind.
void run_one_call_case(const one_call_case &c)
{
    conv_state *st = open_reverse(c.flags);
    ASSERT_NE(st, nullptr);
    // The translit rows expect the plain question mark, which holds only when the state found no
    // transliteration function. GTEST_SKIP returns at once, so the state has to be closed before
    // it.
    if ((c.flags & FLAG_NON_ID_TRANSLIT) && st->translit_func != nullptr) {
        _icv_close(st);
        GTEST_SKIP() << "a transliteration library is installed";
    }
    const call_result r = call(st, c.in, c.room);
    // Comparing hex text makes escape and shift bytes readable in a failure message.
    EXPECT_EQ(hex_of(r.out), hex_of(c.out));
    EXPECT_EQ(r.err, c.err) << std::strerror(r.err);
    EXPECT_EQ(r.consumed, c.consumed);
    if (c.err == 0)
        EXPECT_EQ(r.ret, c.ret);
    else
        EXPECT_EQ(r.ret, FAILED);
    // The closing column shows which mode the writer was in: SI if double-byte mode was still on,
    // nothing if it was already in single-byte mode.
    const call_result z = reset(st, 64);
    EXPECT_EQ(z.ret, 0u);
    EXPECT_EQ(hex_of(z.out), hex_of(c.closing));
    _icv_close(st);
}

std::string case_name(const ::testing::TestParamInfo<one_call_case> &info) { return info.param.name; }

class ReverseWriter : public ::testing::TestWithParam<one_call_case> {};

TEST_P(ReverseWriter, OneCallThenReset) { run_one_call_case(GetParam()); }

// Room is counted in whole characters with their shifts. In the row with room 7, 'A' takes 1 byte
// and leaves 6, too few for the 7 of a first Hangul, so the call stops after 4 input bytes. With
// room 8, the Hangul takes 7 and leaves 1, but 'B' needs SI and itself, so not even the SI is
// written and the reset supplies it. In the user-defined row, 0xF700 to 0xF75D fill the 94 cells
// from "I!" to "I~", and 0xF75E starts the next row at "~!".
INSTANTIATE_TEST_SUITE_P(
    Reverse, ReverseWriter,
    ::testing::Values(
        one_call_case{"ascii_only_has_no_designation_and_no_shifts", ucs4_of("Hi 1\n\x7f"), 0, 64, "Hi 1\n\x7f", 0, 24,
                      0, ""},
        one_call_case{"first_hangul_designates_then_shifts_out", be32({0xAC00}), 0, 64, DESIG + SO + "0!", 0, 4, 0,
                      SI},
        one_call_case{"double_byte_run_shifts_once", be32({0xAC00, 0x4E00, 0x3000, 0x8A70}), 0, 64,
                      DESIG + SO + "0!" + "li" + "!!" + "}~", 0, 16, 0, SI},
        one_call_case{"hangul_ascii_hangul_designates_once", be32({0xAC00, 'A', 0xAC01}), 0, 64,
                      DESIG + SO + "0!" + SI + "A" + SO + "0\"", 0, 12, 0, SI},
        one_call_case{"ending_in_single_byte_mode_closes_with_nothing", be32({0xAC00, '\n'}), 0, 64,
                      DESIG + SO + "0!" + SI + "\n", 0, 8, 0, ""},
        one_call_case{"user_defined_rows", be32({0xF700, 0xF75D, 0xF75E, 0xF7BB}), 0, 64,
                      DESIG + SO + "I!" + "I~" + "~!" + "~~", 0, 16, 0, SI},
        one_call_case{"first_character_one_byte_short_writes_nothing", be32({0xAC00}), 0, 6, "", E2BIG, 0, 0, ""},
        one_call_case{"stops_in_front_of_a_character_that_does_not_fit", be32({'A', 0xAC00}), 0, 7, "A", E2BIG, 4,
                      0, ""},
        one_call_case{"shift_back_that_does_not_fit", be32({0xAC00, 'B'}), 0, 8, DESIG + SO + "0!", E2BIG, 4, 0,
                      SI}),
    case_name);

// A retry after E2BIG writes exactly what one call with room would have: the
// failed attempt must not have marked the designation or the shift as done.
TEST(ReverseWriterRetry, FirstCharacterIsWrittenWholeOnTheRetry)
{
    conv_state *st = open_reverse();
    const bytes in = be32({0xAC00, 0xAC01});
    // Room 6 is one byte less than designation, SO and the two-byte code need together, so nothing
    // may be written or consumed.
    call_result r = call(st, in, 6);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(r.out, "");
    // Exactly enough for the first character. The second finds no room, hence E2BIG again, but now
    // with 4 bytes consumed.
    r = call(st, in, 7);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(hex_of(r.out), hex_of(DESIG + SO + "0!"));
    // Two bytes suffice only if the state remembers that it is already shifted out. A forgotten
    // shift would need a third byte for SO and fail with E2BIG.
    r = call(st, std::string_view(in).substr(4), 2);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "0\"");
    _icv_close(st);
}

TEST(ReverseWriterRetry, ClosingShiftNeedsRoomAndTheResetStartsAfresh)
{
    conv_state *st = open_reverse();
    // Leaves the writer in double-byte mode, so that a closing SI is due.
    ASSERT_EQ(call(st, be32({0xAC00}), 16).err, 0);

    // Zero room here still passes a real output pointer; the helper passes null only for a
    // negative room. The failed reset must keep the SI pending, which the next reset with one byte
    // proves.
    call_result z = reset(st, 0);
    EXPECT_EQ(z.ret, FAILED);
    EXPECT_EQ(z.err, E2BIG);
    EXPECT_EQ(z.out, "");
    z = reset(st, 1);
    EXPECT_EQ(z.ret, 0u);
    EXPECT_EQ(z.out, SI);

    // The reset put the writer back to its initial state: single-byte mode,
    // nothing to close, and the designation is due again.
    z = reset(st, 0);
    EXPECT_EQ(z.ret, 0u);
    EXPECT_EQ(z.out, "");
    // The leading 'x' must come out without a shift in front of it, and the Hangul after it must
    // bring the full designation again.
    const call_result r = call(st, be32({'x', 0xAC00}), 16);
    EXPECT_EQ(hex_of(r.out), hex_of("x" + DESIG + SO + "0!"));
    _icv_close(st);
}

// ---------------------------------------------------------------------------
// Characters outside KS X 1001 and bad UCS-4 input.

class ReverseBadInput : public ::testing::TestWithParam<one_call_case> {};

TEST_P(ReverseBadInput, OneCallThenReset) { run_one_call_case(GetParam()); }

constexpr unsigned NI_DROP = FLAG_NON_ID_DROP, NI_HEX = FLAG_NON_ID_TO_HEX, NI_TRANSLIT = FLAG_NON_ID_TRANSLIT;
constexpr unsigned IL_DROP = FLAG_ILLEGAL_DROP, IL_REPL = FLAG_ILLEGAL_REPLACE, IL_HEX = FLAG_ILLEGAL_TO_HEX;

// Five values the target lacks, framed by two it has. 0xD7A3 is a Hangul syllable outside KS X
// 1001, and 0xF7BC lies just past the last user-defined value, 0xF7BB. Each of the five counts its
// 4 input bytes, so the call returns 5 * 4 = 20 after consuming 7 * 4 = 28.
const std::vector<std::uint32_t> OUTSIDE = {'A', 0x00E9, 0x1F600, 0x10000, 0xD7A3, 0xF7BC, 'B'};

// Two kinds of input are kept apart here. Characters the target lacks obey the NI flags and add 4
// each to the result; values that are no characters obey the IL flags, add nothing, and without a
// flag stop the call in front of them with EILSEQ. Substitutes are single-byte text, so they need
// SI first in double-byte mode, while a dropped character leaves the mode alone. The hex form
// takes 6 bytes for each input byte, 24 in all: with room 24 and 'A' already written, 23 remain
// and none of it is started.
INSTANTIATE_TEST_SUITE_P(
    Reverse, ReverseBadInput,
    ::testing::Values(
        // Characters the target cannot write; the result counts input bytes.
        one_call_case{"outside_no_bit_one_question_mark_each", be32(OUTSIDE), 0, 64, "A?????B", 0, 28, 20, ""},
        one_call_case{"outside_dropped", be32(OUTSIDE), NI_DROP, 64, "AB", 0, 28, 20, ""},
        one_call_case{"outside_as_hex_shows_the_four_input_bytes", be32({0x00E9}), NI_HEX, 64,
                      "NI--00NI--00NI--00NI--E9", 0, 4, 4, ""},
        one_call_case{"outside_as_hex_beyond_the_bmp", be32({0x1F600}), NI_HEX, 64, "NI--00NI--01NI--F6NI--00", 0, 4,
                      4, ""},
        one_call_case{"outside_translit_without_library", be32({0x00E9}), NI_TRANSLIT, 64, "?", 0, 4, 4, ""},
        one_call_case{"outside_drop_wins_over_hex", be32({0x00E9}), NI_DROP | NI_HEX, 64, "", 0, 4, 4, ""},
        one_call_case{"outside_ignores_the_illegal_bits", be32({0x00E9}), IL_DROP | IL_HEX, 64, "?", 0, 4, 4, ""},
        one_call_case{"question_mark_in_double_byte_mode_follows_si", be32({0xAC00, 0x00E9, 0xAC01}), 0, 64,
                      DESIG + SO + "0!" + SI + "?" + SO + "0\"", 0, 12, 4, SI},
        one_call_case{"hex_in_double_byte_mode_follows_si", be32({0xAC00, 0x00E9}), NI_HEX, 64,
                      DESIG + SO + "0!" + SI + "NI--00NI--00NI--00NI--E9", 0, 8, 4, ""},
        one_call_case{"dropped_in_double_byte_mode_stays_shifted", be32({0xAC00, 0x00E9, 0xAC01}), NI_DROP, 64,
                      DESIG + SO + "0!" + "0\"", 0, 12, 4, SI},
        one_call_case{"hex_that_does_not_fit_is_not_started", be32({'A', 0x00E9}), NI_HEX, 24, "A", E2BIG, 4, 0,
                      ""},
        // Values that are no characters.
        one_call_case{"surrogate_no_bit", be32({'A', 0xD800, 'B'}), 0, 64, "A", EILSEQ, 4, 0, ""},
        one_call_case{"reversed_mark_no_bit", be32({0xFFFE}), 0, 64, "", EILSEQ, 0, 0, ""},
        one_call_case{"top_bit_no_bit", be32({'A', 0x80000000}), 0, 64, "A", EILSEQ, 4, 0, ""},
        one_call_case{"illegal_ignores_the_non_identical_bits", be32({0xDFFF}), NI_DROP | NI_HEX, 64, "", EILSEQ, 0,
                      0, ""},
        one_call_case{"illegal_in_double_byte_mode_closes_on_reset", be32({0xAC00, 0xD800}), 0, 64, DESIG + SO + "0!",
                      EILSEQ, 4, 0, SI},
        one_call_case{"surrogate_replaced", be32({'A', 0xD800, 'B'}), IL_REPL, 64, "A?B", 0, 12, 0, ""},
        one_call_case{"replaced_in_double_byte_mode_follows_si", be32({0xAC00, 0xDFFF}), IL_REPL, 64,
                      DESIG + SO + "0!" + SI + "?", 0, 8, 0, ""},
        one_call_case{"surrogate_dropped", be32({0xD800, 'B'}), IL_DROP, 64, "B", 0, 8, 0, ""},
        one_call_case{"surrogate_as_hex", be32({0xD800}), IL_HEX, 64, "IL--00IL--00IL--D8IL--00", 0, 4, 0, ""},
        one_call_case{"top_bit_as_hex", be32({0x80000000}), IL_HEX, 64, "IL--80IL--00IL--00IL--00", 0, 4, 0, ""},
        // U+FEFF: a byte-order mark at the start, a character (that
        // ISO-2022-KR lacks) after it.
        one_call_case{"byte_order_mark_only_at_the_start", be32({0xFEFF, 'A', 0xFEFF, 'B'}), 0, 64, "A?B", 0, 16, 4,
                      ""},
        one_call_case{"zero_width_no_break_space_breaks_a_held_string", be32({'I', 0xFEFF, 'X'}),
                      FLAG_ILLEGAL_FROM_HEX, 64, "I?X", 0, 12, 4, ""},
        // The restoring stage reads the mark, gives it back, and the loop
        // reads it again: a mark both times.
        one_call_case{"byte_order_marks_in_front_of_a_restored_string",
                      be32({0xFEFF, 0xFEFF, 'I', 'L', '-', '-', '4', '1'}), FLAG_ILLEGAL_FROM_HEX, 64, "A", 0, 32, 0,
                      ""}),
    case_name);

// ---------------------------------------------------------------------------
// Round trips.

std::string first_difference(const std::vector<std::uint32_t> &got, const std::vector<std::uint32_t> &want)
{
    std::size_t i = 0;
    // Stops at the first mismatch or at the end of the shorter list. In the second case there is
    // no pair of values to show, and the message gives only the sizes and the index.
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    std::ostringstream os;
    os << std::hex << std::uppercase << "sizes " << got.size() << " vs " << want.size() << ", first difference at "
       << std::dec << i;
    if (i < got.size() && i < want.size())
        os << std::hex << ": U+" << got[i] << " vs U+" << want[i];
    return os.str();
}

// The inverse of be32. One to three bytes left over at the end are ignored, so a comparison of
// values alone doesn't notice a truncated tail.
std::vector<std::uint32_t> values_of(std::string_view ucs4)
{
    std::vector<std::uint32_t> v;
    for (std::size_t i = 0; i + 4 <= ucs4.size(); i += 4) {
        std::uint32_t x = 0;
        // The cast stops bytes of 0x80 and above from sign-extending over the bits gathered so
        // far. The bytes 00 00 AC 00 give 0xAC00.
        for (std::size_t k = 0; k < 4; ++k)
            x = x << 8 | static_cast<unsigned char>(ucs4[i + k]);
        v.push_back(x);
    }
    return v;
}

TEST(ReverseRoundTrip, EveryTableRecord)
{
    std::vector<std::uint32_t> values;
    // All records are double-byte characters, so the expected output has one designation, one SO
    // at the front and one SI at the end.
    bytes want = DESIG + SO;
    for (const ksx1001_pair &r : euc2uni_tbl) {
        values.push_back(r.value);
        // Clearing the top bit of both bytes turns the table key into the seven-bit code: 0xB0A1
        // becomes 0x3021, written as "0!". The test relies on each value being encoded to the code
        // of its own record.
        const std::uint32_t code = r.key & 0x7F7F;
        want += static_cast<char>(code >> 8);
        want += static_cast<char>(code & 0xFF);
    }
    want += SI;
    const bytes text = be32(values);

    const text_outcome encoded = convert_once(open_reverse(), text);
    ASSERT_EQ(encoded.err, 0);
    ASSERT_EQ(encoded.consumed, text.size());
    if (encoded.out != want) {
        std::size_t i = 0;
        while (i < want.size() && i < encoded.out.size() && want[i] == encoded.out[i])
            ++i;
        // Five bytes of designation and SO precede the records, each two bytes long. A difference
        // at byte 9 therefore belongs to record (9 - 5) / 2 = 2.
        ADD_FAILURE() << "output differs at byte " << i << " (record " << (i - 5) / 2 << "): "
                      << hex_of(encoded.out.substr(i, 8)) << " vs " << hex_of(want.substr(i, 8));
    }

    const text_outcome decoded = convert_once(open_forward(), encoded.out);
    ASSERT_EQ(decoded.err, 0);
    // Comparing inside EXPECT_TRUE reports the first mismatch by position and value, not as two
    // long lists.
    EXPECT_TRUE(values_of(decoded.out) == values) << first_difference(values_of(decoded.out), values);
}

// The user-defined rows come back as they went, except the five codes at the
// end of row 0xC9, which read back as the table's Hangul syllables.
TEST(ReverseRoundTrip, UserDefinedRows)
{
    std::vector<std::uint32_t> values, want;
    for (std::uint32_t u = 0xF700; u <= 0xF7BB; ++u) {
        values.push_back(u);
        want.push_back(u);
    }
    const std::uint32_t syllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    // The offset is 0x59, or 89, so the five replaced entries are the last cells, 89 to 93, of the
    // first 94-cell row.
    for (std::uint32_t k = 0; k < 5; ++k)
        want[0xF759 - 0xF700 + k] = syllables[k];

    const text_outcome encoded = convert_once(open_reverse(), be32(values));
    ASSERT_EQ(encoded.err, 0);
    // Designation, SO, two bytes for each of the 188 values, and the closing SI: 4 + 1 + 376 + 1 =
    // 382.
    ASSERT_EQ(encoded.out.size(), 4 + 1 + 2 * values.size() + 1);
    const text_outcome decoded = convert_once(open_forward(), encoded.out);
    ASSERT_EQ(decoded.err, 0);
    EXPECT_TRUE(values_of(decoded.out) == want) << first_difference(values_of(decoded.out), want);
}

// Lines as a Korean document has them: ASCII lines, Hangul words between
// spaces, Hanja in parentheses, symbols and punctuation.  Every KS X 1001
// character of the symbol, Hangul and Hanja rows is used once.
std::vector<std::uint32_t> korean_text()
{
    std::vector<std::uint32_t> hangul, hanja, symbols;
    for (const ksx1001_pair &r : euc2uni_tbl) {
        // The high byte of the key selects the list. Rows 0xAD to 0xAF and row 0xC9 match none of
        // the tests below and stay out of the text.
        const std::uint32_t row = r.key >> 8;
        if (row >= 0xB0 && row <= 0xC8)
            hangul.push_back(r.value);
        else if (row >= 0xCA)
            hanja.push_back(r.value);
        else if (row <= 0xAC)
            symbols.push_back(r.value);
    }
    std::vector<std::uint32_t> text;
    // Copies each char as one code value, so it must be given ASCII only.
    auto ascii = [&](std::string_view s) { text.insert(text.end(), s.begin(), s.end()); };
    // Moves up to n values and advances the caller's position. An exhausted list adds nothing,
    // which is how each character is used once however long the other lists run.
    auto take = [&](const std::vector<std::uint32_t> &from, std::size_t &pos, std::size_t n) {
        for (; n > 0 && pos < from.size(); --n)
            text.push_back(from[pos++]);
    };
    // The fixed seed, and the remainder in place of a standard distribution, give the same text on
    // every platform: the standard fixes the output of mt19937 but not that of the distributions.
    std::mt19937 rng(1557);
    std::size_t h = 0, j = 0, s = 0;
    ascii("Subject: generated Korean text\n\n");
    // Runs until all three lists are used up. It must end, because each line that isn't plain
    // ASCII takes at least eight Hangul, three Hanja and two symbols while they last. Once the
    // Hanja are gone, the parentheses are simply empty.
    for (int line = 0; h < hangul.size() || j < hanja.size() || s < symbols.size(); ++line) {
        if (line % 7 == 6) {
            ascii("-- plain ASCII line " + std::to_string(line) + ", x = 1; y = 2 --\n");
            continue;
        }
        ascii(std::to_string(line) + ". ");
        for (int word = 0; word < 8; ++word) {
            take(hangul, h, 1 + rng() % 5);
            // True for words 1, 4 and 7. The parentheses set directly against Hangul and Hanja
            // force a shift on both sides.
            if (word % 3 == 1) {
                ascii("(");
                take(hanja, j, 1 + rng() % 4);
                ascii(")");
            }
            if (word % 4 == 3)
                take(symbols, s, 1 + rng() % 3);
            ascii(word == 7 ? "." : word % 2 ? ", " : " ");
        }
        // Some lines end in double-byte text right before the line break.
        if (line % 5 == 2)
            take(hanja, j, 2);
        ascii("\n");
    }
    ascii("end\n");
    return text;
}

const std::vector<std::uint32_t> &the_korean_text()
{
    // Built on first use and kept until the program ends, so the returned reference stays valid
    // and several tests share one copy.
    static const std::vector<std::uint32_t> text = korean_text();
    return text;
}

const bytes &korean_ucs4()
{
    static const bytes text = be32(the_korean_text());
    return text;
}

// The text in the form this encoder writes it.
const bytes &korean_iso2022kr()
{
    // The lambda returns a value, so it can't use ASSERT macros, which return void. A failed check
    // is reported in whichever test asks for the text first.
    static const bytes encoded = [] {
        const text_outcome o = convert_once(open_reverse(), korean_ucs4());
        EXPECT_EQ(o.err, 0);
        EXPECT_EQ(o.consumed, korean_ucs4().size());
        return o.out;
    }();
    return encoded;
}

// ---------------------------------------------------------------------------
// The module file, loaded as a host loads it.

struct reverse_module {
    // Never closed, so the function and descriptor pointers below stay valid for the whole run.
    void *lib = nullptr;
    void *(*icv_open)() = nullptr;
    void *(*icv_open_attr)(int, void *) = nullptr;
    size_t (*icv_iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    size_t (*icv_iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    size_t (*generic_iconv)(conv_state *, const char **, size_t *, char **, size_t *) = nullptr;
    void (*icv_close)(void *) = nullptr;
    const enc_desc *ucs4be = nullptr;
    const enc_desc *iso2022kr = nullptr;

    reverse_module()
    {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
        // RTLD_LOCAL keeps the module's symbols out of the global scope, where the test program
        // has its own engine and descriptors of the same names. If loading fails, the members stay
        // null and ok() is false.
        lib = dlopen(ICV_MODULE_DIR "/UCS-4BE%ISO2022-KR.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        icv_open = reinterpret_cast<decltype(icv_open)>(dlsym(lib, "_icv_open"));
        icv_open_attr = reinterpret_cast<decltype(icv_open_attr)>(dlsym(lib, "_icv_open_attr"));
        icv_iconv = reinterpret_cast<decltype(icv_iconv)>(dlsym(lib, "_icv_iconv"));
        icv_iconvstr = reinterpret_cast<decltype(icv_iconvstr)>(dlsym(lib, "_icv_iconvstr"));
        generic_iconv = reinterpret_cast<decltype(generic_iconv)>(dlsym(lib, "_generic_iconv"));
        icv_close = reinterpret_cast<decltype(icv_close)>(dlsym(lib, "_icv_close"));
        // For a data symbol dlsym gives the address of the object itself, so this points straight
        // at the module's descriptor.
        ucs4be = static_cast<const enc_desc *>(dlsym(lib, "ucs4be_desc"));
        iso2022kr = static_cast<const enc_desc *>(dlsym(lib, "iso2022kr_desc"));
    }
    bool ok() const
    {
        return icv_open && icv_open_attr && icv_iconv && icv_iconvstr && generic_iconv && icv_close && ucs4be &&
               iso2022kr;
    }
};

const reverse_module &the_module()
{
    static const reverse_module m;
    return m;
}

// A macro, because a failed ASSERT returns from the function it expands in. Inside a helper it
// would leave only the helper, and the test would go on to call null pointers.
#define ASSERT_MODULE_LOADED() ASSERT_TRUE(the_module().ok()) << "cannot load the module file: " << dlerror()

using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);

// One call through a conversion function; a reset when `in` is null.
call_result call_through(iconv_fn fn, void *cd, const std::string_view *in, std::size_t room)
{
    // The extra byte keeps the buffer non-empty, so a call with room 0 still gets a usable
    // pointer.
    std::vector<char> buf(room + 1);
    char *op = buf.data();
    std::size_t ol = room;
    call_result r;
    // A value that is no real error code: a call that fails without setting errno shows up as
    // 12345 and not as a stale code that happens to match.
    errno = 12345;
    if (in != nullptr) {
        const char *ip = in->data();
        std::size_t il = in->size();
        r.ret = fn(cd, &ip, &il, &op, &ol);
        r.consumed = in->size() - il;
    } else {
        r.ret = fn(cd, nullptr, nullptr, &op, &ol);
    }
    // errno is read before the output is copied, since the allocation in assign could change it.
    r.err = r.ret == FAILED ? errno : 0;
    r.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
    return r;
}

TEST(ReverseRoundTrip, GeneratedKoreanTextBothWays)
{
    ASSERT_MODULE_LOADED();
    const bytes &encoded = korean_iso2022kr();
    // Plain ASCII comes first: the designation waits for the first Hangul.
    ASSERT_EQ(encoded.compare(0, 9, "Subject: "), 0);
    ASSERT_NE(encoded.find(DESIG), bytes::npos);
    // The first and the last occurrence are at the same place only if there is just one.
    EXPECT_EQ(encoded.find(DESIG), encoded.rfind(DESIG)) << "designated more than once";

    const text_outcome decoded = convert_once(open_forward(), encoded);
    ASSERT_EQ(decoded.err, 0);
    ASSERT_EQ(decoded.consumed, encoded.size());
    EXPECT_TRUE(values_of(decoded.out) == the_korean_text())
        << first_difference(values_of(decoded.out), the_korean_text());

    // Back again through the module file's own call: the same bytes.
    const reverse_module &m = the_module();
    // Follows the iconv_open convention: failure is the pointer value -1, not null.
    void *cd = m.icv_open();
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    const std::string_view in = decoded.out;
    const call_result r = call_through(m.icv_iconv, cd, &in, encoded.size() + 16);
    // Whatever the reset writes belongs to the text, so both outputs are joined before the
    // comparison.
    const call_result z = call_through(m.icv_iconv, cd, nullptr, 16);
    m.icv_close(cd);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(z.ret, 0u);
    EXPECT_TRUE(r.out + z.out == encoded) << "re-encoded text differs";
}

TEST(ReverseRoundTrip, RandomPiecesAndSmallRoomWriteWhatOneCallWrites)
{
    const bytes &encoded = korean_iso2022kr();
    // One generator serves all three rounds, so each round cuts the text differently, yet the same
    // way on each run.
    std::mt19937 rng(2022);
    for (int round = 0; round < 3; ++round) {
        conv_state *st = open_reverse();
        // Pieces of 1 to 11 bytes split the 4-byte values, and rooms of 1 to 9 bytes often fall
        // short of the 7 that the first Hangul needs. The result must still equal the one-call
        // output byte for byte.
        const text_outcome pieces = convert_in_pieces(st, korean_ucs4(), rng, 11, 9);
        _icv_close(st);
        EXPECT_EQ(pieces.err, 0);
        EXPECT_EQ(pieces.consumed, korean_ucs4().size());
        EXPECT_TRUE(pieces.out == encoded) << "round " << round << ": sizes " << pieces.out.size() << " vs "
                                           << encoded.size();
    }
}

// ---------------------------------------------------------------------------
// The other converters on this machine read the encoder's output.

bytes read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. A file that can't be opened reads as empty.
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &p, std::string_view data)
{
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << p;
}

TEST(ReversePeers, PythonCodecReadsTheOutputAndWritesTheSameBytes)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // mkdtemp overwrites the XXXXXX in place, so the name must be a writable string and is used as
    // the path only afterwards.
    std::string tmpl = ::testing::TempDir() + "reverse-peers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    const std::filesystem::path dir = tmpl;
    write_file(dir / "text.iso2022kr", korean_iso2022kr());
    write_file(dir / "text.ucs4", korean_ucs4());
    write_file(dir / "peer.py",
               "import sys\n"
               "d = sys.argv[1] + '/'\n"
               "kr = open(d + 'text.iso2022kr', 'rb').read()\n"
               "u = open(d + 'text.ucs4', 'rb').read()\n"
               "open(d + 'decoded.ucs4', 'wb').write(kr.decode('iso2022_kr').encode('utf-32-be'))\n"
               "open(d + 'encoded.iso2022kr', 'wb').write(u.decode('utf-32-be').encode('iso2022_kr'))\n");
    const std::string cmd = "python3 '" + (dir / "peer.py").string() + "' '" + dir.string() + "'";
    const int status = std::system(cmd.c_str());
    // Both results are read and the directory removed before the first ASSERT, which would
    // otherwise return early and leave the files behind.
    const bytes decoded = read_file(dir / "decoded.ucs4");
    const bytes encoded = read_file(dir / "encoded.iso2022kr");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0) << cmd;

    EXPECT_TRUE(values_of(decoded) == the_korean_text()) << first_difference(values_of(decoded), the_korean_text());
    // Python's encoder writes the same form: one designation before the first
    // SO, SO and SI only where the mode changes.
    EXPECT_TRUE(encoded == korean_iso2022kr()) << "sizes " << encoded.size() << " vs " << korean_iso2022kr().size();
}

TEST(ReversePeers, CLibraryReadsTheOutput)
{
    iconv_t cd = iconv_open("UCS-4BE", "ISO-2022-KR");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library has no ISO-2022-KR converter";
    const bytes &in = korean_iso2022kr();
    // Each input byte yields at most one character of 4 bytes, so E2BIG can't be the reason for a
    // failure.
    std::vector<char> buf(in.size() * 4 + 64);
    char *ip = const_cast<char *>(in.data());
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    // No reset call is needed afterwards, because UCS-4BE output has no shift state to close.
    const std::size_t r = ::iconv(cd, &ip, &il, &op, &ol);
    // Saved before iconv_close, which may change errno.
    const int err = r == FAILED ? errno : 0;
    iconv_close(cd);
    ASSERT_EQ(err, 0) << std::strerror(err) << " at byte " << in.size() - il;
    const bytes out(buf.data(), static_cast<std::size_t>(op - buf.data()));
    EXPECT_TRUE(values_of(out) == the_korean_text()) << first_difference(values_of(out), the_korean_text());
}

// ---------------------------------------------------------------------------
// The module file's one-shot conversion.

struct iconvstr_case {
    const char *name;
    bytes in;
    int flags;
    std::size_t outlen;
    bytes out;
    std::size_t ret;
    int err;
    // Input bytes still unread when the call returns, on success as well as on failure.
    std::size_t inleft;
};

void PrintTo(const iconvstr_case &c, std::ostream *os) { *os << c.name; }

class ReverseIconvstr : public ::testing::TestWithParam<iconvstr_case> {};

TEST_P(ReverseIconvstr, OneShot)
{
    ASSERT_MODULE_LOADED();
    const iconvstr_case &c = GetParam();
    // One byte more than the call is told about. The last assertion checks that this byte still
    // holds the fill value.
    std::vector<char> buf(c.outlen + 1, '\x55');
    std::size_t inlen = c.in.size();
    // Goes in as the room and comes back as the room left, so the bytes written are c.outlen -
    // outlen.
    std::size_t outlen = c.outlen;
    errno = 12345;
    const std::size_t r = the_module().icv_iconvstr(c.in.data(), &inlen, buf.data(), &outlen, c.flags);
    const int err = r == FAILED ? errno : 0;
    EXPECT_EQ(r, c.ret);
    EXPECT_EQ(err, c.err) << std::strerror(err);
    EXPECT_EQ(inlen, c.inleft);
    EXPECT_EQ(hex_of(bytes(buf.data(), c.outlen - outlen)), hex_of(c.out));
    EXPECT_EQ(buf[c.outlen], '\x55') << "wrote past the output area";
}

const bytes TEXT_IN_DOUBLE_BYTE_MODE = be32({0xAC00, 'A', 0xAC01});
// Built from DESIG, SO and SI during static initialisation, which runs in order of definition
// within a file. It has to stay below them.
const bytes TEXT_ENCODED = DESIG + SO + "0!" + SI + "A" + SO + "0\"";  // 12 bytes, SI still due

// One call does the work of conversion and reset, so the closing SI counts against the room: 13
// bytes suffice for the text, 12 give E2BIG with all input read. With room 8, 'A' would need SI
// and itself after the first 7 bytes, so it and the last Hangul, 8 input bytes, stay unread. A
// value cut short fails with EINVAL and its 3 bytes left, yet the SI is still written. A zero
// value ends the conversion in front of itself unless FLAG_NUL_SKIP passes over it.
INSTANTIATE_TEST_SUITE_P(
    Reverse, ReverseIconvstr,
    ::testing::Values(
        iconvstr_case{"closing_si_from_the_flush", TEXT_IN_DOUBLE_BYTE_MODE, 0, 64, TEXT_ENCODED + SI, 0, 0, 0},
        iconvstr_case{"exact_room_for_the_closing_si", TEXT_IN_DOUBLE_BYTE_MODE, 0, 13, TEXT_ENCODED + SI, 0, 0, 0},
        iconvstr_case{"no_room_for_the_closing_si", TEXT_IN_DOUBLE_BYTE_MODE, 0, 12, TEXT_ENCODED, FAILED, E2BIG, 0},
        iconvstr_case{"no_room_for_the_text", TEXT_IN_DOUBLE_BYTE_MODE, 0, 8, DESIG + SO + "0!", FAILED, E2BIG, 8},
        iconvstr_case{"value_cut_short", be32({0xAC00}) + bytes("\0\0\xac", 3), 0, 64, DESIG + SO + "0!" + SI, FAILED,
                      EINVAL, 3},
        iconvstr_case{"value_cut_short_replaced", be32({0xAC00}) + bytes("\0\0\xac", 3), FLAG_ILLEGAL_REPLACE, 64,
                      DESIG + SO + "0!" + SI + "?", 0, 0, 0},
        iconvstr_case{"one_byte_tail_replaced", ucs4_of("A") + bytes(1, '\0'), FLAG_ILLEGAL_REPLACE, 64, "A?", 0, 0,
                      0},
        iconvstr_case{"outside_counts_its_bytes", be32({'A', 0x00E9}), 0, 64, "A?", 4, 0, 0},
        iconvstr_case{"illegal_fails_and_drop_is_not_kept", be32({'A', 0xD800, 'B'}), FLAG_ILLEGAL_DROP, 64, "A",
                      FAILED, EILSEQ, 8},
        iconvstr_case{"nul_ends_the_string", be32({'A', 0, 'B'}), 0, 64, "A", 0, 0, 8},
        iconvstr_case{"nul_skipped", be32({'A', 0, 'B'}), FLAG_NUL_SKIP, 64, "AB", 0, 0, 0}),
    [](const ::testing::TestParamInfo<iconvstr_case> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The module file's own pair (its fast path against the descriptor loop is
// checked for every module in test_direct_path.cpp).

TEST(ReverseModuleFile, OpensTheReversePairOfItsOwnDescriptors)
{
    ASSERT_MODULE_LOADED();
    const reverse_module &m = the_module();
    auto *st = static_cast<conv_state *>(m.icv_open());
    ASSERT_NE(static_cast<void *>(st), reinterpret_cast<void *>(-1));
    // The test program links descriptors of the same names. Comparing addresses with those looked
    // up in the module shows that its open call uses its own copies.
    EXPECT_EQ(st->from_enc, m.ucs4be);
    EXPECT_EQ(st->to_enc, m.iso2022kr);
    m.icv_close(st);
}

}  // namespace
