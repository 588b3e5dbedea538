// The engine loads the transliteration library from its configured path
// with the first open of the process, keeps it loaded, and calls it for
// characters the target cannot represent.  ctest runs each test in a
// process of its own, so each test's first open is the one that loads it.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "generic_iconv.h"
#include "icv_common.h"
#include "icv_translit.h"
#include "test_descriptors.h"
#include "test_support.h"

using namespace icvtest;

namespace {

bool library_loaded()
{
    void *h = dlopen(ICV_TEST_TRANSLIT_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

// Loading and unloading it with every conversion would cost far more than
// converting a short line, so it stays loaded; a conversion holds no
// reference of its own.
TEST(TranslitLoading, TheFirstOpenLoadsTheLibraryForTheProcess)
{
    ASSERT_FALSE(library_loaded());
    void *cd = icv_open_pair(&iso2022kr_desc, &ascii_test_desc);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    auto *st = static_cast<conv_state *>(cd);
    EXPECT_EQ(st->translit_handle, nullptr);
    const icv_translit_func func = st->translit_func;
    EXPECT_NE(func, nullptr);
    EXPECT_TRUE(library_loaded());
    _icv_close(cd);
    EXPECT_TRUE(library_loaded());
    cd = icv_open_pair(&iso2022kr_desc, &ascii_test_desc);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    EXPECT_EQ(static_cast<conv_state *>(cd)->translit_func, func);
    _icv_close(cd);
}

TEST(TranslitLoading, NonIdenticalCharactersAreOfferedToTheLibrary)
{
    void *cd = icv_open_pair(&iso2022kr_desc, &ascii_test_desc);
    auto *st = static_cast<conv_state *>(cd);
    const bytes text = "\x0e" "0!0\"0#\x0f" ".";
    // Without the bit the library is not asked.
    call_result r = call(st, text, 64);
    EXPECT_EQ(r.out, "???.");
    int on = 1;
    ASSERT_EQ(_icv_iconvctl(cd, CTL_SET_TRANSLIT, &on), 0);
    r = call(st, text, 64);
    EXPECT_EQ(r.err, 0);
    // GA is proposed; GAG's proposal is too long and counts as declined.
    EXPECT_EQ(r.out, "ga??.");
    EXPECT_EQ(r.ret, 7u);
    _icv_close(cd);
}

// The library is told the room of its output area in *out_len: an answer
// that fills it is taken whole, one that claims more is a refusal, and a
// library that writes 64 values without asking still writes inside the area.
TEST(TranslitLoading, TheLibraryIsToldItsRoom)
{
    struct room_case {
        const char *name;
        bytes pair;
        std::string output;
    };
    const room_case cases[] = {
        {"64 values written blindly", "0$", std::string(64, 'x')},
        {"the room filled as told", "0%", std::string(ICV_TRANSLIT_MAX_VALUES, 'r')},
        {"one value more than the room", "0\"", "?"},
    };
    for (const room_case &c : cases) {
        SCOPED_TRACE(c.name);
        void *cd = icv_open_pair(&iso2022kr_desc, &ascii_test_desc);
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
        auto *st = static_cast<conv_state *>(cd);
        st->conv_flags = FLAG_NON_ID_TRANSLIT;
        const call_result r = call(st, "\x0e" + c.pair + "\x0f" ".", 512);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.out, c.output + ".");
        _icv_close(cd);
    }
}

TEST(TranslitLoading, ModulePairIsUnchangedByTheLibrary)
{
    void *cd = _icv_open_attr(FLAG_NON_ID_TRANSLIT, nullptr);
    auto *st = static_cast<conv_state *>(cd);
    EXPECT_NE(st->translit_func, nullptr);
    call_result r = call(st, "\x0e" "0!", 64);
    EXPECT_EQ(r.out, be32({0xAC00}));
    EXPECT_EQ(r.ret, 0u);
    _icv_close(cd);
}

// Opens a conversion to the ASCII test target with transliteration on and
// converts GA GAG GAGG: the library proposes "ga" for GA and nothing usable
// for the others.
std::string transliterate_once()
{
    void *cd = icv_open_pair(&iso2022kr_desc, &ascii_test_desc);
    if (cd == reinterpret_cast<void *>(-1))
        return "open failed";
    auto *st = static_cast<conv_state *>(cd);
    st->conv_flags = FLAG_NON_ID_TRANSLIT;
    std::string out = st->translit_func == nullptr ? "no function" : call(st, "\x0e" "0!0\"0#\x0f" ".", 64).out;
    _icv_close(cd);
    return out;
}

TEST(TranslitLoading, EveryOpenFindsTheFunctionOverlappingOrNot)
{
    std::vector<void *> open;
    for (int i = 0; i < 5; ++i) {
        open.push_back(icv_open_pair(&iso2022kr_desc, &ascii_test_desc));
        ASSERT_NE(open.back(), reinterpret_cast<void *>(-1));
        ASSERT_NE(static_cast<conv_state *>(open.back())->translit_func, nullptr);
    }
    for (void *cd : open)
        _icv_close(cd);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(transliterate_once(), "ga??.") << "round " << i;
    EXPECT_TRUE(library_loaded());
}

TEST(TranslitLoading, ThreadsOpeningAtOnceAllGetTheLibrary)
{
    // The threads start together, so the first opens of the process race.
    constexpr int threads = 8;
    constexpr int rounds = 100;
    std::atomic<int> waiting{threads};
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            for (int i = 0; i < rounds; ++i) {
                if (transliterate_once() != "ga??.")
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread &th : pool)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(library_loaded());
}

TEST(TranslitLoading, OpensAndClosesInALoopLeaveNothingBehind)
{
    // Under LeakSanitizer a record not freed at close fails the run.
    const std::string line = "\x1b$)CSubject: \x0e" "0!0\"\x0f" " ok\n";
    for (int i = 0; i < 1000; ++i) {
        void *cd = _icv_open_attr(FLAG_NON_ID_TRANSLIT, nullptr);
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
        call_result r = call(static_cast<conv_state *>(cd), line, 256, module_iconv);
        ASSERT_EQ(r.err, 0);
        _icv_close(cd);

        char out[256];
        size_t inlen = line.size(), outlen = sizeof out;
        ASSERT_EQ(_icv_iconvstr(line.data(), &inlen, out, &outlen, 0), 0u);
        ASSERT_EQ(inlen, 0u);
    }
    EXPECT_TRUE(library_loaded());
}

}  // namespace
