// The UTF-8 operations, the one description of the encoding: its descriptor
// is made from them (encoding_desc.h), and a module's conversion call
// reaches them directly.
#pragma once

#include "simd_scan.h"
#include "utf8.h"
#include "utf8_kernels.h"

struct utf8_ops {
    // ASCII bytes that are not plain text to this encoding.
    using plain_stops = simd_scan::stops<>;
    // The kernels its fast paths are composed of (fast_path.h).
    using read_kernel = utf8_read_kernel;
    using write_kernel = utf8_write_kernel;
    // The size of its private record.
    static constexpr std::size_t udata_size = sizeof(utf8_udata);
    static const enc_desc &desc() { return utf8_desc; }
    static int init(void **udata) { return init_utf8_udata(udata); }
    static void save(void *udata) { save_utf8_udata(udata); }
    static void restore(void *udata) { restore_utf8_udata(udata); }
    static int read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
    {
        return read_utf8_char(st, in, left, inc);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
    {
        return output_utf8_char(st, inc, out, left);
    }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) { return dummy_inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) { return ucs4_to_utf8_inc(inc, ucs4, len); }
};
