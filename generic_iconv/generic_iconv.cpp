// The generic conversion engine: opening and closing a conversion and the
// conversion call for any pair of encoding descriptors.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "engine_loop.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "icv_common.h"
#include "icv_translit.h"

namespace {

// Reaches both encodings through the descriptors named in the state.
struct descriptor_access {
    static constexpr bool has_runs = false;
    static void runs(conv_state *, const unsigned char *&, std::size_t &, unsigned char *&, std::size_t &, bool) {}
    static void src_save(conv_state *st)
    {
        if (st->from_enc->save_udata != nullptr)
            st->from_enc->save_udata(st->from_enc_udata);
    }
    static void src_restore(conv_state *st)
    {
        if (st->from_enc->restore_udata != nullptr)
            st->from_enc->restore_udata(st->from_enc_udata);
    }
    static void src_init(conv_state *st)
    {
        if (st->from_enc->init_udata != nullptr)
            st->from_enc->init_udata(&st->from_enc_udata);
    }
    static int read(conv_state *st, const unsigned char *in, std::size_t left, unsigned *inc)
    {
        return st->from_wchar ? st->from_enc->read_wchar(st, in, left, inc)
                              : st->from_enc->read_char(st, in, left, inc);
    }
    static int src_to_ucs4(conv_state *st, unsigned *ucs4, std::size_t *len, unsigned inc)
    {
        return st->from_enc->inc_to_ucs4(ucs4, len, inc);
    }
    static int src_hex_value(const conv_state *st, unsigned inc) { return st->from_enc->ascii_hex_to_int(inc); }
    static const unsigned *src_non_id_prefix(const conv_state *st) { return st->from_enc->non_id_prefix; }
    static const unsigned *src_illegal_prefix(const conv_state *st) { return st->from_enc->illegal_prefix; }

    static void dst_save(conv_state *st)
    {
        if (st->to_enc->save_udata != nullptr)
            st->to_enc->save_udata(st->to_enc_udata);
    }
    static void dst_restore(conv_state *st)
    {
        if (st->to_enc->restore_udata != nullptr)
            st->to_enc->restore_udata(st->to_enc_udata);
    }
    static void dst_init(conv_state *st)
    {
        if (st->to_enc->init_udata != nullptr)
            st->to_enc->init_udata(&st->to_enc_udata);
    }
    static int write(conv_state *st, unsigned inc, unsigned char *out, std::size_t left)
    {
        return st->to_wchar ? st->to_enc->output_wchar(st, inc, out, left)
                            : st->to_enc->output_char(st, inc, out, left);
    }
    static int dst_from_ucs4(conv_state *st, unsigned *inc, const unsigned *ucs4, std::size_t len)
    {
        return st->to_enc->ucs4_to_inc(inc, ucs4, len);
    }
    static const unsigned *dst_non_id_chars(const conv_state *st) { return st->to_enc->non_id_chars; }
    static std::size_t dst_non_id_chars_len(const conv_state *st) { return st->to_enc->non_id_chars_len; }
    static int dst_reset_shift(conv_state *st, unsigned char *out, std::size_t left)
    {
        return st->to_enc->reset_shift_state != nullptr ? st->to_enc->reset_shift_state(st, out, left) : 0;
    }
    static bool same_encoding(const conv_state *st) { return st->from_enc == st->to_enc; }
};

// The transliteration library is optional and missing on most machines; a
// failing dlopen costs a file lookup, so only the first open of the process
// asks whether it exists (and the next one again when that load ran out of
// memory, which says nothing about the file).  Every open then takes its own
// reference, which close gives back, and looks the function up in it: the
// library may have been unloaded and mapped elsewhere since the last open.
void take_translit_library(conv_state *st)
{
    enum : int { not_asked, present, absent };
    // Written once it is known; an open that ran out of memory while loading
    // leaves it unknown, so the next open asks again.  Opens that ask at the
    // same time each take a reference of their own.
    static std::atomic<int> library = not_asked;
    const int saved_errno = errno;
    const int known = library.load(std::memory_order_acquire);
    if (known != absent) {
        errno = 0;
        st->translit_handle = dlopen(ICV_TRANSLIT_LIBRARY_PATH, RTLD_LAZY);
        if (known == not_asked && (st->translit_handle != nullptr || errno != ENOMEM))
            library.store(st->translit_handle != nullptr ? present : absent, std::memory_order_release);
    }
    if (st->translit_handle != nullptr)
        st->translit_func = reinterpret_cast<icv_translit_func>(dlsym(st->translit_handle, ICV_TRANSLIT_SYMBOL));
    errno = saved_errno;
}

}  // namespace

int icv_prepare_state(conv_state *st)
{
    int result = 1;
    if (st->from_enc->init_udata != nullptr)
        result = st->from_enc->init_udata(&st->from_enc_udata) > 0;
    if (st->to_enc->init_udata != nullptr && result)
        result = st->to_enc->init_udata(&st->to_enc_udata) > 0;

    take_translit_library(st);
    return result;
}

void icv_release_translit_library(conv_state *st)
{
    if (st->translit_handle != nullptr) {
        dlclose(st->translit_handle);
        st->translit_handle = nullptr;
        st->translit_func = nullptr;
    }
}

extern "C" {

ICV_EXPORT int _generic_iconv_open(conv_state *st)
{
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    return icv_prepare_state(st);
}

ICV_EXPORT size_t _generic_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft)
{
    return icv::run_generic_iconv<descriptor_access>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void _generic_iconv_close(conv_state *st)
{
    std::free(st->from_enc_udata);
    st->from_enc_udata = nullptr;
    std::free(st->to_enc_udata);
    st->to_enc_udata = nullptr;
    icv_release_translit_library(st);
}

}  // extern "C"
