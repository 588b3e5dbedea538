// Coverage-guided fuzzing of the four module pairs: any input, any behaviour
// bits, converted whole and again in pieces into small output room.  The
// sanitizers catch reads and writes outside the buffers; the comparison
// catches output that depends on how the input was split, or on whether
// the module's direct loop or the descriptor loop ran.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "direct_access.h"
#include "encoding_ops.h"
#include "generic_iconv.h"
#include "icv_common.h"
#include "utf8_ops.h"
#include "../../ISO2022-KR%UTF-8/pair_runs.h"
#include "../../UCS-4BE%ISO2022-KR/pair_runs.h"
#include "../../UTF-8%ISO2022-KR/pair_runs.h"

namespace {

struct outcome {
    std::string out;
    int err = 0;
    std::size_t consumed = 0;  // where the failure stands, or the whole text
};

// The four pairs: ISO-2022-KR to UCS-4BE and back, to UTF-8 and back.
enum pair { TO_UCS4, FROM_UCS4, TO_UTF8, FROM_UTF8 };

conv_state *open_for(pair p, unsigned flags)
{
    const enc_desc *const from[] = {&iso2022kr_desc, &ucs4be_desc, &iso2022kr_desc, &utf8_desc};
    const enc_desc *const to[] = {&ucs4be_desc, &iso2022kr_desc, &utf8_desc, &iso2022kr_desc};
    void *cd = icv_open_pair(from[p], to[p]);
    if (cd == reinterpret_cast<void *>(-1))
        std::abort();
    auto *st = static_cast<conv_state *>(cd);
    st->conv_flags = flags;
    return st;
}

// Feeds `text` in pieces of `piece` bytes into `room` bytes at a time, as a
// host does: repeat after E2BIG, carry the tail after EINVAL, stop at EILSEQ,
// end with a reset.  A failure must name the same input byte however the
// text was split.
using conversion_fn = size_t (*)(conv_state *, const char **, size_t *, char **, size_t *);

size_t module_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return _icv_iconv(st, in, il, out, ol);
}

// The direct loops of the other modules, as their icv_open.cpp builds them.
size_t from_ucs4_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return icv::run_module_iconv<ucs4be_ops, iso2022kr_ops, ucs4be_to_iso2022kr_runs>(st, in, il, out, ol);
}

size_t to_utf8_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return icv::run_module_iconv<iso2022kr_ops, utf8_ops, iso2022kr_to_utf8_runs>(st, in, il, out, ol);
}

size_t from_utf8_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return icv::run_module_iconv<utf8_ops, iso2022kr_ops, utf8_to_iso2022kr_runs>(st, in, il, out, ol);
}

outcome run(conv_state *st, const std::string &text, std::size_t piece, std::size_t room,
            conversion_fn convert = _generic_iconv)
{
    outcome o;
    std::string carry;
    // Room for the longest output of one character: 21 bytes as hex text.
    std::string buf(room < 1024 ? 1024 : room, '\0');
    for (std::size_t pos = 0; pos < text.size() && o.err != EILSEQ; pos += piece) {
        std::string data = carry + text.substr(pos, piece);
        const char *ip = data.data();
        std::size_t il = data.size();
        for (std::size_t r = room;;) {
            char *op = buf.data();
            std::size_t ol = r;
            const std::size_t il_before = il;
            const std::size_t res = convert(st, &ip, &il, &op, &ol);
            o.consumed += il_before - il;
            const int e = res == static_cast<std::size_t>(-1) ? errno : 0;
            o.out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
            if (e == E2BIG) {
                if (ol == r)
                    r = r * 2 < buf.size() ? r * 2 : buf.size();  // no progress: more room
                continue;
            }
            if (e == EILSEQ)
                o.err = EILSEQ;
            break;
        }
        carry.assign(ip, il);
    }
    if (o.err == 0 && !carry.empty())
        o.err = EINVAL;
    for (std::size_t r = room;; r *= 2) {
        std::string z(r, '\0');
        char *op = z.data();
        std::size_t ol = r;
        const std::size_t res = convert(st, nullptr, nullptr, &op, &ol);
        o.out.append(z.data(), r - ol);
        if (res != static_cast<std::size_t>(-1))
            break;
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const pair p = static_cast<pair>((data[0] & 1) | (data[2] >> 6 & 2));
    const unsigned flags = (static_cast<unsigned>(data[1]) << 8 | data[0]) & 0x7F02u;
    // Pieces and room from a byte up to past two vector blocks.
    const std::size_t piece = 1 + (data[2] & 0x3F);
    const std::size_t room = 1 + data[3] % 160;
    const std::string text(reinterpret_cast<const char *>(data + 4), size - 4);

    conv_state *whole_st = open_for(p, flags);
    const outcome whole = run(whole_st, text, text.size() + 1, text.size() * 200 + 64);
    _icv_close(whole_st);
    conv_state *st = open_for(p, flags);
    const outcome pieces = run(st, text, piece, room);
    _icv_close(st);
    if (whole.out != pieces.out || whole.err != pieces.err || whole.consumed != pieces.consumed)
        std::abort();
    // The module's own call takes the direct loop with its runs: the same
    // pieces and room must give the same result, also in one-shot mode
    // (where a NUL ends the conversion and a cut character is illegal).
    const bool one_shot = data[1] & 0x80;
    const conversion_fn direct_loops[] = {module_iconv, from_ucs4_iconv, to_utf8_iconv, from_utf8_iconv};
    conv_state *direct_st = open_for(p, flags);
    conv_state *reference_st = open_for(p, flags);
    direct_st->via_iconvstr = reference_st->via_iconvstr = one_shot;
    const outcome direct = run(direct_st, text, piece, room, direct_loops[p]);
    const outcome reference = one_shot ? run(reference_st, text, piece, room) : pieces;
    _icv_close(direct_st);
    _icv_close(reference_st);
    if (direct.out != reference.out || direct.err != reference.err || direct.consumed != reference.consumed)
        std::abort();
    return 0;
}
