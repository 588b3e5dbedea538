// The UTF-16BE operations, the one description of the encoding: its descriptor
// is made from them (encoding_desc.h), and a module's conversion call
// reaches them directly.
#pragma once

#include "utf16be.h"
#include "simd_scan.h"
#include "unicode_unit_kernels.h"

struct utf16be_ops : utf16be_codec {
    // ASCII bytes that are not plain text to this encoding.
    using plain_stops = simd_scan::stops<>;
    // The kernels its fast paths are composed of (fast_path.h).
    using read_kernel = unicode_units::unit_read_kernel<2, true>;
    using write_kernel = unicode_units::unit_write_kernel<2, true>;
    static const enc_desc &desc() { return utf16be_desc; }
};
