// The module's own pair runs the loop with direct calls; every other pair
// goes through the descriptors.  Both come from one source and must agree
// call by call, in results, output, consumed input and state.
#include <gtest/gtest.h>

#include <random>

#include "generic_iconv.h"
#include "random_texts.h"
#include "test_support.h"

using namespace icvtest;

namespace {

void expect_same_state(const conv_state *a, const conv_state *b)
{
    EXPECT_EQ(std::memcmp(a->from_enc_udata, b->from_enc_udata, 8), 0);
    EXPECT_EQ(std::memcmp(a->to_enc_udata, b->to_enc_udata, 4), 0);
    EXPECT_EQ(a->pending_count, b->pending_count);
    EXPECT_EQ(std::memcmp(a->pending_incs, b->pending_incs, sizeof a->pending_incs), 0);
    EXPECT_EQ(a->raw_len, b->raw_len);
    EXPECT_EQ(std::memcmp(a->raw_bytes, b->raw_bytes, a->raw_len), 0);
    EXPECT_EQ(a->_errno, b->_errno);
}

TEST(DirectPath, AgreesWithTheDescriptorPathCallByCall)
{
    std::mt19937 rng(4242);
    for (int i = 0; i < 6000; ++i) {
        const bool hex = rng() % 2;
        const bytes text = hex ? random_text(rng, HEX_TOKENS, false) : random_text(rng, TOKENS, true);
        unsigned flags = random_flags(rng);
        if (i % 2 == 0)
            flags &= ~(FLAG_FROM_HEX | FLAG_TO_HEX);  // lets plain runs go at once
        auto *direct = static_cast<conv_state *>(_icv_open_attr(static_cast<int>(flags), nullptr));
        conv_state *reference = open_pair(&iso2022kr_desc, &ucs4be_desc, flags);
        if (i % 4 == 1) {
            // One-shot mode: a NUL ends the conversion, a cut tail is illegal.
            direct->via_iconvstr = 1;
            reference->via_iconvstr = 1;
        }
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t piece = std::min<std::size_t>(rest.size(), 1 + rng() % 8);
            const std::size_t room = rng() % 40;
            const call_result d = call(direct, rest.substr(0, piece), room, module_iconv);
            const call_result g = call(reference, rest.substr(0, piece), room);
            ASSERT_EQ(d.out, g.out) << ::testing::PrintToString(text);
            ASSERT_EQ(d.ret, g.ret);
            ASSERT_EQ(d.err, g.err);
            ASSERT_EQ(d.consumed, g.consumed);
            expect_same_state(direct, reference);
            rest.remove_prefix(d.consumed ? d.consumed : std::min<std::size_t>(rest.size(), 1));
        }
        const long room = static_cast<long>(rng() % 24);
        const call_result dz = [&] {
            std::vector<char> buf(static_cast<std::size_t>(room) + 1);
            char *op = buf.data();
            std::size_t ol = static_cast<std::size_t>(room);
            call_result r;
            r.ret = _icv_iconv(direct, nullptr, nullptr, &op, &ol);
            r.out.assign(buf.data(), static_cast<std::size_t>(op - buf.data()));
            return r;
        }();
        const call_result gz = reset(reference, room);
        EXPECT_EQ(dz.out, gz.out);
        EXPECT_EQ(dz.ret, gz.ret);
        expect_same_state(direct, reference);
        _icv_close(direct);
        _icv_close(reference);
    }
}

}  // namespace
