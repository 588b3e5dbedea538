// An encoding's descriptor made from its operations type, so that each
// encoding is described once.  The type ID_ops (ID_ops.h in its directory)
// has, as static members:
//
//   read, write, to_ucs4, from_ucs4   the reader, the writer and the two
//                                     mappings (the slot signatures);
//   init, save, restore, reset_shift  optional: the private record's
//                                     creation and reset, its saved copy,
//                                     the shift-reset sequence; an encoding
//                                     without one leaves the slot empty;
//   hex_value                         optional: the value of a hex digit
//                                     given as an inc (default: ASCII's);
//   desc()                            the descriptor made here;
//   udata_size, plain_stops and the kernels (fast_path.h).
//
// Every descriptor carries the one replacement text and pair of prefixes.
#pragma once

#include "encoding_common.h"
#include "generic_iconv.h"
#include "icv_texts.h"

namespace icv {

template <class Ops>
concept has_init = requires(void **u) { Ops::init(u); };
template <class Ops>
concept has_saved_copy = requires(void *u) {
    Ops::save(u);
    Ops::restore(u);
};
template <class Ops>
concept has_reset_shift = requires(conv_state *st, unsigned char *o, size_t n) { Ops::reset_shift(st, o, n); };
template <class Ops>
concept has_hex_value = requires(unsigned inc) { Ops::hex_value(inc); };

template <class Ops>
int hex_value_of(unsigned inc)
{
    if constexpr (has_hex_value<Ops>)
        return Ops::hex_value(inc);
    else
        return ascii_hex_to_int(inc);
}

template <class Ops>
consteval enc_desc make_desc()
{
    enc_desc d{};
    d.non_id_chars = REPLACEMENT_TEXT;
    d.non_id_chars_len = sizeof REPLACEMENT_TEXT;
    d.non_id_prefix = NON_ID_PREFIX;
    d.non_id_prefix_len = sizeof NON_ID_PREFIX;
    d.illegal_prefix = ILLEGAL_PREFIX;
    d.illegal_prefix_len = sizeof ILLEGAL_PREFIX;
    if constexpr (has_hex_value<Ops>)
        d.ascii_hex_to_int = Ops::hex_value;
    else
        d.ascii_hex_to_int = ascii_hex_to_int;
    if constexpr (has_init<Ops>)
        d.init_udata = Ops::init;
    if constexpr (has_saved_copy<Ops>) {
        d.save_udata = Ops::save;
        d.restore_udata = Ops::restore;
    }
    d.read_char = Ops::read;
    d.output_char = Ops::write;
    if constexpr (has_reset_shift<Ops>)
        d.reset_shift_state = Ops::reset_shift;
    d.inc_to_ucs4 = Ops::to_ucs4;
    d.ucs4_to_inc = Ops::from_ucs4;
    return d;
}

}  // namespace icv
