// The JOHAB operations, the one description of the encoding: its descriptor
// is made from them (encoding_desc.h), and a module's conversion call
// reaches them directly.
#pragma once

#include <cstddef>

#include "johab.h"
#include "simd_scan.h"
#include "johab_kernels.h"

struct johab_ops {
    // ASCII bytes that are not plain text to this encoding.
    using plain_stops = simd_scan::stops<>;
    // The kernels its fast paths are composed of (fast_path.h).
    using read_kernel = johab_read_kernel;
    using write_kernel = johab_write_kernel;
    // No private record, so no init.
    static constexpr std::size_t udata_size = 0;
    static const enc_desc &desc() { return johab_desc; }
    static int read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
    {
        return read_johab_char(st, in, left, inc);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
    {
        return output_johab_char(st, inc, out, left);
    }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) { return johab_inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) { return ucs4_to_johab_inc(inc, ucs4, len); }
};
