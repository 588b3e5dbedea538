// The UTF-32LE operations, the one description of the encoding: its descriptor
// is made from them (encoding_desc.h), and a module's conversion call
// reaches them directly.
#pragma once

#include "utf32le.h"
#include "simd_scan.h"
#include "unicode_unit_kernels.h"

struct utf32le_ops : utf32le_codec {
    // ASCII bytes that are not plain text to this encoding.
    using plain_stops = simd_scan::stops<>;
    // The kernels its fast paths are composed of (fast_path.h).
    using read_kernel = unicode_units::unit_read_kernel<4, false>;
    using write_kernel = unicode_units::unit_write_kernel<4, false>;
    static const enc_desc &desc() { return utf32le_desc; }
};
