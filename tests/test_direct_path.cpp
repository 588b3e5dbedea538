// Every module's own call converts its pair with direct calls and its fast
// path (its encodings' kernels composed); its _generic_iconv goes through the
// descriptors character by character.  Both must agree call by call, in
// results, output, consumed input and state, for every module of
// encodings.def.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "generic_iconv.h"
#include "module_cases.h"
#include "module_file.h"
#include "random_texts.h"
#include "test_support.h"

using namespace icvtest;

namespace {

// The module under test, for the plain conversion functions below.
const module_file *current_module = nullptr;

size_t module_call(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return current_module->icv_iconv(st, in, il, out, ol);
}

size_t module_generic_call(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return current_module->generic_iconv(st, in, il, out, ol);
}

class DirectPath : public ::testing::TestWithParam<module_under_test> {
protected:
    void SetUp() override
    {
        const module_under_test &m = GetParam();
        ASSERT_NE(m.from_texts, nullptr) << "no test texts for " << m.from << " (tests/module_cases.h)";
        ASSERT_NE(m.to_texts, nullptr) << "no record size for " << m.to << " (tests/module_cases.h)";
        module = std::make_unique<module_file>(m.file);
        ASSERT_TRUE(module->ok()) << module->error;
        current_module = module.get();
    }

    conv_state *open(unsigned flags) const { return module->open(flags); }

    void expect_same_state(const conv_state *a, const conv_state *b) const
    {
        const module_under_test &m = GetParam();
        // An encoding without a private record has none to compare.
        if (m.from_texts->udata_size != 0) {
            EXPECT_EQ(std::memcmp(a->from_enc_udata, b->from_enc_udata, m.from_texts->udata_size), 0);
        }
        if (m.to_texts->udata_size != 0) {
            EXPECT_EQ(std::memcmp(a->to_enc_udata, b->to_enc_udata, m.to_texts->udata_size), 0);
        }
        EXPECT_EQ(a->pending_count, b->pending_count);
        EXPECT_EQ(std::memcmp(a->pending_incs, b->pending_incs, sizeof a->pending_incs), 0);
        EXPECT_EQ(a->raw_len, b->raw_len);
        EXPECT_EQ(std::memcmp(a->raw_bytes, b->raw_bytes, a->raw_len), 0);
        EXPECT_EQ(a->non_id_count, b->non_id_count);
        EXPECT_EQ(a->hex_restored, b->hex_restored);
        EXPECT_EQ(a->_errno, b->_errno);
    }

    // Neither path writes anything in the room after its output.
    static call_result direct(conv_state *st, std::string_view in, std::size_t room)
    {
        return call(st, in, room, module_call, true);
    }
    static call_result reference(conv_state *st, std::string_view in, std::size_t room)
    {
        return call(st, in, room, module_generic_call, true);
    }
    static call_result direct_reset(conv_state *st, long room) { return reset(st, room, module_call); }
    static call_result reference_reset(conv_state *st, long room) { return reset(st, room, module_generic_call); }

    // Converts `text` both ways in the same pieces (the first call takes
    // `split` bytes, later calls the rest; each call gets `room` bytes) and
    // checks that they agree call by call.
    void expect_same_calls(const bytes &text, unsigned flags, bool one_shot, std::size_t split,
                           std::size_t room) const;

    std::unique_ptr<module_file> module;
};

TEST_P(DirectPath, AgreesWithTheDescriptorPathCallByCall)
{
    const module_under_test &m = GetParam();
    std::mt19937 rng(4242);
    for (int i = 0; i < test_rounds(6000); ++i) {
        const bool hex = rng() % 2;
        const bytes text = m.from_texts->random_text(rng, hex);
        unsigned flags = random_flags(rng);
        if (i % 2 == 0)
            flags &= ~(FLAG_FROM_HEX | FLAG_TO_HEX);  // lets the fast path go
        conv_state *d_st = open(flags);
        conv_state *r_st = open(flags);
        ASSERT_NE(d_st, nullptr);
        ASSERT_NE(r_st, nullptr);
        if (i % 4 == 1) {
            // One-shot mode: a NUL ends the conversion, a cut tail is illegal.
            d_st->via_iconvstr = 1;
            r_st->via_iconvstr = 1;
            if (rng() % 2)
                d_st->conv_flags = r_st->conv_flags = flags | FLAG_NUL_SKIP;
        }
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t piece = std::min<std::size_t>(rest.size(), 1 + rng() % 8);
            const std::size_t room = rng() % 40;
            const call_result d = direct(d_st, rest.substr(0, piece), room);
            const call_result g = reference(r_st, rest.substr(0, piece), room);
            ASSERT_EQ(d.out, g.out) << ::testing::PrintToString(text);
            ASSERT_EQ(d.ret, g.ret);
            ASSERT_EQ(d.err, g.err);
            ASSERT_EQ(d.consumed, g.consumed);
            expect_same_state(d_st, r_st);
            rest.remove_prefix(d.consumed ? d.consumed : std::min<std::size_t>(rest.size(), 1));
        }
        const long room = static_cast<long>(rng() % 24);
        const call_result dz = direct_reset(d_st, room);
        const call_result gz = reference_reset(r_st, room);
        EXPECT_EQ(dz.out, gz.out);
        EXPECT_EQ(dz.ret, gz.ret);
        expect_same_state(d_st, r_st);
        module->icv_close(d_st);
        module->icv_close(r_st);
    }
}

void DirectPath::expect_same_calls(const bytes &text, unsigned flags, bool one_shot, std::size_t split,
                                   std::size_t room) const
{
    conv_state *d_st = open(flags);
    conv_state *r_st = open(flags);
    ASSERT_NE(d_st, nullptr);
    ASSERT_NE(r_st, nullptr);
    d_st->via_iconvstr = r_st->via_iconvstr = one_shot;
    std::string_view rest = text;
    std::size_t limit = split;
    for (int calls = 0; !rest.empty() && calls < 1000; ++calls) {
        const std::string_view piece = rest.substr(0, std::max<std::size_t>(limit, 1));
        const call_result d = direct(d_st, piece, room);
        const call_result g = reference(r_st, piece, room);
        ASSERT_EQ(d.out, g.out) << "split " << split << " room " << room;
        ASSERT_EQ(d.ret, g.ret);
        ASSERT_EQ(d.err, g.err);
        ASSERT_EQ(d.consumed, g.consumed);
        expect_same_state(d_st, r_st);
        if (d.err == EINVAL && piece.size() < rest.size()) {
            limit = piece.size() + 1;  // the host brings more input
            continue;
        }
        rest.remove_prefix(d.consumed ? d.consumed : std::min<std::size_t>(rest.size(), 1));
        limit = rest.size();
    }
    const call_result dz = direct_reset(d_st, static_cast<long>(room));
    const call_result gz = reference_reset(r_st, static_cast<long>(room));
    EXPECT_EQ(dz.out, gz.out);
    EXPECT_EQ(dz.ret, gz.ret);
    expect_same_state(d_st, r_st);
    module->icv_close(d_st);
    module->icv_close(r_st);
}

// Long texts: splits at every byte (so at every byte of a mode change and of
// a vector block's edge) with all the room a call could need, and output
// room that ends anywhere, also inside a block, with the text whole.
TEST_P(DirectPath, FastPathAgreesWhereverTheInputIsSplitAndTheRoomEnds)
{
    const module_under_test &m = GetParam();
    std::mt19937 rng(2022);
    static const unsigned flag_sets[] = {0, FLAG_ILLEGAL_DROP, FLAG_ILLEGAL_REPLACE, FLAG_NUL_SKIP,
                                         FLAG_ILLEGAL_DROP | FLAG_NUL_SKIP, FLAG_NON_ID_DROP};
    for (int i = 0; i < test_rounds(200); ++i) {
        const bytes text = m.from_texts->long_run_text(rng);
        const unsigned flags = flag_sets[rng() % std::size(flag_sets)];
        const bool one_shot = rng() % 4 == 0;
        SCOPED_TRACE(::testing::PrintToString(text) + " flags " + std::to_string(flags));
        const std::size_t stride = text.size() > 400 ? 1 + rng() % 5 : 1;
        for (std::size_t split = 0; split <= text.size(); split += stride)
            expect_same_calls(text, flags, one_shot, split, text.size() * 8 + 64);
        for (std::size_t room = 0; room <= std::min<std::size_t>(text.size() * 4 + 8, 300); ++room)
            expect_same_calls(text, flags, one_shot, text.size(), room);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, DirectPath, ::testing::ValuesIn(every_module()),
                         [](const ::testing::TestParamInfo<module_under_test> &info) { return info.param.name; });

}  // namespace
