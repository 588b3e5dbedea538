// The engine loads the transliteration library from its configured path at
// every open, calls it for characters the target cannot represent, and
// closes it at close.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "generic_iconv.h"
#include "icv_common.h"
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

TEST(TranslitLoading, OpenLoadsTheLibraryAndCloseReleasesIt)
{
    ASSERT_FALSE(library_loaded());
    void *cd = icv_open_pair(&iso2022kr_desc, &ascii_test_desc);
    ASSERT_NE(cd, reinterpret_cast<void *>(-1));
    auto *st = static_cast<conv_state *>(cd);
    EXPECT_NE(st->translit_handle, nullptr);
    EXPECT_NE(st->translit_func, nullptr);
    EXPECT_TRUE(library_loaded());
    _icv_close(cd);
    EXPECT_FALSE(library_loaded());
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

}  // namespace
