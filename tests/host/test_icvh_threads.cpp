// The host library from many threads at once: first loads racing each
// other, conversions of their own in each thread, the module directory
// changed meanwhile, and each thread's own failure reason.  Run under
// ThreadSanitizer by the tsan preset.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "iso2022kr-iconv/icvh.h"

namespace {

using bytes = std::string;

const icvh_t open_failed = reinterpret_cast<icvh_t>(static_cast<std::intptr_t>(-1));

bytes be32(std::initializer_list<std::uint32_t> values)
{
    bytes out;
    for (std::uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    return out;
}

// "Hello, 한글!" in ISO-2022-KR and UCS-4BE.
const bytes hello_iso2022kr = "\x1b$)CHello, \x0eGQ1[\x0f!";
const bytes hello_ucs4 = be32({'H', 'e', 'l', 'l', 'o', ',', ' ', 0xD55C, 0xAE00, '!'});

// Converts `in` fed `piece` bytes at a time into `room` bytes at a time;
// room must hold the output of any one character (7 bytes).
bytes convert_in_pieces(icvh_t cd, const bytes &in, std::size_t piece, std::size_t room)
{
    bytes out;
    std::vector<char> buf(room);
    std::size_t pos = 0;
    bytes pending;
    while (pos < in.size() || !pending.empty()) {
        const std::size_t take = std::min(piece, in.size() - pos);
        pending += in.substr(pos, take);
        pos += take;
        const char *ip = pending.data();
        std::size_t il = pending.size();
        for (;;) {
            char *op = buf.data();
            std::size_t ol = room;
            const size_t r = icvh_iconv(cd, &ip, &il, &op, &ol);
            const int e = errno;
            out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
            if (r != static_cast<size_t>(-1) || e == EINVAL)
                break;
            if (e != E2BIG || op == buf.data())
                return "error " + std::to_string(e);   // no progress either way
        }
        pending.erase(0, pending.size() - il);
        if (take == 0)
            break;
    }
    char *op = buf.data();
    std::size_t ol = room;
    icvh_iconv(cd, nullptr, nullptr, &op, &ol);
    out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
    return out;
}

TEST(IcvhThreads, SeparateConversionsInManyThreads)
{
    constexpr int threads = 8;
    constexpr int rounds = 60;
    const std::string same_dir = ICV_MODULE_DIR "/.";
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // One thread moves the module directory between two names
                // of the same place: opens keep finding the modules.
                if (t == 0)
                    icvh_set_module_dir(i % 2 ? same_dir.c_str() : nullptr);
                const bool forward = (t + i) % 2 == 0;
                icvh_t cd = forward ? icvh_open("UCS-4BE", (i % 3) ? "ISO-2022-KR" : "csiso2022kr")
                                    : icvh_open_attr("ISO2022-KR", "UCS4", 0);
                if (cd == open_failed) {
                    failures[t] = std::string("open: ") + icvh_error();
                    return;
                }
                const bytes got = forward ? convert_in_pieces(cd, hello_iso2022kr, 1 + (i + t) % 5, 4 + (i % 3) * 4)
                                          : convert_in_pieces(cd, hello_ucs4, 1 + (i + t) % 7, 8 + i % 5);
                const bytes want = forward ? hello_ucs4 : "Hello, \x1b$)C\x0eGQ1[\x0f!";
                icvh_close(cd);
                if (got != want) {
                    failures[t] = "round " + std::to_string(i) + ": wrong output";
                    return;
                }
                // A failure in this thread gives this thread's reason.
                const std::string name = "no-such-" + std::to_string(t);
                if (icvh_open(name.c_str(), "UTF-8") != open_failed ||
                    std::string(icvh_error()) != "unknown encoding name \"" + name + "\"") {
                    failures[t] = "round " + std::to_string(i) + ": reason " + icvh_error();
                    return;
                }
            }
        });
    }
    for (std::thread &th : pool)
        th.join();
    icvh_set_module_dir(nullptr);
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(IcvhThreads, OneShotConversionsInManyThreads)
{
    std::vector<std::thread> pool;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                char out[64];
                std::size_t inlen = hello_iso2022kr.size(), outlen = sizeof out;
                const size_t r = icvh_iconvstr("UCS-4BE", "ISO-2022-KR", hello_iso2022kr.data(), &inlen, out,
                                               &outlen, 0);
                if (r != 0 || inlen != 0 || bytes(out, sizeof out - outlen) != hello_ucs4)
                    ++wrong[t];
            }
        });
    }
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
