// The ISO-2022-KR writer and its shift reset, called directly on a
// zero-filled conv_state.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "iso2022kr.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;
constexpr unsigned char FILL = 0xCC;  // output bytes the writer must not touch

// Both records exist; the source's carries a distinctive pattern so that a
// writer reading or changing the wrong record shows.  The target's reader
// fields are set too: the writer must leave them alone.
struct WriterFixture {
    // Zero-filled so that both record pointers are null and init allocates the records. The
    // fixture frees them in its destructor.
    conv_state st{};
    iso2022kr_states source_before{};

    WriterFixture()
    {
        EXPECT_EQ(init_iso2022kr_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(init_iso2022kr_udata(&st.to_enc_udata), 1);
        // Deliberately the opposite of the target's start, where shift and designation are 0. A
        // writer consulting this record would leave out the designation and SO before the first
        // pair.
        src()->curr_states = {G2, G2, 1, 1};
        source_before = src()->curr_states;
        // Init left the target's _shift at 0, so the reader state disagrees with it. A writer that
        // judged the mode by _gstate would omit SO.
        dst()->curr_states._gstate = G2;
        dst()->curr_states._saved_gstate = G2;
    }
    ~WriterFixture()
    {
        std::free(st.from_enc_udata);
        std::free(st.to_enc_udata);
    }
    iso2022kr_udata *src() { return static_cast<iso2022kr_udata *>(st.from_enc_udata); }
    iso2022kr_udata *dst() { return static_cast<iso2022kr_udata *>(st.to_enc_udata); }
    // Runs after every write and reset, successful or not, because the failing paths must respect
    // these fields as well.
    void expect_untouched_fields()
    {
        EXPECT_EQ(std::memcmp(&src()->curr_states, &source_before, sizeof source_before), 0)
            << "source record touched";
        EXPECT_EQ(dst()->curr_states._gstate, unsigned{G2});
        EXPECT_EQ(dst()->curr_states._saved_gstate, unsigned{G2});
    }
};

struct WriteStep {
    unsigned inc;
    // The space reported to the writer, not the size of the buffer. It must not exceed the 16
    // bytes of the test's buffer.
    size_t room;
    Bytes out;  // empty with E2BIG
    int err;
    // The target's mode once the call is over. With E2BIG it repeats the value from before the
    // call.
    unsigned shift_after;
    unsigned designated_after;
};

// Steps share one conv_state, so each expected output depends on the shift and designation left by
// the steps before it.
struct WriteCase {
    const char *name;
    std::vector<WriteStep> steps;
};

// Four designation bytes, SO and the pair make 7. That is why the table uses room 7 as an exact
// fit and 6 as one byte short.
const Bytes DESIG_SO_3021 = {ESC, '$', ')', 'C', SO, 0x30, 0x21};

// A pair takes 7 bytes the first time, 3 after a return to single-byte mode and 2 when already in
// double-byte mode. A single byte takes 2 after a pair, because of SI, and 1 otherwise.
const std::vector<WriteCase> kWriteCases = {
    {"designation once, SO and SI as the mode changes",
     {{0x3021, 16, DESIG_SO_3021, 0, 1, 1},
      {0x3022, 16, {0x30, 0x22}, 0, 1, 1},
      {0x41, 16, {SI, 0x41}, 0, 0, 1},
      {0x42, 16, {0x42}, 0, 0, 1},
      {0x7E7E, 16, {SO, 0x7E, 0x7E}, 0, 1, 1}}},
    {"single bytes first: no designation until a pair",
     {{0x41, 1, {0x41}, 0, 0, 0}, {0x00, 1, {0x00}, 0, 0, 0}, {0x3021, 7, DESIG_SO_3021, 0, 1, 1}}},
    {"exact room succeeds for every byte count",
     {{0x3021, 7, DESIG_SO_3021, 0, 1, 1},
      {0x3022, 2, {0x30, 0x22}, 0, 1, 1},
      {0x41, 2, {SI, 0x41}, 0, 0, 1},
      {0x3023, 3, {SO, 0x30, 0x23}, 0, 1, 1}}},
    {"first pair one byte short, then with room",
     {{0x3021, 6, {}, E2BIG, 0, 0}, {0x3021, 0, {}, E2BIG, 0, 0}, {0x3021, 7, DESIG_SO_3021, 0, 1, 1}}},
    {"pair after SI one byte short",
     {{0x3021, 7, DESIG_SO_3021, 0, 1, 1},
      {0x41, 2, {SI, 0x41}, 0, 0, 1},
      {0x3022, 2, {}, E2BIG, 0, 1},
      {0x3022, 3, {SO, 0x30, 0x22}, 0, 1, 1}}},
    {"pair in double-byte mode one byte short",
     {{0x3021, 7, DESIG_SO_3021, 0, 1, 1}, {0x3022, 1, {}, E2BIG, 1, 1}, {0x3022, 2, {0x30, 0x22}, 0, 1, 1}}},
    {"single byte after a pair one byte short",
     {{0x3021, 7, DESIG_SO_3021, 0, 1, 1}, {0x41, 1, {}, E2BIG, 1, 1}, {0x41, 2, {SI, 0x41}, 0, 0, 1}}},
    {"single byte with no room", {{0x41, 0, {}, E2BIG, 0, 0}, {0x41, 1, {0x41}, 0, 0, 0}}},
    {"SO, SI and ESC values are written as plain single bytes",
     {{0x3021, 7, DESIG_SO_3021, 0, 1, 1},
      {0x0E, 2, {SI, 0x0E}, 0, 0, 1},
      {0x0F, 1, {0x0F}, 0, 0, 1},
      {0x1B, 1, {0x1B}, 0, 0, 1},
      {0x3022, 3, {SO, 0x30, 0x22}, 0, 1, 1},
      {0x1B, 2, {SI, 0x1B}, 0, 0, 1}}},
};

TEST(Iso2022krWriter, WritesDesignationShiftsAndE2bigAllOrNothing)
{
    for (const WriteCase &c : kWriteCases) {
        SCOPED_TRACE(c.name);
        WriterFixture f;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const WriteStep &s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            unsigned char buf[16];
            std::memset(buf, FILL, sizeof buf);
            // Copies the whole private record, including the saved word, so the E2BIG check covers
            // more than the two fields listed in the table.
            const iso2022kr_udata before = *f.dst();
            // An E2BIG from the previous step would otherwise still be set and be mistaken for the
            // result of this call.
            f.st._errno = 0;

            const int n = output_iso2022kr_char(&f.st, s.inc, buf, s.room);

            EXPECT_EQ(f.st._errno, s.err);
            EXPECT_EQ(n, static_cast<int>(s.out.size()));
            EXPECT_EQ(Bytes(buf, buf + s.out.size()), s.out);
            // Starts at the end of the expected output rather than at the end of the room, so a
            // designation or shift written before the writer noticed the lack of space is caught
            // too.
            for (size_t k = s.out.size(); k < sizeof buf; ++k)
                ASSERT_EQ(buf[k], FILL) << "byte " << k << " written beyond the result";
            if (s.err == E2BIG) {
                EXPECT_EQ(std::memcmp(f.dst(), &before, sizeof before), 0) << "record changed on E2BIG";
            }
            EXPECT_EQ(f.dst()->curr_states._shift, s.shift_after);
            EXPECT_EQ(f.dst()->curr_states._designated, s.designated_after);
            f.expect_untouched_fields();
        }
    }
}

// SI is written only when the shift is 1, and the shift drops to 0 only if SI was written. Without
// room the mode stays 1, so the call can be repeated with a larger buffer.
TEST(Iso2022krWriter, ShiftResetWritesSiOnlyInDoubleByteMode)
{
    const struct {
        const char *name;
        unsigned shift;
        int preset_errno;
        size_t room;
        Bytes out;
        int err;
        unsigned shift_after;
    } cases[] = {
        {"double-byte mode", 1, 0, 4, {SI}, 0, 0},
        {"double-byte mode, exact room", 1, 0, 1, {SI}, 0, 0},
        {"single-byte mode", 0, 0, 4, {}, 0, 0},
        {"double-byte mode, no room", 1, 0, 0, {}, E2BIG, 1},
        {"error already set", 1, EILSEQ, 4, {}, EILSEQ, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriterFixture f;
        f.dst()->curr_states._shift = c.shift;
        // Set in advance so that a reset which also cleared the designation would be noticed.
        f.dst()->curr_states._designated = 1;
        // A nonzero value makes the reset do nothing: it returns 0, keeps EILSEQ and leaves the
        // shift at 1.
        f.st._errno = c.preset_errno;
        unsigned char buf[4];
        std::memset(buf, FILL, sizeof buf);

        const int n = reset_iso2022kr_shift_state(&f.st, buf, c.room);

        EXPECT_EQ(n, static_cast<int>(c.out.size()));
        EXPECT_EQ(Bytes(buf, buf + c.out.size()), c.out);
        // The output is at most one byte long, so this index stays inside the four-byte buffer
        // even for the longest case.
        EXPECT_EQ(buf[c.out.size()], FILL);
        EXPECT_EQ(f.st._errno, c.err);
        EXPECT_EQ(f.dst()->curr_states._shift, c.shift_after);
        EXPECT_EQ(f.dst()->curr_states._designated, 1u) << "the reset leaves the designation";
        f.expect_untouched_fields();
    }
}

TEST(Iso2022krWriterDeathTest, ShiftResetNeedsTheTargetRecord)
{
    // The fixture isn't used here because it would allocate the target record, and the assertion
    // fires on the null pointer left by zero-filling.
    conv_state st{};
    unsigned char buf[4];
    EXPECT_DEATH(reset_iso2022kr_shift_state(&st, buf, sizeof buf),
                 testing::HasSubstr("Assertion `ust' failed"));
}

}  // namespace
