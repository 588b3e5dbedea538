// Every module against the peers on generated valid text: 10,000 random
// texts (fixed seed) of ASCII, Hangul, Hanja and symbols in short and long
// lines, designated once or on every line.  Converted by each module file
// as a host loads it, and by the C library's iconv and, where python3 is
// present, Python's iso2022_kr codec (one python3 process for all texts).
//
// From ISO-2022-KR: the module's output equals the C library's byte for
// byte, and the Unicode text Python decodes.  To ISO-2022-KR: the module's
// output is what Python's codec writes, and both peers read it back to the
// input.  Characters where this module deliberately differs from the C
// library (the user-defined rows 0x49 and 0x7E, 0x2268) are never generated.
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
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv.h"
#include "icv_module_list.h"
#include "iso2022kr.h"

namespace {

constexpr int TEXT_COUNT = 10000;
constexpr unsigned SEED = 20261221;

using bytes = std::string;

struct kscode {
    unsigned code;  // row << 8 | cell
    char32_t ucs;
};

// KS X 1001 characters that every peer maps the same way, by class.
struct pools {
    std::vector<kscode> hangul, hanja, symbols;
};

const pools &character_pools()
{
    static const pools p = [] {
        pools q;
        for (unsigned row = 0x21; row <= 0x7D; ++row) {
            if (row == 0x49)  // user-defined
                continue;
            for (unsigned cell = 0x21; cell <= 0x7E; ++cell) {
                const unsigned code = row << 8 | cell;
                if (code == 0x2268)  // the C library has a mapping, this module none
                    continue;
                unsigned ucs[8];
                std::size_t len = 0;
                if (iso2022kr_desc.inc_to_ucs4(ucs, &len, code) <= 0)
                    continue;
                std::vector<kscode> &pool = row >= 0x4A ? q.hanja : row >= 0x30 ? q.hangul : q.symbols;
                pool.push_back({code, static_cast<char32_t>(ucs[0])});
            }
        }
        return q;
    }();
    return p;
}

struct sample {
    bytes iso2022kr;
    std::u32string text;
};

enum class designation { every_line, once_at_start, once_before_first_pair };

// One generated text and its ISO-2022-KR form, shifted as RFC 1557 asks:
// SO before double-byte characters, SI before anything else and at every
// line end.
sample generate(std::mt19937 &rng)
{
    const pools &p = character_pools();
    sample s;
    const auto how = static_cast<designation>(rng() % 3);
    bool designated = false;
    bool shifted = false;
    auto ascii = [&](char c) {
        if (shifted) {
            s.iso2022kr += '\x0f';
            shifted = false;
        }
        s.iso2022kr += c;
        s.text += static_cast<char32_t>(static_cast<unsigned char>(c));
    };
    auto pair = [&](const kscode &k) {
        if (!designated) {
            s.iso2022kr += "\x1b$)C";
            designated = true;
        }
        if (!shifted) {
            s.iso2022kr += '\x0e';
            shifted = true;
        }
        s.iso2022kr += static_cast<char>(k.code >> 8);
        s.iso2022kr += static_cast<char>(k.code & 0xFF);
        s.text += k.ucs;
    };
    auto pick = [&](const std::vector<kscode> &pool) -> const kscode & { return pool[rng() % pool.size()]; };

    if (how == designation::once_at_start) {
        s.iso2022kr += "\x1b$)C";
        designated = true;
    }
    const int lines = 1 + static_cast<int>(rng() % 6);
    for (int line = 0; line < lines; ++line) {
        if (how == designation::every_line) {
            s.iso2022kr += "\x1b$)C";
            designated = true;
        }
        const bool long_line = rng() % 4 == 0;
        const int words = long_line ? 12 + static_cast<int>(rng() % 30) : static_cast<int>(rng() % 5);
        for (int w = 0; w < words; ++w) {
            if (w > 0)
                ascii(rng() % 10 == 0 ? ",.;!?\t"[rng() % 6] : ' ');
            const unsigned kind = rng() % 10;
            const int len = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < len; ++i) {
                if (kind < 3)
                    ascii(static_cast<char>(0x21 + rng() % 94));
                else if (kind < 7)
                    pair(pick(p.hangul));
                else if (kind < 8)
                    pair(pick(p.hanja));
                else if (kind < 9)
                    pair(pick(p.symbols));
                else
                    pair(pick(rng() % 2 ? p.hangul : p.hanja));
            }
        }
        if (line + 1 < lines || rng() % 2) {
            if (rng() % 8 == 0)
                ascii('\r');
            ascii('\n');
        }
    }
    if (shifted)
        s.iso2022kr += '\x0f';
    return s;
}

const std::vector<sample> &samples()
{
    static const std::vector<sample> all = [] {
        std::mt19937 rng(SEED);
        std::vector<sample> v;
        v.reserve(TEXT_COUNT);
        for (int i = 0; i < TEXT_COUNT; ++i)
            v.push_back(generate(rng));
        return v;
    }();
    return all;
}

bytes encode(const std::u32string &text, const std::string &encoding)
{
    bytes out;
    for (char32_t c : text) {
        const auto v = static_cast<std::uint32_t>(c);
        if (encoding == "UCS-4BE") {
            for (int shift = 24; shift >= 0; shift -= 8)
                out += static_cast<char>(v >> shift);
        } else if (v < 0x80) {  // UTF-8; the texts hold no surrogates
            out += static_cast<char>(v);
        } else if (v < 0x800) {
            out += static_cast<char>(0xC0 | v >> 6);
            out += static_cast<char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            out += static_cast<char>(0xE0 | v >> 12);
            out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | v >> 18);
            out += static_cast<char>(0x80 | (v >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
        }
    }
    return out;
}

// The text in a module's source encoding.
bytes input_for(const sample &s, const std::string &encoding)
{
    return encoding == "ISO2022-KR" ? s.iso2022kr : encode(s.text, encoding);
}

// The C library's name of an encoding.
const char *c_library_name(const std::string &encoding)
{
    return encoding == "ISO2022-KR" ? "ISO-2022-KR" : encoding.c_str();
}

// A module file, loaded once, converting a whole text with one call and the
// reset; the failure, if any, as errno and the bytes consumed.
class module_file {
public:
    explicit module_file(const char *file)
    {
        const std::string path = std::string(ICV_MODULE_DIR) + "/" + file;
        lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    bool ok() const { return open_ != nullptr && iconv_ != nullptr && close_ != nullptr; }

    bytes convert(const bytes &in, std::string &failure) const
    {
        void *cd = open_();
        if (cd == reinterpret_cast<void *>(-1)) {
            failure = std::string("open: ") + std::strerror(errno);
            return {};
        }
        std::vector<char> buf(in.size() * 4 + 64);
        const char *ip = in.data();
        std::size_t il = in.size();
        char *op = buf.data();
        std::size_t ol = buf.size();
        if (iconv_(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1))
            failure = std::string(std::strerror(errno)) + " at byte " + std::to_string(in.size() - il);
        else if (iconv_(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1))
            failure = std::string("reset: ") + std::strerror(errno);
        close_(cd);
        return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
    }

private:
    void *lib_ = nullptr;
    void *(*open_)() = nullptr;
    size_t (*iconv_)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    void (*close_)(void *) = nullptr;
};

// The C library's converter for one pair, reused for every text.
class c_library {
public:
    c_library(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~c_library()
    {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    bytes convert(const bytes &in, std::string &failure)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> buf(in.size() * 4 + 64);
        char *ip = const_cast<char *>(in.data());
        std::size_t il = in.size();
        char *op = buf.data();
        std::size_t ol = buf.size();
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1))
            failure = std::string(std::strerror(errno)) + " at byte " + std::to_string(in.size() - il);
        return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
    }

private:
    iconv_t cd_;
};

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

// Python's codec over a batch of requests in one process: each request
// either decodes ISO-2022-KR to UTF-32BE or encodes UTF-32BE to ISO-2022-KR.
// An empty optional result stands for an exception.
class python_batch {
public:
    enum op : char { decode_iso2022kr = 'd', encode_iso2022kr = 'e' };

    static bool available()
    {
        return std::system("python3 -c 'import codecs; codecs.lookup(\"iso2022_kr\")' >/dev/null 2>&1") == 0;
    }

    std::size_t add(op o, const bytes &data)
    {
        requests_ += o;
        const auto n = static_cast<std::uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            requests_ += static_cast<char>(n >> shift);
        requests_ += data;
        return count_++;
    }

    // Runs every request; false when python3 could not be run.
    bool run()
    {
        static const char script[] = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
pos = 0
while pos < len(data):
    op = data[pos:pos + 1]
    n, = struct.unpack('>I', data[pos + 1:pos + 5])
    arg = data[pos + 5:pos + 5 + n]
    pos += 5 + n
    try:
        if op == b'd':
            res = arg.decode('iso2022_kr').encode('utf-32-be')
        else:
            res = arg.decode('utf-32-be').encode('iso2022_kr')
        out.write(b'\x01' + struct.pack('>I', len(res)) + res)
    except Exception:
        out.write(b'\x00' + struct.pack('>I', 0))
)";
        char dir_template[] = "/tmp/icv_peer_XXXXXX";
        const char *dir = mkdtemp(dir_template);
        if (dir == nullptr)
            return false;
        const std::filesystem::path d(dir);
        std::ofstream(d / "batch.py") << script;
        std::ofstream(d / "requests", std::ios::binary) << requests_;
        const std::string command = "python3 '" + (d / "batch.py").string() + "' '" + (d / "requests").string() +
                                    "' '" + (d / "results").string() + "'";
        const bool ran = std::system(command.c_str()) == 0;
        std::ifstream in(d / "results", std::ios::binary);
        const bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove_all(d);
        if (!ran)
            return false;
        std::size_t pos = 0;
        while (pos + 5 <= all.size()) {
            const bool ok = all[pos] == 1;
            std::uint32_t n = 0;
            for (int i = 1; i <= 4; ++i)
                n = n << 8 | static_cast<unsigned char>(all[pos + i]);
            pos += 5;
            results_.push_back({ok, all.substr(pos, n)});
            pos += n;
        }
        return results_.size() == count_;
    }

    // The result of request i, or "<exception>" when Python raised one.
    bytes result(std::size_t i) const { return results_[i].first ? results_[i].second : bytes("<exception>"); }

private:
    bytes requests_;
    std::size_t count_ = 0;
    std::vector<std::pair<bool, bytes>> results_;
};

std::string module_name(const ::testing::TestParamInfo<icv_module_info> &info)
{
    std::string name = std::string(info.param.from) + "_to_" + info.param.to;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class PeerAgreement : public ::testing::TestWithParam<icv_module_info> {};

// Stops reporting after a few disagreements: one shows the fault.
constexpr int MAX_REPORTS = 5;

TEST_P(PeerAgreement, GeneratedTextMatchesTheCLibraryAndPython)
{
    const icv_module_info &info = GetParam();
    const std::string from = info.from;
    const std::string to = info.to;
    const module_file m(info.file);
    ASSERT_TRUE(m.ok()) << info.file << ": " << dlerror();
    const bool to_iso2022kr = to == "ISO2022-KR";
    c_library peer(to_iso2022kr ? c_library_name(from) : c_library_name(to), "ISO-2022-KR");
    ASSERT_TRUE(peer.ok());
    const bool with_python = python_batch::available();
    python_batch python;

    int reports = 0;
    std::vector<bytes> outputs;
    outputs.reserve(samples().size());
    for (std::size_t i = 0; i < samples().size() && reports < MAX_REPORTS; ++i) {
        const sample &s = samples()[i];
        const bytes in = input_for(s, from);
        std::string failure;
        const bytes out = m.convert(in, failure);
        outputs.push_back(out);
        if (!failure.empty()) {
            ADD_FAILURE() << "text " << i << ": the module failed: " << failure << "; input " << hex(in);
            ++reports;
            continue;
        }
        std::string peer_failure;
        if (!to_iso2022kr) {
            // The C library converts the ISO-2022-KR form the same way.
            const bytes theirs = peer.convert(s.iso2022kr, peer_failure);
            if (out != theirs || out != encode(s.text, to) || !peer_failure.empty()) {
                ADD_FAILURE() << "text " << i << ": module " << hex(out) << "\nC library " << hex(theirs) << " "
                              << peer_failure << "\ninput " << hex(s.iso2022kr);
                ++reports;
            }
            if (with_python)
                python.add(python_batch::decode_iso2022kr, s.iso2022kr);
        } else {
            // The C library reads the module's ISO-2022-KR back to the text.
            const bytes back = peer.convert(out, peer_failure);
            if (back != encode(s.text, from) || !peer_failure.empty()) {
                ADD_FAILURE() << "text " << i << ": the C library reads the module's " << hex(out) << " as "
                              << hex(back) << " " << peer_failure << "\ninput " << hex(in);
                ++reports;
            }
            if (with_python) {
                python.add(python_batch::encode_iso2022kr, encode(s.text, "UCS-4BE"));
                python.add(python_batch::decode_iso2022kr, out);
            }
        }
    }
    if (!with_python || reports > 0) {
        if (!with_python)
            GTEST_SKIP() << "python3 with the iso2022_kr codec is not available; compared with the C library only";
        return;
    }
    ASSERT_TRUE(python.run()) << "python3 did not complete the batch";
    std::size_t r = 0;
    for (std::size_t i = 0; i < samples().size() && reports < MAX_REPORTS; ++i) {
        const sample &s = samples()[i];
        const bytes ucs4 = encode(s.text, "UCS-4BE");
        if (!to_iso2022kr) {
            const bytes decoded = python.result(r++);
            if (decoded != ucs4) {
                ADD_FAILURE() << "text " << i << ": Python decodes " << hex(s.iso2022kr) << " as " << hex(decoded)
                              << ", the module as " << hex(encode(s.text, "UCS-4BE"));
                ++reports;
            }
        } else {
            const bytes written = python.result(r++);
            const bytes read_back = python.result(r++);
            if (written != outputs[i] || read_back != ucs4) {
                ADD_FAILURE() << "text " << i << ": the module writes " << hex(outputs[i]) << "\nPython writes "
                              << hex(written) << "\nPython reads the module's as " << hex(read_back);
                ++reports;
            }
        }
    }
}

// The modules between ISO-2022-KR and a Unicode encoding; the other Korean
// modules have test_korean_peer_texts.cpp.
std::vector<icv_module_info> iso2022kr_unicode_modules()
{
    std::vector<icv_module_info> v;
    const auto unicode = [](const char *e) { return std::strcmp(e, "UCS-4BE") == 0 || std::strcmp(e, "UTF-8") == 0; };
    for (const icv_module_info &m : ICV_MODULE_LIST)
        if ((std::strcmp(m.from, "ISO2022-KR") == 0 && unicode(m.to)) ||
            (std::strcmp(m.to, "ISO2022-KR") == 0 && unicode(m.from)))
            v.push_back(m);
    return v;
}

INSTANTIATE_TEST_SUITE_P(EveryModule, PeerAgreement, ::testing::ValuesIn(iso2022kr_unicode_modules()), module_name);

// The generator reaches what it is meant to: every class of character,
// both line lengths and all three designation styles.
TEST(PeerAgreementTexts, CoverEveryKindOfText)
{
    const pools &p = character_pools();
    EXPECT_EQ(p.hangul.size(), 2350u);
    EXPECT_EQ(p.hanja.size(), 4888u);
    EXPECT_GT(p.symbols.size(), 900u);
    std::size_t hangul = 0, hanja = 0, symbols = 0, long_lines = 0, designations = 0, crlf = 0;
    for (const sample &s : samples()) {
        for (char32_t c : s.text) {
            hangul += c >= 0xAC00 && c <= 0xD7A3;
            hanja += c >= 0x4E00 && c <= 0x9FFF;
            symbols += c >= 0x80 && c < 0x3400;
        }
        std::size_t line = 0;
        for (char32_t c : s.text) {
            line = c == '\n' ? 0 : line + 1;
            long_lines += line == 120;
        }
        for (std::size_t at = s.iso2022kr.find("\x1b$)C"); at != bytes::npos; at = s.iso2022kr.find("\x1b$)C", at + 1))
            ++designations;
        crlf += s.text.find(U"\r\n") != std::u32string::npos;
    }
    EXPECT_GT(hangul, 100000u);
    EXPECT_GT(hanja, 10000u);
    EXPECT_GT(symbols, 10000u);
    EXPECT_GT(long_lines, 500u);
    EXPECT_GT(designations, samples().size() * 3 / 2);  // one per line in a third of the texts
    EXPECT_GT(crlf, 100u);
}

}  // namespace
