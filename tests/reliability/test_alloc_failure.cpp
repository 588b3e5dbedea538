// Every allocation an open makes fails in turn: the open must fail with
// ENOMEM, keep that errno through its clean-up, and give back everything it
// had taken.  The program's allocator is the counting one of
// alloc_interposer.cpp, which the module files it loads allocate through.
#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "alloc_interposer.h"
#include "generic_iconv.h"
#include "icv_module_list.h"
#ifdef ICV_HAVE_ICVH
#include "iso2022kr-iconv/icvh.h"
#endif

namespace {

void *const open_failed = reinterpret_cast<void *>(static_cast<std::intptr_t>(-1));

struct module_file {
    void *lib = nullptr;
    void *(*icv_open)() = nullptr;
    void *(*icv_open_attr)(int, void *) = nullptr;
    size_t (*icv_iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    size_t (*icv_iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    int (*icv_iconvctl)(void *, int, void *) = nullptr;
    void (*icv_close)(void *) = nullptr;

    explicit module_file(const char *file)
    {
        const std::string path = std::string(ICV_MODULE_DIR) + "/" + file;
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            ADD_FAILURE() << dlerror();
            return;
        }
        icv_open = reinterpret_cast<decltype(icv_open)>(dlsym(lib, "_icv_open"));
        icv_open_attr = reinterpret_cast<decltype(icv_open_attr)>(dlsym(lib, "_icv_open_attr"));
        icv_iconv = reinterpret_cast<decltype(icv_iconv)>(dlsym(lib, "_icv_iconv"));
        icv_iconvstr = reinterpret_cast<decltype(icv_iconvstr)>(dlsym(lib, "_icv_iconvstr"));
        icv_iconvctl = reinterpret_cast<decltype(icv_iconvctl)>(dlsym(lib, "_icv_iconvctl"));
        icv_close = reinterpret_cast<decltype(icv_close)>(dlsym(lib, "_icv_close"));
        // The first open of a process asks whether the transliteration
        // library exists; that probe is not part of what is counted here.
        void *cd = icv_open();
        EXPECT_NE(cd, open_failed);
        if (cd != open_failed)
            icv_close(cd);
    }
    ~module_file()
    {
        if (lib != nullptr)
            dlclose(lib);
    }
    bool ok() const
    {
        return icv_open && icv_open_attr && icv_iconv && icv_iconvstr && icv_iconvctl && icv_close;
    }
};

// Text in the module's source encoding that every target converts as it is.
std::string sample_text(const std::string &from)
{
    if (from == "UCS-4BE")
        return std::string("\0\0\0A\0\0\xac\0\0\0\0\n", 12);
    if (from == "UTF-8")
        return "A\xea\xb0\x80\n";
    if (from == "EUC-KR")
        return "A\xb0\xa1\xc7\xd1\n";
    if (from == "CP949")
        return "A\xb0\xa1\xc7\xd1\n";
    if (from == "JOHAB")
        return "A\x88\x61\xd0\x65\n";
    // "A", U+AC00 and a line end in the UTF-16 and UTF-32 forms, the marked
    // ones with a mark.
    if (from == "UTF-16")
        return std::string("\xff\xfe" "A\0\0\xac\n\0", 8);
    if (from == "UTF-16LE")
        return std::string("A\0\0\xac\n\0", 6);
    if (from == "UTF-16BE")
        return std::string("\0A\xac\0\0\n", 6);
    if (from == "UTF-32")
        return std::string("\0\0\xfe\xff\0\0\0A\0\0\xac\0\0\0\0\n", 16);
    if (from == "UTF-32LE")
        return std::string("A\0\0\0\0\xac\0\0\n\0\0\0", 12);
    if (from == "UTF-32BE")
        return std::string("\0\0\0A\0\0\xac\0\0\0\0\n", 12);
    return "\x1b$)CA\x0e" "0!\x0f\n";
}

class AllocationFailure : public ::testing::TestWithParam<icv_module_info> {};

// How many allocations a successful open makes, and that close returns them.
long allocations_of_open(const module_file &m, void *(*open)(const module_file &))
{
    arm(0);
    void *cd = open(m);
    const long n = allocation_count();
    EXPECT_NE(cd, open_failed);
    EXPECT_GT(live_blocks(), 0u);
    if (cd != open_failed)
        m.icv_close(cd);
    EXPECT_EQ(live_blocks(), 0u) << "close leaves blocks allocated";
    disarm();
    return n;
}

void each_allocation_fails_in_turn(const module_file &m, void *(*open)(const module_file &))
{
    const long n = allocations_of_open(m, open);
    ASSERT_GT(n, 0);
    for (long k = 1; k <= n; ++k) {
        arm(k);
        errno = 0;
        void *cd = open(m);
        const int e = errno;
        const std::size_t left = live_blocks();
        disarm();
        EXPECT_EQ(cd, open_failed) << "allocation " << k << " of " << n << " failed, yet the open succeeded";
        EXPECT_EQ(e, ENOMEM) << "allocation " << k << " of " << n;
        EXPECT_EQ(left, 0u) << "allocation " << k << " of " << n << " failed: blocks left behind";
        if (cd != open_failed)
            m.icv_close(cd);
    }
}

TEST_P(AllocationFailure, OpenFailsWithEnomemAndReleasesEverything)
{
    const module_file m(GetParam().file);
    ASSERT_TRUE(m.ok());
    each_allocation_fails_in_turn(m, [](const module_file &mf) { return mf.icv_open(); });
}

TEST_P(AllocationFailure, OpenWithFlagsFailsTheSameWay)
{
    const module_file m(GetParam().file);
    ASSERT_TRUE(m.ok());
    each_allocation_fails_in_turn(m, [](const module_file &mf) {
        return mf.icv_open_attr(static_cast<int>(FLAG_ILLEGAL_TO_HEX | FLAG_NON_ID_TRANSLIT), nullptr);
    });
}

// A one-shot conversion keeps its state and the encodings' records in
// storage of its own: it allocates nothing, so an allocator that would fail
// does not stop it, and its result is the one of an ordinary open.
TEST_P(AllocationFailure, OneShotConversionAllocatesNothing)
{
    const module_file m(GetParam().file);
    ASSERT_TRUE(m.ok());
    const std::string text = sample_text(GetParam().from);
    char want[64];
    std::size_t want_inlen = text.size();
    std::size_t want_outlen = sizeof want;
    ASSERT_EQ(m.icv_iconvstr(text.data(), &want_inlen, want, &want_outlen, 0), 0u);

    char out[64];
    arm(1);
    std::size_t inlen = text.size();
    std::size_t outlen = sizeof out;
    const std::size_t r = m.icv_iconvstr(text.data(), &inlen, out, &outlen, 0);
    const long allocations = allocation_count();
    disarm();
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(inlen, 0u);
    ASSERT_EQ(outlen, want_outlen);
    EXPECT_EQ(std::string(out, sizeof out - outlen), std::string(want, sizeof want - want_outlen));
}

// Converting, resetting and control requests allocate nothing.
TEST_P(AllocationFailure, ConversionCallsAllocateNothing)
{
    const module_file m(GetParam().file);
    ASSERT_TRUE(m.ok());
    void *cd = m.icv_open_attr(static_cast<int>(FLAG_ILLEGAL_FROM_HEX | FLAG_NON_ID_TRANSLIT), nullptr);
    ASSERT_NE(cd, open_failed);
    const std::string text = sample_text(GetParam().from);
    arm(1);  // the first allocation would fail the call
    // The smallest room holds a designation, SO and one pair.
    for (std::size_t room : {std::size_t{8}, std::size_t{13}, std::size_t{64}}) {
        char out[64];
        const char *ip = text.data();
        std::size_t il = text.size();
        for (int calls = 0; il > 0 && calls < 100; ++calls) {
            char *op = out;
            std::size_t ol = room;
            if (m.icv_iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) && errno != E2BIG)
                break;
        }
        EXPECT_EQ(il, 0u);
        char *op = out;
        std::size_t ol = sizeof out;
        EXPECT_EQ(m.icv_iconv(cd, nullptr, nullptr, &op, &ol), 0u);
        int flags = 0;
        EXPECT_EQ(m.icv_iconvctl(cd, CTL_GET_FLAGS, &flags), 0);
    }
    const long count = allocation_count();
    disarm();
    EXPECT_EQ(count, 0);
    m.icv_close(cd);
}

std::string module_name(const ::testing::TestParamInfo<icv_module_info> &info)
{
    std::string name = std::string(info.param.from) + "_to_" + info.param.to;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryModule, AllocationFailure, ::testing::ValuesIn(ICV_MODULE_LIST), module_name);

#ifdef ICV_HAVE_ICVH
icvh_t const icvh_failed = reinterpret_cast<icvh_t>(static_cast<std::intptr_t>(-1));

class HostLibraryAllocationFailure : public ::testing::TestWithParam<icv_module_info> {};

// The first open of a pair in a process loads its module file.  Each
// allocation of that open fails in turn, in a child process of its own that
// has loaded nothing yet: the open either fails with ENOMEM (it is out of
// memory, not an unknown pair) or, where the allocation was not needed (the
// loader copes), succeeds; either way a later open in the same process
// succeeds.  Runs before anything in this process opens through the host
// library.
TEST_P(HostLibraryAllocationFailure, FirstOpenLoadingTheModuleFailsWithEnomem)
{
    const icv_module_info &info = GetParam();
    for (long k = 1;; ++k) {
        ASSERT_LT(k, 10000) << "the open never succeeded";
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            arm(k);
            errno = 0;
            icvh_t cd = icvh_open(info.to, info.from);
            const int e = errno;
            const bool reached = allocation_count() >= k;
            disarm();
            if (cd != icvh_failed && !reached)
                _exit(0);  // every allocation has had its turn
            if (cd == icvh_failed && e != ENOMEM)
                _exit(2);
            if (cd != icvh_failed)
                icvh_close(cd);
            cd = icvh_open(info.to, info.from);  // memory is back
            _exit(cd == icvh_failed ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << k << ": the child died";
        const int code = WEXITSTATUS(status);
        if (code == 0)
            break;
        EXPECT_NE(code, 2) << "allocation " << k << " failed: the open failed, but not with ENOMEM";
        EXPECT_NE(code, 3) << "allocation " << k << " failed: the next open failed too";
        if (code != 4)
            return;
    }
}

// Once the module is loaded, an open allocates its handle and the module's
// conversion; each of those fails in turn.
TEST_P(HostLibraryAllocationFailure, LaterOpenFailsWithEnomemAndReleasesEverything)
{
    const icv_module_info &info = GetParam();
    icvh_t warm = icvh_open(info.to, info.from);
    ASSERT_NE(warm, icvh_failed) << icvh_error();
    icvh_close(warm);
    arm(0);
    icvh_t cd = icvh_open(info.to, info.from);
    const long n = allocation_count();
    ASSERT_NE(cd, icvh_failed);
    icvh_close(cd);
    EXPECT_EQ(live_blocks(), 0u) << "close leaves blocks allocated";
    disarm();
    ASSERT_GT(n, 0);
    for (long k = 1; k <= n; ++k) {
        arm(k);
        errno = 0;
        cd = icvh_open_attr(info.to, info.from, static_cast<int>(ICVH_ILLEGAL_REPLACE));
        const int e = errno;
        const std::size_t left = live_blocks();
        disarm();
        EXPECT_EQ(cd, icvh_failed) << "allocation " << k << " of " << n << " failed, yet the open succeeded";
        EXPECT_EQ(e, ENOMEM) << "allocation " << k << " of " << n << ": " << icvh_error();
        EXPECT_EQ(left, 0u) << "allocation " << k << " of " << n << " failed: blocks left behind";
        if (cd != icvh_failed)
            icvh_close(cd);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, HostLibraryAllocationFailure, ::testing::ValuesIn(ICV_MODULE_LIST),
                         module_name);
#endif

}  // namespace
