// The fast path a module's pair converts plain stretches of text with: none
// unless the pair has runs (see direct_access.h for what runs must do).
#pragma once

#include "direct_access.h"

namespace icv {

template <class Src, class Dst>
struct pair_runs {
    using type = no_runs;
};

template <class Src, class Dst>
using pair_fast_path = typename pair_runs<Src, Dst>::type;

}  // namespace icv

#include "iso2022kr_pair_runs.h"
