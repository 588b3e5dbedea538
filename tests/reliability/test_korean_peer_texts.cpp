// The module files of the Korean encodings against the peers on generated
// valid text: for every module that reads or writes EUC-KR, CP949 or JOHAB,
// random texts (fixed seed) of ASCII, Hangul (with the syllables outside
// KS X 1001's 2,350 where both ends hold them), Hanja and symbols, in short
// and long lines, drawn from what both ends and both peers hold alike.
//
// The input is the C library's encoding of the text.  To UTF-8 and UCS-4BE
// the module's output is byte for byte the C library's and what Python
// decodes; to a Korean encoding it is byte for byte what Python's encoder
// writes, both peers read it back to the text, and the module of the
// opposite direction turns it back into the encoding of the text that
// Python writes (for ISO-2022-KR input the one form Python writes, into
// which the C library's form also turns).  One python3 process serves every
// text of a module; without python3 the comparisons with the C library run.
#include <dlfcn.h>
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icv_module_list.h"

namespace {

// Each module is tried with up to this many texts. Every text adds one to three Python requests,
// all held in memory until the batch runs.
constexpr int TEXT_COUNT = 2000;
// Once this many mismatches are counted, neither loop of the test starts another text, so a broken
// module does not flood the log.
constexpr int MAX_REPORTS = 5;

using bytes = std::string;

// Exact match on the module list's spelling, "ISO2022-KR" without the hyphen after ISO. The answer
// picks the branch of the test, the need for a reverse module and the size of the Hangul pool.
bool is_korean(const std::string &e)
{
    return e == "ISO2022-KR" || e == "EUC-KR" || e == "CP949" || e == "JOHAB";
}

// For the other names the result is the string's own buffer, so it is valid no longer than e.
const char *c_library_name(const std::string &e)
{
    return e == "ISO2022-KR" ? "ISO-2022-KR" : e.c_str();
}

// Whatever is not one of the three names tested comes out as "johab", so callers must ask
// is_korean first.
const char *python_name(const std::string &e)
{
    return e == "ISO2022-KR" ? "iso2022_kr" : e == "EUC-KR" ? "euc_kr" : e == "CP949" ? "cp949" : "johab";
}

// Four bytes for each character, highest first: U+AC00 becomes 00 00 AC 00. The cast to char keeps
// the low eight bits of each shifted value. Python reads the same form as utf-32-be, without a
// byte-order mark.
bytes ucs4be(const std::u32string &text)
{
    bytes out;
    for (char32_t c : text)
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>(static_cast<std::uint32_t>(c) >> shift);
    return out;
}

// Handles one to three bytes, which is enough because the pools hold nothing above U+FFFF. U+AC00
// gives EA B0 80: 0xAC00 >> 12 is 0xA, the middle six bits are 0x30 and the low six are 0. A pool
// with characters from U+10000 up would need a four-byte branch here.
bytes utf8(const std::u32string &text)
{
    bytes out;
    for (char32_t c : text) {
        const auto v = static_cast<std::uint32_t>(c);
        if (v < 0x80) {
            out += static_cast<char>(v);
        } else if (v < 0x800) {
            out += static_cast<char>(0xC0 | v >> 6);
            out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | v >> 12);
            out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
        }
    }
    return out;
}

// For failure messages: two lower-case digits a byte. The loop variable is unsigned so that bytes
// from 0x80 up do not give a negative index.
std::string hex(const bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The C library's converter for one direction, reused for every text.
class c_library {
public:
    // iconv_open reports an unknown pair as (iconv_t)-1, not as null; ok() tests for that value
    // and the destructor closes nothing in that case.
    c_library(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~c_library()
    {
        if (ok())
            iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    c_library(const c_library &) = delete;
    c_library &operator=(const c_library &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts a whole text and returns what was written, even when it stops early. The failure
    // string is set on an error and never cleared, so the caller passes an empty one and tests it
    // afterwards.
    bytes convert(const bytes &in, std::string &failure)
    {
        // The descriptor is reused, and a text that failed may have left it in a shifted state;
        // this puts it back to the initial state.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four times the input covers ASCII to UCS-4BE, where one byte becomes four. The extra 64
        // leave room for a designation and shifts, which matter for very short or empty texts.
        std::vector<char> buf(in.size() * 4 + 64);
        // The C prototype takes a non-const pointer, though iconv does not write to its input.
        char *ip = const_cast<char *>(in.data());
        std::size_t il = in.size();
        char *op = buf.data();
        std::size_t ol = buf.size();
        // The second call, made once the first has succeeded, writes what returns a stateful
        // target to its initial state, such as the closing SI of ISO-2022-KR. If that call fails,
        // il is already 0 and the position reported is the end of the input.
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1))
            failure = std::string(std::strerror(errno)) + " at byte " + std::to_string(in.size() - il);
        return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
    }

private:
    iconv_t cd_;
};

// A module file as a host loads it, converting a whole text with one call
// and the reset.
class module_file {
public:
    // If the file does not load, the three function pointers stay null and ok() is false; the test
    // asserts ok() before it converts anything.
    explicit module_file(const std::string &file)
    {
        lib_ = dlopen((std::string(ICV_MODULE_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib_ == nullptr)
            return;
        open_ = reinterpret_cast<decltype(open_)>(dlsym(lib_, "_icv_open"));
        iconv_ = reinterpret_cast<decltype(iconv_)>(dlsym(lib_, "_icv_iconv"));
        close_ = reinterpret_cast<decltype(close_)>(dlsym(lib_, "_icv_close"));
    }
    ~module_file()
    {
        if (lib_ != nullptr)
            dlclose(lib_);
    }
    module_file(const module_file &) = delete;
    module_file &operator=(const module_file &) = delete;
    bool ok() const { return open_ != nullptr && iconv_ != nullptr && close_ != nullptr; }
    // Opens a new conversion for each text, so no shift state passes from one text to the next.
    // Unlike c_library, it marks an error of the closing reset with "reset: ".
    bytes convert(const bytes &in, std::string &failure) const
    {
        void *cd = open_();
        std::vector<char> buf(in.size() * 4 + 64);
        const char *ip = in.data();
        std::size_t il = in.size();
        char *op = buf.data();
        std::size_t ol = buf.size();
        if (iconv_(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1))
            failure = std::string(std::strerror(errno)) + " at byte " + std::to_string(in.size() - il);
        else if (iconv_(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1))
            failure = std::string("reset: ") + std::strerror(errno);
        // Closing comes after the failure string is built, since close may change errno.
        close_(cd);
        return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
    }

private:
    void *lib_ = nullptr;
    void *(*open_)() = nullptr;
    size_t (*iconv_)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    void (*close_)(void *) = nullptr;
};

// Python over a batch of requests in one process: encode UTF-32BE to a
// codec, or decode a codec to UTF-32BE.  "<exception>" for an exception.
class python_batch {
public:
    // A request is the operation byte, the codec name, a newline, a four-byte big-endian length
    // and the data. Three bytes for cp949 to decode give "dcp949\n", 00 00 00 03 and the bytes.
    // The length lets the data itself hold newlines. The returned index is that of the matching
    // result.
    std::size_t add(char op, const char *codec, const bytes &data)
    {
        requests_ += op;
        requests_ += codec;
        requests_ += '\n';
        const auto n = static_cast<std::uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            requests_ += static_cast<char>(n >> shift);
        requests_ += data;
        return count_++;
    }
    // Writes the script and all requests to a temporary directory, runs Python once and splits its
    // answers. False means that some step failed or that the number of answers differs from the
    // number of requests.
    bool run()
    {
        // Each request gets exactly one answer, in order: a status byte, a four-byte big-endian
        // length and the result. An exception gives status 0 with length 0, so one bad text does
        // not shift the answers after it.
        static const char script[] = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
pos = 0
while pos < len(data):
    op = data[pos:pos + 1]
    end = data.index(b'\n', pos)
    codec = data[pos + 1:end].decode()
    n, = struct.unpack('>I', data[end + 1:end + 5])
    arg = data[end + 5:end + 5 + n]
    pos = end + 5 + n
    try:
        if op == b'e':
            res = arg.decode('utf-32-be').encode(codec)
        else:
            res = arg.decode(codec).encode('utf-32-be')
        out.write(b'\x01' + struct.pack('>I', len(res)) + res)
    except Exception:
        out.write(b'\x00' + struct.pack('>I', 0))
)";
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char dir_template[] = "/tmp/icv_korean_texts_XXXXXX";
        const char *dir = mkdtemp(dir_template);
        if (dir == nullptr)
            return false;
        const std::filesystem::path d(dir);
        // The unnamed streams are destroyed at the end of their statements, which flushes and
        // closes both files before Python opens them.
        std::ofstream(d / "batch.py") << script;
        std::ofstream(d / "requests", std::ios::binary) << requests_;
        const std::string command = "python3 '" + (d / "batch.py").string() + "' '" + (d / "requests").string() +
                                    "' '" + (d / "results").string() + "' 2>/dev/null";
        const bool ran = std::system(command.c_str()) == 0;
        std::ifstream in(d / "results", std::ios::binary);
        // The results are read before the directory is removed, and removal comes before the check
        // of ran, so a failed run leaves no files either.
        const bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove_all(d);
        if (!ran)
            return false;
        // The condition makes sure a whole five-byte header is there before it is read.
        for (std::size_t pos = 0; pos + 5 <= all.size();) {
            std::uint32_t n = 0;
            for (int i = 1; i <= 4; ++i)
                n = n << 8 | static_cast<unsigned char>(all[pos + i]);
            // The marker for an exception is 11 bytes long, so it can never equal a UTF-32BE text,
            // whose length is a multiple of four.
            results_.push_back(all[pos] == 1 ? all.substr(pos + 5, n) : bytes("<exception>"));
            pos += 5 + n;
        }
        // Results are found by position alone, so a missing answer would pair texts with the wrong
        // results.
        return results_.size() == count_;
    }
    const bytes &result(std::size_t i) const { return results_[i]; }

private:
    bytes requests_;
    std::size_t count_ = 0;
    std::vector<bytes> results_;
};

// The characters a text between two encodings is drawn from: those both
// hold and both peers treat alike (docs/peers.md lists where they do not).
struct pools {
    std::vector<char32_t> ascii, hangul, hanja, symbols;
};

pools character_pools(const std::string &from, const std::string &to)
{
    // True when neither end is EUC-KR or ISO2022-KR: CP949 to UTF-8 draws from every modern
    // syllable, CP949 to EUC-KR from those of KS X 1001.
    const bool all_syllables = (from == "CP949" || from == "JOHAB" || !is_korean(from)) &&
        (to == "CP949" || to == "JOHAB" || !is_korean(to));
    const bool johab = from == "JOHAB" || to == "JOHAB";
    const bool euckr = from == "EUC-KR" || to == "EUC-KR";
    pools p;
    for (char32_t c = 0x20; c < 0x7F; ++c)
        if (!(johab && c == '\\'))  // the C library's JOHAB reads 0x5C as the won sign
            p.ascii.push_back(c);
    // KS X 1001 through the C library's EUC-KR, which agrees with the
    // module on every code of rows 0xA1..0xFD but 0xA2E8.
    c_library ksx("UCS-4BE", "EUC-KR");
    for (unsigned row = 0xA1; row <= 0xFD; ++row) {
        if (row == 0xC9)
            continue;  // user-defined, and five syllables only this project maps
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
            if (row == 0xA2 && cell == 0xE8)
                continue;
            // A new string for each cell, since convert never clears it; otherwise the first
            // unassigned cell would rule out all later ones.
            std::string failure;
            const bytes u = ksx.convert(bytes{static_cast<char>(row), static_cast<char>(cell)}, failure);
            if (!failure.empty() || u.size() != 4)
                continue;
            // The two high bytes are left out because these characters all lie below U+10000.
            const char32_t c = static_cast<unsigned char>(u[2]) << 8 | static_cast<unsigned char>(u[3]);
            // After this check the row picks the pool: 0xCA and up Hanja, 0xB0 to 0xC8 Hangul,
            // lower rows symbols. The nested conditional yields the vector itself, not a copy, so
            // push_back changes the pool.
            if (euckr && c == 0x3164)
                continue;  // the filler may start a make-up sequence with the jamo after it
            (row >= 0xCA ? p.hanja : row >= 0xB0 ? p.hangul : p.symbols).push_back(c);
        }
    }
    // Replaces the KS X 1001 syllables with the full range, 0xD7A3 - 0xAC00 + 1 = 11,172 of them.
    if (all_syllables) {
        p.hangul.clear();
        for (char32_t c = 0xAC00; c <= 0xD7A3; ++c)
            p.hangul.push_back(c);
    }
    return p;
}

// Builds one to six lines of words. All choices come from rng, so adding, removing or reordering a
// draw changes every later text of the run.
std::u32string generate(const pools &p, std::mt19937 &rng)
{
    std::u32string text;
    auto pick = [&](const std::vector<char32_t> &pool) { return pool[rng() % pool.size()]; };
    const int lines = 1 + static_cast<int>(rng() % 6);
    for (int line = 0; line < lines; ++line) {
        // A quarter of the lines have 12 to 41 words, the rest 0 to 4. Empty lines therefore
        // occur, and so does a wholly empty text.
        const bool long_line = rng() % 4 == 0;
        const int words = long_line ? 12 + static_cast<int>(rng() % 30) : static_cast<int>(rng() % 5);
        for (int w = 0; w < words; ++w) {
            if (w > 0)
                text += rng() % 10 == 0 ? U",.;!?\t"[rng() % 6] : U' ';
            // Chosen once a word, which makes runs of one class: 0-2 ASCII, 3-6 Hangul, 7 Hanja, 8
            // symbols. Kind 9 chooses between Hangul and Hanja anew for each character.
            const unsigned kind = rng() % 10;
            const int len = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < len; ++i)
                text += kind < 3 ? pick(p.ascii) : kind < 7 ? pick(p.hangul) : kind < 8 ? pick(p.hanja)
                                                           : kind < 9 ? pick(p.symbols)
                                                                      : pick(rng() % 2 ? p.hangul : p.hanja);
        }
        // Every line but the last gets a line end; the last gets one half the time, so texts also
        // stop right after a character.
        if (line + 1 < lines || rng() % 2)
            text += rng() % 8 == 0 ? U"\r\n" : U"\n";
    }
    return text;
}

// The text in a Unicode encoding, or its encoding by the C library.
bytes encode(const std::u32string &text, const std::string &e, std::string &failure)
{
    // UCS-4BE and UTF-8 are built here by hand, so for these targets the module is checked against
    // a result that does not depend on iconv.
    if (e == "UCS-4BE")
        return ucs4be(text);
    if (e == "UTF-8")
        return utf8(text);
    c_library c(c_library_name(e), "UCS-4BE");
    return c.convert(ucs4be(text), failure);
}

// Keeps pairs with both ends Korean and pairs with one Korean end other than ISO2022-KR.
// ISO2022-KR to EUC-KR is in; ISO2022-KR to UTF-8 is not.
std::vector<icv_module_info> korean_modules()
{
    std::vector<icv_module_info> v;
    for (const icv_module_info &m : ICV_MODULE_LIST)
        if ((is_korean(m.from) && is_korean(m.to)) || (is_korean(m.from) && std::string(m.from) != "ISO2022-KR") ||
            (is_korean(m.to) && std::string(m.to) != "ISO2022-KR"))
            v.push_back(m);
    return v;
}

// The loop variable is a reference, so the pointer returned points into ICV_MODULE_LIST and
// outlives the call. Null means that the list has no module for the opposite direction.
const icv_module_info *reverse_of(const icv_module_info &m)
{
    for (const icv_module_info &r : ICV_MODULE_LIST)
        if (std::strcmp(r.from, m.to) == 0 && std::strcmp(r.to, m.from) == 0)
            return &r;
    return nullptr;
}

class KoreanPeerTexts : public ::testing::TestWithParam<icv_module_info> {};
// korean_modules() may be empty for some module lists, and googletest otherwise fails a
// parameterized suite that yields no tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KoreanPeerTexts);

// Works in two passes. The first converts every text, compares with the C library and queues
// Python requests; the second, after a single Python run, takes the answers in the same order. A
// change to what one pass queues must be matched in what the other takes.
TEST_P(KoreanPeerTexts, GeneratedTextMatchesTheCLibraryAndPython)
{
    const icv_module_info &info = GetParam();
    const std::string from = info.from, to = info.to;
    const module_file m(info.file);
    ASSERT_TRUE(m.ok()) << info.file;
    const icv_module_info *back_info = is_korean(from) && is_korean(to) ? reverse_of(info) : nullptr;
    std::unique_ptr<module_file> back;
    if (back_info != nullptr) {
        back = std::make_unique<module_file>(back_info->file);
        ASSERT_TRUE(back->ok()) << back_info->file;
    }
    c_library forward(c_library_name(to), c_library_name(from));
    c_library read_target("UCS-4BE", c_library_name(to));
    ASSERT_TRUE(forward.ok() && read_target.ok());
    const pools p = character_pools(from, to);
    // Asked before the first pass, because it decides whether requests are queued at all.
    const bool with_python = std::system("python3 -c 'import codecs' >/dev/null 2>&1") == 0;
    python_batch python;

    struct record {
        std::u32string text;
        bytes out, round_trip;
    };
    std::vector<record> records;
    // The seed is fixed, so a text number in a failure message names the same text on the next
    // run.
    std::mt19937 rng(20261221);
    int reports = 0;
    for (int i = 0; i < TEXT_COUNT && reports < MAX_REPORTS; ++i) {
        record r{generate(p, rng), {}, {}};
        std::string failure;
        const bytes in = encode(r.text, from, failure);
        ASSERT_TRUE(failure.empty()) << "the C library cannot write text " << i << " in " << from << ": " << failure;
        r.out = m.convert(in, failure);
        if (!failure.empty()) {
            ADD_FAILURE() << "text " << i << ": the module failed: " << failure << "; input " << hex(in);
            ++reports;
            // Such a text gets neither a record nor requests, so the two stay in step.
            continue;
        }
        std::string peer_failure;
        if (!is_korean(to)) {
            const bytes theirs = forward.convert(in, peer_failure);
            // encode reports into peer_failure, so the test of that string has to come last in the
            // condition.
            if (r.out != theirs || r.out != encode(r.text, to, peer_failure) || !peer_failure.empty()) {
                ADD_FAILURE() << "text " << i << ": module " << hex(r.out) << "\nC library " << hex(theirs) << " "
                              << peer_failure << "\ninput " << hex(in);
                ++reports;
            }
            if (with_python && is_korean(from))
                python.add('d', python_name(from), in);
        } else {
            const bytes read_back = read_target.convert(r.out, peer_failure);
            if (read_back != ucs4be(r.text) || !peer_failure.empty()) {
                ADD_FAILURE() << "text " << i << ": the C library reads the module's " << hex(r.out) << " as "
                              << hex(read_back) << " " << peer_failure << "\ninput " << hex(in);
                ++reports;
            }
            if (back != nullptr) {
                r.round_trip = back->convert(r.out, failure);
                // Does not add to reports, so the pass goes on, and the incomplete round trip is
                // compared with Python's form later.
                EXPECT_TRUE(failure.empty()) << "text " << i << ": back to " << from << ": " << failure;
            }
            if (with_python) {
                // The order for each text is: Python's encoding of it, Python's reading of the
                // module's output, then, with a reverse module, Python's encoding in the source
                // encoding.
                python.add('e', python_name(to), ucs4be(r.text));
                python.add('d', python_name(to), r.out);
                if (back != nullptr)
                    python.add('e', python_name(from), ucs4be(r.text));
            }
        }
        records.push_back(std::move(r));
    }
    // Mismatches with the C library already fail the test, so Python is not run on top of them.
    if (!with_python || reports > 0) {
        if (!with_python)
            GTEST_SKIP() << "python3 is not available; compared with the C library only";
        return;
    }
    ASSERT_TRUE(python.run()) << "python3 did not complete the batch";
    // Counts answers, not texts. With a reverse module text i uses answers 3i to 3i + 2, without
    // one 2i and 2i + 1, and with a Unicode target just answer i.
    std::size_t k = 0;
    for (std::size_t i = 0; i < records.size() && reports < MAX_REPORTS; ++i) {
        const record &r = records[i];
        const bytes text = ucs4be(r.text);
        if (!is_korean(to)) {
            // k advances under the same condition, a Korean source, under which the first pass
            // queued the request.
            if (is_korean(from) && python.result(k++) != text) {
                ADD_FAILURE() << "text " << i << ": Python decodes the input otherwise";
                ++reports;
            }
            continue;
        }
        const bytes &written = python.result(k++);
        const bytes &read_back = python.result(k++);
        if (written != r.out || read_back != text) {
            ADD_FAILURE() << "text " << i << ": the module writes " << hex(r.out) << "\nPython writes " << hex(written)
                          << "\nPython reads the module's as " << hex(read_back);
            ++reports;
        }
        if (back != nullptr) {
            const bytes &canonical = python.result(k++);
            if (r.round_trip != canonical) {
                ADD_FAILURE() << "text " << i << ": " << to << " back to " << from << " gives " << hex(r.round_trip)
                              << "\nPython writes the text as " << hex(canonical);
                ++reports;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KoreanModules, KoreanPeerTexts, ::testing::ValuesIn(korean_modules()),
                         [](const ::testing::TestParamInfo<icv_module_info> &info) {
                             // googletest accepts letters, digits and underscores in these names,
                             // so EUC-KR to UTF-8 becomes EUC_KR_to_UTF_8.
                             std::string name = std::string(info.param.from) + "_to_" + info.param.to;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
