// The UTF-16 and UTF-32 forms: their readers and writers at the boundary
// values and on every bad-input shape, the byte-order mark at the start,
// after a first character, after a reset and across calls, and every
// scalar value against the C library and Python.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

#include "module_file.h"
#include "test_support.h"

using namespace icvtest;

namespace {

struct state_closer {
    void operator()(conv_state *st) const { _icv_close(st); }
};
using state_ptr = std::unique_ptr<conv_state, state_closer>;

// {encoding, input, flags, UCS-4BE written, errno, bytes consumed}: one
// call through the descriptors with ample room.
struct read_case {
    const enc_desc *enc;
    bytes in;
    unsigned flags;
    bytes out;
    int err;
    std::size_t consumed;
};

const bytes A = be32({'A'});

TEST(UnicodeUnitReaders, BoundaryValuesMarksAndBadInput)
{
    const read_case cases[] = {
        // UTF-16: a mark in either order is consumed and sets the order; none: little-endian.
        {&utf16_desc, bytes("\xff\xfe" "A\0", 4), 0, A, 0, 4},
        {&utf16_desc, bytes("\xfe\xff\0A", 4), 0, A, 0, 4},
        {&utf16_desc, bytes("A\0", 2), 0, A, 0, 2},
        {&utf16_desc, bytes("\xfe\xff\xfe\xff", 4), 0, be32({0xFEFF}), 0, 4},
        {&utf16_desc, bytes("A\0\xff\xfe", 4), 0, A + be32({0xFEFF}), 0, 4},
        {&utf16_desc, bytes("\xff\xfe", 2), 0, "", 0, 2},
        {&utf16_desc, bytes("\xff\xfe\x3d\xd8\x00\xde\xff\xdb\xff\xdf", 10), 0, be32({0x1F600, 0x10FFFF}), 0, 10},
        {&utf16_desc, bytes("\xfe\xff\xd7\xff\xe0\x00\xff\xfe\xff\xff", 10), 0, be32({0xD7FF, 0xE000, 0xFFFE, 0xFFFF}),
         0, 10},
        // Surrogates alone are illegal at their first byte; cut input is incomplete.
        {&utf16_desc, bytes("\xff\xfe\x00\xdc" "A\0", 6), 0, "", EILSEQ, 2},
        {&utf16_desc, bytes("A\0\x00\xd8" "A\0", 6), 0, A, EILSEQ, 2},
        {&utf16_desc, bytes("A\0\x00\xd8\x00\xd8\x00\xdc", 8), 0, A, EILSEQ, 2},
        {&utf16_desc, bytes("A\0\x3d\xd8", 4), 0, A, EINVAL, 2},
        {&utf16_desc, bytes("A\0\x3d\xd8\x00", 5), 0, A, EINVAL, 2},
        {&utf16_desc, bytes("A\0B", 3), 0, A, EINVAL, 2},
        {&utf16_desc, bytes("\xff", 1), 0, "", EINVAL, 0},
        {&utf16_desc, bytes("A\0\x00\xdc" "B\0\x00\xd8", 8), FLAG_ILLEGAL_DROP, be32({'A', 'B'}), EINVAL, 6},
        {&utf16_desc, bytes("\x00\xd8" "A\0", 4), FLAG_ILLEGAL_REPLACE, be32({'?', 'A'}), 0, 4},
        // UTF-16LE and UTF-16BE: no mark; a leading U+FEFF is the character.
        {&utf16le_desc, bytes("\xff\xfe" "A\0", 4), 0, be32({0xFEFF, 'A'}), 0, 4},
        {&utf16le_desc, bytes("\xfe\xff", 2), 0, be32({0xFFFE}), 0, 2},
        {&utf16le_desc, bytes("\x00\xdc", 2), 0, "", EILSEQ, 0},
        {&utf16be_desc, bytes("\xfe\xff\0A", 4), 0, be32({0xFEFF, 'A'}), 0, 4},
        {&utf16be_desc, bytes("\xd8\x3d\xde\x00\xdb\xff", 6), 0, be32({0x1F600}), EINVAL, 4},
        {&utf16be_desc, bytes("\xd8\x00\x00" "A", 4), 0, "", EILSEQ, 0},
        // UTF-32: the same with four-byte units; Unicode's range only.
        {&utf32_desc, bytes("\xff\xfe\0\0" "A\0\0\0", 8), 0, A, 0, 8},
        {&utf32_desc, bytes("\0\0\xfe\xff\0\0\0A", 8), 0, A, 0, 8},
        {&utf32_desc, bytes("A\0\0\0\xff\xfe\0\0", 8), 0, be32({'A', 0xFEFF}), 0, 8},
        {&utf32_desc, bytes("\xff\xff\x10\0", 4), 0, be32({0x10FFFF}), 0, 4},
        {&utf32_desc, bytes("\0\0\x11\0", 4), 0, "", EILSEQ, 0},
        {&utf32_desc, bytes("\0\xd8\0\0", 4), 0, "", EILSEQ, 0},
        {&utf32_desc, bytes("\xff\xdf\0\0", 4), 0, "", EILSEQ, 0},
        {&utf32_desc, bytes("\xff\xfe\0", 3), 0, "", EINVAL, 0},
        {&utf32le_desc, bytes("\xff\xfe\0\0", 4), 0, be32({0xFEFF}), 0, 4},
        {&utf32le_desc, bytes("A\0\0\0\xff\xff\xff\xff", 8), FLAG_ILLEGAL_REPLACE, be32({'A', '?'}), 0, 8},
        {&utf32be_desc, bytes("\0\x11\0\0", 4), 0, "", EILSEQ, 0},
        {&utf32be_desc, bytes("\0\x10\xff\xff\0\0\xfe\xff\0\0\xff\xfe", 12), 0, be32({0x10FFFF, 0xFEFF, 0xFFFE}), 0,
         12},
        {&utf32be_desc, bytes("\0\0\0A\0\0\xd8\0", 8), 0, A, EILSEQ, 4},
        {&utf32be_desc, bytes("\0\0\0A\0\0", 6), 0, A, EINVAL, 4},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        state_ptr st(open_pair(c.enc, &ucs4be_desc, c.flags));
        ASSERT_NE(st, nullptr);
        const call_result r = call(st.get(), c.in, 256);
        EXPECT_TRUE(r.out == c.out) << testing::PrintToString(r.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.consumed, c.consumed);
    }
}

// {encoding, UTF-8 (or UCS-4BE) input, bytes written, result}.
struct write_case {
    const enc_desc *enc;
    const enc_desc *from;
    bytes in;
    bytes out;
    std::size_t ret;
};

TEST(UnicodeUnitWriters, MarksPairsAndWhatTheyCannotHold)
{
    const write_case cases[] = {
        {&utf16_desc, &utf8_desc, "A\xea\xb0\x80", bytes("\xff\xfe" "A\0\x00\xac", 6), 0},
        {&utf16_desc, &utf8_desc, "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", bytes("\xff\xfe\x3d\xd8\x00\xde\xff\xdb\xff\xdf", 10),
         0},
        {&utf16_desc, &utf8_desc, "A\xef\xbb\xbf", bytes("\xff\xfe" "A\0\xff\xfe", 6), 0},
        {&utf16le_desc, &utf8_desc, "A\xef\xbf\xbf", bytes("A\0\xff\xff", 4), 0},
        {&utf16be_desc, &utf8_desc, "A\xf0\x9f\x98\x80", bytes("\0A\xd8\x3d\xde\x00", 6), 0},
        {&utf32_desc, &utf8_desc, "A", bytes("\xff\xfe\0\0" "A\0\0\0", 8), 0},
        {&utf32le_desc, &utf8_desc, "\xf4\x8f\xbf\xbf", bytes("\xff\xff\x10\0", 4), 0},
        {&utf32be_desc, &utf8_desc, "A\xf0\x9f\x98\x80", bytes("\0\0\0A\0\x01\xf6\0", 8), 0},
        // Above U+10FFFF: non-identical, replaced, counted by its input length.
        {&utf16_desc, &ucs4be_desc, be32({0x110000}), bytes("\xff\xfe?\0", 4), 4},
        {&utf32be_desc, &ucs4be_desc, be32({'A', 0x7FFFFFFF}), bytes("\0\0\0A\0\0\0?", 8), 4},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        state_ptr st(open_pair(c.from, c.enc));
        ASSERT_NE(st, nullptr);
        const call_result r = call(st.get(), c.in, 256);
        EXPECT_TRUE(r.out == c.out) << testing::PrintToString(r.out);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.ret, c.ret);
    }
}

TEST(UnicodeUnitMarks, WrittenOncePerTextAgainAfterAResetAndNeverLost)
{
    state_ptr st(open_pair(&utf8_desc, &utf16_desc));
    // No room for the mark and the character: nothing written, nothing lost.
    call_result r = call(st.get(), "A", 3);
    EXPECT_EQ(r.err, E2BIG);
    EXPECT_TRUE(r.out.empty());
    r = call(st.get(), "A", 4);
    EXPECT_TRUE(r.out == bytes("\xff\xfe" "A\0", 4));
    r = call(st.get(), "B", 16);
    EXPECT_TRUE(r.out == bytes("B\0", 2));
    // A reset starts a new text, with its own mark, as the C library does.
    EXPECT_TRUE(reset(st.get(), 16).out.empty());
    r = call(st.get(), "C", 16);
    EXPECT_TRUE(r.out == bytes("\xff\xfe" "C\0", 4));
    EXPECT_EQ(reset(st.get(), -1).err, 0);
    r = call(st.get(), "D", 16);
    EXPECT_TRUE(r.out == bytes("\xff\xfe" "D\0", 4));
}

TEST(UnicodeUnitMarks, ReadAtTheStartOfEveryTextAndAcrossCalls)
{
    state_ptr st(open_pair(&utf16_desc, &ucs4be_desc));
    // A mark cut by the end of the input waits for its second byte.
    call_result r = call(st.get(), "\xfe", 16);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(r.consumed, 0u);
    r = call(st.get(), bytes("\xfe\xff", 2), 16);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, 2u);
    r = call(st.get(), bytes("\0A\xfe\xff", 4), 16);
    EXPECT_TRUE(r.out == be32({'A', 0xFEFF})) << "the order of the mark stays; a later U+FEFF is a character";
    // After a reset a new text: its mark is read again, and without one it
    // is little-endian.
    EXPECT_EQ(reset(st.get(), -1).err, 0);
    r = call(st.get(), bytes("A\0", 2), 16);
    EXPECT_TRUE(r.out == A);
    EXPECT_EQ(reset(st.get(), -1).err, 0);
    r = call(st.get(), bytes("\xfe\xff\0A", 4), 16);
    EXPECT_TRUE(r.out == A);
}

// ---------------------------------------------------------------------------
// Every scalar value (U+0001 to U+10FFFF without the surrogates) from
// UTF-8 into each form and back, against the C library and Python.

bytes every_scalar_value_utf8()
{
    bytes out;
    for (unsigned u = 1; u <= 0x10FFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | u >> 18);
            out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bytes module_convert(const std::string &file, const bytes &in)
{
    module_file m(file);
    EXPECT_TRUE(m.ok()) << m.error;
    if (!m.ok())
        return {};
    void *cd = m.icv_open();
    std::vector<char> buf(in.size() * 2 + 16);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    EXPECT_EQ(m.icv_iconv(cd, &ip, &il, &op, &ol), 0u) << file << " at byte " << in.size() - il;
    m.icv_close(cd);
    return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
}

// Python's encoding of a UTF-8 file, or nothing without python3.
bool python_encode(const bytes &utf8, const char *codec, bytes &out)
{
    // One name per process: test runs of other build trees share the directory.
    const std::string base = ::testing::TempDir() + "icv_unicode_peer." + std::to_string(getpid());
    std::ofstream(base + ".in", std::ios::binary) << utf8;
    const std::string cmd = std::string("python3 -c \"import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], "
                                        "'rb').read().decode('utf-8').encode('") +
                            codec + "'))\" " + base + ".in " + base + ".out 2>/dev/null";
    const bool ran = std::system(cmd.c_str()) == 0;
    if (ran) {
        std::ifstream f(base + ".out", std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::remove((base + ".in").c_str());
    std::remove((base + ".out").c_str());
    return ran;
}

struct peer_form {
    const char *file_name;
    const char *c_library_name;
    const char *python_codec;
};

TEST(UnicodeUnitPeers, EveryScalarValueAgreesWithTheCLibraryAndPython)
{
    const peer_form forms[] = {
        {"UTF-16", "UTF-16", "utf-16"},       {"UTF-16LE", "UTF-16LE", "utf-16-le"},
        {"UTF-16BE", "UTF-16BE", "utf-16-be"}, {"UTF-32", "UTF-32", "utf-32"},
        {"UTF-32LE", "UTF-32LE", "utf-32-le"}, {"UTF-32BE", "UTF-32BE", "utf-32-be"},
    };
    const bytes text = every_scalar_value_utf8();
    bool python_ran = true;
    for (const peer_form &f : forms) {
        SCOPED_TRACE(f.file_name);
        const bytes ours = module_convert(std::string("UTF-8%") + f.file_name + ".so", text);
        EXPECT_TRUE(ours == c_library_convert(f.c_library_name, "UTF-8", text)) << "differs from the C library";
        bytes py;
        if (python_encode(text, f.python_codec, py))
            EXPECT_TRUE(ours == py) << "differs from Python";
        else
            python_ran = false;
        EXPECT_TRUE(module_convert(std::string(f.file_name) + "%UTF-8.so", ours) == text) << "not read back";
        EXPECT_TRUE(c_library_convert("UTF-8", f.c_library_name, ours) == text) << "the C library reads it otherwise";
    }
    if (!python_ran)
        std::printf("  python3 not found or failed: compared with the C library only\n");
}

}  // namespace
