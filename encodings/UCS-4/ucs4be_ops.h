// The UCS-4BE operations, the one description of the encoding: its descriptor
// is made from them (encoding_desc.h), and a module's conversion call
// reaches them directly.
#pragma once

#include "simd_scan.h"
#include "ucs4.h"
#include "ucs4_kernels.h"

// UCS-4 has no saved copy and no shift sequence.
struct ucs4be_ops {
    // ASCII bytes that are not plain text to this encoding.
    using plain_stops = simd_scan::stops<>;
    // The kernels its fast paths are composed of (fast_path.h).
    using read_kernel = ucs4be_read_kernel;
    using write_kernel = ucs4be_write_kernel;
    // The size of its private record.
    static constexpr std::size_t udata_size = sizeof(unicode_udata);
    static const enc_desc &desc() { return ucs4be_desc; }
    static int init(void **udata) { return init_unicode_udata(udata); }
    static int read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
    {
        return read_ucs4_char(st, in, left, inc);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
    {
        return output_ucs4_char(st, inc, out, left);
    }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) { return dummy_inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) { return dummy_ucs4_to_inc(inc, ucs4, len); }
};
