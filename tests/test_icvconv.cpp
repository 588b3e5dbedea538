// The command-line host: streaming in any chunk size gives the same output as
// one whole conversion, and bad input ends it with the documented message and
// exit status.
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::string;

const std::string tool = ICV_MODULE_DIR "/../icvconv";
const std::string sample = ICV_SOURCE_DIR "/samples/korean-mail.iso2022kr";

bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, std::string_view data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct run_result {
    int status = -1;  // exit status, -1 when the tool did not exit normally
    bytes out;
    std::string err;
};

// A scratch directory of this test process.
fs::path scratch()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("icvconv-test-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

run_result run_tool(const std::string &args)
{
    const fs::path out = scratch() / "stdout";
    const fs::path err = scratch() / "stderr";
    const std::string cmd = quoted(tool) + " " + args + " >" + quoted(out) + " 2>" + quoted(err);
    run_result r;
    const int rc = std::system(cmd.c_str());
    if (rc != -1 && WIFEXITED(rc))
        r.status = WEXITSTATUS(rc);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

class Icvconv : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(tool)) << tool << " is not built"; }
    static void TearDownTestSuite() { fs::remove_all(scratch()); }
};

TEST_F(Icvconv, SampleConvertsTheSameInAnyChunkSize)
{
    const bytes want = icvtest::c_library_convert("UCS-4BE", "ISO-2022-KR", read_file(sample));
    ASSERT_FALSE(want.empty());
    for (const char *chunk : {"", "--chunk=1", "--chunk=3"}) {
        SCOPED_TRACE(chunk);
        const run_result r = run_tool(std::string(chunk) + " " + quoted(sample));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == want) << "output differs from the C library's (" << r.out.size() << " vs "
                                   << want.size() << " bytes)";
    }
    // Standard input and -o, and the UTF-8 form, which must be the text the
    // sample was made from.
    const fs::path out = scratch() / "sample.utf8";
    const run_result r = run_tool("--utf8 --chunk=2 -o " + quoted(out) + " < " + quoted(sample));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_file(out) == read_file(ICV_SOURCE_DIR "/samples/korean-mail.utf8"))
        << "the UTF-8 output differs from samples/korean-mail.utf8";
}

bytes be32(std::initializer_list<unsigned> values)
{
    bytes out;
    for (unsigned v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    return out;
}

struct bad_input_case {
    const char *name;
    const char *args;     // before the file name
    bytes input;
    int status;
    const char *message;  // stderr after "icvconv: FILE: "; "" for none
    bytes out;            // everything converted before the bad input
};

// 0x2268 has no mapping; 0x3021 is U+AC00.
#define BAD "AB\x1b$)C\x0e\x30\x21\x22\x68\x0f" "cd"
// CR is illegal in double-byte mode.
#define SHIFTED_CR "A\x1b$)C\x0e\r\n\x0f" "B"

const bad_input_case bad_input_cases[] = {
    {"illegal", "", BAD, 1, "illegal input at byte 9\n", be32({'A', 'B', 0xAC00})},
    {"illegal, one byte at a time", "--chunk=1", BAD, 1, "illegal input at byte 9\n", be32({'A', 'B', 0xAC00})},
    {"illegal, dropped", "-c --chunk=4", BAD, 0, "", be32({'A', 'B', 0xAC00, 'c', 'd'})},
    {"illegal, replaced", "--replace", BAD, 0, "", be32({'A', 'B', 0xAC00, '?', 'c', 'd'})},
    {"ends inside a pair", "", "A\x1b$)C\x0e\x30\x21\x30", 1, "incomplete input at byte 8\n",
     be32({'A', 0xAC00})},
    {"ends inside a pair, small chunks", "--chunk=3", "A\x1b$)C\x0e\x30\x21\x30", 1,
     "incomplete input at byte 8\n", be32({'A', 0xAC00})},
    {"ends inside the designation", "--chunk=2", "AB\x1b$)", 1, "incomplete input at byte 2\n", be32({'A', 'B'})},
    // The designation and SO in front of the bad byte are not part of it,
    // however the file is read.
    {"CR after designation and SO", "", SHIFTED_CR, 1, "illegal input at byte 6\n", be32({'A'})},
    {"CR after designation and SO, one byte at a time", "--chunk=1", SHIFTED_CR, 1, "illegal input at byte 6\n",
     be32({'A'})},
    {"CR after designation and SO, chunk ends at the SO", "--chunk=6", SHIFTED_CR, 1,
     "illegal input at byte 6\n", be32({'A'})},
    {"pair cut after designation and SO, one byte at a time", "--chunk=1", "\x1b$)C\x0e\x30", 1,
     "incomplete input at byte 5\n", ""},
};

TEST_F(Icvconv, BadInputStopsWithItsOffset)
{
    const fs::path file = scratch() / "bad.iso2022kr";
    for (const bad_input_case &c : bad_input_cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.input);
        const run_result r = run_tool(std::string(c.args) + " " + quoted(file));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, *c.message ? "icvconv: " + file.string() + ": " + c.message : "");
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes written";
    }
}

TEST_F(Icvconv, RejectsUtf8WithAModuleThatDoesNotWriteUcs4)
{
    const run_result r = run_tool("--utf8 -m " + quoted(ICV_MODULE_DIR "/UCS-4BE%ISO2022-KR.so") + " /dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--utf8"), std::string::npos) << r.err;
}

}  // namespace
