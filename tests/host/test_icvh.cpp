// The host library: names and aliases, the module directory, the reasons a
// module file is refused, and the calls it passes through to a module.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "iso2022kr-iconv/icvh.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::string;

// The failure value is all bits set, as with iconv_open, and not a null pointer. An opened handle
// is therefore checked against this constant; a null check would take a failed open for a good
// one.
const icvh_t open_failed = reinterpret_cast<icvh_t>(static_cast<std::intptr_t>(-1));
// A module file is named source, percent sign, target, so this one converts from ISO-2022-KR to
// UCS-4BE. The macro is a string literal that the build supplies, joined to the file name at
// compile time.
const fs::path real_module = ICV_MODULE_DIR "/ISO2022-KR%UCS-4BE.so";
const fs::path shared_libraries[] = {ICV_MODULE_DIR "/libicv-tables.so.1", ICV_MODULE_DIR "/libicv-engine.so.1"};

// A module directory holds the tables and engine libraries beside the
// module files: the module files find them there, by their run path.
void link_libraries_into(const fs::path &d)
{
    // Names already present are passed over, because create_symlink throws when its target name
    // exists. A directory can therefore be passed here more than once.
    for (const fs::path &library : shared_libraries)
        if (!fs::exists(d / library.filename()))
            fs::create_symlink(library, d / library.filename());
}

// Writes each value as four bytes, highest first, whatever the byte order of the host. The cast
// keeps the low eight bits after the shift: 0xD55C gives 00 00 D5 5C.
bytes be32(std::initializer_list<std::uint32_t> values)
{
    bytes out;
    for (std::uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    return out;
}

// "Hello, 한글!" in ISO-2022-KR and in UCS-4BE.
const bytes hello_iso2022kr = "\x1b$)CHello, \x0eGQ1[\x0f!";
// Ten characters, so 40 bytes. This and the ISO-2022-KR text are built at program start, in the
// order they are written, which matters because call_cases further down copies both and has to
// stay below them.
const bytes hello_ucs4 = be32({'H', 'e', 'l', 'l', 'o', ',', ' ', 0xD55C, 0xAE00, '!'});

// Each test starts from the default module directory and may make its own.
class Icvh : public ::testing::Test {
protected:
    // Scratch directory of the running test. SetUp creates it with an empty "modules" directory
    // inside, and TearDown deletes it with all its contents.
    fs::path dir;

    void SetUp() override
    {
        // The environment and the directory set by call both belong to the process, so a value
        // left by an earlier test would decide where this one looks for modules. Both are cleared
        // before the test body runs.
        unsetenv("ICVH_MODULE_DIR");
        icvh_set_module_dir(nullptr);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test programs running side by side out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("icvh-test-" + std::to_string(getpid()) + "-" + info->name());
        // Process ids come round again, so a run that was killed may have left a directory of this
        // name. Its links would make the create_symlink calls in the tests throw.
        fs::remove_all(dir);
        fs::create_directories(dir / "modules");
    }
    void TearDown() override
    {
        // The settings are dropped before the directory goes, so that the library is not left
        // pointing at a path that no longer exists.
        unsetenv("ICVH_MODULE_DIR");
        icvh_set_module_dir(nullptr);
        fs::remove_all(dir);
    }

    // A module directory in which every pair of encodings is served by the
    // real ISO-2022-KR to UCS-4BE module.
    fs::path every_pair_dir()
    {
        // The links use one fixed spelling for each encoding, so an open by alias succeeds only if
        // the library turns the alias into one of these spellings. Call this once in a test: a
        // second call would throw on the links that are already there.
        const fs::path d = dir / "modules";
        const char *const names[] = {"ISO2022-KR", "UCS-4BE", "UTF-8", "EUC-KR", "CP949", "JOHAB",
                                     "UTF-16", "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE", "UTF-32BE"};
        // Twelve names paired with twelve, a name with itself included, give 144 links to one
        // file. Whatever pair is opened here, the conversion done is still ISO-2022-KR to UCS-4BE,
        // so tests that use this directory check how names are looked up and not the encodings
        // named.
        for (const char *from : names)
            for (const char *to : names)
                fs::create_symlink(real_module, d / (std::string(from) + "%" + to + ".so"));
        link_libraries_into(d);
        return d;
    }
};

// Converts a whole text in one call and then ends it, recording test failures without stopping the
// test. The handle is back in its initial state afterwards and can be used again.
bytes convert(icvh_t cd, const bytes &in)
{
    // One input byte yields at most one UCS-4 character of four bytes, and the 16 spare bytes
    // leave room for closing sequences and for empty input. The 18-byte greeting gets 88 bytes and
    // needs 40.
    std::vector<char> buf(in.size() * 4 + 16);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    EXPECT_EQ(icvh_iconv(cd, &ip, &il, &op, &ol), 0u) << std::strerror(errno);
    // A call without input writes whatever is needed to return to the initial shift state and
    // resets the conversion. Without it, a text ending in Korean could lack its closing shift
    // byte.
    EXPECT_EQ(icvh_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
    EXPECT_EQ(il, 0u);
    return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
}

TEST_F(Icvh, OpensTheBuildsModulesWithNoSetting)
{
    // The target comes first and the source second, as in iconv_open. The source is spelled with a
    // hyphen that the module's file name lacks, so this also goes through the alias lookup.
    icvh_t cd = icvh_open("UCS-4BE", "ISO-2022-KR");
    ASSERT_NE(cd, open_failed) << icvh_error();
    EXPECT_TRUE(convert(cd, hello_iso2022kr) == hello_ucs4);
    EXPECT_EQ(icvh_close(cd), 0);

    cd = icvh_open("ISO-2022-KR", "UCS-4BE");
    ASSERT_NE(cd, open_failed) << icvh_error();
    // The reverse module writes the designating escape just before the first Korean character,
    // while hello_iso2022kr has it at the very start. Both are the same text, but a round trip
    // does not give back the same bytes.
    EXPECT_EQ(convert(cd, hello_ucs4), "Hello, \x1b$)C\x0eGQ1[\x0f!");
    EXPECT_EQ(icvh_close(cd), 0);
}

TEST_F(Icvh, MatchesNamesAndAliasesInAnyCase)
{
    icvh_set_module_dir(every_pair_dir().c_str());
    // Each entry is target, then source, the order icvh_open takes. UCS-4LE has no link of its own
    // in the directory, so that entry opens only if the name is mapped to one of the twelve
    // spellings that do.
    const std::pair<const char *, const char *> pairs[] = {
        {"UCS-4BE", "ISO-2022-KR"}, {"ucs-4be", "iso2022-kr"}, {"UCS-4", "ISO2022KR"}, {"Ucs4", "csISO2022KR"},
        {"UTF-8", "ISO-2022-KR"},   {"utf8", "CSISO2022KR"},   {"ISO-2022-KR", "UTF8"}, {"UCS4", "utf-8"},
        {"UTF-32BE", "ISO-2022-KR"}, {"utf-32be", "EUC-KR"},  {"UCS-4BE", "euckr"},      {"UCS-4BE", "csEUCKR"},
        {"UCS-4BE", "KSC5601"},     {"UCS-4BE", "ks_c_5601-1989"}, {"UCS-4BE", "CP949"}, {"UCS-4BE", "uhc"},
        {"UCS-4BE", "MSCP949"},     {"UCS-4BE", "windows-949"}, {"UCS-4BE", "KS_C_5601-1987"},
        {"UCS-4BE", "Korean"},      {"UCS-4BE", "csKSC56011987"}, {"UCS-4BE", "JOHAB"}, {"UCS-4BE", "cp1361"},
        {"UCS-4BE", "MSCP1361"},    {"EUC-KR", "CP949"},       {"JOHAB", "ks_c_5601-1987"},
        {"UTF-16", "ISO-2022-KR"},  {"utf16", "utf-16"},       {"UTF-16LE", "utf16le"}, {"utf-16be", "UTF16BE"},
        {"UTF-32", "utf32"},        {"utf-32le", "UTF32LE"},   {"UCS-4LE", "ucs4le"},   {"UTF32BE", "euc-kr"},
        {"UTF-8", "UTF-8"},
    };
    for (const auto &[to, from] : pairs) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        icvh_t cd = icvh_open(to, from);
        ASSERT_NE(cd, open_failed) << icvh_error();
        // The input is ISO-2022-KR even where the source name says otherwise, since each link
        // leads to the same module.
        EXPECT_TRUE(convert(cd, hello_iso2022kr) == hello_ucs4);
        EXPECT_EQ(icvh_close(cd), 0);
    }
}

TEST_F(Icvh, RejectsUnknownAndPathLikeNames)
{
    // A module file that a loader building paths from names would reach.
    fs::copy_file(real_module, dir / "evil%UCS-4BE.so");
    fs::create_directories(dir / "etc");
    fs::copy_file(real_module, dir / "etc" / "x%UCS-4BE.so");
    // With the libraries beside them the two planted files can be loaded, so a refusal below comes
    // from the name and not from a file that would have failed anyway.
    link_libraries_into(dir);
    link_libraries_into(dir / "etc");
    // The module directory is dir/modules, so a path pasted together from "../evil" and
    // "%UCS-4BE.so" would reach the file planted in dir, and "../etc/x" the one in dir/etc.
    icvh_set_module_dir(every_pair_dir().c_str());

    const std::string absolute = (dir / "evil").string();
    // Besides paths, the list holds near misses: blanks before or after a name, a trailing
    // newline, a UTF-8 no-break space, and one or three slashes where exactly two are accepted.
    const char *names[] = {"../evil", "../etc/x", "../../etc/x", absolute.c_str(), "/etc/passwd",
                           "ISO2022-KR%UCS-4BE", "ISO2022-KR/../UCS-4BE", "UCS-4BE.so", "", "UTF-8 ",
                           " UTF-8", "UTF-7", "UTF-16 ", "UTF-8//BOGUS", "UTF-8/", "UTF-8///", "ISO-2022-KR\n", "UTF-8\xc2\xa0"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(icvh_open("UCS-4BE", name), open_failed);
        EXPECT_EQ(errno, EINVAL);
        // The message quotes the name just as it was given, the empty string and the newline
        // included.
        EXPECT_EQ(std::string(icvh_error()), "unknown encoding name \"" + std::string(name) + "\"");
        errno = 0;
        // The same name is now given as the target, through the other open call, so both positions
        // and both entry points are covered.
        EXPECT_EQ(icvh_open_attr(name, "UCS-4BE", 0), open_failed);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    // A null name is reported as an ordinary error with EINVAL and must not crash the process.
    EXPECT_EQ(icvh_open(nullptr, "UTF-8"), open_failed);
    EXPECT_EQ(errno, EINVAL);
}

// The C library's suffixes: "NAME//" on either name, "//TRANSLIT" and
// "//IGNORE" on the target, setting the tool's bits; other words, and
// those on the source name, are unknown names.
TEST_F(Icvh, TakesTheCLibrarysSuffixes)
{
    icvh_set_module_dir(every_pair_dir().c_str());
    // An attr of -1 selects icvh_open, which takes no attribute. Zero could not serve as the
    // marker, since it is itself an attribute value that icvh_open_attr accepts. The two rows with
    // both words show that a second "//" and a comma join them equally well and that their case
    // does not matter.
    const struct {
        const char *to, *from;
        int attr;  // -1: icvh_open
        int flags;
    } cases[] = {
        {"UCS-4BE//", "ISO-2022-KR//", -1, 0},
        {"UTF-8//TRANSLIT", "ISO-2022-KR", -1, ICVH_NON_ID_TRANSLIT},
        {"ucs-4be//ignore", "iso-2022-kr", -1, ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP},
        {"UCS-4BE//TRANSLIT//IGNORE", "ISO-2022-KR", -1, 0x4900},
        {"UCS-4BE//Translit,Ignore", "ISO-2022-KR//", -1, 0x4900},
        {"UCS-4BE//IGNORE", "ISO-2022-KR", ICVH_ILLEGAL_REPLACE, 0x0902},
        {"UCS-4BE", "ISO-2022-KR", ICVH_ILLEGAL_REPLACE, ICVH_ILLEGAL_REPLACE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        icvh_t cd = c.attr < 0 ? icvh_open(c.to, c.from) : icvh_open_attr(c.to, c.from, c.attr);
        ASSERT_NE(cd, open_failed) << icvh_error();
        // None of the expected values is -1, so a request that reports success without storing
        // anything still fails the comparison.
        int flags = -1;
        EXPECT_EQ(icvh_iconvctl(cd, ICVH_GET_FLAGS, &flags), 0);
        EXPECT_EQ(flags, c.flags);
        EXPECT_TRUE(convert(cd, hello_iso2022kr) == hello_ucs4);
        icvh_close(cd);
    }
    // On the source side even the words that are valid for a target make the whole string an
    // unknown name, and the message quotes it with its suffix. Only the bare "//" is accepted
    // there.
    for (const char *from : {"ISO-2022-KR//IGNORE", "ISO-2022-KR//TRANSLIT", "ISO-2022-KR//X"}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(icvh_open("UCS-4BE", from), open_failed);
        EXPECT_EQ(std::string(icvh_error()), "unknown encoding name \"" + std::string(from) + "\"");
    }
    char out[64];
    // Both lengths are read and updated by the call: inlen becomes the input not consumed, and
    // outlen the room left. The bytes written are therefore the buffer size less outlen, 40 here.
    size_t inlen = hello_iso2022kr.size(), outlen = sizeof out;
    EXPECT_EQ(icvh_iconvstr("UCS-4BE//IGNORE", "ISO-2022-KR//", hello_iso2022kr.data(), &inlen, out, &outlen, 0),
              0u);
    EXPECT_EQ(bytes(out, sizeof out - outlen), hello_ucs4);
}

// The one-shot call honours //IGNORE and //TRANSLIT as an open does, and
// keeps its own reading of NULs, of a cut last character and of room.
TEST_F(Icvh, OneShotTakesTheTargetsSuffixes)
{
    // Some literals are split, as in "A\xff" "B", because a hex escape runs on through every hex
    // digit and B is one. Inputs that hold a NUL are given a length, since a std::string built
    // from a plain literal stops at the first NUL.
    const struct {
        const char *to, *from;
        bytes input;
        int flags;
        // Size of the output buffer. In the last row two bytes are filled by "AB", and the call
        // stops with E2BIG and two bytes left: the bad byte, although //IGNORE would drop it, and
        // the "C" behind it.
        std::size_t room;
        // On success this is the count for characters the target lacks, measured in input bytes:
        // the two UTF-8 bytes of U+00E9 give 2, whether the character is dropped or written as
        // "e".
        size_t result;
        // Zero means that errno must still hold the zero stored just before the call, so a
        // successful conversion may not disturb it.
        int err;
        // For "A", NUL, 0xFF without ICVH_NUL_SKIP this is 2: the call stops in front of the NUL,
        // reports success and leaves the NUL itself unconsumed.
        std::size_t left;   // input bytes not consumed
        bytes out;
    } cases[] = {
        {"UTF-8//IGNORE", "EUC-KR", "A\xff" "B", 0, 64, 0, 0, 0, "AB"},
        {"utf-8//ignore", "EUC-KR", "A\xb0", 0, 64, 0, 0, 0, "A"},
        // The whole input is there: the filler at its end is U+3164.
        {"UTF-8//IGNORE", "EUC-KR", "A\xa4\xd4", 0, 64, 0, 0, 0, "A\xe3\x85\xa4"},
        {"UTF-8", "EUC-KR", "A\xa4\xd4", 0, 64, 0, 0, 0, "A\xe3\x85\xa4"},
        {"UTF-8//IGNORE", "EUC-KR", bytes("A\0\xff", 3), 0, 64, 0, 0, 2, "A"},
        {"UTF-8//IGNORE", "EUC-KR", bytes("A\0\xff" "B", 4), ICVH_NUL_SKIP, 64, 0, 0, 0, "AB"},
        {"ISO-2022-KR//IGNORE", "UTF-8", "\xea\xb0\x80\xc3\xa9", 0, 64, 2, 0, 0, "\x1b$)C\x0e" "0!\x0f"},
        {"ISO-2022-KR//TRANSLIT", "UTF-8", "caf\xc3\xa9", 0, 64, 2, 0, 0, "cafe"},
        {"ISO-2022-KR//TRANSLIT//IGNORE", "UTF-8", "caf\xc3\xa9\xff", 0, 64, 2, 0, 0, "caf"},
        // Bits beyond the two one-shot bits come from the suffixes alone.
        {"UTF-8//TRANSLIT", "EUC-KR", "A\xff", ICVH_ILLEGAL_DROP, 64, static_cast<size_t>(-1), EILSEQ, 1, "A"},
        {"UTF-8//TRANSLIT", "EUC-KR", "A\xff", ICVH_ILLEGAL_REPLACE, 64, 0, 0, 0, "A?"},
        {"UTF-8//IGNORE", "EUC-KR", "AB\xff" "C", 0, 2, static_cast<size_t>(-1), E2BIG, 2, "AB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + ": " + c.input);
        std::vector<char> out(c.room);
        std::size_t inlen = c.input.size(), outlen = out.size();
        errno = 0;
        EXPECT_EQ(icvh_iconvstr(c.to, c.from, c.input.data(), &inlen, out.data(), &outlen, c.flags), c.result);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(inlen, c.left);
        EXPECT_EQ(bytes(out.data(), out.size() - outlen), c.out);
    }
}

// Each way a module file can be unusable, with the reason icvh_error gives.
TEST_F(Icvh, SaysWhyAModuleFileIsRefused)
{
    // A text file under a valid module name: the lookup finds it, and the failure comes only when
    // it is loaded.
    std::ofstream(dir / "modules" / "ISO2022-KR%UCS-4BE.so") << "not a shared object\n";
    struct refusal {
        fs::path module_dir;
        int err;
        std::string reason;  // icvh_error() after the module's path
    };
    const fs::path fake = ICVH_FAKE_DIR;
    // The "empty" directory is never created in this test, so a missing directory is reported like
    // a missing module file. The fake modules fail at later steps: a symbol that is absent, a
    // version that does not match, and an open that itself returns an error, whose errno is passed
    // on.
    const refusal refusals[] = {
        {dir / "empty", EINVAL,
         "no such conversion (no module file " + (dir / "empty" / "ISO2022-KR%UCS-4BE.so").string() + ")"},
        {dir / "modules", EINVAL, "cannot load " + (dir / "modules" / "ISO2022-KR%UCS-4BE.so").string() + ": "},
        {fake / "missing_symbol", EINVAL,
         (fake / "missing_symbol" / "ISO2022-KR%UCS-4BE.so").string() + ": missing symbol _icv_iconvctl"},
        {fake / "wrong_version", EINVAL,
         (fake / "wrong_version" / "ISO2022-KR%UCS-4BE.so").string() +
             ": module interface version 2, expected 1"},
        {fake / "open_fails", ENOMEM,
         (fake / "open_fails" / "ISO2022-KR%UCS-4BE.so").string() + ": opening a conversion failed: " +
             std::strerror(ENOMEM)},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.module_dir);
        ASSERT_EQ(icvh_set_module_dir(r.module_dir.c_str()), 0);
        errno = 0;
        EXPECT_EQ(icvh_open("UCS-4BE", "ISO-2022-KR"), open_failed);
        EXPECT_EQ(errno, r.err);
        // Only the beginning is compared, because the "cannot load" message goes on after its
        // colon with text that the test does not fix.
        EXPECT_EQ(std::string(icvh_error()).substr(0, r.reason.size()), r.reason) << icvh_error();
        // The one-shot call looks modules up the same way.
        char out[8];
        std::size_t inlen = 1, outlen = sizeof out;
        // The case that fails with ENOMEM is left out here; the one-shot call is checked for the
        // cases that end in EINVAL.
        if (r.err == EINVAL) {
            errno = 0;
            EXPECT_EQ(icvh_iconvstr("UCS-4BE", "ISO-2022-KR", "A", &inlen, out, &outlen, 0), static_cast<size_t>(-1));
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(std::string(icvh_error()).substr(0, r.reason.size()), r.reason);
        }
    }
}

TEST_F(Icvh, ModuleDirectoryFromTheEnvironmentOrTheCall)
{
    const fs::path from_env = dir / "env";
    const fs::path from_call = dir / "call";
    fs::create_directories(from_env);
    fs::create_directories(from_call);
    // Each directory holds a single pair, and the two pairs are opposites, so one listing is
    // enough to tell which directory was searched. The names reported come from the file name: the
    // module behind this link converts from ISO-2022-KR, yet it is listed as UTF-8.
    fs::create_symlink(real_module, from_env / "UTF-8%UCS-4BE.so");
    fs::create_symlink(real_module, from_call / "UCS-4BE%UTF-8.so");
    link_libraries_into(from_env);
    link_libraries_into(from_call);

    std::vector<std::string> listed;
    // Collects one listing afresh and also checks that the returned number equals the number of
    // callback calls. The inner lambda captures nothing, so that it converts to a plain function
    // pointer; the vector reaches it through the data argument.
    auto list = [&] {
        listed.clear();
        const int n = icvh_list(
            [](const char *from, const char *to, void *data) {
                static_cast<std::vector<std::string> *>(data)->push_back(std::string(from) + ">" + to);
                return 0;
            },
            &listed);
        EXPECT_EQ(n, static_cast<int>(listed.size()));
        return listed;
    };

    // The build's own modules by default.
    const auto defaults = list();
    // The default directory may hold other modules as well, so the test looks for two entries and
    // does not compare the whole list.
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), "ISO2022-KR>UCS-4BE"), defaults.end());
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), "UCS-4BE>ISO2022-KR"), defaults.end());

    // The variable is set after a listing has already used the default directory, so the library
    // has to read it again on later calls and may not keep its first answer.
    setenv("ICVH_MODULE_DIR", from_env.c_str(), 1);
    EXPECT_EQ(list(), std::vector<std::string>{"UTF-8>UCS-4BE"});
    icvh_t cd = icvh_open("UCS-4BE", "UTF-8");
    ASSERT_NE(cd, open_failed) << icvh_error();
    icvh_close(cd);
    // The build's directory does have this pair. A chosen directory replaces the default one and
    // is not searched in addition to it.
    EXPECT_EQ(icvh_open("UCS-4BE", "ISO-2022-KR"), open_failed);

    // The call wins over the environment; "" and NULL go back to it.
    ASSERT_EQ(icvh_set_module_dir(from_call.c_str()), 0);
    EXPECT_EQ(list(), std::vector<std::string>{"UCS-4BE>UTF-8"});
    // The variable is still set from above, so clearing the call's setting leads back to from_env
    // and not to the build's modules.
    ASSERT_EQ(icvh_set_module_dir(""), 0);
    EXPECT_EQ(list(), std::vector<std::string>{"UTF-8>UCS-4BE"});

    // Longer than the 4096 bytes that Linux allows for a path, so the call has to report the
    // failure and may not cut the name short.
    const std::string too_long(5000, 'd');
    errno = 0;
    EXPECT_EQ(icvh_set_module_dir(too_long.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// Only files that load as modules are listed; a listing that finds none
// names the directory, and one that finds some keeps the last open's reason.
TEST_F(Icvh, ListsOnlyModulesAndNamesAnEmptyDirectory)
{
    const fs::path d = dir / "modules";
    std::ofstream(d / "ISO2022-KR%UCS-4BE.so") << "not a shared object\n";
    // A loadable library with the wrong interface version. It passes a check of its name and can
    // be loaded, so the listing must also look at the version to leave it out.
    fs::copy_file(ICVH_FAKE_DIR "/wrong_version/ISO2022-KR%UCS-4BE.so", d / "UCS-4BE%ISO2022-KR.so");
    fs::create_symlink(real_module, d / "UTF-8%UCS-4BE.so");
    link_libraries_into(d);
    icvh_set_module_dir(d.c_str());
    // No file serves this pair, so the open leaves a reason behind. It is copied into a string and
    // compared after the listing, which rejects two files on its way and must not let their errors
    // replace it.
    EXPECT_EQ(icvh_open("UTF-16", "UTF-8"), open_failed);
    const std::string open_reason = icvh_error();
    std::vector<std::string> seen;
    const int n = icvh_list(
        [](const char *from, const char *to, void *data) {
            static_cast<std::vector<std::string> *>(data)->push_back(std::string(from) + ">" + to);
            return 0;
        },
        &seen);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(seen, std::vector<std::string>{"UTF-8>UCS-4BE"});
    EXPECT_EQ(icvh_error(), open_reason);

    // The reason ends with the system's error text if the directory cannot be opened, and without
    // it if the directory was read but held no module. "missing" is never created; "empty" is,
    // with a README that has to be passed over.
    const struct {
        fs::path module_dir;
        std::string reason;
    } empty[] = {
        {dir / "missing", "no conversion module in " + (dir / "missing").string() + ": " + std::strerror(ENOENT)},
        {dir / "empty", "no conversion module in " + (dir / "empty").string()},
    };
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "empty" / "README") << "no modules here\n";
    for (const auto &e : empty) {
        SCOPED_TRACE(e.module_dir);
        setenv("ICVH_MODULE_DIR", e.module_dir.c_str(), 1);
        // The directory set by call earlier in this test would win over the variable, so it has to
        // be cleared for the variable to count.
        icvh_set_module_dir(nullptr);
        // A null callback is allowed and just counts the modules.
        EXPECT_EQ(icvh_list(nullptr, nullptr), 0);
        EXPECT_EQ(icvh_error(), e.reason);
    }
}

TEST_F(Icvh, ListStopsWhenTheCallbackSaysSo)
{
    icvh_set_module_dir(every_pair_dir().c_str());
    std::vector<std::string> seen;
    auto each = [](const char *from, const char *to, void *data) {
        auto *v = static_cast<std::vector<std::string> *>(data);
        v->push_back(std::string(from) + ">" + to);
        // A nonzero return ends the listing. The module that the callback stopped on is still
        // counted, hence the result of 2.
        return v->size() == 2 ? 1 : 0;
    };
    EXPECT_EQ(icvh_list(each, &seen), 2);
    // The file system promises no order for directory entries, so the library has to impose one of
    // its own. It is not alphabetical, or CP949 would come first.
    EXPECT_EQ(seen, (std::vector<std::string>{"ISO2022-KR>ISO2022-KR", "ISO2022-KR>UCS-4BE"}));
    // Twelve times twelve pairs; the two library links in the same directory do not count as
    // modules.
    EXPECT_EQ(icvh_list(nullptr, nullptr), 144);
}

TEST_F(Icvh, LoadsEachModuleFileOnce)
{
    const fs::path d = dir / "modules";
    fs::copy_file(real_module, d / "ISO2022-KR%UCS-4BE.so");
    link_libraries_into(d);
    icvh_set_module_dir(d.c_str());
    icvh_t first = icvh_open("UCS-4BE", "ISO-2022-KR");
    ASSERT_NE(first, open_failed) << icvh_error();
    // Closed before the file is removed, so at that point no conversion is open that could keep
    // the module loaded. The second open then shows that the module stays loaded without one.
    EXPECT_EQ(icvh_close(first), 0);
    // Gone from the directory, the file is still loaded and serves opens.
    fs::remove(d / "ISO2022-KR%UCS-4BE.so");
    // Opening with a different attribute still finds the loaded module, so the attribute belongs
    // to the conversion and not to the loaded file.
    icvh_t second = icvh_open_attr("UCS-4BE", "ISO-2022-KR", ICVH_ILLEGAL_REPLACE);
    ASSERT_NE(second, open_failed) << icvh_error();
    EXPECT_TRUE(convert(second, hello_iso2022kr) == hello_ucs4);
    EXPECT_EQ(icvh_close(second), 0);
}

// One call to icvh_iconv with its expected outcome: return value, errno, how far the input pointer
// moves, and the bytes written before any stop.
struct call_case {
    const char *name;
    bytes input;
    int flags;
    // The buffer has exactly this size. With 9 bytes "ABC" stops after two characters: they take 8
    // bytes, and the one byte left cannot hold a third.
    std::size_t room;
    size_t result;
    int err;
    // Input taken before the stop. For the illegal pair it is 8: "A", four bytes of escape, the
    // shift byte and the valid pair 30 21. The pair 22 68 stays in the input for the caller to
    // deal with. An escape sequence that is cut off is likewise left whole, so just the "A"
    // counts.
    std::size_t consumed;
    bytes out;
};

// The module's own outcomes come through unchanged.
const call_case call_cases[] = {
    {"whole text", hello_iso2022kr, 0, 64, 0, 0, hello_iso2022kr.size(), hello_ucs4},
    {"output full", "ABC", 0, 9, static_cast<size_t>(-1), E2BIG, 2, bytes("\0\0\0A\0\0\0B", 8)},
    {"input ends inside an escape sequence", "A\x1b$)", 0, 64, static_cast<size_t>(-1), EINVAL, 1,
     bytes("\0\0\0A", 4)},
    {"illegal pair", "A\x1b$)C\x0e\x30\x21\x22\x68", 0, 64, static_cast<size_t>(-1), EILSEQ, 8,
     bytes("\0\0\0A\0\0\xac\x00", 8)},
    {"illegal pair replaced", "A\x1b$)C\x0e\x22\x68", ICVH_ILLEGAL_REPLACE, 64, 0, 0, 8, bytes("\0\0\0A\0\0\0?", 8)},
};

TEST_F(Icvh, PassesConversionCallsThrough)
{
    for (const call_case &c : call_cases) {
        SCOPED_TRACE(c.name);
        icvh_t cd = icvh_open_attr("UCS-4BE", "ISO-2022-KR", c.flags);
        ASSERT_NE(cd, open_failed) << icvh_error();
        std::vector<char> buf(c.room);
        const char *ip = c.input.data();
        std::size_t il = c.input.size();
        char *op = buf.data();
        std::size_t ol = buf.size();
        // Cleared so that the cases expecting 0 also show that a successful call leaves errno
        // alone.
        errno = 0;
        EXPECT_EQ(icvh_iconv(cd, &ip, &il, &op, &ol), c.result);
        EXPECT_EQ(errno, c.err);
        // The remaining length and the input pointer are updated separately, so both are held to
        // the same count.
        EXPECT_EQ(c.input.size() - il, c.consumed);
        EXPECT_EQ(static_cast<std::size_t>(ip - c.input.data()), c.consumed);
        EXPECT_TRUE(bytes(buf.data(), static_cast<std::size_t>(op - buf.data())) == c.out);
        EXPECT_EQ(icvh_close(cd), 0);
    }
}

TEST_F(Icvh, ControlRequestsAndOneShotConversion)
{
    icvh_t cd = icvh_open("UCS-4BE", "ISO-2022-KR");
    ASSERT_NE(cd, open_failed) << icvh_error();
    // Goes in as the switch, 1 for on, and is then overwritten by ICVH_GET_FLAGS with the flags.
    // Turning dropping on sets two bits, one for illegal input and one for characters the target
    // lacks.
    int value = 1;
    EXPECT_EQ(icvh_iconvctl(cd, ICVH_SET_DROP, &value), 0);
    EXPECT_EQ(icvh_iconvctl(cd, ICVH_GET_FLAGS, &value), 0);
    EXPECT_EQ(value, ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP);
    errno = 0;
    // A request number the library does not know gives ENOTSUP, while a known request with a null
    // argument gives EINVAL.
    EXPECT_EQ(icvh_iconvctl(cd, 9, &value), -1);
    EXPECT_EQ(errno, ENOTSUP);
    errno = 0;
    EXPECT_EQ(icvh_iconvctl(cd, ICVH_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    // Dropping is on: the illegal pair goes.
    EXPECT_TRUE(convert(cd, "A\x1b$)C\x0e\x22\x68\x0f" "B") == bytes("\0\0\0A\0\0\0B", 8));
    EXPECT_EQ(icvh_close(cd), 0);

    // "AB", NUL, "CD", then the lead byte of a pair that never ends.
    const char text[] = "AB\0CD\x0e\x30\x21\x30";
    char out[64];
    // Nine bytes of text, without the terminator that the literal adds.
    std::size_t inlen = 9, outlen = sizeof out;
    EXPECT_EQ(icvh_iconvstr("UCS-4", "ISO2022KR", text, &inlen, out, &outlen, ICVH_ILLEGAL_REPLACE), 0u);
    // Without ICVH_NUL_SKIP the conversion ends before the NUL: "AB" is consumed, 7 of 9 bytes
    // remain, and two characters make 8 bytes of output.
    EXPECT_EQ(inlen, 7u);
    EXPECT_EQ(sizeof out - outlen, 8u);
    inlen = 9, outlen = sizeof out;
    // Now the NUL is stepped over without producing output. The result is A, B, C, D, U+AC00 and a
    // "?" for the lone lead byte: six characters, 24 bytes. The one-shot call treats the cut last
    // character as illegal input, since no more can follow.
    EXPECT_EQ(icvh_iconvstr("UCS-4", "ISO2022KR", text, &inlen, out, &outlen, ICVH_NUL_SKIP | ICVH_ILLEGAL_REPLACE), 0u);
    EXPECT_EQ(inlen, 0u);
    EXPECT_TRUE(bytes(out, sizeof out - outlen) == bytes("\0\0\0A\0\0\0B\0\0\0C\0\0\0D\0\0\xac\x00\0\0\0?", 24));
    // A failed one-shot conversion says why, not why an earlier open failed.
    EXPECT_EQ(icvh_open("UCS-4", "UTF-7"), open_failed);
    // One byte less than the 24 that the previous call needed, so the last character does not fit.
    inlen = 9, outlen = 23;
    errno = 0;
    EXPECT_EQ(icvh_iconvstr("UCS-4", "ISO2022KR", text, &inlen, out, &outlen, ICVH_NUL_SKIP | ICVH_ILLEGAL_REPLACE),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(std::string(icvh_error()), std::strerror(E2BIG));
}

// The count of characters the target lacks stays readable after a call that
// failed, whose result cannot carry it.
TEST_F(Icvh, NonIdenticalCountAfterFailedCalls)
{
    icvh_t cd = icvh_open("ISO-2022-KR", "UTF-8");
    ASSERT_NE(cd, open_failed) << icvh_error();
    struct count_case {
        const char *name;
        bytes in;
        std::size_t room;
        int err;
        // Counted in input bytes, as the UTF-8 cases show: U+00E9 has two bytes and gives 2; with
        // the four-byte character after it the count is 6.
        std::size_t count;
    } cases[] = {
        {"success", "a\xc3\xa9", 64, 0, 2},
        {"illegal byte after it", "\xc3\xa9\xf0\x9f\x98\x80\xff", 64, EILSEQ, 6},
        {"input cut after it", "\xc3\xa9\xea\xb0", 64, EINVAL, 2},
        {"output full after it", "\xc3\xa9\xea\xb0\x80", 3, E2BIG, 2},
        {"nothing lacking", "abc", 64, 0, 0},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *ip = c.in.data();
        std::size_t il = c.in.size();
        char out[64];
        char *op = out;
        // In the case with 3 bytes of room the Korean syllable cannot fit, as it needs a four-byte
        // escape, a shift byte and two bytes of its own. The character before it has been counted
        // by then.
        std::size_t ol = c.room;
        errno = 0;
        const std::size_t r = icvh_iconv(cd, &ip, &il, &op, &ol);
        // errno is looked at only after a failure, when the result is -1 and cannot carry a count.
        EXPECT_EQ(r == static_cast<size_t>(-1) ? errno : 0, c.err);
        EXPECT_EQ(icvh_non_identical_count(cd), c.count);
        if (c.err == 0) {
            EXPECT_EQ(r, c.count);
        }
        // All the cases share one handle. The reset drops the shift state that a stopped
        // conversion left behind, and the output pointer goes back to the start because the buffer
        // may be full.
        op = out;
        ol = sizeof out;
        icvh_iconv(cd, nullptr, nullptr, &op, &ol);
    }
    ASSERT_EQ(icvh_close(cd), 0);
    errno = 0;
    // A closed handle gives -1 with EBADF, which cannot be mistaken for a count of zero.
    EXPECT_EQ(icvh_non_identical_count(cd), static_cast<size_t>(-1));
    EXPECT_EQ(errno, EBADF);
}

// Handles that were closed are refused as well as ones never opened: a
// second close, a call after close, and a closed handle whose place now
// holds a new conversion, which the refusal must leave working.
TEST_F(Icvh, RefusesHandlesThatAreNotOpen)
{
    icvh_t closed = icvh_open("UCS-4BE", "ISO-2022-KR");
    ASSERT_NE(closed, open_failed) << icvh_error();
    ASSERT_EQ(icvh_close(closed), 0);
    // Opened straight after a close, so it may take the place of the closed conversion. The two
    // handle values must still differ, or the calls on the closed one below would reach this
    // conversion and close it.
    icvh_t reopened = icvh_open("UCS-4BE", "ISO-2022-KR");
    ASSERT_NE(reopened, open_failed) << icvh_error();
    icvh_t closed_twice = icvh_open("UCS-4BE", "ISO-2022-KR");
    ASSERT_NE(closed_twice, open_failed) << icvh_error();
    ASSERT_EQ(icvh_close(closed_twice), 0);
    const icvh_t made_up = reinterpret_cast<icvh_t>(static_cast<std::uintptr_t>(0x12345678));
    // Five handles that are not open: null, the failure value, two closed ones and an invented
    // number. The library has to recognise them without following them as pointers, since the
    // invented one leads to no object.
    for (icvh_t bad : {static_cast<icvh_t>(nullptr), open_failed, closed, closed_twice, made_up}) {
        const char *ip = "A";
        std::size_t il = 1;
        char out[8];
        char *op = out;
        std::size_t ol = sizeof out;
        int value = 0;
        errno = 0;
        EXPECT_EQ(icvh_iconv(bad, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(icvh_iconvctl(bad, ICVH_GET_FLAGS, &value), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        // For the two closed handles this is the second close. It has to fail with EBADF and
        // release nothing again.
        EXPECT_EQ(icvh_close(bad), -1);
        EXPECT_EQ(errno, EBADF);
    }
    const char *ip = hello_iso2022kr.data();
    std::size_t il = hello_iso2022kr.size();
    char out[64];
    char *op = out;
    std::size_t ol = sizeof out;
    // The loop has tried to use and to close the old handle by now; this conversion must still be
    // open and in its initial state.
    EXPECT_EQ(icvh_iconv(reopened, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(bytes(out, op), hello_ucs4);
    EXPECT_EQ(icvh_close(reopened), 0);
}

TEST(IcvhLibrary, ExportsOnlyItsInterface)
{
    // Lists the symbols that the built library defines for the dynamic linker. The path is in
    // single quotes because popen hands the line to a shell, which would otherwise split it at
    // blanks.
    FILE *p = popen("nm -D --defined-only '" ICVH_LIBRARY "'", "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char type = 0;
        char name[400];
        // Skips the address, then reads the type letter and the name; lines without all three
        // fields are ignored. Type A marks absolute symbols, such as version names, which are not
        // functions. The width of 399 leaves room for the terminator in name.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type != 'A')
            names.insert(name);
    }
    // A nonzero status means that nm failed or could not be run, and the names gathered would then
    // prove nothing.
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> expected = {"icvh_open",  "icvh_open_attr", "icvh_iconv", "icvh_non_identical_count",
                                            "icvh_iconvctl", "icvh_iconvstr", "icvh_close",
                                            "icvh_list",  "icvh_set_module_dir", "icvh_error", "icvh_detect"};
    // The sets must be equal, so a helper that becomes visible by accident fails the test just as
    // a missing function does. A new public function has to be added to the list.
    EXPECT_EQ(names, expected);
}

}  // namespace
