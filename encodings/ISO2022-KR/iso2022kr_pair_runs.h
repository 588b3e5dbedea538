// The runs of the pairs that ISO-2022-KR joins, each named for its pair.
#pragma once

#include "iso2022kr_ops.h"
#include "iso2022kr_to_ucs4be_runs.h"
#include "iso2022kr_to_utf8_runs.h"
#include "ucs4be_ops.h"
#include "ucs4be_to_iso2022kr_runs.h"
#include "utf8_ops.h"
#include "utf8_to_iso2022kr_runs.h"

namespace icv {

template <>
struct pair_runs<iso2022kr_ops, ucs4be_ops> {
    using type = iso2022kr_to_ucs4be_runs;
};
template <>
struct pair_runs<ucs4be_ops, iso2022kr_ops> {
    using type = ucs4be_to_iso2022kr_runs;
};
template <>
struct pair_runs<iso2022kr_ops, utf8_ops> {
    using type = iso2022kr_to_utf8_runs;
};
template <>
struct pair_runs<utf8_ops, iso2022kr_ops> {
    using type = utf8_to_iso2022kr_runs;
};

}  // namespace icv
