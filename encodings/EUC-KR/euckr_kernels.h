// EUC-KR's kernels for the fast paths: the shared Korean kernels over
// EUC-KR's grammar step and writer helpers (make-up sequences included).
#pragma once

#include <cstddef>
#include <cstdint>

#include "euckr.h"
#include "korean_kernels.h"

namespace euckr_detail {
struct writer_helpers {
    static constexpr std::size_t max_bytes = MAKEUP_LEN;
    static constexpr const korean_detail::bmp_code_index &code_index = euckr_detail::code_index;
    static unsigned inc_of(std::uint32_t u) { return euckr_detail::inc_of(u); }
    static std::size_t inc_length(unsigned inc) { return euckr_detail::inc_length(inc); }
    static void store_inc(unsigned inc, unsigned char *o) { euckr_detail::store_inc(inc, o); }
};
}  // namespace euckr_detail

using euckr_read_kernel = korean_detail::read_kernel<euckr_detail::next_step, euckr_detail::pair_values>;
using euckr_write_kernel = korean_detail::write_kernel<euckr_detail::writer_helpers>;
