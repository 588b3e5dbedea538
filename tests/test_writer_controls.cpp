// ISO-2022-KR's controls SO, SI and ESC as characters of a text written to
// ISO-2022-KR, through both writer modules' own calls and descriptor loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "generic_iconv.h"
#include "module_file.h"
#include "test_support.h"

using namespace icvtest;

namespace {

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
    // A byte restored from hexadecimal text goes to the output as it is:
    // after SI, so that it reads as itself; the pair after it shifts again.
    {"restored_byte_after_a_pair", {0xAC00, 'I', 'L', '-', '-', '4', '1', 0xAC00}, FLAG_ILLEGAL_FROM_HEX,
     DSO + "0!\x0f" "A\x0e" "0!\x0f", 0},
    {"restored_non_identical_byte_after_a_pair", {0xAC00, 'N', 'I', '-', '-', '4', '2'}, FLAG_NON_ID_FROM_HEX,
     DSO + "0!\x0f" "B", 0},
    {"restored_bytes_in_single_byte_mode", {'x', 'I', 'L', '-', '-', '4', '1', 'I', 'L', '-', '-', 'A', '1', 'y'},
     FLAG_ILLEGAL_FROM_HEX, "xA\xa1y", 0},
};

// A writer module: its file and how its source encodes the text.
struct writer_module {
    const char *name;
    const module_file &(*file)();
    conversion_fn own_call;        // the module's _icv_iconv, with its fast path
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

}  // namespace
