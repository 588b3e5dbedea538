// The JOHAB descriptor.  JOHAB has no shift state, so it has no private
// record and no shift-reset sequence.
#include "encoding_desc.h"
#include "johab_ops.h"

namespace johab_detail {

constinit const korean_detail::pair_table pair_values = korean_detail::build_pair_table([](unsigned b0, unsigned b1) {
    return is_lead(static_cast<unsigned char>(b0)) ? pair_to_ucs4(b0, b1) : 0;
});

}  // namespace johab_detail

extern "C" {

// Exported through its declaration in johab.h.
constinit const enc_desc johab_desc = icv::make_desc<johab_ops>();

}  // extern "C"
