// Every code of EUC-KR, CP949 and JOHAB against the C library's iconv and
// Python's euc_kr, cp949 and johab codecs, both ways, from generated lists:
// every single byte 0x80..0xFF and every pair with a lead byte 0x80..0xFF,
// EUC-KR's make-up sequences for all 11,172 syllables, and every value
// U+0000..U+FFFF outside the surrogates.
//
// A probe's outcome is the whole text it converts to, or failure.  Where an
// outcome differs from a peer's, the difference must be one of the listed
// ones (the table of differences in docs/peers.md), and every listed difference must
// occur.  One python3 process serves every probe; without python3 the
// comparison with the C library still runs.
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp949.h"
#include "euckr.h"
#include "generic_iconv.h"
#include "hangul_jamo_tables.h"
#include "johab.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// Checks three Korean codecs against two independent peers by reducing each conversion to a
// comparable string. all_probes fixes the order of the probes; the test then fills in each probe's
// own outcome and appends the C library's outcome and a Python request at the same index, so
// position alone ties the lists together. compare walks two such lists and asks a rule function to
// name each mismatch. Decoded text is written as U+XXXX items, encoded bytes as lowercase hex, and
// failure as the value below, which must stay equal to the 'ERR' that the Python program prints.
const std::string FAIL = "ERR";

// Two lowercase digits a byte with no separator, the form Python's bytes.hex() prints and
// bytes.fromhex() reads. The loop variable is unsigned so that bytes from 0x80 up index the digit
// table correctly.
std::string hex_of(std::string_view b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// UCS-4BE as "U+XXXX U+YYYY".
std::string text_of(std::string_view be)
{
    std::string s;
    char buf[16];
    // Takes whole groups of four bytes; a shorter tail is ignored. 00 00 AC 00 gives "U+AC00", at
    // least four digits as in the Python program's format. The buffer holds the longest item, a
    // space, "U+", eight digits and the terminator, 12 bytes.
    for (std::size_t i = 0; i + 3 < be.size(); i += 4) {
        const unsigned u = static_cast<unsigned char>(be[i]) << 24 | static_cast<unsigned char>(be[i + 1]) << 16 |
            static_cast<unsigned char>(be[i + 2]) << 8 | static_cast<unsigned char>(be[i + 3]);
        std::snprintf(buf, sizeof buf, "%sU+%04X", s.empty() ? "" : " ", u);
        s += buf;
    }
    return s;
}

struct korean_encoding {
    const enc_desc *desc;
    const char *c_name;
    const char *python_name;
};
// Probes and the map of C library descriptors hold the addresses of these rows, so the array has
// to outlive them and stay in place.
const korean_encoding ENCODINGS[] = {
    {&euckr_desc, "EUC-KR", "euc_kr"},
    {&cp949_desc, "CP949", "cp949"},
    {&johab_desc, "JOHAB", "johab"},
};

// Ours: the probe through the descriptor loop, whole (its input is the end
// of the text), with a reset.
std::string ours(const enc_desc *from, const enc_desc *to, std::string_view in, bool to_text)
{
    conv_state *st = open_pair(from, to);
    st->input_ends = 1;
    // The room grows with the input: 24 bytes for a single byte, 80 for an eight-byte make-up
    // sequence. A nonzero return value counts as failure below, even when no error is set.
    call_result r = call(st, in, in.size() * 8 + 16);
    call_result z = reset(st, 16);
    _icv_close(st);
    if (r.err != 0 || r.ret != 0 || z.err != 0)
        return FAIL;
    // For encoding, bytes written by the reset belong to the result, as they do in the C library's
    // outcome.
    return to_text ? text_of(r.out) : hex_of(r.out + z.out);
}

// The C library: the probe whole, with a reset; any failure is failure.
class c_library {
public:
    // The target comes first, as in iconv_open, the reverse of the parameter order of ours.
    // Opening may fail, so ok() has to be checked before convert is called.
    c_library(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~c_library()
    {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    std::string convert(std::string_view in, bool to_text)
    {
        // One descriptor serves many probes, so it is put back to its initial state first; state
        // left by a failed probe would otherwise leak into the next.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buf[256];
        char *ip = const_cast<char *>(in.data());
        std::size_t il = in.size();
        char *op = buf;
        std::size_t ol = sizeof buf;
        // A lone lead byte is incomplete input, for which iconv returns -1, so it becomes FAIL.
        // The second call, with no input, makes the library write out whatever it still holds;
        // without it a held last character would be missing from the outcome.
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
            iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
            return FAIL;
        const std::string_view out(buf, static_cast<std::size_t>(op - buf));
        return to_text ? text_of(out) : hex_of(out);
    }

private:
    iconv_t cd_;
};

// Python: one process for every probe of a run.  Each line in is
// "d CODEC HEX" (decode the bytes) or "e CODEC U" (encode one code point,
// hex); each line out is the outcome in the form of the C++ side.
const char PYTHON_PROGRAM[] = R"(
import sys
out = []
for line in open(sys.argv[1]):
    kind, codec, arg = line.split()
    try:
        if kind == 'd':
            out.append(' '.join('U+%04X' % ord(c) for c in bytes.fromhex(arg).decode(codec)))
        else:
            out.append(chr(int(arg, 16)).encode(codec).hex())
    except (UnicodeError, ValueError):
        out.append('ERR')
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)";

// Sets ran only if the process exits with 0 and gives one line for each request. The caller must
// check it before using the lines by index, since a failed run can return fewer.
std::vector<std::string> python_outcomes(const std::vector<std::string> &requests, bool &ran)
{
    ran = false;
    char dir[] = "/tmp/icv_korean_peersXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    const std::string base(dir);
    {
        std::ofstream(base + "/prog.py") << PYTHON_PROGRAM;
        // This stream closes at the end of the block, before python3 starts; otherwise buffered
        // requests might not be in the file yet. The program file is closed sooner, at the end of
        // its own statement.
        std::ofstream in(base + "/in.txt");
        for (const std::string &r : requests)
            in << r << '\n';
    }
    const std::string cmd = "python3 " + base + "/prog.py " + base + "/in.txt " + base + "/out.txt 2>/dev/null";
    std::vector<std::string> lines;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream out(base + "/out.txt");
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        ran = lines.size() == requests.size();
    }
    // The files go first because rmdir removes only an empty directory.
    std::remove((base + "/prog.py").c_str());
    std::remove((base + "/in.txt").c_str());
    std::remove((base + "/out.txt").c_str());
    rmdir(dir);
    return lines;
}

struct probe {
    const korean_encoding *enc;
    bool decode;
    std::string input;  // bytes to decode, or UCS-4BE of one value to encode
    // A single byte is stored as itself, so its value >> 8 is 0; a pair is lead << 8 | trail.
    // Every make-up sequence carries 0xA4D4, so only the input's size tells it from the plain pair
    // A4 D4.
    std::uint32_t value;  // the code point encoded, or the code decoded
    std::string ours;
};

std::vector<std::string> make_up_sequences()
{
    // The row-0xA4 cells of the jamo, from the KS X 1001 table.
    auto cell = [](unsigned u) { return static_cast<char>(korean_detail::ucs4_to_ksx1001_euc(u) & 0xFF); };
    std::vector<std::string> seqs;
    // 19 × 21 × 28 = 11,172 sequences of eight bytes: the filler A4 D4, then initial, medial and
    // final. Index 0 of the finals means none and is written as the filler again, so the first
    // syllable, U+AC00, is A4 D4 A4 A1 A4 BF A4 D4.
    for (unsigned i = 0; i < 19; ++i)
        for (unsigned m = 0; m < 21; ++m)
            for (unsigned f = 0; f < 28; ++f)
                seqs.push_back(std::string("\xa4\xd4\xa4") + cell(hangul_initial_jamo[i]) + "\xa4" +
                               cell(hangul_medial_jamo[m]) + "\xa4" + (f == 0 ? '\xd4' : cell(hangul_final_jamo[f])));
    return seqs;
}

std::vector<probe> all_probes()
{
    std::vector<probe> probes;
    for (const korean_encoding &e : ENCODINGS) {
        // 128 single bytes and 128 × 256 = 32,768 pairs for each encoding. Trails run over all
        // values, so invalid pairs, and single-byte codes followed by another byte, are compared
        // too.
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            probes.push_back({&e, true, std::string(1, static_cast<char>(lead)), lead, {}});
            for (unsigned trail = 0; trail <= 0xFF; ++trail)
                probes.push_back({&e, true, std::string{static_cast<char>(lead), static_cast<char>(trail)},
                                  lead << 8 | trail, {}});
        }
        if (e.desc == &euckr_desc)
            for (const std::string &s : make_up_sequences())
                probes.push_back({&e, true, s, 0xA4D4, {}});
        // U+FEFF is left out: alone, the UCS-4 reader takes it for a byte-order mark.
        for (std::uint32_t u = 0; u <= 0xFFFF; ++u)
            if ((u < 0xD800 || u > 0xDFFF) && u != 0xFEFF)
                probes.push_back({&e, false, be32({u}), u, {}});
    }
    return probes;
}

// The listed differences: the label of a difference between our outcome and
// a peer's for a probe, or nothing when the difference is not listed.
using difference_rule = std::function<const char *(const probe &, const std::string &peer)>;

// Two rows of 94 cells make 188 codes, as many as the values U+F700..U+F7BB tested on the encoding
// side. A single byte 0xC9 or 0xFE does not match, its high part being 0.
bool is_user_defined_euc(unsigned code)
{
    return (code >> 8 == 0xC9 || code >> 8 == 0xFE) && (code & 0xFF) >= 0xA1 && (code & 0xFF) <= 0xFE;
}
// Called only for outcomes that already differ. A null result makes the difference a test failure,
// so a condition widened here hides mismatches. The size test comes first because the value of a
// make-up sequence does not identify it.
const char *c_library_difference(const probe &p, const std::string &peer)
{
    const unsigned lead = p.value >> 8;
    if (p.enc->desc == &euckr_desc) {
        if (p.decode) {
            if (p.input.size() == 8)
                return peer == FAIL ? nullptr : "make-up sequences: the C library reads four jamo";
            if (p.value == 0xA2E8)
                return "0xA2E8: the C library's U+327E";
            if (is_user_defined_euc(p.value) && peer == FAIL)
                return "user-defined rows 0xC9 and 0xFE";
            // Both forms are needed: the single byte 0x85 has value 0x85 and lead 0, while the
            // pair 85 41 has value 0x8541 and lead 0x85.
            if ((p.value >= 0x80 && p.value <= 0x9F) || (lead >= 0x80 && lead <= 0x9F))
                return "0x80..0x9F: the C library passes C1 controls through";
            return nullptr;
        }
        if (p.value >= 0x80 && p.value <= 0x9F)
            return "0x80..0x9F: the C library passes C1 controls through";
        if (p.value == 0x327E)
            return "0xA2E8: the C library's U+327E";
        if (p.value == 0x20A9)
            return "U+20A9: the C library writes 0xA3DC, which it reads as U+FFE6";
        if (p.value >= 0xF700 && p.value <= 0xF7BB)
            return "user-defined rows 0xC9 and 0xFE";
        // Covers 11,172 − 2,350 = 8,822 syllables, and only where the C library fails. If it
        // writes other bytes for a syllable, the difference stays unlisted.
        if (korean_detail::is_syllable(p.value) && peer == FAIL)
            return "syllables outside the 2,350: make-up sequences";
        return nullptr;
    }
    if (p.enc->desc == &cp949_desc) {
        if (p.decode)
            return is_user_defined_euc(p.value) && peer == FAIL ? "user-defined rows 0xC9 and 0xFE" : nullptr;
        return p.value >= 0xF700 && p.value <= 0xF7BB ? "user-defined rows 0xC9 and 0xFE" : nullptr;
    }
    if (p.decode) {
        // JOHAB puts two KS X 1001 rows under one lead byte. Rows 0xA1 and 0xA2 share 0xD9, and
        // the second keeps its trail bytes, so 0xA2E8 becomes 0xD9E8.
        if (p.value == 0xD9E8)
            return "0xA2E8: the C library's U+327E";
        if (lead == 0xD8 && peer == FAIL)
            return "JOHAB lead 0xD8: the user-defined rows";
        // Below the top bit a JOHAB code has three five-bit fields: initial, medial, final. Leads
        // 0x84..0x87 have initial field 1, the fill code, and the mask requires medial field 2,
        // also fill. The mask reaches into the lead's two low bits, so only 0x8440..0x845F pass;
        // 0x8442, for example, has just the final field 2, a lone consonant.
        if (lead >= 0x84 && lead <= 0x87 && (p.value & 0x3E0) == 0x40 && peer == FAIL)
            return "JOHAB final-only codes of consonants that are also initials";
        return nullptr;
    }
    if (p.value == 0x327E)
        return "0xA2E8: the C library's U+327E";
    // Listed for encoding only, as no decode probe starts with byte 0x5C.
    if (p.value == 0x5C || p.value == 0x20A9)
        return "JOHAB 0x5C: reverse solidus, not the won sign";
    if (p.value >= 0xF700 && p.value <= 0xF7BB)
        return "JOHAB lead 0xD8: the user-defined rows";
    return nullptr;
}

// Works like the rule for the C library but lists less: a mismatch on a make-up sequence, a C1
// control or a syllable is a failure here.
const char *python_difference(const probe &p, const std::string &peer)
{
    const unsigned lead = p.value >> 8;
    if (p.enc->desc == &euckr_desc) {
        if (p.decode) {
            if (is_user_defined_euc(p.value) && peer == FAIL)
                return "user-defined rows 0xC9 and 0xFE";
            // The size test keeps this to the bare pair; the 11,172 make-up sequences have the
            // same value and must agree with Python.
            if (p.value == 0xA4D4 && p.input.size() == 2 && peer == FAIL)
                return "A4 D4 at the end of the text: U+3164, where Python wants a make-up sequence";
            return nullptr;
        }
        if (p.value >= 0xF700 && p.value <= 0xF7BB)
            return "user-defined rows 0xC9 and 0xFE";
        return nullptr;
    }
    if (p.enc->desc == &cp949_desc) {
        if (p.decode)
            return is_user_defined_euc(p.value) && peer == FAIL ? "user-defined rows 0xC9 and 0xFE" : nullptr;
        return p.value >= 0xF700 && p.value <= 0xF7BB ? "user-defined rows 0xC9 and 0xFE" : nullptr;
    }
    if (p.decode) {
        if (lead == 0xD8 && peer == FAIL)
            return "JOHAB lead 0xD8: the user-defined rows";
        // Fields 1, 2 and 1: initial, medial and final are all fill codes.
        if (p.value == 0x8441)
            return "JOHAB 0x8441: Python's U+3000";
        return nullptr;
    }
    if (p.value >= 0xF700 && p.value <= 0xF7BB)
        return "JOHAB lead 0xD8: the user-defined rows";
    return nullptr;
}

// peer must have an entry for every probe, in the same order, as it is indexed without a check.
void compare(const std::vector<probe> &probes, const std::vector<std::string> &peer, const char *peer_name,
             const char *(*rule)(const probe &, const std::string &), const std::vector<std::string> &expected_labels)
{
    std::map<std::string, int> seen;
    int unexplained = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const probe &p = probes[i];
        if (p.ours == peer[i])
            continue;
        const char *label = rule(p, peer[i]);
        if (label == nullptr) {
            // Only the first 30 are printed, but counting goes on, so the check after the loop
            // sees the full total.
            if (++unexplained <= 30)
                ADD_FAILURE() << peer_name << " " << p.enc->c_name << (p.decode ? " decode " : " encode ")
                              << hex_of(p.input) << ": ours " << p.ours << ", peer " << peer[i];
            continue;
        }
        ++seen[label];
    }
    EXPECT_EQ(unexplained, 0) << peer_name << ": differences that are not listed";
    // Labels are matched as text, so this list has to repeat the rule's strings exactly. Counts
    // are summed over all encodings: a label shared by EUC-KR and CP949 is satisfied by either.
    // Looking up an unseen label adds it with 0, so it also appears in the printout.
    for (const std::string &label : expected_labels)
        EXPECT_GT(seen[label], 0) << peer_name << ": listed difference never seen: " << label;
    for (const auto &[label, count] : seen)
        std::printf("  %s, %s: %d probes\n", peer_name, label.c_str(), count);
}

TEST(KoreanPeers, EveryCodeBothWays)
{
    std::vector<probe> probes = all_probes();
    std::vector<std::string> c_outcomes;
    std::vector<std::string> requests;
    std::map<const korean_encoding *, std::pair<c_library, c_library>> c_libs;
    for (const korean_encoding &e : ENCODINGS) {
        // Each pair holds the decoder first and the encoder second. Both are built in place
        // because c_library closes its descriptor when destroyed, and a copy would close the same
        // one again.
        auto [it, added] = c_libs.try_emplace(&e, std::piecewise_construct, std::forward_as_tuple("UCS-4BE", e.c_name),
                                              std::forward_as_tuple(e.c_name, "UCS-4BE"));
        ASSERT_TRUE(it->second.first.ok() && it->second.second.ok()) << e.c_name;
    }
    for (probe &p : probes) {
        auto &c = c_libs.at(p.enc);
        if (p.decode) {
            p.ours = ours(p.enc->desc, &ucs4be_desc, p.input, true);
            c_outcomes.push_back(c.first.convert(p.input, true));
            requests.push_back(std::string("d ") + p.enc->python_name + " " + hex_of(p.input));
        } else {
            p.ours = ours(&ucs4be_desc, p.enc->desc, p.input, false);
            c_outcomes.push_back(c.second.convert(p.input, false));
            char hex[16];
            // Plain hex without a prefix, as the Python side parses it with int(arg, 16); U+0000
            // is sent as "0".
            std::snprintf(hex, sizeof hex, "%X", p.value);
            requests.push_back(std::string("e ") + p.enc->python_name + " " + hex);
        }
    }
    compare(probes, c_outcomes, "C library", c_library_difference,
            {"make-up sequences: the C library reads four jamo", "0xA2E8: the C library's U+327E",
             "user-defined rows 0xC9 and 0xFE", "0x80..0x9F: the C library passes C1 controls through",
             "syllables outside the 2,350: make-up sequences",
             "U+20A9: the C library writes 0xA3DC, which it reads as U+FFE6",
             "JOHAB lead 0xD8: the user-defined rows", "JOHAB final-only codes of consonants that are also initials",
             "JOHAB 0x5C: reverse solidus, not the won sign"});
    bool ran = false;
    const std::vector<std::string> py = python_outcomes(requests, ran);
    // Returning here leaves the test's result to the C library comparison and keeps a short list
    // out of compare.
    if (!ran) {
        std::printf("  python3 not found or failed: compared with the C library only\n");
        return;
    }
    compare(probes, py, "Python", python_difference,
            {"user-defined rows 0xC9 and 0xFE",
             "A4 D4 at the end of the text: U+3164, where Python wants a make-up sequence", "JOHAB lead 0xD8: the user-defined rows", "JOHAB 0x8441: Python's U+3000"});
}

}  // namespace
