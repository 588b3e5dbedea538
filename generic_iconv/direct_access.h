// Reaches a pair of encodings known at compile time by direct calls, so the
// conversion loop inlines their operations.  Src and Dst are operation types
// (encoding_desc.h says their members; the optional ones may be missing);
// the texts still come from the descriptors.
#pragma once

#include <cstddef>
#include <type_traits>

#include "encoding_desc.h"
#include "generic_iconv.h"

namespace icv {

// No pair-specific runs: every character goes through the loop.
struct no_runs {};

template <class Src, class Dst, class Runs = no_runs>
struct direct_access {
    // Runs converts a stretch of plain characters at once; see engine_loop.h.
    static constexpr bool has_runs = !std::is_same_v<Runs, no_runs>;
    static void runs(conv_state *st, const unsigned char *&in, std::size_t &left, unsigned char *&out,
                     std::size_t &room, bool nul_ends)
    {
        if constexpr (has_runs)
            Runs::run(st, in, left, out, room, nul_ends);
    }

    // Whether a state may take this path: its pair is exactly Src to Dst.
    static bool serves(const conv_state *st)
    {
        return st->from_enc == &Src::desc() && st->to_enc == &Dst::desc() && !st->from_wchar && !st->to_wchar;
    }

    static void src_save(conv_state *st)
    {
        if constexpr (has_saved_copy<Src>)
            Src::save(st->from_enc_udata);
    }
    static void src_restore(conv_state *st)
    {
        if constexpr (has_saved_copy<Src>)
            Src::restore(st->from_enc_udata);
    }
    static void src_init(conv_state *st)
    {
        if constexpr (has_init<Src>)
            Src::init(&st->from_enc_udata);
    }
    static int read(conv_state *st, const unsigned char *in, std::size_t left, unsigned *inc)
    {
        return Src::read(st, in, left, inc);
    }
    static int src_to_ucs4(conv_state *, unsigned *ucs4, std::size_t *len, unsigned inc)
    {
        return Src::to_ucs4(ucs4, len, inc);
    }
    static int src_hex_value(const conv_state *, unsigned inc) { return hex_value_of<Src>(inc); }
    static const unsigned *src_non_id_prefix(const conv_state *) { return Src::desc().non_id_prefix; }
    static const unsigned *src_illegal_prefix(const conv_state *) { return Src::desc().illegal_prefix; }

    static void dst_save(conv_state *st)
    {
        if constexpr (has_saved_copy<Dst>)
            Dst::save(st->to_enc_udata);
    }
    static void dst_restore(conv_state *st)
    {
        if constexpr (has_saved_copy<Dst>)
            Dst::restore(st->to_enc_udata);
    }
    static void dst_init(conv_state *st)
    {
        if constexpr (has_init<Dst>)
            Dst::init(&st->to_enc_udata);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, std::size_t left)
    {
        return Dst::write(st, inc, out, left);
    }
    static int dst_from_ucs4(conv_state *, unsigned *inc, const unsigned *ucs4, std::size_t len)
    {
        return Dst::from_ucs4(inc, ucs4, len);
    }
    static const unsigned *dst_non_id_chars(const conv_state *) { return Dst::desc().non_id_chars; }
    static std::size_t dst_non_id_chars_len(const conv_state *) { return Dst::desc().non_id_chars_len; }
    static int dst_reset_shift(conv_state *st, unsigned char *out, std::size_t left)
    {
        if constexpr (has_reset_shift<Dst>)
            return Dst::reset_shift(st, out, left);
        else
            return 0;
    }
    static bool same_encoding(const conv_state *) { return std::is_same_v<Src, Dst>; }
};

}  // namespace icv

#include "engine_loop.h"

namespace icv {

// A module's conversion call: its own pair Src to Dst through the direct
// loop, any other pair through the descriptors.
template <class Src, class Dst, class Runs = no_runs>
std::size_t run_module_iconv(conv_state *st, const char **inbuf, std::size_t *inbytesleft, char **outbuf,
                             std::size_t *outbytesleft)
{
    using access = direct_access<Src, Dst, Runs>;
    if (st != nullptr && access::serves(st))
        return run_generic_iconv<access>(st, inbuf, inbytesleft, outbuf, outbytesleft);
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
