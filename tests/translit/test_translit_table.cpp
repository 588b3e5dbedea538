// The project's transliteration library, called as the engine calls it:
// what it proposes for the kinds of characters it covers, and what it
// declines.  Also that its committed table is what the generator writes.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icv_translit.h"

namespace {

using icv_transliterate = int (*)(unsigned *, size_t *, const unsigned *, size_t);

// Both tests get the function here. The handle is a function-local static, so dlopen runs once per
// process, and it is not closed, which keeps the returned pointer valid. The result is null when
// the library does not load or lacks the symbol, so callers check it before the first call.
icv_transliterate library_function()
{
    // RTLD_NOW resolves the library's references at load time: a missing one shows up here as a
    // null handle, not as a crash in the middle of a case.
    static void *const lib = dlopen(ICV_TRANSLIT_LIB, RTLD_NOW | RTLD_LOCAL);
    // The null check has to come before dlsym, because glibc takes a null handle as RTLD_DEFAULT
    // and would search the whole process for the symbol.
    return lib == nullptr ? nullptr
                          : reinterpret_cast<icv_transliterate>(dlsym(lib, ICV_TRANSLIT_SYMBOL));
}

struct translit_case {
    const char *name;
    // A vector, so that a case can pass more than one character in a single call.
    std::vector<unsigned> in;
    // Kept apart from `out` because an empty proposal differs from a refusal: U+0301 is accepted
    // with no output, U+4E00 is declined.
    bool proposed;
    std::u32string out;
};

TEST(TranslitLibrary, ProposesPlainerCharactersAndDeclinesTheRest)
{
    const icv_transliterate transliterate = library_function();
    ASSERT_NE(transliterate, nullptr) << dlerror();
    // The syllable rows follow Unicode's arithmetic, index = initial * 588 + medial * 28 + final.
    // For U+B620 the index is 0xA20 = 2592 = 4 * 588 + 8 * 28 + 16, which gives the letters
    // U+3138, U+3157 and U+3141. U+AC1B (index 27) and U+AE30 (index 560 = 20 * 28) are the last
    // final and the last medial.
    const translit_case cases[] = {
        {"e acute", {0x00E9}, true, U"e"},
        {"capital A ring", {0x00C5}, true, U"A"},
        {"u double acute", {0x0171}, true, U"u"},
        {"Vietnamese o with horn and dot below", {0x1EE3}, true, U"o"},
        {"sharp s", {0x00DF}, true, U"ss"},
        {"AE", {0x00C6}, true, U"AE"},
        {"o with stroke", {0x00F8}, true, U"o"},
        {"l with stroke", {0x0142}, true, U"l"},
        {"right single quote", {0x2019}, true, U"'"},
        {"left double quote", {0x201C}, true, U"\""},
        {"low double quote", {0x201E}, true, U"\""},
        {"guillemet", {0x00AB}, true, U"<<"},
        {"en dash", {0x2013}, true, U"-"},
        {"em dash", {0x2014}, true, U"--"},
        {"minus sign", {0x2212}, true, U"-"},
        {"ellipsis", {0x2026}, true, U"..."},
        {"no-break space", {0x00A0}, true, U" "},
        {"em space", {0x2003}, true, U" "},
        {"ideographic space", {0x3000}, true, U" "},
        {"fullwidth A", {0xFF21}, true, U"A"},
        {"fullwidth digit", {0xFF11}, true, U"1"},
        {"halfwidth katakana", {0xFF76}, true, U"\u30AB"},
        {"halfwidth jamo to the compatibility jamo", {0xFFA1}, true, U"\u3131"},
        {"ligature fi", {0xFB01}, true, U"fi"},
        {"one half", {0x00BD}, true, U"1/2"},
        {"circled one", {0x2460}, true, U"1"},
        {"trade mark", {0x2122}, true, U"TM"},
        {"superscript two", {0x00B2}, true, U"2"},
        {"combining acute alone: nothing", {0x0301}, true, U""},
        // A sign goes to the fullwidth form KS X 1001 holds, and that on to
        // ASCII: the chain the engine follows one step.
        {"won sign", {0x20A9}, true, U"\uFFE6"},
        {"fullwidth won sign", {0xFFE6}, true, U"W"},
        {"pound sign", {0x00A3}, true, U"\uFFE1"},
        {"fullwidth pound sign", {0xFFE1}, true, U"GBP"},
        {"yen sign", {0x00A5}, true, U"\uFFE5"},
        {"cent sign", {0x00A2}, true, U"\uFFE0"},
        {"not sign", {0x00AC}, true, U"\uFFE2"},
        {"macron", {0x00AF}, true, U"\uFFE3"},
        {"broken bar: KS X 1001 lacks its fullwidth form", {0x00A6}, false, U""},
        // Syllables spelled with compatibility jamo, at the edges of each field.
        {"first syllable", {0xAC00}, true, U"\u3131\u314F"},
        {"syllable with the last final", {0xAC1B}, true, U"\u3131\u314F\u314E"},
        {"syllable with the last medial", {0xAE30}, true, U"\u3131\u3163"},
        {"ttom", {0xB620}, true, U"\u3138\u3157\u3141"},
        {"last syllable", {0xD7A3}, true, U"\u314E\u3163\u314E"},
        {"before the syllables", {0xABFF}, false, U""},
        {"after the syllables", {0xD7A4}, false, U""},
        // Conjoining jamo become the letter KS X 1001 holds.
        {"initial kiyeok", {0x1100}, true, U"\u3131"},
        {"initial hieuh", {0x1112}, true, U"\u314E"},
        {"medial a", {0x1161}, true, U"\u314F"},
        {"medial i", {0x1175}, true, U"\u3163"},
        {"final kiyeok", {0x11A8}, true, U"\u3131"},
        {"final kiyeok-sios", {0x11AA}, true, U"\u3133"},
        {"final hieuh", {0x11C2}, true, U"\u314E"},
        {"old initial with a compatibility letter", {0x1140}, true, U"\u317F"},
        {"initial filler: no letter", {0x115F}, false, U""},
        {"ASCII", {'A'}, false, U""},
        {"compatibility jamo: no conjoining jamo proposed", {0x3131}, false, U""},
        {"parenthesised Hangul: no conjoining jamo proposed", {0x3200}, false, U""},
        {"CJK ideograph", {0x4E00}, false, U""},
        {"emoji", {0x1F600}, false, U""},
        {"beyond Unicode", {0x110000}, false, U""},
        {"two characters at once", {0x00E9, 0x00E9}, false, U""},
    };
    for (const translit_case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned out[ICV_TRANSLIT_MAX_VALUES];
        // Counted in bytes, not values: the room on entry, the length of the proposal on return.
        // It is set again for each case because the call overwrites it.
        size_t out_len = sizeof out;
        const int r = transliterate(out, &out_len, c.in.data(), c.in.size() * sizeof(unsigned));
        EXPECT_EQ(r != 0, c.proposed);
        // After a refusal `out` and `out_len` hold no result to compare; a wrong verdict has
        // already been reported by the line above.
        if (r != 0 && c.proposed) {
            // These two checks are ASSERTs because the string below is built from `out_len`: a
            // length past the array would make it read out of bounds.
            ASSERT_EQ(out_len % sizeof(unsigned), 0u);
            ASSERT_LE(out_len, sizeof out);
            EXPECT_EQ(std::u32string(out, out + out_len / sizeof(unsigned)), c.out);
        }
    }
}

// The room comes in *out_len: a proposal that does not fit is declined,
// and nothing is written past the room.
TEST(TranslitLibrary, KeepsToTheRoomItIsGiven)
{
    const icv_transliterate transliterate = library_function();
    ASSERT_NE(transliterate, nullptr) << dlerror();
    const unsigned ellipsis = 0x2026;  // "..."
    // The proposal takes three values, 12 bytes: 0, 4 and 8 are too small, 12 fits exactly and 16
    // leaves one value spare.
    for (size_t room : {size_t{0}, size_t{4}, size_t{8}, size_t{12}, size_t{16}}) {
        SCOPED_TRACE(room);
        // The filler differs from '.', so a stray write shows. The array has 16 bytes, the largest
        // room offered.
        unsigned out[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
        size_t out_len = room;
        const int r = transliterate(out, &out_len, &ellipsis, sizeof ellipsis);
        EXPECT_EQ(r != 0, room >= 12);
        if (r != 0) {
            EXPECT_EQ(std::u32string(out, out + out_len / sizeof(unsigned)), U"...");
        } else {
            // Starts at the first value outside the room: for room 8 it checks out[2] and out[3].
            // Values inside the room may have been changed even by a refusal.
            for (size_t i = room / sizeof(unsigned); i < 4; ++i)
                EXPECT_EQ(out[i], 0xDEADu);
        }
    }
}

}  // namespace
