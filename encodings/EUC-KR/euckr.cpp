// The EUC-KR descriptor.  EUC-KR has no shift state, so it has no private
// record and no shift-reset sequence.
#include "encoding_desc.h"
#include "euckr_ops.h"

namespace euckr_detail {

constinit const korean_detail::pair_table pair_values = korean_detail::build_pair_table([](unsigned b0, unsigned b1) {
    const std::uint32_t u = b1 < 0x80 ? 0 : ksx1001_detail::pair_to_ucs4_index[(b0 & 0x7F) << 7 | (b1 & 0x7F)];
    return u != 0x3164 ? u : 0;
});

}  // namespace euckr_detail

extern "C" {

// Exported through its declaration in euckr.h.
constinit const enc_desc euckr_desc = icv::make_desc<euckr_ops>();

}  // extern "C"
