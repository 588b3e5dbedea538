// Helpers shared by the engine tests: opening states for any pair, running
// calls, and a host that feeds input in pieces.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "generic_iconv.h"

// The descriptor of every encoding of the list, each declared by its own
// encoding's header: the tests link them all.
extern "C" {
#define ICV_ENCODING(id, ...) ICV_EXPORT extern const enc_desc id##_desc;
#include "encodings.def"
}

namespace icvtest {

using bytes = std::string;

// The rounds of a randomised test: n, scaled by ICV_TEST_EFFORT (a
// percentage, 100 when unset) for builds that run each round many times
// slower (memcheck, the sanitizers); at least one.  The texts of the rounds
// that run are the same whatever the effort.
inline int test_rounds(int n)
{
    static const int effort = [] {
        const char *e = std::getenv("ICV_TEST_EFFORT");
        const int v = e != nullptr ? std::atoi(e) : 100;
        return v > 0 ? v : 100;
    }();
    const long scaled = static_cast<long>(n) * effort / 100;
    return scaled < 1 ? 1 : static_cast<int>(scaled);
}

inline bytes be32(std::initializer_list<std::uint32_t> values)
{
    bytes out;
    for (std::uint32_t v : values) {
        out.push_back(static_cast<char>(v >> 24));
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// UCS-4BE of an ASCII text.
inline bytes ucs4_of(std::string_view ascii)
{
    bytes out;
    for (unsigned char c : ascii)
        out += be32({c});
    return out;
}

// The C library's converter over a whole text, a black box to compare
// with; any error fails the test.
inline bytes c_library_convert(const char *to, const char *from, std::string_view in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open(" << to << ", " << from << "): " << std::strerror(errno);
        return {};
    }
    std::vector<char> buf(in.size() * 8 + 64);
    char *ip = const_cast<char *>(in.data());
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    if (::iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ||
        ::iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
        ADD_FAILURE() << from << " -> " << to << " failed at byte " << in.size() - il << ": "
                      << std::strerror(errno);
    iconv_close(cd);
    return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
}

// Opens a conversion for any pair through the engine, as a module's
// _icv_open would.
inline conv_state *open_pair(const enc_desc *from, const enc_desc *to, unsigned flags = 0)
{
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    st->from_enc = from;
    st->to_enc = to;
    if (!_generic_iconv_open(st)) {
        _icv_close(st);
        return nullptr;
    }
    st->conv_flags = flags;
    return st;
}

struct call_result {
    bytes out;
    std::size_t ret = 0;
    int err = 0;
    std::size_t consumed = 0;
};

using conversion_fn = size_t (*)(conv_state *, const char **, size_t *, char **, size_t *);

// The module's own conversion call, which takes the direct-call loop for
// its pair.
inline size_t module_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return _icv_iconv(st, in, il, out, ol);
}

// One conversion call with `room` bytes of output, by default through the
// engine's descriptor loop.
// With keeps_room_after, the call must leave the room after its output as
// it was (a marker there), so that a host may keep bytes there.
inline call_result call(conv_state *st, std::string_view in, std::size_t room, conversion_fn convert = _generic_iconv,
                        bool keeps_room_after = false)
{
    constexpr char untouched = static_cast<char>(0xA5);
    std::vector<char> buf(room + 1, untouched);
    const char *ip = in.data();
    std::size_t il = in.size();
    char *op = buf.data();
    std::size_t ol = room;
    call_result r;
    errno = 12345;
    r.ret = convert(st, &ip, &il, &op, &ol);
    r.err = r.ret == static_cast<std::size_t>(-1) ? errno : 0;
    r.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
    r.consumed = in.size() - il;
    EXPECT_EQ(static_cast<std::size_t>(ip - in.data()), r.consumed);
    EXPECT_EQ(room - ol, r.out.size());
    if (keeps_room_after) {
        // A stray store lands right after the output: the next 64 bytes.
        const auto after = buf.begin() + static_cast<std::ptrdiff_t>(r.out.size());
        const auto until = after + std::min<std::ptrdiff_t>(64, buf.end() - after);
        EXPECT_EQ(std::count(after, until, untouched), until - after) << "bytes written after the output";
    }
    return r;
}

// A reset call with `room` bytes of output (no output buffer when room < 0).
inline call_result reset(conv_state *st, long room, conversion_fn convert = _generic_iconv)
{
    call_result r;
    std::vector<char> buf(room > 0 ? static_cast<std::size_t>(room) : 1);
    char *op = buf.data();
    std::size_t ol = room > 0 ? static_cast<std::size_t>(room) : 0;
    errno = 12345;
    if (room < 0)
        r.ret = convert(st, nullptr, nullptr, nullptr, nullptr);
    else
        r.ret = convert(st, nullptr, nullptr, &op, &ol);
    r.err = r.ret == static_cast<std::size_t>(-1) ? errno : 0;
    r.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
    return r;
}

// The outcome of converting a whole text, however it was fed.
struct text_outcome {
    bytes out;
    int err = 0;               // 0, EILSEQ or EINVAL
    std::size_t consumed = 0;  // input bytes consumed before the outcome
    bool operator==(const text_outcome &) const = default;
};


inline std::ostream &operator<<(std::ostream &os, const text_outcome &o)
{
    os << "{err=" << o.err << " consumed=" << o.consumed << " out=";
    for (unsigned char c : o.out) {
        static const char hex[] = "0123456789abcdef";
        os << hex[c >> 4] << hex[c & 15];
    }
    return os << "}";
}

// Equal outcomes: the same output, the same error, and a failure at the
// same input byte however the text was fed.
inline ::testing::AssertionResult same_outcome(const text_outcome &whole, const text_outcome &pieces)
{
    if (whole == pieces)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "whole " << ::testing::PrintToString(whole) << " pieces "
                                         << ::testing::PrintToString(pieces);
}

// The whole text in one call with ample room, then a reset with room.
inline text_outcome convert_whole(conv_state *st, std::string_view in, conversion_fn convert = _generic_iconv)
{
    text_outcome o;
    call_result r = call(st, in, in.size() * 200 + 64, convert);
    o.out = r.out;
    o.err = r.err;
    o.consumed = r.consumed;
    call_result z = reset(st, 4096, convert);
    EXPECT_EQ(z.ret, 0u);
    o.out += z.out;
    return o;
}

// A host that feeds the text in random pieces into random small output room:
// it repeats a call after E2BIG (with more room when nothing moved), carries
// the unconsumed tail after EINVAL in front of the next piece, stops at
// EILSEQ, and ends with a reset, repeated after E2BIG.
inline text_outcome convert_in_pieces(conv_state *st, std::string_view in, std::mt19937 &rng,
                                      std::size_t max_piece = 6, std::size_t max_room = 9,
                                      conversion_fn convert = _generic_iconv)
{
    text_outcome o;
    std::string carry;
    std::size_t pos = 0;
    std::size_t fed_before_carry = 0;  // input bytes consumed so far
    while (pos < in.size()) {
        std::size_t piece = 1 + rng() % max_piece;
        if (piece > in.size() - pos)
            piece = in.size() - pos;
        std::string data = carry + std::string(in.substr(pos, piece));
        pos += piece;
        std::string_view rest = data;
        std::size_t room = 1 + rng() % max_room;
        for (;;) {
            call_result r = call(st, rest, room, convert);
            o.out += r.out;
            fed_before_carry += r.consumed;
            rest.remove_prefix(r.consumed);
            if (r.err == E2BIG) {
                room = (r.consumed == 0 && r.out.empty()) ? room * 2 : 1 + rng() % max_room;
                continue;
            }
            if (r.err == EILSEQ) {
                o.err = EILSEQ;
                o.consumed = fed_before_carry;
                pos = in.size();
                break;
            }
            EXPECT_TRUE(r.err == 0 || r.err == EINVAL) << "errno " << r.err;
            carry = std::string(rest);
            break;
        }
        if (o.err == EILSEQ) {
            carry.clear();
            break;
        }
    }
    if (!carry.empty()) {
        o.err = EINVAL;
        o.consumed = fed_before_carry;
    }
    if (o.err == 0)
        o.consumed = fed_before_carry;
    std::size_t room = 1 + rng() % max_room;
    for (;;) {
        call_result z = reset(st, static_cast<long>(room), convert);
        o.out += z.out;
        if (z.err != E2BIG) {
            EXPECT_EQ(z.ret, 0u);
            break;
        }
        room *= 2;
    }
    return o;
}

}  // namespace icvtest
