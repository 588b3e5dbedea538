// The ISO-2022-KR operations, the one description of the encoding: its descriptor
// is made from them (encoding_desc.h), and a module's conversion call
// reaches them directly.
#pragma once

#include "iso2022kr.h"
#include "iso2022kr_kernels.h"
#include "simd_scan.h"

struct iso2022kr_ops {
    // ASCII bytes that are not plain text to this encoding.
    using plain_stops = iso2022kr_detail::text_stops;
    // The kernels its fast paths are composed of (fast_path.h).
    using read_kernel = iso2022kr_read_kernel;
    using write_kernel = iso2022kr_write_kernel;
    // The size of its private record.
    static constexpr std::size_t udata_size = sizeof(iso2022kr_udata);
    static const enc_desc &desc() { return iso2022kr_desc; }
    static int init(void **udata) { return init_iso2022kr_udata(udata); }
    static void save(void *udata) { save_iso2022kr_udata(udata); }
    static void restore(void *udata) { restore_iso2022kr_udata(udata); }
    static int read(conv_state *st, const unsigned char *in, size_t left, unsigned *inc)
    {
        return read_iso2022kr_char(st, in, left, inc);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, size_t left)
    {
        return output_iso2022kr_char(st, inc, out, left);
    }
    static int reset_shift(conv_state *st, unsigned char *out, size_t left)
    {
        return reset_iso2022kr_shift_state(st, out, left);
    }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) { return iso2022kr_inc_to_ucs4(ucs4, len, inc); }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) { return ucs4_to_iso2022kr_inc(inc, ucs4, len); }
};
