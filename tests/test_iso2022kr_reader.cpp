// The ISO-2022-KR reader, its private record and its raw-byte capture,
// called directly on a zero-filled conv_state.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iso2022kr.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned NOTHING = 0x5A5A5A5Au;  // preset inc: the reader stored nothing
// A call that succeeds after reading nothing but designation or shift bytes stores this value. SO
// alone returns 1 with NC, while SO 0x30 0x21 in one call returns 3 with 0x3021.
constexpr unsigned NC = ICV_NO_CHAR;
constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;
// The value is neither 0 nor 1, so a reader that cleared the field or marked the set as designated
// would fail the check after the step.
constexpr unsigned DESIGNATED_MARK = 0xA5;  // the reader must never touch _designated

// The part of the source record that a case may choose. _designated is absent because the fixture
// presets it the same way for every case.
struct StartState {
    unsigned gstate, saved_gstate, shift;
};
constexpr StartState IN_G0 = {G0, G0, 0};
// Double-byte mode at rest: the shift is 1 and the saved state equals the current one, which is
// also what the reader must leave behind after a pair.
constexpr StartState IN_G2 = {G2, G2, 1};

// A conv_state with both private records; the target's is filled with a
// distinctive pattern so that a reader writing to the wrong record shows.
struct ReaderFixture {
    // Zero-filling matters: the null record pointers make the init calls allocate, raw_len starts
    // at 0, and _errno is 0 as the reader's precondition demands.
    conv_state st{};
    iso2022kr_states target_before{};

    // Init has to run first because it allocates the records and resets their current words. The
    // start state and the marks are written over that reset.
    explicit ReaderFixture(unsigned flags, StartState start = IN_G0)
    {
        EXPECT_EQ(init_iso2022kr_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(init_iso2022kr_udata(&st.to_enc_udata), 1);
        st.conv_flags = flags;
        iso2022kr_states &c = src()->curr_states;
        c._gstate = start.gstate;
        c._saved_gstate = start.saved_gstate;
        c._shift = start.shift;
        c._designated = DESIGNATED_MARK;
        iso2022kr_states &t = static_cast<iso2022kr_udata *>(st.to_enc_udata)->curr_states;
        t._gstate = G2_LEAD;
        t._saved_gstate = ESC_SEEN;
        t._shift = 5;
        t._designated = 0x3C;
        // Taken after the pattern is complete, so one memcmp at the end of a case covers every
        // field of the target's current word.
        target_before = t;
    }
    ~ReaderFixture()
    {
        // The fixture owns both records. Init allocates them and they are released with free, so a
        // test using the fixture must not free them itself.
        std::free(st.from_enc_udata);
        std::free(st.to_enc_udata);
    }
    iso2022kr_udata *src() { return static_cast<iso2022kr_udata *>(st.from_enc_udata); }
    // Returns a copy of the first raw_len bytes, so setting raw_len to 0 afterwards doesn't alter
    // a value already taken.
    Bytes raw() const { return Bytes(st.raw_bytes, st.raw_bytes + st.raw_len); }
};

// One call: `avail` limits the bytes offered (0: the rest of the input).
// `raw` is the capture after the call when capture is on.
struct Step {
    // Bytes the call used. On EILSEQ it counts the rejected bytes together with shifts read before
    // them: SO 0x30 SI gives 2, and the SI stays for the next call. On EINVAL it is 0, even where
    // an SO has already taken effect.
    int result;
    int err;
    // The stored character, with a pair packed high byte first, or NC. It stays NOTHING for EILSEQ
    // and EINVAL, since the reader must not store on failure.
    unsigned inc;
    // Not always the bytes used by this call. It can begin with bytes carried from an earlier one,
    // and it can omit a shift that was replaced: SO SI 'A' returns 3 but captures SI 'A'.
    Bytes raw;
    size_t avail = 0;
};

// One input read by successive calls on the same conv_state. State and capture pass from step to
// step, and each step starts where the previous one stopped.
struct ReadCase {
    const char *name;
    StartState start;
    Bytes input;
    std::vector<Step> steps;
    // Checked after the last step. The saved state needs no column because the loop requires it to
    // equal the current state after every call.
    unsigned gstate_after;
    unsigned shift_after;
};

// For "pair then SI and a character" the first call gets five bytes and returns 3, so the second
// starts at SI, gets two and returns 2, which uses up the input. A rejected escape consumes two
// bytes at most: ESC $ ) D loses ESC $, then ) and D are read as characters. After a first byte,
// SI, SO and ESC are left for the next call, whereas LF, space, DEL, NUL and 8-bit bytes are
// rejected along with it.
const std::vector<ReadCase> kReadCases = {
    // Single-byte mode.
    {"G0 character stops before the next byte", IN_G0, {'A', 'B'},
     {{1, 0, 0x41, {'A'}}, {1, 0, 0x42, {'B'}}}, G0, 0},
    {"G0 controls other than ESC SO SI are characters", IN_G0,
     {0x00, 0x0A, 0x0D, 0x10, 0x1A, 0x1C, 0x20, 0x7F},
     {{1, 0, 0x00, {0x00}}, {1, 0, 0x0A, {0x0A}}, {1, 0, 0x0D, {0x0D}}, {1, 0, 0x10, {0x10}},
      {1, 0, 0x1A, {0x1A}}, {1, 0, 0x1C, {0x1C}}, {1, 0, 0x20, {0x20}}, {1, 0, 0x7F, {0x7F}}},
     G0, 0},
    {"G0 SO alone", IN_G0, {SO}, {{1, 0, NC, {SO}}}, G2, 1},
    {"G0 SO and a pair", IN_G0, {SO, 0x30, 0x21}, {{3, 0, 0x3021, {SO, 0x30, 0x21}}}, G2, 1},
    {"G0 SI alone", IN_G0, {SI}, {{1, 0, NC, {SI}}}, G0, 0},
    {"G0 SI and a character", IN_G0, {SI, 'A'}, {{2, 0, 0x41, {SI, 'A'}}}, G0, 0},
    {"G0 SO SI capture the last shift only", IN_G0, {SO, SI, 'A'},
     {{3, 0, 0x41, {SI, 'A'}}}, G0, 0},
    {"G0 8-bit bytes are illegal one at a time", IN_G0, {0x80, 0xFF, 'A'},
     {{1, EILSEQ, NOTHING, {0x80}}, {1, EILSEQ, NOTHING, {0xFF}}, {1, 0, 0x41, {'A'}}}, G0, 0},
    {"pair then SI and a character", IN_G0, {SO, 0x30, 0x21, SI, 'A'},
     {{3, 0, 0x3021, {SO, 0x30, 0x21}}, {2, 0, 0x41, {SI, 'A'}}}, G0, 0},

    // Escape rule.
    {"designation alone", IN_G0, {ESC, '$', ')', 'C'}, {{4, 0, NC, {ESC, '$', ')', 'C'}}}, G0, 0},
    {"designation SO pair", IN_G0, {ESC, '$', ')', 'C', SO, 0x30, 0x21},
     {{7, 0, 0x3021, {ESC, '$', ')', 'C', SO, 0x30, 0x21}}}, G2, 1},
    {"designation and a character", IN_G0, {ESC, '$', ')', 'C', 'A'},
     {{5, 0, 0x41, {ESC, '$', ')', 'C', 'A'}}}, G0, 0},
    // A designation announces the set and shifts nothing.
    {"designation in double-byte mode keeps double-byte mode", IN_G2, {ESC, '$', ')', 'C', 0x30, 0x21, SI, 'A'},
     {{6, 0, 0x3021, {ESC, '$', ')', 'C', 0x30, 0x21}}, {2, 0, 0x41, {SI, 'A'}}}, G0, 0},
    {"designation between pairs of one shift", IN_G0,
     {ESC, '$', ')', 'C', SO, 0x30, 0x21, ESC, '$', ')', 'C', 0x30, 0x21, SI, 'A'},
     {{7, 0, 0x3021, {ESC, '$', ')', 'C', SO, 0x30, 0x21}}, {6, 0, 0x3021, {ESC, '$', ')', 'C', 0x30, 0x21}},
      {2, 0, 0x41, {SI, 'A'}}},
     G0, 0},
    {"designation in double-byte mode, then a first byte at end", IN_G2, {ESC, '$', ')', 'C', 'A'},
     {{0, EINVAL, NOTHING, {}}}, G2, 1},
    {"ESC at end", IN_G0, {ESC}, {{0, EINVAL, NOTHING, {}}}, G0, 0},
    {"ESC $ at end", IN_G0, {ESC, '$'}, {{0, EINVAL, NOTHING, {}}}, G0, 0},
    {"ESC $ ) at end", IN_G0, {ESC, '$', ')'}, {{0, EINVAL, NOTHING, {}}}, G0, 0},
    {"ESC $ ) at end in double-byte mode", IN_G2, {ESC, '$', ')'},
     {{0, EINVAL, NOTHING, {}}}, G2, 1},
    {"SO then an incomplete designation keeps the SO's effect", IN_G0, {SO, ESC, '$', ')'},
     {{0, EINVAL, NOTHING, {}}}, G2, 1},
    {"ESC X: two bytes rejected", IN_G0, {ESC, 'X'}, {{2, EILSEQ, NOTHING, {ESC, 'X'}}}, G0, 0},
    {"ESC ESC: the second ESC is the rejected byte", IN_G0, {ESC, ESC},
     {{2, EILSEQ, NOTHING, {ESC, ESC}}}, G0, 0},
    {"ESC $ X: X is read by the next call", IN_G0, {ESC, '$', 'X'},
     {{2, EILSEQ, NOTHING, {ESC, '$'}}, {1, 0, 'X', {'X'}}}, G0, 0},
    {"ESC $ ) D: only ESC $ rejected", IN_G0, {ESC, '$', ')', 'D'},
     {{2, EILSEQ, NOTHING, {ESC, '$'}}, {1, 0, ')', {')'}}, {1, 0, 'D', {'D'}}}, G0, 0},
    {"bad escape in double-byte mode falls back to G2", IN_G2, {ESC, 'X'},
     {{2, EILSEQ, NOTHING, {ESC, 'X'}}}, G2, 1},

    // Double-byte mode.
    {"G2 pairs one per call", IN_G2, {0x30, 0x21, 0x7E, 0x7E},
     {{2, 0, 0x3021, {0x30, 0x21}}, {2, 0, 0x7E7E, {0x7E, 0x7E}}}, G2, 1},
    {"G2 SI and a character", IN_G2, {SI, 'A'}, {{2, 0, 0x41, {SI, 'A'}}}, G0, 0},
    {"G2 SI alone", IN_G2, {SI}, {{1, 0, NC, {SI}}}, G0, 0},
    {"G2 SO and a pair", IN_G2, {SO, 0x30, 0x21}, {{3, 0, 0x3021, {SO, 0x30, 0x21}}}, G2, 1},
    {"G2 first byte at end", IN_G2, {0x30}, {{0, EINVAL, NOTHING, {}}}, G2, 1},
    {"G0 SO and a first byte at end", IN_G0, {SO, 0x30}, {{0, EINVAL, NOTHING, {}}}, G2, 1},
    {"G2 space CR LF NUL DEL and 8-bit are illegal single bytes", IN_G2,
     {0x20, 0x0D, 0x0A, 0x00, 0x7F, 0xA1},
     {{1, EILSEQ, NOTHING, {0x20}}, {1, EILSEQ, NOTHING, {0x0D}}, {1, EILSEQ, NOTHING, {0x0A}},
      {1, EILSEQ, NOTHING, {0x00}}, {1, EILSEQ, NOTHING, {0x7F}}, {1, EILSEQ, NOTHING, {0xA1}}},
     G2, 1},

    // A first byte followed by something other than a second byte.
    {"first byte and LF: both rejected, G2 kept", IN_G2, {0x30, 0x0A, 0x30, 0x21},
     {{2, EILSEQ, NOTHING, {0x30, 0x0A}}, {2, 0, 0x3021, {0x30, 0x21}}}, G2, 1},
    {"first byte and space, DEL, NUL, 8-bit", IN_G2,
     {0x30, 0x20, 0x30, 0x7F, 0x30, 0x00, 0x30, 0x80, 0x30, 0xFF},
     {{2, EILSEQ, NOTHING, {0x30, 0x20}}, {2, EILSEQ, NOTHING, {0x30, 0x7F}},
      {2, EILSEQ, NOTHING, {0x30, 0x00}}, {2, EILSEQ, NOTHING, {0x30, 0x80}},
      {2, EILSEQ, NOTHING, {0x30, 0xFF}}},
     G2, 1},
    {"first byte and SI: SI left for the next call", IN_G0, {SO, 0x30, SI, 'A'},
     {{2, EILSEQ, NOTHING, {SO, 0x30}}, {2, 0, 0x41, {SI, 'A'}}}, G0, 0},
    {"first byte and SI at end", IN_G2, {0x30, SI}, {{1, EILSEQ, NOTHING, {0x30}}, {1, 0, NC, {SI}}},
     G0, 0},
    {"first byte and SO: SO left for the next call", IN_G2, {0x30, SO, 0x30, 0x21},
     {{1, EILSEQ, NOTHING, {0x30}}, {3, 0, 0x3021, {SO, 0x30, 0x21}}}, G2, 1},
    {"first byte and ESC: the designation is read next", IN_G2, {0x30, ESC, '$', ')', 'C', 'A', '!'},
     {{1, EILSEQ, NOTHING, {0x30}}, {6, 0, 0x4121, {ESC, '$', ')', 'C', 'A', '!'}}}, G2, 1},

    // A state value outside the table.
    {"corrupt state: recover, reject the byte", {7, G0, 0}, {'A', 'B'},
     {{1, EILSEQ, NOTHING, {'A'}}, {1, 0, 'B', {'B'}}}, G0, 0},

    // Designation and shift bytes of a call that yielded no character are
    // carried into the next call's capture.
    {"SO carried to the pair", IN_G0, {SO, 0x30, 0x21},
     {{1, 0, NC, {SO}, 1}, {2, 0, 0x3021, {SO, 0x30, 0x21}}}, G2, 1},
    {"designation carried, SO read with the pair", IN_G0, {ESC, '$', ')', 'C', SO, 0x30, 0x21},
     {{4, 0, NC, {ESC, '$', ')', 'C'}, 4}, {3, 0, 0x3021, {ESC, '$', ')', 'C', SO, 0x30, 0x21}}},
     G2, 1},
    {"designation and SO carried", IN_G0, {ESC, '$', ')', 'C', SO, 0x30, 0x21},
     {{5, 0, NC, {ESC, '$', ')', 'C', SO}, 5}, {2, 0, 0x3021, {ESC, '$', ')', 'C', SO, 0x30, 0x21}}},
     G2, 1},
    {"carried SO replaced by the SI read now", IN_G0, {SO, SI, 'A'},
     {{1, 0, NC, {SO}, 1}, {2, 0, 0x41, {SI, 'A'}}}, G0, 0},
    {"carried SO kept after a designation", IN_G0, {SO, ESC, '$', ')', 'C', 'A', '!'},
     {{1, 0, NC, {SO}, 1}, {6, 0, 0x4121, {ESC, '$', ')', 'C', SO, 'A', '!'}}}, G2, 1},
    {"carried SO in front of rejected bytes", IN_G0, {SO, 0x30, 0x0A},
     {{1, 0, NC, {SO}, 1}, {2, EILSEQ, NOTHING, {SO, 0x30, 0x0A}}}, G2, 1},
    {"incomplete input leaves the carried capture alone", IN_G0, {SO, 0x30},
     {{1, 0, NC, {SO}, 1}, {0, EINVAL, NOTHING, {SO}}}, G2, 1},
};

// The parameter is the conv_flags value. The whole table runs once per value, so a new case is
// covered under every flag set without further work.
class Iso2022krReadTable : public testing::TestWithParam<unsigned> {};

// Every case runs with capture off, with each of the two capturing bits, and
// with the other bits set: the bits change the capture and nothing else.
TEST_P(Iso2022krReadTable, TransitionsEscapesAndCapture)
{
    const unsigned flags = GetParam();
    // Either bit is enough to turn the capture on. With neither set, raw_len must stay 0 after
    // every call, including calls that reject bytes.
    const bool capture = (flags & (FLAG_ILLEGAL_TO_HEX | FLAG_NON_ID_TO_HEX)) != 0;

    for (const ReadCase &c : kReadCases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps mode, capture and marks from leaking into the next
        // one. The steps inside a case share it on purpose.
        ReaderFixture f(flags, c.start);
        size_t pos = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // The reader asserts that it is offered at least one byte. A case with too many steps
            // therefore fails here instead of aborting the whole test program.
            ASSERT_LT(pos, c.input.size());
            // A limit splits the input between calls. In "SO carried to the pair" the first call
            // is offered 1 byte and returns 1, and the second is offered the remaining 3 - 1 = 2.
            const size_t avail = s.avail != 0 ? s.avail : c.input.size() - pos;
            unsigned inc = NOTHING;
            // The reader asserts a zero _errno on entry, so an EILSEQ left by the previous step
            // would abort the next call.
            f.st._errno = 0;

            const int r = read_iso2022kr_char(&f.st, c.input.data() + pos, avail, &inc);

            EXPECT_EQ(r, s.result);
            EXPECT_EQ(f.st._errno, s.err);
            EXPECT_EQ(inc, s.inc);
            if (capture) {
                EXPECT_EQ(f.raw(), s.raw);
            } else {
                EXPECT_EQ(f.st.raw_len, 0u);
            }

            const iso2022kr_states &cur = f.src()->curr_states;
            // Escape and lead-byte states exist only while a call is running. Even incomplete
            // input must leave a resting state, because the next call starts again from the first
            // unread byte and not from the middle of a sequence.
            EXPECT_TRUE(cur._gstate == G0 || cur._gstate == G2) << cur._gstate;
            EXPECT_EQ(cur._saved_gstate, cur._gstate);
            EXPECT_EQ(cur._designated, DESIGNATED_MARK);

            // Incomplete input isn't consumed, so the position stays. Rejected bytes are skipped
            // like read ones: ESC $ X moves the position by 2 and X is read next.
            if (s.err != EINVAL)
                pos += static_cast<size_t>(r);
            // The engine empties the capture when it commits a character or
            // drops illegal input, and keeps it after a no-character read.
            if (s.err == EILSEQ || (s.err == 0 && inc != NC))
                f.st.raw_len = 0;
        }
        // A case that ends in EINVAL legitimately leaves its unfinished tail unread. Any other
        // case must account for all of its input, which catches a missing step or a wrong count.
        if (c.steps.back().err != EINVAL) {
            EXPECT_EQ(pos, c.input.size()) << "the steps leave input unread";
        }
        EXPECT_EQ(f.src()->curr_states._gstate, c.gstate_after);
        EXPECT_EQ(f.src()->curr_states._shift, c.shift_after);
        const iso2022kr_states &t = static_cast<iso2022kr_udata *>(f.st.to_enc_udata)->curr_states;
        // Comparing the raw bytes rather than named fields also reveals a change in any field
        // added to the word later.
        EXPECT_EQ(std::memcmp(&t, &f.target_before, sizeof t), 0) << "target record touched";
    }
}

// Each case is named after its behaviour bits: ILLEGAL_TO_HEX_NON_ID_TO_HEX.
std::string flag_names(const testing::TestParamInfo<unsigned> &info)
{
    // Table order decides the order of the parts in a name, whatever order the flags were combined
    // in.
    static const std::pair<unsigned, const char *> bits[] = {
        {FLAG_NUL_SKIP, "NUL_SKIP"},           {FLAG_ILLEGAL_REPLACE, "ILLEGAL_REPLACE"},
        {FLAG_ILLEGAL_DROP, "ILLEGAL_DROP"},   {FLAG_ILLEGAL_TO_HEX, "ILLEGAL_TO_HEX"},
        {FLAG_ILLEGAL_FROM_HEX, "ILLEGAL_FROM_HEX"}, {FLAG_NON_ID_DROP, "NON_ID_DROP"},
        {FLAG_NON_ID_TO_HEX, "NON_ID_TO_HEX"}, {FLAG_NON_ID_FROM_HEX, "NON_ID_FROM_HEX"},
        {FLAG_NON_ID_TRANSLIT, "NON_ID_TRANSLIT"}};
    std::string name;
    // The separator goes in front of every part but the first, so two bits give
    // ILLEGAL_TO_HEX_NON_ID_TO_HEX with no stray underscore at either end.
    for (const auto &[bit, bit_name] : bits)
        if ((info.param & bit) != 0)
            name += (name.empty() ? "" : "_") + std::string(bit_name);
    // GoogleTest rejects an empty parameter name, so the value 0 needs a word of its own.
    return name.empty() ? "no_flags" : name;
}

// The last value combines bits that don't capture, so its run expects an empty capture just as 0
// does. The names must differ between values, which holds while each value has its own set of
// listed bits.
INSTANTIATE_TEST_SUITE_P(Flags, Iso2022krReadTable,
                         testing::Values(0u, FLAG_ILLEGAL_TO_HEX, FLAG_NON_ID_TO_HEX,
                                         FLAG_ILLEGAL_TO_HEX | FLAG_NON_ID_TO_HEX,
                                         FLAG_NUL_SKIP | FLAG_ILLEGAL_REPLACE | FLAG_ILLEGAL_DROP |
                                             FLAG_ILLEGAL_FROM_HEX | FLAG_NON_ID_DROP |
                                             FLAG_NON_ID_FROM_HEX | FLAG_NON_ID_TRANSLIT),
                         flag_names);

TEST(Iso2022krUdata, InitAllocatesOnceAndResetsTheCurrentWord)
{
    // The slot has to start out null: init allocates for a null slot and reuses the record when
    // the slot already points to one.
    void *slot = nullptr;
    ASSERT_EQ(init_iso2022kr_udata(&slot), 1);
    ASSERT_NE(slot, nullptr);
    auto *ust = static_cast<iso2022kr_udata *>(slot);
    // Every field is made nonzero so that the second init has something to reset. Fields left at 0
    // would pass even if init skipped them.
    ust->curr_states = {G2, G2, 1, 1};

    void *const before = slot;
    EXPECT_EQ(init_iso2022kr_udata(&slot), 1);
    EXPECT_EQ(slot, before) << "an existing record is reused";
    EXPECT_EQ(ust->curr_states._gstate, unsigned{G0});
    EXPECT_EQ(ust->curr_states._saved_gstate, unsigned{G0});
    EXPECT_EQ(ust->curr_states._shift, 0u);
    EXPECT_EQ(ust->curr_states._designated, 0u);
    std::free(slot);
}

// Bit-field layout is up to the implementation, so this pins it for the platform. The word is 2 +
// (2 << 4) + (1 << 8) + (1 << 12) = 0x1122, which also fixes G2 as 2.
TEST(Iso2022krUdata, FieldsArePackedFromTheLowBitUp)
{
    iso2022kr_states s{};
    s._gstate = G2;
    s._saved_gstate = G2;
    s._shift = 1;
    s._designated = 1;
    std::uint32_t word;
    // Copying the bytes reads the record as an integer without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&word, &s, sizeof word);
    EXPECT_EQ(word, 0x1122u);
}

// The engine's retry: snapshot, a read that ends in incomplete input (which
// has already applied the SO), put the snapshot back, read again with more.
TEST(Iso2022krUdata, RestoreUndoesAReadAndSaveLeavesTheCurrentWord)
{
    ReaderFixture f(0);
    iso2022kr_udata *ust = f.src();
    // Replaces the fixture's mark with the value a designation would set, so the test can see that
    // both save and restore preserve it.
    ust->curr_states._designated = 1;

    save_iso2022kr_udata(ust);
    EXPECT_EQ(ust->curr_states._designated, 1u);
    const unsigned char partial[] = {SO, 0x30};
    unsigned inc = NOTHING;
    EXPECT_EQ(read_iso2022kr_char(&f.st, partial, 2, &inc), 0);
    EXPECT_EQ(f.st._errno, EINVAL);
    // The call consumed nothing, yet SO has already switched the mode. This leftover is why a
    // retry needs the snapshot.
    EXPECT_EQ(ust->curr_states._shift, 1u);

    restore_iso2022kr_udata(ust);
    EXPECT_EQ(ust->curr_states._gstate, unsigned{G0});
    EXPECT_EQ(ust->curr_states._saved_gstate, unsigned{G0});
    EXPECT_EQ(ust->curr_states._shift, 0u);
    EXPECT_EQ(ust->curr_states._designated, 1u);

    // Restore is given only the private record and can't reach _errno. The caller has to clear it,
    // or the reader's assertion would fail on the retry.
    f.st._errno = 0;
    const unsigned char whole[] = {SO, 0x30, 0x21};
    EXPECT_EQ(read_iso2022kr_char(&f.st, whole, 3, &inc), 3);
    EXPECT_EQ(inc, 0x3021u);

    // The saved word is a snapshot: restoring it again gives the same state.
    restore_iso2022kr_udata(ust);
    // The successful read had moved the record to G2 with shift 1, so finding G0 here shows that
    // neither the first restore nor that read used up the saved word.
    EXPECT_EQ(ust->curr_states._gstate, unsigned{G0});
    EXPECT_EQ(ust->curr_states._shift, 0u);
}

// Each byte shifts the earlier ones up by eight bits, so shorter inputs end up in the low bits:
// 0x12 0x34 gives 0x1234, not 0x12340000. A length of 0 yields 0.
TEST(Iso2022krCommon, MbToIncPacksHighByteFirst)
{
    const unsigned char b[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(mb_to_inc(b, 4), 0x12345678u);
    EXPECT_EQ(mb_to_inc(b, 2), 0x1234u);
    EXPECT_EQ(mb_to_inc(b, 1), 0x12u);
    EXPECT_EQ(mb_to_inc(b, 0), 0u);
}

TEST(Iso2022krCommon, AsciiHexToInt)
{
    // The rejected characters sit directly beside the accepted ranges: / and : around the digits,
    // @ and G around the capitals, ` and g around the small letters. 0x130 and 0x10041 would turn
    // into '0' and 'A' if the argument were cut to eight bits.
    const struct {
        unsigned c;
        int value;
    } cases[] = {
        {'0', 0},   {'7', 7},    {'9', 9},    {'A', 10},   {'F', 15},   {'a', 10},
        {'c', 12},  {'f', 15},   {'G', -1},   {'g', -1},   {'/', -1},   {':', -1},
        {'@', -1},  {'`', -1},   {0xB0, -1},  {0xC1, -1},  {0x130, -1}, {0xFF10, -1},
        {0x10041, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ascii_hex_to_int(c.c), c.value) << std::hex << c.c;
}

using testing::HasSubstr;

TEST(Iso2022krReaderDeathTest, PreconditionMessageNamesTheExpression)
{
    // EXPECT_DEATH runs its statement in a child process, so the abort leaves this fixture usable
    // for the second check.
    ReaderFixture f(0);
    const unsigned char in[] = {'A'};
    unsigned inc = 0;
    // This is the asserted expression word for word, so rewording the condition in the reader
    // means changing this string too.
    const char *text =
        "Assertion `st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0' failed";
    EXPECT_DEATH(read_iso2022kr_char(&f.st, in, 0, &inc), HasSubstr(text));
    // Now the length is valid and only the error left from an earlier call breaks the condition.
    f.st._errno = EILSEQ;
    EXPECT_DEATH(read_iso2022kr_char(&f.st, in, 1, &inc), HasSubstr(text));
}

// The saved state is what a rejected or incomplete sequence falls back to, so saving a state from
// the middle of an escape would resume there. The assertion limits it to the two resting modes.
TEST(Iso2022krReaderDeathTest, SavingOutsideG0AndG2Aborts)
{
    iso2022kr_udata u{};
    u.curr_states._gstate = ESC_SEEN;
    EXPECT_DEATH(iso2022kr_detail::_save_recover_states(&u),
                 HasSubstr("ust->curr_states._gstate == G0 || ust->curr_states._gstate == G2"));
}

}  // namespace
