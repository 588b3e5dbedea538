// The modules ISO-2022-KR to UTF-8 and UTF-8 to ISO-2022-KR, loaded as a
// host loads them: generated Korean text against the C library's converter,
// the cases where they deliberately differ from it, and every behaviour
// bit, control request and the one-shot call with UTF-8 on either side.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv.h"
#include "korean_text.h"
#include "module_file.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// Result of a failed conversion call, as iconv returns it. errno is read just when a call gave
// this value; after a success it is ignored.
constexpr std::size_t FAILED = static_cast<std::size_t>(-1);
// Four bytes, ESC $ ) C. The consumed counts in the tables below include them: designation plus SO
// is 5, and one two-byte code more makes 7.
const bytes DESIG = "\x1b$)C";
const bytes SO = "\x0e";
const bytes SI = "\x0f";
const bytes BOM = "\xef\xbb\xbf";

// The loop variable is unsigned so that bytes from 0x80 up give a digit index of 0 to 15; a signed
// char would index before the table. Byte 0xC1 becomes "c1", and empty input gives an empty
// string.
std::string hex_of(std::string_view s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Where two texts part, with some context.
std::string first_difference(std::string_view got, std::string_view want)
{
    std::size_t i = 0;
    // Both bounds are tested before the bytes, so when one text is a prefix of the other, i ends
    // at the shorter length and the difference is reported there.
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    if (i == got.size() && i == want.size())
        return "equal";
    // Starts up to 8 bytes before the difference: i = 3 shows from byte 0, i = 20 from byte 12.
    // Since from never exceeds i, it lies within both texts and substr cannot throw.
    const std::size_t from = i < 8 ? 0 : i - 8;
    return "first difference at byte " + std::to_string(i) + "\n  module: " + hex_of(got.substr(from, 24)) +
           "\n  libc:   " + hex_of(want.substr(from, 24)) + "\n  sizes: " + std::to_string(got.size()) + " vs " +
           std::to_string(want.size());
}

// One conversion call over the whole input with ample room, then the reset.
text_outcome convert_with(const module_file &m, std::string_view in, unsigned flags = 0)
{
    // On a failed open this outcome goes back with nothing in it, after the failure is recorded.
    // ASSERT macros cannot be used here, because they return without a value.
    text_outcome o;
    conv_state *st = m.open(flags);
    if (st == nullptr) {
        ADD_FAILURE() << "opening failed: " << std::strerror(errno);
        return o;
    }
    // The longest replacement the tables expect for a raw byte is six characters, such as IL--C1,
    // so 24 per input byte leaves ample room. The fixed 64 leaves room for what the reset writes
    // even when the input is empty.
    std::vector<char> buf(in.size() * 24 + 64);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    // errno is saved before the reset call below, which could overwrite it.
    if (m.icv_iconv(st, &ip, &il, &op, &ol) == FAILED)
        o.err = errno;
    // The call lowers il by what it took, so after a failure this is the offset of the input it
    // stopped at.
    o.consumed = in.size() - il;
    // Null input asks for the return to the initial state. It goes on writing through the same op
    // and ol, so a closing SI lands in the output; the result must therefore be copied after this
    // call. It runs after a failed conversion too.
    EXPECT_EQ(m.icv_iconv(st, nullptr, nullptr, &op, &ol), 0u) << "reset";
    o.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
    m.icv_close(st);
    return o;
}

// A macro rather than a function, because ASSERT_TRUE leaves just the function it stands in; from
// a helper, the test would go on with a module that did not load. It fits functions returning
// void.
#define ASSERT_LOADED(m) ASSERT_TRUE((m).ok()) << (m).error

bytes read_file(const std::string &path)
{
    // Binary mode keeps the bytes as stored, with no newline translation. A file that cannot be
    // opened records a failure and yields empty bytes, and the caller goes on.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Whole texts.

TEST(Utf8Modules, GeneratedKoreanTextToUtf8MatchesTheCLibrary)
{
    const module_file &m = iso2022kr_to_utf8_module();
    ASSERT_LOADED(m);
    const auto repertoire = libc_ks_x_1001_repertoire();
    // At least 8,224 characters. A C library with a shortened table would otherwise let the test
    // pass on little text.
    ASSERT_GE(repertoire.size(), 988u + 2350u + 4888u - 2u);
    const bytes utf8 = generated_korean_utf8(repertoire);
    // The arguments are target, source, text, in the order of iconv_open: this line encodes and
    // the next decodes.
    const bytes encoded = c_library_convert("ISO-2022-KR", "UTF-8", utf8);
    const bytes want = c_library_convert("UTF-8", "ISO-2022-KR", encoded);
    // The C library must first reproduce its own input. After that, a mismatch below points to the
    // module and not to a character the library cannot carry both ways.
    ASSERT_EQ(want, utf8);

    const text_outcome got = convert_with(m, encoded);
    EXPECT_EQ(got.err, 0) << std::strerror(got.err) << " at input byte " << got.consumed;
    EXPECT_EQ(got.consumed, encoded.size());
    // Comparing inside EXPECT_TRUE keeps a failure to the short excerpt from first_difference;
    // EXPECT_EQ would print both whole texts.
    EXPECT_TRUE(got.out == want) << first_difference(got.out, want);
}

TEST(Utf8Modules, GeneratedKoreanTextFromUtf8ReadsBackTheSame)
{
    const module_file &m = utf8_to_iso2022kr_module();
    ASSERT_LOADED(m);
    const bytes utf8 = generated_korean_utf8(libc_ks_x_1001_repertoire());
    // The outcome includes the reset's bytes, so the text handed to the C library below is
    // complete, with its closing shift.
    const text_outcome got = convert_with(m, utf8);
    ASSERT_EQ(got.err, 0) << std::strerror(got.err) << " at input byte " << got.consumed;
    EXPECT_EQ(got.consumed, utf8.size());
    // The C library reads it as the same text...
    const bytes decoded = c_library_convert("UTF-8", "ISO-2022-KR", got.out);
    EXPECT_TRUE(decoded == utf8) << first_difference(decoded, utf8);
    // ...and it is the very encoding that the UCS-4 source gives.
    conv_state *st = open_pair(&ucs4be_desc, &iso2022kr_desc);
    // The same text takes a second route: the C library turns it into UCS-4BE, and the descriptor
    // pair writes ISO-2022-KR from that. Needless shifts would decode to the same text, so just
    // this comparison of bytes can show them.
    const text_outcome via_ucs4 = convert_whole(st, c_library_convert("UCS-4BE", "UTF-8", utf8));
    _icv_close(st);
    EXPECT_TRUE(got.out == via_ucs4.out) << first_difference(got.out, via_ucs4.out);
}

TEST(Utf8Modules, ShippedSampleConvertsToItsUtf8TextAndBack)
{
    const module_file &to_utf8 = iso2022kr_to_utf8_module();
    const module_file &from_utf8 = utf8_to_iso2022kr_module();
    ASSERT_LOADED(to_utf8);
    ASSERT_LOADED(from_utf8);
    const bytes sample = read_file(ICV_SOURCE_DIR "/samples/korean-mail.iso2022kr");
    const bytes utf8 = read_file(ICV_SOURCE_DIR "/samples/korean-mail.utf8");
    // An empty sample would leave nothing to convert, and the checks below would say little.
    ASSERT_FALSE(sample.empty());
    const text_outcome got = convert_with(to_utf8, sample);
    EXPECT_EQ(got.err, 0);
    EXPECT_TRUE(got.out == utf8) << first_difference(got.out, utf8);
    const text_outcome back = convert_with(from_utf8, utf8);
    EXPECT_EQ(back.err, 0);
    // Holds just while the sample has the exact bytes the module writes, including where the
    // designation and shifts stand. An edited sample that decodes to the same text can still fail
    // here.
    EXPECT_TRUE(back.out == sample) << first_difference(back.out, sample);
}

// ---------------------------------------------------------------------------
// One call and the reset, as tables.

enum which_module { TO_UTF8, FROM_UTF8 };

// One row for run_module_case. When err is not 0, ret is ignored and FAILED is expected instead;
// out and consumed then describe what was done before the failure.
struct module_case {
    const char *name;
    which_module module;
    bytes in;
    unsigned flags;
    bytes out;             // written by the call and the reset after it
    int err;               // errno of the call, 0 on success
    std::size_t consumed;  // by the call
    std::size_t ret;       // result of a successful call
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const module_case &c, std::ostream *os) { *os << c.name; }

// The ASSERT macros in here leave just this function. That ends the test as well, because each
// caller has nothing after the call.
void run_module_case(const module_case &c)
{
    const module_file &m = c.module == TO_UTF8 ? iso2022kr_to_utf8_module() : utf8_to_iso2022kr_module();
    ASSERT_LOADED(m);
    conv_state *st = m.open(c.flags);
    ASSERT_NE(st, nullptr);
    // The module file finds the transliteration library beside it.
    if (c.flags & FLAG_NON_ID_TRANSLIT) {
        EXPECT_NE(st->translit_func, nullptr) << "no transliteration library beside " << ICV_MODULE_DIR;
    }
    const std::string_view in = c.in;
    std::vector<char> buf(in.size() * 24 + 64);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    // A value no row expects: a failing call that forgets to set errno shows up as 12345 and
    // cannot pass on a leftover EILSEQ.
    errno = 12345;
    const std::size_t r = m.icv_iconv(st, &ip, &il, &op, &ol);
    const int err = r == FAILED ? errno : 0;
    // Continues at op, so the bytes compared below are those of both calls. For U+F700 they are
    // the designation, SO, the code I! and the closing SI.
    EXPECT_EQ(m.icv_iconv(st, nullptr, nullptr, &op, &ol), 0u) << "reset";
    m.icv_close(st);
    // Compared as hex so that a failure shows readable bytes in place of escapes and broken UTF-8.
    EXPECT_EQ(hex_of(bytes(buf.data(), static_cast<std::size_t>(op - buf.data()))), hex_of(c.out));
    EXPECT_EQ(err, c.err) << std::strerror(err);
    EXPECT_EQ(in.size() - il, c.consumed);
    EXPECT_EQ(r, c.err == 0 ? c.ret : FAILED);
}

// GoogleTest accepts just letters, digits and underscores in these names, and they must be unique
// within an instantiation.
std::string case_name(const ::testing::TestParamInfo<module_case> &info) { return info.param.name; }

class Utf8ModuleDifferences : public ::testing::TestWithParam<module_case> {};
TEST_P(Utf8ModuleDifferences, OneCallThenReset) { run_module_case(GetParam()); }

// Where these modules and the C library's converters part on purpose; the
// comment on each case says what the C library does with the same input.
INSTANTIATE_TEST_SUITE_P(
    FromTheCLibrary, Utf8ModuleDifferences,
    ::testing::Values(
        // libc: EILSEQ at byte 5; the user-defined rows are not mapped.
        module_case{"user_defined_row_0x49", TO_UTF8, DESIG + SO + "\x49\x21\x49\x79" + SI, 0,
                    "\xef\x9c\x80\xef\x9d\x98", 0, 10, 0},
        module_case{"user_defined_row_0x7e", TO_UTF8, DESIG + SO + "\x7e\x21\x7e\x7e" + SI, 0,
                    "\xef\x9d\x9e\xef\x9e\xbb", 0, 10, 0},
        // libc: EILSEQ at byte 5.
        module_case{"hangul_at_the_end_of_row_0x49", TO_UTF8, DESIG + SO + "\x49\x7a", 0, "\xeb\xa2\x94", 0, 7, 0},
        // libc: U+327E.
        module_case{"code_0x2268_is_illegal", TO_UTF8, DESIG + SO + "\x22\x67\x22\x68", 0, "\xc2\xae", EILSEQ, 7, 0},
        // libc: EILSEQ at byte 0, U+F700 has no code there.
        module_case{"u_f700_goes_to_row_0x49", FROM_UTF8, "\xef\x9c\x80", 0, DESIG + SO + "I!" + SI, 0, 3, 0},
        // libc: 0x2268.
        module_case{"u_327e_is_not_in_ks_x_1001", FROM_UTF8, "A\xe3\x89\xbe", 0, "A?", 0, 4, 3},
        // libc: the mark goes into the text as U+FEFF (which it cannot write
        // in ISO-2022-KR: EILSEQ).
        module_case{"leading_byte_order_mark_is_dropped", FROM_UTF8, BOM + "A", 0, "A", 0, 4, 0}),
    case_name);

class Utf8ModuleBits : public ::testing::TestWithParam<module_case> {};
TEST_P(Utf8ModuleBits, OneCallThenReset) { run_module_case(GetParam()); }

// Short names for the tables. The IL bits act on ill-formed input, the NI bits on valid characters
// that the target has no code for. They are single flags to be joined with |, as in IL_DROP |
// IL_HEX.
constexpr unsigned IL_DROP = FLAG_ILLEGAL_DROP, IL_REPL = FLAG_ILLEGAL_REPLACE, IL_HEX = FLAG_ILLEGAL_TO_HEX,
                   IL_FROM_HEX = FLAG_ILLEGAL_FROM_HEX;
constexpr unsigned NI_DROP = FLAG_NON_ID_DROP, NI_HEX = FLAG_NON_ID_TO_HEX, NI_FROM_HEX = FLAG_NON_ID_FROM_HEX,
                   NI_TRANSLIT = FLAG_NON_ID_TRANSLIT;

// One subpart of two bytes (E1 80), then two of one byte each (C0, AF).
const bytes ILL_FORMED = "A\xe1\x80" "B\xc0\xaf" "C";

// The result counts the source bytes of non-identical characters, not the characters: é and the
// emoji give 2 + 4 = 6. Illegal bytes add nothing to it. In the case with two marks, the first is
// dropped, the second becomes a question mark and counts 3, and IL--41 turns back into the byte
// 0x41, an A; 3 + 3 + 6 = 12 bytes are consumed.
INSTANTIATE_TEST_SUITE_P(
    Utf8Source, Utf8ModuleBits,
    ::testing::Values(
        module_case{"ill_formed_without_a_bit", FROM_UTF8, ILL_FORMED, 0, "A", EILSEQ, 1, 0},
        module_case{"ill_formed_dropped", FROM_UTF8, ILL_FORMED, IL_DROP, "ABC", 0, 7, 0},
        module_case{"ill_formed_one_question_mark_per_subpart", FROM_UTF8, ILL_FORMED, IL_REPL, "A?B??C", 0, 7, 0},
        module_case{"ill_formed_as_hex_shows_the_raw_bytes", FROM_UTF8, ILL_FORMED, IL_HEX,
                    "AIL--E1IL--80BIL--C0IL--AFC", 0, 7, 0},
        module_case{"ill_formed_drop_wins_over_hex", FROM_UTF8, ILL_FORMED, IL_DROP | IL_HEX, "ABC", 0, 7, 0},
        module_case{"surrogate_as_hex", FROM_UTF8, "\xed\xa0\x80", IL_HEX, "IL--EDIL--A0IL--80", 0, 3, 0},
        module_case{"cut_at_the_end_waits_for_more", FROM_UTF8, "A\xea\xb0", IL_REPL, "A", EINVAL, 1, 0},
        module_case{"outside_ks_x_1001_question_mark_counts_bytes", FROM_UTF8, "\xc3\xa9\xf0\x9f\x98\x80", 0, "??",
                    0, 6, 6},
        module_case{"outside_ks_x_1001_dropped", FROM_UTF8, "A\xc3\xa9" "B", NI_DROP, "AB", 0, 4, 2},
        module_case{"outside_ks_x_1001_as_hex_shows_the_utf8_bytes", FROM_UTF8, "\xf0\x9f\x98\x80", NI_HEX,
                    "NI--F0NI--9FNI--98NI--80", 0, 4, 4},
        // é and the em dash go through the library, the fullwidth A is in
        // KS X 1001 and stays, the library has nothing for the emoji.  The
        // result still counts the bytes of the three.
        module_case{"outside_ks_x_1001_transliterated", FROM_UTF8,
                    "caf\xc3\xa9\xe2\x80\x94\xef\xbc\xa1\xf0\x9f\x98\x80", NI_TRANSLIT,
                    "cafe--" + DESIG + SO + "#A" + SI + "?", 0, 15, 9},
        module_case{"byte_order_mark_inside_the_text_is_a_character", FROM_UTF8, "A" + BOM, 0, "A?", 0, 4, 3},
        module_case{"byte_order_mark_at_the_start_while_restoring", FROM_UTF8, BOM + BOM + "IL--41", IL_FROM_HEX,
                    "?A", 0, 12, 3},
        module_case{"restores_illegal_hex_text", FROM_UTF8, "AB IL--41 \xea\xb0\x80", IL_FROM_HEX,
                    "AB A " + DESIG + SO + "0!" + SI, 0, 13, 0},
        module_case{"restores_non_identical_hex_text_as_raw_bytes", FROM_UTF8, "NI--ffNI--c3", NI_FROM_HEX,
                    "\xff\xc3", 0, 12, 0},
        module_case{"hex_text_broken_by_a_multibyte_character", FROM_UTF8, "IL-\xea\xb0\x80", IL_FROM_HEX,
                    "IL-" + DESIG + SO + "0!" + SI, 0, 6, 0},
        module_case{"nul_converts_in_an_ordinary_call", FROM_UTF8, bytes("A\0B", 3), 0, bytes("A\0B", 3), 0, 3,
                    0}),
    case_name);

// Consumed counts cover shifts and designation: the first row is 4 + 1 + 1 + 6 + 1 + 1 = 14. With
// the hex bit, an unmapped pair right after SO is shown together with that SO, as three bytes.
// Without a bit, the last row stops after A, the designation and SO, at 1 + 4 + 1 = 6.
INSTANTIATE_TEST_SUITE_P(
    Utf8Target, Utf8ModuleBits,
    ::testing::Values(
        module_case{"hangul_hanja_symbol", TO_UTF8, DESIG + "A" + SO + "0!li!!" + SI + "z", 0,
                    "A\xea\xb0\x80\xe4\xb8\x80\xe3\x80\x80z", 0, 14, 0},
        module_case{"no_byte_order_mark_in_front", TO_UTF8, "A", 0, "A", 0, 1, 0},
        module_case{"illegal_byte_without_a_bit", TO_UTF8, "A\xc1" "B", 0, "A", EILSEQ, 1, 0},
        module_case{"illegal_byte_dropped", TO_UTF8, "A\xc1" "B", IL_DROP, "AB", 0, 3, 0},
        module_case{"illegal_byte_replaced", TO_UTF8, "A\xc1" "B", IL_REPL, "A?B", 0, 3, 0},
        module_case{"illegal_byte_as_hex", TO_UTF8, "A\xc1" "B", IL_HEX, "AIL--C1B", 0, 3, 0},
        module_case{"unmapped_pair_as_hex_with_its_shift", TO_UTF8, SO + "\x22\x68", IL_HEX, "IL--0EIL--22IL--68", 0,
                    3, 0},
        module_case{"restored_bytes_go_out_raw", TO_UTF8, "IL--c3NI--A9", IL_FROM_HEX | NI_FROM_HEX, "\xc3\xa9", 0,
                    12, 0},
        // The failure stands at the cut pair, after the designation and SO.
        module_case{"pair_cut_at_the_end", TO_UTF8, DESIG + SO + "0", 0, "", EINVAL, 5, 0},
        module_case{"unmapped_pair_after_the_designation", TO_UTF8, "A" + DESIG + SO + "\x22\x68", 0, "A", EILSEQ, 6,
                    0}),
    case_name);

// UTF-8 as the target of a source with values it cannot write: the
// writer's non-identical path, reached through the descriptors.
TEST(Utf8Target, SurrogatesAndValuesAboveU10FFFFAreNonIdentical)
{
    // 0x110000 is the first value past Unicode's range. Its hex text shows the four source bytes
    // 00 11 00 00, as they stand in UCS-4BE.
    const struct {
        std::uint32_t value;
        unsigned flags;
        bytes out;
    } cases[] = {
        {0x110000, 0, "?"},
        {0x110000, NI_DROP, ""},
        {0x110000, NI_HEX, "NI--00NI--11NI--00NI--00"},
        {0x7FFFFFFF, NI_TRANSLIT, "?"},
    };
    for (const auto &c : cases) {
        // The flags differ in every row, so their value is enough to tell which row failed.
        SCOPED_TRACE(c.flags);
        conv_state *st = open_pair(&ucs4be_desc, &utf8_desc, c.flags);
        // The question mark expected for this row is the result without a transliteration library.
        // If one was found, the row is skipped, and the state must be closed before the loop moves
        // on.
        if ((c.flags & NI_TRANSLIT) && st->translit_func != nullptr) {
            _icv_close(st);
            continue;
        }
        const call_result r = call(st, be32({'A', c.value, 'B'}), 64);
        _icv_close(st);
        EXPECT_EQ(r.out, "A" + c.out + "B");
        EXPECT_EQ(r.err, 0);
        // One character of four source bytes is non-identical, and it counts whether it was
        // replaced, dropped or written as hex.
        EXPECT_EQ(r.ret, 4u);
    }
}

// ---------------------------------------------------------------------------
// Control requests and the one-shot call of the module files.

TEST(Utf8Modules, ControlRequestsChangeTheBitsFromTheNextCharacter)
{
    const module_file &m = utf8_to_iso2022kr_module();
    ASSERT_LOADED(m);
    conv_state *st = m.open(0);
    ASSERT_NE(st, nullptr);
    // Passed to call() so that the calls below go through the loaded module's own conversion
    // function.
    const conversion_fn conv = module_file_iconv<utf8_to_iso2022kr_module>;
    // The literal is split because B is a hex digit, and \x80B would be read as a single escape.
    call_result r = call(st, "A\x80" "B", 16, conv);
    EXPECT_EQ(r.err, EILSEQ);
    // Just the A is taken. The illegal byte stays unread, which is why the second call begins with
    // it again.
    EXPECT_EQ(r.consumed, 1u);
    int on = 1, flags = 0;
    EXPECT_EQ(m.icv_iconvctl(st, CTL_SET_DROP, &on), 0);
    EXPECT_EQ(m.icv_iconvctl(st, CTL_GET_FLAGS, &flags), 0);
    // One request sets two bits, and the call below shows both at work: an illegal byte and a
    // character outside KS X 1001 are dropped.
    EXPECT_EQ(flags, 0x0900);
    // The same state goes on without a reset, so the new bits must take effect in the middle of a
    // conversion.
    r = call(st, "\x80" "B\xc3\xa9", 16, conv);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.out, "B");
    EXPECT_EQ(r.ret, 2u);  // the dropped non-identical character counts, the illegal byte does not
    m.icv_close(st);
}

// Unlike module_case, this holds the bytes left over, not those consumed, and ret holds FAILED
// itself in a failing row.
struct iconvstr_case {
    const char *name;
    which_module module;
    bytes in;
    int flags;
    bytes out;
    std::size_t ret;
    int err;
    std::size_t inleft;
};

void PrintTo(const iconvstr_case &c, std::ostream *os) { *os << c.name; }

class Utf8ModuleIconvstr : public ::testing::TestWithParam<iconvstr_case> {};

TEST_P(Utf8ModuleIconvstr, OneShot)
{
    const iconvstr_case &c = GetParam();
    const module_file &m = c.module == TO_UTF8 ? iso2022kr_to_utf8_module() : utf8_to_iso2022kr_module();
    ASSERT_LOADED(m);
    // The call is told of 64 bytes; the 65th keeps its 0x55 unless the call writes past the room
    // it was given.
    std::vector<char> buf(65, '\x55');
    std::size_t inlen = c.in.size();
    // Goes in as the room and comes back as the room left, so 64 - outlen is the number of bytes
    // written.
    std::size_t outlen = 64;
    errno = 12345;
    const std::size_t r = m.icv_iconvstr(c.in.data(), &inlen, buf.data(), &outlen, c.flags);
    const int err = r == FAILED ? errno : 0;
    EXPECT_EQ(r, c.ret);
    EXPECT_EQ(err, c.err) << std::strerror(err);
    EXPECT_EQ(inlen, c.inleft);
    EXPECT_EQ(hex_of(bytes(buf.data(), 64 - outlen)), hex_of(c.out));
    EXPECT_EQ(buf[64], '\x55');
}

// No further input can follow a one-shot call, so a cut tail is replaced here, where the ordinary
// call reports EINVAL even with the replace bit. The three bytes F0 9F 98 give one question mark.
// A NUL ends the text and counts as left over: 5 - 2 = 3. With FLAG_NUL_SKIP it is passed over and
// not written. The closing SI comes without a separate reset.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Utf8ModuleIconvstr,
    ::testing::Values(
        iconvstr_case{"to_utf8_nul_ends", TO_UTF8, bytes("AB\0CD", 5), 0, "AB", 0, 0, 3},
        iconvstr_case{"to_utf8_cut_pair_replaced", TO_UTF8, DESIG + SO + "0!0", FLAG_ILLEGAL_REPLACE,
                      "\xea\xb0\x80?", 0, 0, 0},
        iconvstr_case{"from_utf8_cut_tail_replaced_once", FROM_UTF8, "A\xf0\x9f\x98", FLAG_ILLEGAL_REPLACE, "A?", 0,
                      0, 0},
        iconvstr_case{"from_utf8_cut_tail_without_a_bit", FROM_UTF8, "A\xf0\x9f\x98", 0, "A", FAILED, EINVAL, 3},
        iconvstr_case{"from_utf8_nul_skipped_and_closing_shift", FROM_UTF8, bytes("\xea\xb0\x80\0\xea\xb0\x81", 7),
                      FLAG_NUL_SKIP, DESIG + SO + "0!0\"" + SI, 0, 0, 0},
        iconvstr_case{"from_utf8_mark_at_the_start_dropped", FROM_UTF8, BOM + "A", 0, "A", 0, 0, 0}),
    [](const ::testing::TestParamInfo<iconvstr_case> &info) { return std::string(info.param.name); });

}  // namespace
