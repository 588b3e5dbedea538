// The transliteration library: for a character that the target encoding
// lacks, plainer characters to write instead (é to e, ß to ss, “ to ",
// … to ..., fullwidth Ａ to A).  The engine loads it and calls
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

}  // namespace

extern "C" __attribute__((visibility("default"))) int transliterate(unsigned *out, size_t *out_len, const unsigned *in,
                                                                   size_t in_len)
{
    // One character at a time; a longer input is declined.
    if (in == nullptr || out == nullptr || out_len == nullptr || in_len != sizeof(unsigned))
        return 0;
    const auto *end = std::end(icv_translit::entries);
    const auto *found = std::lower_bound(std::begin(icv_translit::entries), end, in[0],
                                         [](const icv_translit::entry &e, unsigned code) { return e.code < code; });
    if (found == end || found->code != in[0])
        return 0;
    // *out_len comes in as the room at out: a proposal that does not fit is declined.
    if (found->count > *out_len / sizeof(unsigned))
        return 0;
    for (std::size_t i = 0; i < found->count; ++i)
        out[i] = icv_translit::proposal_values[found->first + i];
    *out_len = found->count * sizeof(unsigned);
    return 1;
}
