// The UCS-4 reader, writer, identity mappings and descriptor, called
// directly on a zero-filled conv_state.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ucs4.h"

namespace {

using Bytes = std::vector<unsigned char>;

// No expected value in the tables below equals this preset, so finding it unchanged proves that
// nothing was stored.
constexpr unsigned NOTHING = 0x5A5A5A5Au;  // preset inc: the reader stored nothing
constexpr unsigned char FILL = 0xCC;

// Both records start as null pointers that init_unicode_udata allocates, and the fixture owns
// them: copying it would make two destructors free the same memory. src() and dst() return
// references into the records, so they show the current state and are valid only while the fixture
// lives.
struct Ucs4Fixture {
    conv_state st{};
    Ucs4Fixture()
    {
        EXPECT_EQ(init_unicode_udata(&st.from_enc_udata), 1);
        EXPECT_EQ(init_unicode_udata(&st.to_enc_udata), 1);
    }
    ~Ucs4Fixture()
    {
        std::free(st.from_enc_udata);
        std::free(st.to_enc_udata);
    }
    unicode_state_word &src() { return static_cast<unicode_udata *>(st.from_enc_udata)->word; }
    unicode_state_word &dst() { return static_cast<unicode_udata *>(st.to_enc_udata)->word; }
};

void expect_unassigned(const unicode_state_word &w)
{
    EXPECT_EQ(w.endian_assigned, 0u);
    EXPECT_EQ(w.endianness, 0u);
    EXPECT_EQ(w.bom_done, 0u);
}

// These flags look the same after a byte-order mark as after a character. They therefore do not
// tell whether a later U+FEFF is still dropped; the marks-in-a-row case below depends on that
// difference.
void expect_assigned_big_endian(const unicode_state_word &w)
{
    EXPECT_EQ(w.endian_assigned, 1u);
    EXPECT_EQ(w.endianness, UCS4_BIG_ENDIAN);
    EXPECT_EQ(w.bom_done, 1u);
}

TEST(Ucs4Reader, ReadsOneBigEndianValueAndRejectsNonCharacters)
{
    // The result alone does not signal success: an illegal value also returns 4, with EILSEQ in
    // _errno and inc untouched. Only input shorter than four bytes returns 0, with EINVAL. Values
    // above U+10FFFF pass up to 0x7FFFFFFF; 0x80000000 fails.
    const struct {
        Bytes in;
        int result;
        int err;
        unsigned inc;
    } cases[] = {
        {{0x00, 0x00, 0xAC, 0x00}, 4, 0, 0xAC00},
        {{0x12, 0x34, 0x56, 0x78}, 4, 0, 0x12345678},
        {{0x00, 0x00, 0x00, 0x00}, 4, 0, 0},
        {{0x00, 0x00, 0x00, 0x41, 0x00}, 4, 0, 0x41},  // reads one value only
        {{0x00, 0x00, 0xD7, 0xFF}, 4, 0, 0xD7FF},
        {{0x00, 0x00, 0xE0, 0x00}, 4, 0, 0xE000},
        {{0x00, 0x00, 0xFE, 0xFE}, 4, 0, 0xFEFE},
        {{0x00, 0x01, 0xFE, 0xFF}, 4, 0, 0x1FEFF},
        {{0x00, 0x11, 0x00, 0x00}, 4, 0, 0x110000},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 4, 0, 0x7FFFFFFF},
        {{0x00, 0x00, 0xFE, 0xFF}, 4, 0, ICV_NO_CHAR},       // byte-order mark at the start: dropped
        {{0xFF, 0xFE, 0x00, 0x00}, 4, EILSEQ, NOTHING},      // the other order's mark
        {{0x00, 0x00, 0xFF, 0xFE}, 4, EILSEQ, NOTHING},
        {{0x00, 0x00, 0xFF, 0xFF}, 4, EILSEQ, NOTHING},
        {{0x00, 0x00, 0xD8, 0x00}, 4, EILSEQ, NOTHING},
        {{0x00, 0x00, 0xDF, 0xFF}, 4, EILSEQ, NOTHING},
        {{0x80, 0x00, 0x00, 0x00}, 4, EILSEQ, NOTHING},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 4, EILSEQ, NOTHING},
        {{0x00}, 0, EINVAL, NOTHING},
        {{0x00, 0x00}, 0, EINVAL, NOTHING},
        {{0x00, 0x00, 0x41}, 0, EINVAL, NOTHING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // A fresh state for each case, because U+FEFF gives ICV_NO_CHAR only at the start of a
        // text.
        Ucs4Fixture f;
        unsigned inc = NOTHING;

        const int r = read_ucs4_char(&f.st, c.in.data(), c.in.size(), &inc);

        EXPECT_EQ(r, c.result);
        EXPECT_EQ(f.st._errno, c.err);
        EXPECT_EQ(inc, c.inc);
        // Incomplete input must leave the record as it was, since the same bytes come again with
        // more behind them. An illegal value has been read in full, so it assigns the byte order
        // like a legal one.
        if (c.err == EINVAL)
            expect_unassigned(f.src());
        else
            expect_assigned_big_endian(f.src());
        expect_unassigned(f.dst());
    }
}

// U+FEFF in front of the first other value is a byte-order mark; after it,
// the character.  The engine reads a value again after a failure without
// any saved copy to put back: every value is read twice here, and the
// second read must say what the first said.  Reinitialising (a reset)
// returns to the start of a text.
TEST(Ucs4Reader, ByteOrderMarkOnlyBeforeTheFirstOtherValue)
{
    constexpr unsigned BOM = 0xFEFF, BAD = 0xFFFE;
    const struct {
        const char *name;
        std::vector<unsigned> values;
        std::vector<unsigned> incs;  // NOTHING where the value is illegal
    } cases[] = {
        {"mark, then characters", {BOM, 'A', BOM, 'B'}, {ICV_NO_CHAR, 'A', BOM, 'B'}},
        {"marks in a row at the start", {BOM, BOM, 'A', BOM}, {ICV_NO_CHAR, ICV_NO_CHAR, 'A', BOM}},
        {"after an illegal value", {BAD, BOM}, {NOTHING, BOM}},
        {"after a NUL", {0, BOM}, {0, BOM}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ucs4Fixture f;
        // The second pass starts after the reinitialisation at the end of the first and must give
        // the same results. Without that call, the leading U+FEFF of the first case would come
        // back as 0xFEFF instead of ICV_NO_CHAR.
        for (int text = 0; text < 2; ++text) {
            for (size_t i = 0; i < c.values.size(); ++i) {
                const unsigned char in[4] = {static_cast<unsigned char>(c.values[i] >> 24),
                                             static_cast<unsigned char>(c.values[i] >> 16),
                                             static_cast<unsigned char>(c.values[i] >> 8),
                                             static_cast<unsigned char>(c.values[i])};
                // Reading a mark twice must give ICV_NO_CHAR twice, so a mark must not itself end
                // the start of the text. Once 'A' has been read, both reads of U+FEFF give 0xFEFF.
                for (int again = 0; again < 2; ++again) {
                    SCOPED_TRACE(testing::Message() << "text " << text << " value " << i << " read " << again);
                    // Needed after the illegal value: a pending error would keep the next read
                    // from storing its character.
                    f.st._errno = 0;
                    unsigned inc = NOTHING;
                    EXPECT_EQ(read_ucs4_char(&f.st, in, sizeof in, &inc), 4);
                    EXPECT_EQ(f.st._errno, c.incs[i] == NOTHING ? EILSEQ : 0);
                    EXPECT_EQ(inc, c.incs[i]);
                }
            }
            EXPECT_EQ(init_unicode_udata(&f.st.from_enc_udata), 1);
        }
    }
}

TEST(Ucs4Reader, StoresNoCharacterWhileAnErrorIsPending)
{
    Ucs4Fixture f;
    f.st._errno = EILSEQ;
    const Bytes in = {0, 0, 0, 0x41};
    unsigned inc = NOTHING;
    // The four bytes still count as consumed although no character is stored.
    EXPECT_EQ(read_ucs4_char(&f.st, in.data(), in.size(), &inc), 4);
    EXPECT_EQ(inc, NOTHING);
    EXPECT_EQ(f.st._errno, EILSEQ);
}

TEST(Ucs4Writer, WritesFourBytesMostSignificantFirstOrNothing)
{
    // The size of out is also the expected return value, so an empty out stands for a refused
    // write that returns 0.
    const struct {
        unsigned inc;
        size_t room;
        Bytes out;
        int err;
    } cases[] = {
        {0xAC00, 4, {0x00, 0x00, 0xAC, 0x00}, 0},
        {0x10FFFF, 4, {0x00, 0x10, 0xFF, 0xFF}, 0},
        {0x12345678, 8, {0x12, 0x34, 0x56, 0x78}, 0},
        {0x41, 8, {0x00, 0x00, 0x00, 0x41}, 0},
        {0xFFFFFFFF, 4, {0xFF, 0xFF, 0xFF, 0xFF}, 0},  // not judged
        {0xFEFF, 4, {0x00, 0x00, 0xFE, 0xFF}, 0},
        {0x41, 3, {}, E2BIG},
        {0x41, 0, {}, E2BIG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.inc << " room " << c.room);
        Ucs4Fixture f;
        unsigned char buf[8];
        std::memset(buf, FILL, sizeof buf);

        const int n = output_ucs4_char(&f.st, c.inc, buf, c.room);

        EXPECT_EQ(n, static_cast<int>(c.out.size()));
        EXPECT_EQ(f.st._errno, c.err);
        EXPECT_EQ(Bytes(buf, buf + c.out.size()), c.out);
        // After E2BIG the loop starts at byte 0, so it proves that no part of the value was
        // written, even with room for three bytes.
        for (size_t k = c.out.size(); k < sizeof buf; ++k)
            ASSERT_EQ(buf[k], FILL) << "byte " << k << " written beyond the result";
        // Assigned before the room check, so also after E2BIG.
        expect_assigned_big_endian(f.dst());
        expect_unassigned(f.src());
    }
}

TEST(Ucs4Writer, NoByteOrderMarkAfterReinitialisation)
{
    Ucs4Fixture f;
    // Room for exactly one value: a mark in front of the character could not fit beside it.
    unsigned char buf[4];
    ASSERT_EQ(output_ucs4_char(&f.st, 0x41, buf, sizeof buf), 4);

    void *const record = f.st.to_enc_udata;
    EXPECT_EQ(init_unicode_udata(&f.st.to_enc_udata), 1);
    EXPECT_EQ(f.st.to_enc_udata, record) << "an existing record is reused";
    expect_unassigned(f.dst());

    EXPECT_EQ(output_ucs4_char(&f.st, 0x42, buf, sizeof buf), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0, 0, 0, 0x42}));
    expect_assigned_big_endian(f.dst());
}

TEST(Ucs4Mappings, IdentityBothWaysExceptTheNoCharacterValue)
{
    // No range check takes place here: 0xFFFFFFFE passes although the reader refuses values from
    // 0x80000000 up.
    for (unsigned inc : {0u, 0x41u, 0xAC00u, 0x10FFFFu, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
        unsigned ucs4 = NOTHING;
        size_t len = 99;
        EXPECT_EQ(dummy_inc_to_ucs4(&ucs4, &len, inc), 4);
        EXPECT_EQ(ucs4, inc);
        EXPECT_EQ(len, 4u);
    }
    unsigned ucs4 = NOTHING;
    // A preset other than 4, so that the check after the -1 shows the length was left alone too.
    size_t len = 99;
    EXPECT_EQ(dummy_inc_to_ucs4(&ucs4, &len, ICV_NO_CHAR), -1);
    EXPECT_EQ(ucs4, NOTHING);
    EXPECT_EQ(len, 99u);

    // The second value is there to show that only the first is read when the length is four bytes.
    const unsigned values[2] = {0x20AC, 0xAAAA};
    unsigned inc = NOTHING;
    EXPECT_EQ(dummy_ucs4_to_inc(&inc, values, sizeof(unsigned)), 4);
    EXPECT_EQ(inc, 0x20ACu);
}

TEST(Ucs4DeathTest, UcsToIncTakesExactlyOneValue)
{
    const unsigned values[2] = {0x41, 0x42};
    unsigned inc = 0;
    // The wording and quotes are those of glibc's assert, and the expression is matched literally,
    // so rewording the condition in the code breaks this test.
    const auto message = testing::HasSubstr("Assertion `ucs4_len == sizeof(unsigned)' failed");
    EXPECT_DEATH(dummy_ucs4_to_inc(&inc, values, 2 * sizeof(unsigned)), message);
    EXPECT_DEATH(dummy_ucs4_to_inc(&inc, values, 0), message);
}

TEST(Ucs4DeathTest, ReaderPreconditionMessageNamesTheExpression)
{
    Ucs4Fixture f;
    const unsigned char in[4] = {};
    unsigned inc = 0;
    // Both pointers are valid, so only the zero length can fail. Empty input breaks the
    // precondition and is not reported as EINVAL, unlike one to three bytes.
    EXPECT_DEATH(read_ucs4_char(&f.st, in, 0, &inc),
                 testing::HasSubstr("Assertion `st != NULL && inbuf != NULL && inbytesleft != 0' failed"));
}

}  // namespace
