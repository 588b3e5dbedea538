// The UTF-8 reader, writer, mappings and descriptor, called directly on a
// zero-filled conv_state, and the reader's ill-formed subparts against
// Python's UTF-8 decoder.
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "utf8.h"
#include "utf8_ops.h"

using namespace icvtest;

namespace {

constexpr unsigned NOTHING = 0x5A5A5A5Au;  // preset inc: the reader stored nothing

struct Utf8Fixture {
    conv_state st{};
    Utf8Fixture()
    {
        EXPECT_EQ(init_utf8_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(init_utf8_udata(&st.to_enc_udata), 1);
    }
    ~Utf8Fixture()
    {
        std::free(st.from_enc_udata);
        std::free(st.to_enc_udata);
    }
    utf8_udata &src() { return *static_cast<utf8_udata *>(st.from_enc_udata); }

    struct read_result {
        unsigned inc;
        int err;
        int consumed;
    };
    read_result read(const std::string &in)
    {
        st._errno = 0;
        unsigned inc = NOTHING;
        const int r = read_utf8_char(&st, reinterpret_cast<const unsigned char *>(in.data()), in.size(), &inc);
        return {inc, st._errno, r};
    }
};

struct reader_case {
    const char *name;
    std::string in;
    unsigned inc;   // NOTHING when an error is expected
    int err;
    int consumed;
};

// Well-formedness at every boundary, read in the middle of a text (past its
// start, so that U+FEFF is a character).
const reader_case reader_cases[] = {
    {"nul", std::string(1, '\0'), 0, 0, 1},
    {"last one-byte U+007F", "\x7f", 0x7F, 0, 1},
    {"reads one character only", "AB", 'A', 0, 1},
    {"first two-byte U+0080", "\xc2\x80", 0x80, 0, 2},
    {"last two-byte U+07FF", "\xdf\xbf", 0x7FF, 0, 2},
    {"first three-byte U+0800", "\xe0\xa0\x80", 0x800, 0, 3},
    {"hangul U+AC00", "\xea\xb0\x80", 0xAC00, 0, 3},
    {"last before the surrogates U+D7FF", "\xed\x9f\xbf", 0xD7FF, 0, 3},
    {"first after the surrogates U+E000", "\xee\x80\x80", 0xE000, 0, 3},
    {"U+FEFF inside a text", "\xef\xbb\xbf", 0xFEFF, 0, 3},
    {"noncharacter U+FFFE is well-formed", "\xef\xbf\xbe", 0xFFFE, 0, 3},
    {"last three-byte U+FFFF", "\xef\xbf\xbf", 0xFFFF, 0, 3},
    {"first four-byte U+10000", "\xf0\x90\x80\x80", 0x10000, 0, 4},
    {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", 0x10FFFF, 0, 4},
    // Ill-formed: each subpart on its own.
    {"above U+10FFFF: F4 90 is no start", "\xf4\x90\x80\x80", NOTHING, EILSEQ, 1},
    {"first surrogate U+D800", "\xed\xa0\x80", NOTHING, EILSEQ, 1},
    {"last surrogate U+DFFF", "\xed\xbf\xbf", NOTHING, EILSEQ, 1},
    {"overlong two-byte C0 80", "\xc0\x80", NOTHING, EILSEQ, 1},
    {"overlong two-byte C1 BF", "\xc1\xbf", NOTHING, EILSEQ, 1},
    {"overlong three-byte E0 80 80", "\xe0\x80\x80", NOTHING, EILSEQ, 1},
    {"overlong three-byte E0 9F BF", "\xe0\x9f\xbf", NOTHING, EILSEQ, 1},
    {"overlong four-byte F0 80 80 80", "\xf0\x80\x80\x80", NOTHING, EILSEQ, 1},
    {"overlong four-byte F0 8F BF BF", "\xf0\x8f\xbf\xbf", NOTHING, EILSEQ, 1},
    {"continuation byte 80", "\x80\x80", NOTHING, EILSEQ, 1},
    {"continuation byte BF", "\xbf", NOTHING, EILSEQ, 1},
    {"lead F5", "\xf5\x80\x80\x80", NOTHING, EILSEQ, 1},
    {"lead F8", "\xf8\x88\x80\x80\x80", NOTHING, EILSEQ, 1},
    {"lead FE", "\xfe", NOTHING, EILSEQ, 1},
    {"lead FF", "\xff", NOTHING, EILSEQ, 1},
    {"two-byte lead then ASCII", "\xc2" "A", NOTHING, EILSEQ, 1},
    {"three-byte lead then ASCII", "\xe1" "A", NOTHING, EILSEQ, 1},
    {"three-byte cut after two bytes", "\xe1\x80" "A", NOTHING, EILSEQ, 2},
    {"three-byte broken by a new lead", "\xe1\x80\xc2\x80", NOTHING, EILSEQ, 2},
    {"four-byte cut after two bytes", "\xf1\x80" "A", NOTHING, EILSEQ, 2},
    {"four-byte cut after three bytes", "\xf1\x80\x80" "A", NOTHING, EILSEQ, 3},
    {"F4 8F BF then a non-continuation", "\xf4\x8f\xbf\xc0", NOTHING, EILSEQ, 3},
    {"E0 A0 then a non-continuation", "\xe0\xa0\x7f", NOTHING, EILSEQ, 2},
    // Cut by the end of the input: wait for more.
    {"two-byte lead at the end", "\xc2", NOTHING, EINVAL, 0},
    {"three-byte lead at the end", "\xe0", NOTHING, EINVAL, 0},
    {"three-byte, two bytes at the end", "\xe0\xa0", NOTHING, EINVAL, 0},
    {"four-byte lead at the end", "\xf0", NOTHING, EINVAL, 0},
    {"four-byte, two bytes at the end", "\xf0\x90", NOTHING, EINVAL, 0},
    {"four-byte, three bytes at the end", "\xf4\x8f\xbf", NOTHING, EINVAL, 0},
    {"byte-order mark cut at the end", "\xef\xbb", NOTHING, EINVAL, 0},
    // Already ill-formed when the input ends: nothing to wait for.
    {"overlong start at the end", "\xe0\x9f", NOTHING, EILSEQ, 1},
    {"start above U+10FFFF at the end", "\xf4\x90", NOTHING, EILSEQ, 1},
    {"lead F5 at the end", "\xf5", NOTHING, EILSEQ, 1},
};

TEST(Utf8Reader, WellFormedOnlyWithMaximalSubparts)
{
    for (const reader_case &c : reader_cases) {
        SCOPED_TRACE(c.name);
        Utf8Fixture f;
        f.src().text_started = 1;
        const auto r = f.read(c.in);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.inc, c.inc) << std::hex << r.inc;
    }
}

TEST(Utf8Reader, ByteOrderMarkOnlyAtTheStartOfTheText)
{
    Utf8Fixture f;
    const std::string bom = "\xef\xbb\xbf";
    auto r = f.read(bom + "A");
    EXPECT_EQ(r.inc, ICV_NO_CHAR);
    EXPECT_EQ(r.consumed, 3);
    EXPECT_EQ(r.err, 0);
    r = f.read(bom);  // a second one is a character
    EXPECT_EQ(r.inc, 0xFEFFu);
    EXPECT_EQ(r.consumed, 3);

    // After a reset the next text has a start of its own; after any other
    // character, or after ill-formed input, the start has passed.
    EXPECT_EQ(init_utf8_udata(&f.st.from_enc_udata), 1);
    EXPECT_EQ(f.read(bom).inc, ICV_NO_CHAR);
    EXPECT_EQ(init_utf8_udata(&f.st.from_enc_udata), 1);
    EXPECT_EQ(f.read("A").inc, 'A');
    EXPECT_EQ(f.read(bom).inc, 0xFEFFu);
    EXPECT_EQ(init_utf8_udata(&f.st.from_enc_udata), 1);
    EXPECT_EQ(f.read("\x80").err, EILSEQ);
    EXPECT_EQ(f.read(bom).inc, 0xFEFFu);

    // A mark cut by the end of the input leaves the start where it was.
    EXPECT_EQ(init_utf8_udata(&f.st.from_enc_udata), 1);
    EXPECT_EQ(f.read("\xef\xbb").err, EINVAL);
    EXPECT_EQ(f.read(bom).inc, ICV_NO_CHAR);
}

TEST(Utf8Reader, SavedCopyPutsTheTextStartBack)
{
    // The engine reads ahead and gives the read back; the mark must still be
    // dropped when the character is read again.
    Utf8Fixture f;
    save_utf8_udata(f.st.from_enc_udata);
    EXPECT_EQ(f.read("\xef\xbb\xbf").inc, ICV_NO_CHAR);
    restore_utf8_udata(f.st.from_enc_udata);
    EXPECT_EQ(f.read("\xef\xbb\xbf").inc, ICV_NO_CHAR);
    save_utf8_udata(f.st.from_enc_udata);
    EXPECT_EQ(f.read("\xef\xbb\xbf").inc, 0xFEFFu);
    restore_utf8_udata(f.st.from_enc_udata);
    EXPECT_EQ(f.read("\xef\xbb\xbf").inc, 0xFEFFu);
}

TEST(Utf8Writer, OneToFourBytesAllOrNothing)
{
    const struct {
        unsigned value;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')}, {0x7F, "\x7f"},         {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},          {0x800, "\xe0\xa0\x80"}, {0xAC00, "\xea\xb0\x80"},
        {0xD7FF, "\xed\x9f\xbf"},     {0xE000, "\xee\x80\x80"}, {0xFEFF, "\xef\xbb\xbf"},
        {0xFFFF, "\xef\xbf\xbf"},     {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        Utf8Fixture f;
        unsigned char out[8];
        std::memset(out, 0xCC, sizeof out);
        // One byte short: nothing written, E2BIG.
        EXPECT_EQ(output_utf8_char(&f.st, c.value, out, c.bytes.size() - 1), 0);
        EXPECT_EQ(f.st._errno, E2BIG);
        EXPECT_EQ(out[0], 0xCC);
        f.st._errno = 0;
        EXPECT_EQ(output_utf8_char(&f.st, c.value, out, c.bytes.size()), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0xCC);
        EXPECT_EQ(f.st._errno, 0);
    }
}

TEST(Utf8Mappings, SurrogatesAndValuesAboveU10FFFFHaveNoUtf8)
{
    for (unsigned v : {0x0u, 0x41u, 0xD7FFu, 0xE000u, 0xFFFEu, 0x10FFFFu}) {
        unsigned inc = NOTHING;
        EXPECT_EQ(ucs4_to_utf8_inc(&inc, &v, 4), 4) << std::hex << v;
        EXPECT_EQ(inc, v);
    }
    for (unsigned v : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        unsigned inc = NOTHING;
        EXPECT_EQ(ucs4_to_utf8_inc(&inc, &v, 4), 0) << std::hex << v;
        EXPECT_EQ(inc, NOTHING);
    }
    unsigned ucs4 = NOTHING;
    std::size_t len = 0;
    EXPECT_EQ(dummy_inc_to_ucs4(&ucs4, &len, 0xAC00), 4);
    EXPECT_EQ(ucs4, 0xAC00u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(dummy_inc_to_ucs4(&ucs4, &len, ICV_NO_CHAR), -1);
}

// ---------------------------------------------------------------------------
// Ill-formed subparts against Python's decoder.  (The C library's decoder
// is no reference here: it waits for more input after E0 8F or a lone F5 at
// the end, and reads F4 A0 BB BF as U+120EFF.)

// Random short byte strings from the bytes where well-formedness turns.
// No NUL (a one-shot conversion ends there) and no '?' (the replacement).
std::vector<bytes> random_byte_strings(int count)
{
    static const unsigned char pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBB, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                         0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(8);
    std::vector<bytes> texts;
    for (int i = 0; i < count; ++i) {
        bytes t;
        const std::size_t n = 1 + rng() % 12;
        for (std::size_t k = 0; k < n; ++k)
            t += static_cast<char>(pool[rng() % std::size(pool)]);
        texts.push_back(t);
    }
    return texts;
}

// One-shot conversion to UCS-4BE with every subpart replaced by "?", as the
// engine does for a whole string; U+FFFD is written as "?" too, so that it
// compares with a decoder that replaces with U+FFFD.
bytes replaced(const bytes &text)
{
    conv_state *st = open_pair(&utf8_desc, &ucs4be_desc, FLAG_ILLEGAL_REPLACE);
    st->via_iconvstr = 1;
    text_outcome o = convert_whole(st, text);
    _icv_close(st);
    EXPECT_EQ(o.err, 0);
    bytes out;
    for (std::size_t i = 0; i + 4 <= o.out.size(); i += 4)
        out += o.out.compare(i, 4, be32({0xFFFD})) == 0 ? be32({'?'}) : o.out.substr(i, 4);
    return out;
}

std::string hex_line(const bytes &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(Utf8Peers, PythonReplacesTheSameSubparts)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::vector<bytes> texts = random_byte_strings(3000);
    std::string tmpl = ::testing::TempDir() + "utf8-peers-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    const std::filesystem::path dir = tmpl;
    {
        std::ofstream in(dir / "in.hex");
        for (const bytes &t : texts)
            in << hex_line(t) << '\n';
        std::ofstream py(dir / "peer.py");
        // utf-8-sig drops a byte-order mark at the start only, as the reader does.
        py << "import sys\n"
              "for line in open(sys.argv[1]):\n"
              "    s = bytes.fromhex(line.strip()).decode('utf-8-sig', 'replace').replace('\\ufffd', '?')\n"
              "    print(s.encode('utf-32-be').hex())\n";
    }
    const std::string cmd = "python3 '" + (dir / "peer.py").string() + "' '" + (dir / "in.hex").string() + "' > '" +
                            (dir / "out.hex").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream out(dir / "out.hex");
    std::string line;
    std::size_t i = 0;
    for (; i < texts.size() && std::getline(out, line); ++i)
        ASSERT_EQ(hex_line(replaced(texts[i])), line) << "input " << hex_line(texts[i]);
    EXPECT_EQ(i, texts.size());
    std::filesystem::remove_all(dir);
}

TEST(Utf8DeathTest, WriterTakesOnlyValuesWithAUtf8Form)
{
    Utf8Fixture f;
    unsigned char out[8];
    EXPECT_DEATH(output_utf8_char(&f.st, 0xD800, out, sizeof out), testing::HasSubstr("is_scalar_value(inc)"));
}

}  // namespace
