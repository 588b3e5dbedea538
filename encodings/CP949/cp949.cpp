// The CP949 descriptor.  CP949 has no shift state, so it has no private
// record and no shift-reset sequence.
#include "encoding_desc.h"
#include "cp949_ops.h"

namespace cp949_detail {

constinit const korean_detail::pair_table pair_values = korean_detail::build_pair_table([](unsigned b0, unsigned b1) {
    return is_lead(static_cast<unsigned char>(b0)) ? pair_to_ucs4(b0, b1) : 0;
});

}  // namespace cp949_detail

extern "C" {

// Exported through its declaration in cp949.h.
constinit const enc_desc cp949_desc = icv::make_desc<cp949_ops>();

}  // extern "C"
