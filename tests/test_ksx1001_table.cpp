// KS X 1001 tables and the inc <-> UCS-4 conversions of ISO-2022-KR.
#include "iso2022kr_codes.h"
#include "ksx1001.h"
#include "ksx1001_tables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Both sentinels are values that a successful conversion cannot store: 0xDEADBEEF lies above the
// last code point 0x10FFFF, and a successful length is 4, not 777. Finding them unchanged after a
// call therefore shows that nothing was written.
constexpr unsigned kSentinel = 0xDEADBEEF;
constexpr std::size_t kLenSentinel = 777;

// The wrappers leave the sentinel in value when a conversion fails, while the reference functions
// put 0 there, so two mappings may be compared by value only after both results are known to be 4.
struct Mapping {
    int result;
    unsigned value;  // meaningful only when result is 4
};

// The conversion function under test, with sentinels that show whether it stored.
Mapping inc_to_ucs4(unsigned inc, bool *stored_when_failing = nullptr) {
    unsigned u = kSentinel;
    std::size_t len = kLenSentinel;
    const int r = iso2022kr_inc_to_ucs4(&u, &len, inc);
    // The flag is written only when the call fails, so callers set it to false beforehand. Either
    // output having changed counts as a store.
    if (r == 4) {
        EXPECT_EQ(len, 4u) << std::hex << "inc 0x" << inc;
    } else if (stored_when_failing) {
        *stored_when_failing = u != kSentinel || len != kLenSentinel;
    }
    return {r, u};
}

Mapping ucs4_to_inc(unsigned ucs4, bool *stored_when_failing = nullptr) {
    unsigned inc = kSentinel;
    // ucs4_len is not read: 0 must not stop the conversion.
    const int r = ucs4_to_iso2022kr_inc(&inc, &ucs4, 0);
    // Success is 4 in this direction too, even when the inc is a single byte such as 0x41, so the
    // result is a yes or no and not the length of the inc.
    if (r != 4 && stored_when_failing)
        *stored_when_failing = inc != kSentinel;
    return {r, inc};
}

// The two directions written out step by step over the binary searches; the
// conversion functions use the direct indexes instead and must agree everywhere.
Mapping reference_inc_to_ucs4(unsigned inc) {
    // This has to come before bit 7 is forced on. Otherwise 0x41 would become 0x80C1 and be looked
    // up as a two-byte code.
    if (inc < 0x80)
        return {4, inc};
    // Setting bit 7 of both bytes makes four spellings equal: 0x3021, 0xB021, 0x30A1 and 0xB0A1
    // all become 0xB0A1. Higher bits survive, so 0x13021 becomes 0x1B0A1 and matches no record.
    const std::uint32_t euc = inc | 0x8080;
    // The row is not masked to a byte. Inc 0x14921 gives row 0x1C9, which differs from 0xC9 and so
    // does not pass for a user-defined row.
    const std::uint32_t row = euc >> 8, cell = euc & 0xFF;
    const bool user_row = row == 0xC9 || row == 0xFE;
    // Without this check the unsigned subtraction below would wrap: inc 0x4920 has cell 0xA0, and
    // 0xF700 + (0xA0 - 0xA1) would give 0xF6FF, just before the range.
    if (user_row && (cell < 0xA1 || cell > 0xFE))
        return {0, 0};
    // Cells 0xA1..0xF9 give 0xF700..0xF758. The last five cells, 0xFA..0xFE, fall through to the
    // search, because the table holds syllables for them.
    if (row == 0xC9 && cell < 0xFA)
        return {4, 0xF700 + (cell - 0xA1)};
    // The base is 0xF700 plus the 94 cells of row 0xC9, so inc 0x7E7E, cell 0xFE, gives 0xF75E +
    // 0x5D = 0xF7BB.
    if (row == 0xFE)
        return {4, 0xF75E + (cell - 0xA1)};
    // The search returns 0 when there is no record. That cannot be confused with a character,
    // since the values in the table start no lower than 0xA1.
    const std::uint32_t u = ksx1001_search_euc2uni(euc);
    return u ? Mapping{4, u} : Mapping{0, 0};
}

Mapping reference_ucs4_to_inc(unsigned u) {
    // Tested before the single-byte range, which would pass these three through. The other
    // direction does accept them: inc 0x0E gives U+000E.
    if (u == 0x0E || u == 0x0F || u == 0x1B)  // SO, SI and ESC are the encoding's own
        return {0, 0};
    if (u < 0x80)
        return {4, u};
    // Values above 16 bits are refused and not cut down, so 0x1AC00 does not become the syllable
    // at 0xAC00.
    if (u > 0xFFFF)
        return {0, 0};
    // This range covers the whole row, five cells more than decoding gives back. 0xF759..0xF75D
    // become 0x497A..0x497E, which decode to table syllables, so those five values do not survive
    // a round trip.
    if (u >= 0xF700 && u <= 0xF75D)
        return {4, 0x4921 + (u - 0xF700)};
    if (u >= 0xF75E && u <= 0xF7BB)
        return {4, 0x7E21 + (u - 0xF75E)};
    // The rest of the Private Use Area, after the 188 values that have a cell, is unmapped.
    if (u >= 0xF7BC && u <= 0xF8FF)
        return {0, 0};
    // Clearing bit 7 of both bytes turns the EUC code into the inc: 0xB0A1 becomes 0x3021.
    const std::uint32_t euc = ksx1001_search_uni2euc(u);
    return euc ? Mapping{4, euc & 0x7F7F} : Mapping{0, 0};
}

// Counts the records by the high byte of the key. There is a slot for each possible byte, so rows
// without records read as 0.
std::array<int, 256> records_per_row() {
    std::array<int, 256> n{};
    for (const ksx1001_pair &r : euc2uni_tbl)
        ++n[(r.key >> 8) & 0xFF];
    return n;
}

// Pads to four digits, but wider values print in full. The longest result, 0x and eight digits
// with the terminator, takes 11 of the 16 bytes.
std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

}  // namespace

// ---- Table content ----

TEST(Ksx1001Tables, RecordCountsPerRow) {
    // The total is the sum of the groups counted below: 988 symbols, 2350 Hangul, 4888 Hanja and
    // the 5 syllables in row 0xC9 make 8231.
    ASSERT_EQ(std::size(euc2uni_tbl), 8231u);
    ASSERT_EQ(std::size(uni2euc_tbl), 8231u);
    const auto n = records_per_row();

    const std::pair<unsigned, int> symbol_rows[] = {
        {0xA1, 94}, {0xA2, 71}, {0xA3, 94}, {0xA4, 94}, {0xA5, 68}, {0xA6, 68},
        {0xA7, 79}, {0xA8, 91}, {0xA9, 94}, {0xAA, 83}, {0xAB, 86}, {0xAC, 66},
    };
    int symbols = 0;
    for (auto [row, count] : symbol_rows) {
        EXPECT_EQ(n[row], count) << "row " << hex(row);
        symbols += n[row];
    }
    EXPECT_EQ(symbols, 988);

    // Both blocks consist of full rows: 25 rows of 94 cells are 2350, and 52 rows of 94 are 4888.
    int hangul = 0, hanja = 0;
    for (unsigned row = 0xB0; row <= 0xC8; ++row) {
        EXPECT_EQ(n[row], 94) << "Hangul row " << hex(row);
        hangul += n[row];
    }
    for (unsigned row = 0xCA; row <= 0xFD; ++row) {
        EXPECT_EQ(n[row], 94) << "Hanja row " << hex(row);
        hanja += n[row];
    }
    EXPECT_EQ(hangul, 2350);
    EXPECT_EQ(hanja, 4888);
    EXPECT_EQ(n[0xC9], 5);
    for (unsigned row : {0xADu, 0xAEu, 0xAFu, 0xFEu})
        EXPECT_EQ(n[row], 0) << "row " << hex(row);
}

TEST(Ksx1001Tables, TellingRows) {
    const std::pair<unsigned, unsigned> rows[] = {
        {0xA1A4, 0x00B7}, {0xA1AA, 0x2015}, {0xA1AC, 0xFF3C}, {0xA1AD, 0x223C},
        {0xA2A6, 0xFF5E}, {0xA2E6, 0x20AC}, {0xA2E7, 0x00AE}, {0xA4D4, 0x3164},
        {0xB0A1, 0xAC00}, {0xCAA1, 0x4F3D}, {0xFDFE, 0x8A70},
        {0xC9FA, 0xB894}, {0xC9FB, 0xC330}, {0xC9FC, 0xC3BC}, {0xC9FD, 0xC4D4},
        {0xC9FE, 0xCB2C},
    };
    // Each pair is looked up both ways, so a record that is right in one table and wrong in the
    // other still fails.
    for (auto [euc, ucs4] : rows) {
        EXPECT_EQ(ksx1001_search_euc2uni(euc), ucs4) << hex(euc);
        EXPECT_EQ(ksx1001_search_uni2euc(ucs4), euc) << hex(ucs4);
    }
    EXPECT_EQ(euc2uni_tbl[0].key, 0xA1A1u);
    EXPECT_EQ(euc2uni_tbl[std::size(euc2uni_tbl) - 1].key, 0xFDFEu);
    // 0xA2E8 is a later addition (U+327E) and stays out of both tables.
    EXPECT_EQ(ksx1001_search_euc2uni(0xA2E8), 0u);
    EXPECT_EQ(ksx1001_search_uni2euc(0x327E), 0u);
}

TEST(Ksx1001Tables, SortedUniqueAndInRange) {
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < std::size(euc2uni_tbl); ++i) {
        const ksx1001_pair &r = euc2uni_tbl[i];
        if (i > 0) {
            // Strictly less, not less or equal: this proves the order that a binary search relies
            // on and rules out duplicate keys at the same time.
            EXPECT_LT(euc2uni_tbl[i - 1].key, r.key) << "euc2uni_tbl index " << i;
            EXPECT_LT(uni2euc_tbl[i - 1].key, uni2euc_tbl[i].key) << "uni2euc_tbl index " << i;
        }
        const unsigned row = r.key >> 8, cell = r.key & 0xFF;
        EXPECT_TRUE(row >= 0xA1 && row <= 0xFE && cell >= 0xA1 && cell <= 0xFE) << hex(r.key);
        // The lower bound also keeps 0 out of the values, which the searches need as their answer
        // for "not found".
        EXPECT_TRUE(r.value >= 0xA1 && r.value <= 0xFFE6) << hex(r.key) << " -> " << hex(r.value);
        values.push_back(r.value);
    }
    // Sorting brings equal values next to each other, where adjacent_find sees them. A repeated
    // value would leave the reverse table with two records for one key.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end())
        << "a UCS-4 value occurs twice in euc2uni_tbl";
}

TEST(Ksx1001Tables, Uni2EucIsEuc2UniSwappedAndSorted) {
    std::vector<ksx1001_pair> swapped;
    for (const ksx1001_pair &r : euc2uni_tbl)
        swapped.push_back({r.value, r.key});
    // The keys compared here are the former values. As those are unique, the sorted order is fully
    // determined even though std::sort is not stable.
    std::sort(swapped.begin(), swapped.end(),
              [](const ksx1001_pair &a, const ksx1001_pair &b) { return a.key < b.key; });
    // A fatal check, because the loop below indexes uni2euc_tbl by the size of the rebuilt one.
    ASSERT_EQ(swapped.size(), std::size(uni2euc_tbl));
    for (std::size_t i = 0; i < swapped.size(); ++i) {
        EXPECT_EQ(uni2euc_tbl[i].key, swapped[i].key) << "index " << i;
        EXPECT_EQ(uni2euc_tbl[i].value, swapped[i].value) << "index " << i;
    }
}

// The C library's EUC-KR decoder, run as a black box, agrees with the table on
// every code of rows 0xA1..0xFE except the documented differences, so a
// regeneration that lost or shifted records is caught.
TEST(Ksx1001Tables, MatchesCLibraryEucKrDecoder) {
    // iconv_open takes the target first and the source second. Asking for big-endian output fixes
    // the byte order on any host.
    iconv_t cd = iconv_open("UCS-4BE", "EUC-KR");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the C library has no EUC-KR converter";

    auto library = [cd](unsigned euc) -> std::uint32_t {
        char in[2] = {static_cast<char>(euc >> 8), static_cast<char>(euc & 0xFF)};
        unsigned char out[16];
        char *ip = in, *op = reinterpret_cast<char *>(out);
        std::size_t il = sizeof in, ol = sizeof out;
        // Called with null buffers, iconv returns to its initial state, so an earlier rejected
        // code cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A code counts as decoded only if there was no error, both input bytes were taken and
        // exactly four bytes came out. Anything else becomes 0, the tables' own "no character".
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0 ||
            ol != sizeof out - 4)
            return 0;
        return std::uint32_t{out[0]} << 24 | std::uint32_t{out[1]} << 16 |
               std::uint32_t{out[2]} << 8 | out[3];
    };
    // {code, C library, table}
    const std::array<std::array<unsigned, 3>, 6> differences = {{
        {0xA2E8, 0x327E, 0},  // added after 1998, left out of the table
        {0xC9FA, 0, 0xB894}, {0xC9FB, 0, 0xC330}, {0xC9FC, 0, 0xC3BC},
        {0xC9FD, 0, 0xC4D4}, {0xC9FE, 0, 0xCB2C},
    }};

    int compared = 0;
    std::vector<std::string> mismatches;
    for (unsigned row = 0xA1; row <= 0xFE; ++row) {
        for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
            const unsigned euc = row << 8 | cell;
            std::uint32_t expected_library = ksx1001_search_euc2uni(euc);
            const auto diff = std::find_if(differences.begin(), differences.end(),
                                           [euc](const auto &d) { return d[0] == euc; });
            if (diff != differences.end()) {
                // The table's side of a difference is pinned before the expectation is replaced.
                // For 0xC9FA the table must give 0xB894 while the library is expected to give 0.
                ASSERT_EQ(ksx1001_search_euc2uni(euc), (*diff)[2]) << hex(euc);
                expected_library = (*diff)[1];
            }
            const std::uint32_t got = library(euc);
            if (got != expected_library)
                mismatches.push_back(hex(euc) + ": C library " + hex(got) + ", expected " +
                                     hex(expected_library));
            compared += got != 0;
        }
    }
    iconv_close(cd);
    // The table's 8231 records less the five syllables of row 0xC9, plus 0xA2E8, make 8227. The
    // count also keeps a converter that decodes nothing from passing.
    EXPECT_EQ(compared, 8227);  // 8,226 of the 1998 repertoire and 0xA2E8
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, first: "
                                    << (mismatches.empty() ? "" : mismatches.front());
}

// ---- Direct lookups against the binary searches ----

TEST(Ksx1001Lookup, DirectIndexesEqualBinarySearchEverywhere) {
    int found = 0;
    // Going on past 0xFFFF shows that the index does not drop high bits: 0x1B0A1 must not find the
    // record of 0xB0A1.
    for (std::uint32_t euc = 0; euc <= 0x1FFFF; ++euc) {
        const std::uint32_t want = ksx1001_search_euc2uni(euc);
        ASSERT_EQ(ksx1001_lookup_euc2uni(euc), want) << hex(euc);
        found += want != 0;
    }
    // Counting the hits proves that the search itself finds each record. Two functions that both
    // returned 0 would otherwise agree.
    EXPECT_EQ(found, 8231);

    found = 0;
    for (std::uint32_t u = 0; u <= 0x10FFFF; ++u) {
        const std::uint32_t want = ksx1001_search_uni2euc(u);
        ASSERT_EQ(ksx1001_lookup_uni2euc(u), want) << hex(u);
        found += want != 0;
    }
    EXPECT_EQ(found, 8231);
    // Values far beyond the loops, where an index computed from the high bits would run outside
    // its array if it were not bounded.
    for (std::uint32_t u : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(ksx1001_lookup_euc2uni(u), 0u);
        EXPECT_EQ(ksx1001_lookup_uni2euc(u), 0u);
    }
}

// ---- Conversions ----

TEST(Ksx1001Conversion, IncToUcs4MatchesReferenceForEveryInc) {
    int mapped = 0;
    for (unsigned inc = 0; inc <= 0x1FFFF; ++inc) {
        bool stored = false;
        const Mapping got = inc_to_ucs4(inc, &stored);
        const Mapping want = reference_inc_to_ucs4(inc);
        ASSERT_EQ(got.result, want.result) << "inc " << hex(inc);
        if (want.result == 4) {
            ASSERT_EQ(got.value, want.value) << "inc " << hex(inc);
            ++mapped;
        } else {
            ASSERT_FALSE(stored) << "stored a result for unmapped inc " << hex(inc);
        }
    }
    // 128 single bytes; 8,226 table characters outside row 0xC9 and all 188 cells
    // of rows 0xC9 and 0xFE, each reached from four incs (bit 7 of either byte
    // set or clear) below 0x10000 and from none above.
    EXPECT_EQ(mapped, 128 + 4 * (8226 + 188));
}

TEST(Ksx1001Conversion, Ucs4ToIncMatchesReferenceForEveryValue) {
    int mapped = 0;
    for (unsigned u = 0; u <= 0x10FFFF; ++u) {
        bool stored = false;
        const Mapping got = ucs4_to_inc(u, &stored);
        const Mapping want = reference_ucs4_to_inc(u);
        ASSERT_EQ(got.result, want.result) << "U+" << hex(u);
        if (want.result == 4) {
            ASSERT_EQ(got.value, want.value) << "U+" << hex(u);
            ++mapped;
        } else {
            ASSERT_FALSE(stored) << "stored a result for unmapped U+" << hex(u);
        }
    }
    // Here all 8231 records count, because a syllable such as 0xB894 and the private value 0xF759
    // are separate inputs even though both give 0x497A.
    EXPECT_EQ(mapped, 125 + 188 + 8231);  // single bytes without SO, SI and ESC
}

TEST(Ksx1001Conversion, EveryRecordConvertsBothWays) {
    for (const ksx1001_pair &r : euc2uni_tbl) {
        // The table key carries bit 7 in both bytes and the inc does not. The record of 0xAC00 has
        // key 0xB0A1, so it is tested as inc 0x3021.
        const unsigned inc = r.key & 0x7F7F;
        const Mapping to_ucs4 = inc_to_ucs4(inc);
        ASSERT_EQ(to_ucs4.result, 4) << hex(inc);
        EXPECT_EQ(to_ucs4.value, r.value) << hex(inc);
        const Mapping back = ucs4_to_inc(r.value);
        ASSERT_EQ(back.result, 4) << "U+" << hex(r.value);
        EXPECT_EQ(back.value, inc) << "U+" << hex(r.value);
    }
}

TEST(Ksx1001Conversion, UserDefinedRowsConvertBothWays) {
    // Private Use value, its inc; 0x497A..0x497E decode to the table syllables.
    for (unsigned k = 0; k < 188; ++k) {
        const unsigned pua = 0xF700 + k;
        // The first 94 values fill row 0x49 and the rest row 0x7E: k = 93 gives 0x497E, and k = 94
        // gives 0x7E21.
        const unsigned inc = k < 94 ? 0x4921 + k : 0x7E21 + (k - 94);
        const Mapping from_pua = ucs4_to_inc(pua);
        ASSERT_EQ(from_pua.result, 4) << "U+" << hex(pua);
        EXPECT_EQ(from_pua.value, inc) << "U+" << hex(pua);

        const Mapping decoded = inc_to_ucs4(inc);
        ASSERT_EQ(decoded.result, 4) << hex(inc);
        const bool syllable = inc >= 0x497A && inc <= 0x497E;
        EXPECT_EQ(decoded.value, syllable ? ksx1001_search_euc2uni(inc | 0x8080) : pua)
            << hex(inc);
        // Encoding the decoded character must return the same inc even where the private value is
        // lost: 0xF759 gives 0x497A, that decodes to 0xB894, and 0xB894 gives 0x497A again.
        const Mapping again = ucs4_to_inc(decoded.value);
        ASSERT_EQ(again.result, 4) << hex(inc);
        EXPECT_EQ(again.value, inc) << hex(inc);
    }
}

TEST(Ksx1001Conversion, IncToUcs4EdgeCases) {
    struct Case {
        unsigned inc;
        int result;
        unsigned ucs4;
    };
    const Case cases[] = {
        {0x00, 4, 0x0000},   {0x0A, 4, 0x000A},   {0x41, 4, 0x0041},   {0x7F, 4, 0x007F},
        {0x3021, 4, 0xAC00}, {0x7D7E, 4, 0x8A70}, {0x2266, 4, 0x20AC}, {0x2267, 4, 0x00AE},
        {0x497A, 4, 0xB894}, {0x497E, 4, 0xCB2C}, {0x4979, 4, 0xF758}, {0x4921, 4, 0xF700},
        {0x7E21, 4, 0xF75E}, {0x7E7E, 4, 0xF7BB},
        {0x2F21, 0, 0},  // row 0xAF has no characters
        {0x2268, 0, 0},  // after the last cell of row 0xA2
        {0x2D7E, 0, 0},  // row 0xAD
        {0x2C7E, 0, 0},  // after the last cell of row 0xAC (66 records)
        {0x4920, 0, 0},  // user-defined row, cell byte outside 0x21..0x7E
        {0x7E7F, 0, 0},
    };
    // For a case with result 0 the expected character is not compared. What is checked instead is
    // that the outputs were left alone.
    for (const Case &c : cases) {
        bool stored = false;
        const Mapping got = inc_to_ucs4(c.inc, &stored);
        EXPECT_EQ(got.result, c.result) << "inc " << hex(c.inc);
        if (c.result == 4)
            EXPECT_EQ(got.value, c.ucs4) << "inc " << hex(c.inc);
        else
            EXPECT_FALSE(stored) << "inc " << hex(c.inc);
    }
}

TEST(Ksx1001Conversion, Ucs4ToIncEdgeCases) {
    struct Case {
        unsigned ucs4;
        int result;
        unsigned inc;
    };
    // The values sit on both sides of each boundary, such as 0xF6FF and 0xF700 or 0xF7BB and
    // 0xF7BC. 0x1AC00 shares its low 16 bits with a mapped syllable, so it exposes a conversion
    // that truncates.
    const Case cases[] = {
        {0x0000, 4, 0x00},     {0x007F, 4, 0x7F},     {0x0080, 0, 0},        {0x00A0, 0, 0},
        {0x000E, 0, 0},        {0x000F, 0, 0},        {0x001B, 0, 0},        {0x000D, 4, 0x0D},
        {0x0010, 4, 0x10},     {0x001A, 4, 0x1A},     {0x001C, 4, 0x1C},
        {0xAC00, 4, 0x3021},   {0x8A70, 4, 0x7D7E},   {0x20AC, 4, 0x2266},   {0xFFE6, 4, 0x235C},
        {0xB894, 4, 0x497A},   {0xCB2C, 4, 0x497E},   {0x327E, 0, 0},        {0xF700, 4, 0x4921},
        {0xF758, 4, 0x4979},   {0xF759, 4, 0x497A},   {0xF75D, 4, 0x497E},   {0xF75E, 4, 0x7E21},
        {0xF7BB, 4, 0x7E7E},   {0xF7BC, 0, 0},        {0xF8FF, 0, 0},        {0xF6FF, 0, 0},
        {0xFFFF, 0, 0},        {0x10000, 0, 0},       {0x1AC00, 0, 0},       {0xFFFFFFFF, 0, 0},
    };
    for (const Case &c : cases) {
        bool stored = false;
        const Mapping got = ucs4_to_inc(c.ucs4, &stored);
        EXPECT_EQ(got.result, c.result) << "U+" << hex(c.ucs4);
        if (c.result == 4)
            EXPECT_EQ(got.value, c.inc) << "U+" << hex(c.ucs4);
        else
            EXPECT_FALSE(stored) << "U+" << hex(c.ucs4);
    }
}
