// JOHAB's kernels for the fast paths: the shared Korean kernels over
// JOHAB's grammar step and its code of each character.
#pragma once

#include "johab.h"
#include "korean_kernels.h"

using johab_read_kernel = korean_detail::read_kernel<johab_detail::next_step, johab_detail::pair_values>;
using johab_write_kernel =
    korean_detail::write_kernel<korean_detail::two_byte_writer<johab_detail::inc_of, johab_detail::code_index>>;
