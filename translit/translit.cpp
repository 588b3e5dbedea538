// The transliteration library: for a character that the target encoding
// lacks, plainer characters to write instead (é to e, ß to ss, “ to ",
// … to ..., fullwidth Ａ to A, ₩ to the fullwidth ￦, a conjoining jamo or a
// Hangul syllable to compatibility jamo).  The engine loads it and calls
// `transliterate` for each such character; see icv_translit.h.
#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icv_translit.h"
#include "translit_table.h"

namespace {

static_assert(std::size(icv_translit::proposal_values) < 0x10000, "first fits its field");
static_assert(std::is_sorted(std::begin(icv_translit::entries), std::end(icv_translit::entries),
                             [](const icv_translit::entry &a, const icv_translit::entry &b) { return a.code < b.code; }),
              "entries are sorted for the binary search");
static_assert(std::all_of(std::begin(icv_translit::entries), std::end(icv_translit::entries),
                          [](const icv_translit::entry &e) { return e.count <= ICV_TRANSLIT_MAX_VALUES; }),
              "no proposal is longer than the engine takes");

constexpr unsigned SYLLABLE_FIRST = 0xAC00;
constexpr unsigned SYLLABLE_COUNT = 11172;
constexpr unsigned FINALS = std::size(icv_translit::syllable_finals);
constexpr unsigned MEDIALS_TIMES_FINALS = std::size(icv_translit::syllable_medials) * FINALS;
static_assert(std::size(icv_translit::syllable_initials) * MEDIALS_TIMES_FINALS == SYLLABLE_COUNT);

// A syllable the target lacks is spelled with the compatibility jamo of its
// initial, medial and final (똠 to ㄸㅗㅁ), which KS X 1001 holds.
std::size_t spell_syllable(unsigned *out, unsigned syllable)
{
    const unsigned index = syllable - SYLLABLE_FIRST;
    std::size_t n = 0;
    out[n++] = icv_translit::syllable_initials[index / MEDIALS_TIMES_FINALS];
    out[n++] = icv_translit::syllable_medials[index % MEDIALS_TIMES_FINALS / FINALS];
    if (index % FINALS != 0)
        out[n++] = icv_translit::syllable_finals[index % FINALS];
    return n;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int transliterate(unsigned *out, size_t *out_len, const unsigned *in,
                                                                   size_t in_len)
{
    // One character at a time; a longer input is declined.
    if (in == nullptr || out == nullptr || out_len == nullptr || in_len != sizeof(unsigned))
        return 0;
    // *out_len comes in as the room at out: a proposal that does not fit is declined.
    const std::size_t room = *out_len / sizeof(unsigned);
    if (in[0] - SYLLABLE_FIRST < SYLLABLE_COUNT) {
        if (room < 3)
            return 0;
        *out_len = spell_syllable(out, in[0]) * sizeof(unsigned);
        return 1;
    }
    const auto *end = std::end(icv_translit::entries);
    const auto *found = std::lower_bound(std::begin(icv_translit::entries), end, in[0],
                                         [](const icv_translit::entry &e, unsigned code) { return e.code < code; });
    if (found == end || found->code != in[0])
        return 0;
    if (found->count > room)
        return 0;
    for (std::size_t i = 0; i < found->count; ++i)
        out[i] = icv_translit::proposal_values[found->first + i];
    *out_len = found->count * sizeof(unsigned);
    return 1;
}
