// icvh_detect: short texts in every encoding it names, the pairs that read
// alike, binary data, a character cut off at the end, and its record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "iso2022kr-iconv/icvh.h"

namespace {

class IcvhDetect : public ::testing::Test {
protected:
    static void SetUpTestSuite() { icvh_set_module_dir(ICV_MODULE_DIR); }
};

// The UTF-8 text written in `encoding` by the project's module.
std::string in(const char *encoding, const std::string &utf8)
{
    if (std::strcmp(encoding, "UTF-8") == 0)
        return utf8;
    std::string out(utf8.size() * 4 + 16, '\0');
    std::size_t il = utf8.size(), ol = out.size();
    EXPECT_NE(icvh_iconvstr(encoding, "UTF-8", utf8.data(), &il, out.data(), &ol, 0), static_cast<size_t>(-1))
        << encoding << ": " << icvh_error();
    out.resize(out.size() - ol);
    return out;
}

std::string utf16(const std::u16string &s, bool big, bool mark)
{
    std::string out;
    auto put = [&](char16_t u) {
        out += static_cast<char>(big ? u >> 8 : u & 0xFF);
        out += static_cast<char>(big ? u & 0xFF : u >> 8);
    };
    if (mark)
        put(0xFEFF);
    for (char16_t u : s)
        put(u);
    return out;
}

icvh_detection detect(const std::string &bytes, int flags = 0)
{
    icvh_detection d{};
    d.size = sizeof d;
    EXPECT_EQ(icvh_detect(bytes.data(), bytes.size(), flags, &d), 0);
    return d;
}

std::string name_of(const icvh_detection &d)
{
    return d.name != nullptr ? d.name : "(binary)";
}

const std::string hello_ko = "안녕하세요, 오늘 회의는 세 시에 시작합니다.";

TEST_F(IcvhDetect, NamesShortTextsOfEveryEncoding)
{
    struct detect_case {
        const char *what;
        std::string bytes;
        const char *expected;
        unsigned evidence;
    };
    const detect_case cases[] = {
        {"ASCII", "The meeting starts at three.\n", "ASCII", 0},
        {"ASCII with a terminal escape", "\x1b[31mred\x1b[0m and plain text\n", "ASCII", 0},
        {"empty", "", "ASCII", 0},
        {"ISO-2022-KR", in("ISO-2022-KR", hello_ko), "ISO-2022-KR", ICVH_DETECT_DESIGNATION},
        {"ISO-2022-KR designation, ASCII only", "\x1b$)Cplain text\n", "ISO-2022-KR", ICVH_DETECT_DESIGNATION},
        {"EUC-KR", in("EUC-KR", hello_ko), "EUC-KR", 0},
        {"CP949 with a syllable outside KS X 1001", in("CP949", "똠방각하 " + hello_ko), "CP949", 0},
        {"JOHAB", in("JOHAB", hello_ko), "JOHAB", 0},
        {"UTF-8", hello_ko, "UTF-8", 0},
        {"UTF-8, one accented letter in ASCII", "café au lait\n", "UTF-8", 0},
        {"EUC-KR whose first syllable reads as UTF-8", in("EUC-KR", "챕터 1: 시작"), "EUC-KR", 0},
        {"UTF-8 with a mark", "\xEF\xBB\xBF" + hello_ko, "UTF-8", ICVH_DETECT_MARK},
        {"UTF-16LE, Korean only", utf16(u"안녕하세요오늘", false, false), "UTF-16LE", 0},
        {"UTF-16BE, Korean only", utf16(u"안녕하세요오늘", true, false), "UTF-16BE", 0},
        {"UTF-16LE, ASCII", utf16(u"plain text\n", false, false), "UTF-16LE", 0},
        {"UTF-16BE, ASCII", utf16(u"plain text\n", true, false), "UTF-16BE", 0},
        {"UTF-16LE whose bytes are valid UTF-8", utf16(u"new \uB9CC list", false, false), "UTF-16LE", 0},
        {"UTF-16 with a little-endian mark", utf16(u"안녕 hi", false, true), "UTF-16", ICVH_DETECT_MARK},
        {"UTF-16 with a big-endian mark", utf16(u"안녕 hi", true, true), "UTF-16", ICVH_DETECT_MARK},
        {"UTF-32 with a little-endian mark", std::string("\xFF\xFE\0\0\x00\xAC\0\0A\0\0\0", 12), "UTF-32",
         ICVH_DETECT_MARK},
        {"UTF-32 with a big-endian mark", std::string("\0\0\xFE\xFF\0\0\xAC\x00\0\0\0A", 12), "UTF-32",
         ICVH_DETECT_MARK},
    };
    for (const detect_case &c : cases) {
        const icvh_detection d = detect(c.bytes);
        EXPECT_EQ(name_of(d), c.expected) << c.what;
        EXPECT_EQ(d.evidence, c.evidence) << c.what;
        EXPECT_GE(d.confidence, 50) << c.what;
        EXPECT_LE(d.confidence, 100) << c.what;
    }
}

// Pairs whose readings overlap: the bytes of each are valid in the other
// (or nearly so), and only the decoded text tells them apart.
TEST_F(IcvhDetect, TellsConfusablePairsApart)
{
    const std::string text = "오늘 날씨가 정말 좋습니다. 우리 함께 산책을 갈까요?";
    EXPECT_EQ(name_of(detect(in("JOHAB", text))), "JOHAB");
    EXPECT_EQ(name_of(detect(in("CP949", "똠 " + text))), "CP949");
    // KS X 1001 text is EUC-KR, which CP949 also reads alike; a page of it
    // is ranked on its first part and only checked for the rest.
    std::string page;
    while (page.size() < 4096)
        page += text + "\n";
    for (const std::string &t : {text, page}) {
        const icvh_detection euc = detect(in("CP949", t));
        EXPECT_EQ(name_of(euc), "EUC-KR") << t.size() << " bytes";
        EXPECT_TRUE(euc.runner_up == nullptr || std::strcmp(euc.runner_up, "CP949") != 0)
            << "CP949 reads the same text, so it is no other reading (" << t.size() << " bytes)";
    }
    EXPECT_EQ(name_of(detect(utf16(u"오늘 날씨", false, false))), "UTF-16LE");
    EXPECT_EQ(name_of(detect(utf16(u"오늘 날씨", true, false))), "UTF-16BE");
    EXPECT_EQ(name_of(detect("ESC is not a designation: \x1b$)D\n")), "ASCII");
    // "é" in UTF-8 is "챕" in EUC-KR: UTF-8 by its rule, EUC-KR the other
    // reading.
    const icvh_detection cafe = detect("café au lait\n");
    EXPECT_EQ(name_of(cafe), "UTF-8");
    ASSERT_NE(cafe.runner_up, nullptr);
    EXPECT_STREQ(cafe.runner_up, "EUC-KR");
}

TEST_F(IcvhDetect, CallsBinaryDataNoText)
{
    std::string elf("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0\x01\0\0\0", 24);
    for (int i = 0; i < 64; ++i)
        elf += std::string("\0\0\0\0\x40\0\0\0", 8);
    std::string random;
    unsigned x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        random += static_cast<char>(x >> 16);
    }
    for (const std::string &bytes : {elf, random}) {
        const icvh_detection d = detect(bytes);
        EXPECT_EQ(d.name, nullptr);
        EXPECT_EQ(d.evidence, ICVH_DETECT_BINARY);
    }
}

// A sample that ends inside a character is the start of a longer text,
// unless the caller says it is the whole text.
TEST_F(IcvhDetect, CharacterCutOffAtTheEnd)
{
    const std::string euc = in("EUC-KR", hello_ko + "가");
    const std::string cut = euc.substr(0, euc.size() - 1);
    EXPECT_EQ(name_of(detect(cut)), "EUC-KR");
    EXPECT_NE(name_of(detect(cut, ICVH_DETECT_COMPLETE)), "EUC-KR");
    const std::string u8 = (hello_ko + "가").substr(0, hello_ko.size() + 2);
    EXPECT_EQ(name_of(detect(u8)), "UTF-8");
    EXPECT_NE(name_of(detect(u8, ICVH_DETECT_COMPLETE)), "UTF-8");
}

// Once EUC-KR leads, it reads on alone; a CP949 extension code far into the
// sample must still make the answer CP949, the one that reads it all.
TEST_F(IcvhDetect, LeaderThatFailsLateGivesWayToTheNext)
{
    std::string text;
    while (text.size() < 20000)
        text += hello_ko + "\n";
    const std::string bytes = in("CP949", text + "똠\n");
    const icvh_detection d = detect(bytes);
    EXPECT_EQ(name_of(d), "CP949");
    EXPECT_EQ(d.examined, bytes.size());
    // Past the first 64 KiB nothing counts.
    std::string longer = in("EUC-KR", text + text + text + text + text);
    ASSERT_GT(longer.size(), ICVH_DETECT_MAX);
    longer += '\xFF';
    const icvh_detection l = detect(longer);
    EXPECT_EQ(name_of(l), "EUC-KR");
    EXPECT_LE(l.examined, ICVH_DETECT_MAX);
}

// A long ASCII text is told by a vector scan; what the scan stops at deep
// in the sample still decides.
TEST_F(IcvhDetect, LongAsciiAndWhatEndsIt)
{
    std::string page;
    while (page.size() < 8000)
        page += "Line\tof plain text, with a tab and CR LF.\r\n";
    auto with = [&](std::size_t at, const std::string &insert) { return page.substr(0, at) + insert + page.substr(at); };
    std::string noisy;   // a control every tenth byte: binary data
    for (std::size_t i = 0; i < page.size(); ++i)
        noisy += i % 10 == 9 ? '\x01' : page[i];
    std::string bell = page;   // a few controls: still text
    for (std::size_t i = 100; i < bell.size(); i += 500)
        bell[i] = '\a';
    // "챕" in EUC-KR is C3 A9, the UTF-8 form of "é"; "챕터" goes on with
    // C5 CD, which is no UTF-8.
    const std::string euc_chap = in("EUC-KR", "챕"), euc_chapter = in("EUC-KR", "챕터");
    const std::string designated = with(3001, "\x1b$)C\x0e\x30\x21\x0f");   // ESC $ ) C, SO, "가", SI
    const struct {
        const char *what;
        std::string bytes;
        int flags;
        const char *expected;
    } cases[] = {
        {"ASCII", page, 0, "ASCII"},
        {"a designation in its first blocks", with(201, "\x1b$)C"), 0, "ISO-2022-KR"},
        {"a designation deep in it, then SO, a pair, SI", designated, 0, "ISO-2022-KR"},
        {"a designation deep in it, nothing shifted", with(5001, "\x1b$)C"), ICVH_DETECT_COMPLETE, "ISO-2022-KR"},
        {"a designation deep in it, an 8-bit byte later", designated.substr(0, 6000) + euc_chapter + designated.substr(6000),
         0, "EUC-KR"},
        {"a stray ESC deep in it", with(3001, "\x1b$)D"), 0, "ASCII"},
        {"a UTF-8 word deep in it", with(7003, "한국어"), 0, "UTF-8"},
        {"one UTF-8 \"é\" deep in it", with(5003, "é"), 0, "UTF-8"},
        {"one UTF-8 \"é\" in its first block", with(100, "é"), ICVH_DETECT_COMPLETE, "UTF-8"},
        {"EUC-KR valid as UTF-8 up to a later word", with(6000, euc_chapter).substr(0, 1000) + euc_chap + with(6000, euc_chapter).substr(1000),
         0, "EUC-KR"},
        {"\"é\", then a sequence cut off at the end", with(5003, "é") + "\xEA\xB0", 0, "UTF-8"},
        {"\"é\", then a sequence cut off at the end of the whole text", with(5003, "é") + "\xEA\xB0", ICVH_DETECT_COMPLETE,
         "EUC-KR"},
        {"a few controls", bell, 0, "ASCII"},
        {"controls in every tenth byte", noisy, 0, "(binary)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_of(detect(c.bytes, c.flags)), c.expected) << c.what;
}

// Past the first part of a long sample the leader's reading is only
// checked, in parts read in windows (prose) or stretches (mostly ASCII):
// for every encoding so checked, the whole sample must read, a bad byte
// deep in it must put the encoding out, and a character cut off at its end
// counts only when the sample is the whole text.
TEST_F(IcvhDetect, LeaderIsCheckedToTheEndOfALongSample)
{
    struct long_case {
        const char *encoding;
        const char *lead;   // what makes the text this encoding's own
        const char *cut;    // the start of a character, or of a designation
    };
    const long_case cases[] = {
        {"EUC-KR", "", "\xB0"},      {"CP949", "똠 ", "\xB0"},          {"JOHAB", "", "\x88"},
        {"UTF-8", "", "\xEA\xB0"}, {"ISO-2022-KR", "", "\x1b$"},
    };
    std::string prose, mostly_ascii;
    while (prose.size() < 15000)
        prose += hello_ko + " 우리 함께 산책을 갈까요?\n";
    while (mostly_ascii.size() < 30000)
        mostly_ascii += "The meeting (회의) starts at three; bring the slides and the notes.\n";
    for (const long_case &c : cases) {
        for (const std::string *text : {&prose, &mostly_ascii}) {
            const std::string what = std::string(c.encoding) + (text == &prose ? " prose" : " mostly ASCII");
            const std::string first = in(c.encoding, c.lead + *text);
            const std::string second = in(c.encoding, *text);
            const std::string whole = first + second;
            ASSERT_LT(whole.size(), ICVH_DETECT_MAX) << what;
            const icvh_detection d = detect(whole, ICVH_DETECT_COMPLETE);
            EXPECT_EQ(name_of(d), c.encoding) << what;
            EXPECT_EQ(d.examined, whole.size()) << what;
            EXPECT_NE(name_of(detect(first + "\xFF" + second)), c.encoding) << what << ", a bad byte deep in it";
            const std::string cut = whole + c.cut;
            EXPECT_EQ(name_of(detect(cut)), c.encoding) << what << ", cut off";
            EXPECT_NE(name_of(detect(cut, ICVH_DETECT_COMPLETE)), c.encoding) << what << ", cut off, complete";
        }
    }
}

TEST_F(IcvhDetect, ChecksItsArguments)
{
    icvh_detection d{};
    d.size = ICVH_DETECTION_SIZE_1 - 1;
    errno = 0;
    EXPECT_EQ(icvh_detect("a", 1, 0, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    d.size = sizeof d;
    errno = 0;
    EXPECT_EQ(icvh_detect(nullptr, 1, 0, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(icvh_detect("a", 1, 0x100, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icvh_detect("a", 1, 0, nullptr), -1);
    EXPECT_EQ(icvh_detect(nullptr, 0, 0, &d), 0);
}

}  // namespace
