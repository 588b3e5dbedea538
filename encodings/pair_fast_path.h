// The fast path of a module's pair: its two encodings' kernels composed
// (fast_path.h) when the source has a read kernel and the target a write
// kernel, else none (every character through the loop).
#pragma once

#include <type_traits>

#include "direct_access.h"
#include "fast_path.h"

namespace icv {

template <class Src, class Dst>
using pair_fast_path =
    std::conditional_t<has_read_kernel<Src>::value && has_write_kernel<Dst>::value, composed_kernels<Src, Dst>, no_runs>;

}  // namespace icv
