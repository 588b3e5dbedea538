// CP949's kernels for the fast paths: the shared Korean kernels over
// CP949's grammar step and its code of each character.
#pragma once

#include "cp949.h"
#include "korean_kernels.h"

using cp949_read_kernel = korean_detail::read_kernel<cp949_detail::next_step, cp949_detail::pair_values>;
using cp949_write_kernel =
    korean_detail::write_kernel<korean_detail::two_byte_writer<cp949_detail::indexed_inc_of, cp949_detail::code_index>>;
