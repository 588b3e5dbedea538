// The engine library's conversion of any pair of encoding descriptors:
// opening and closing a conversion, the conversion call through the
// descriptors' slots and the loading of the transliteration library.  Every
// module file's _generic_iconv* entry points call in here.
#include <dlfcn.h>
#include <limits.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine_loop.h"
#include "generic_iconv.h"
#include "icv_platform.h"
#include "icv_common.h"
#include "icv_engine.h"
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

bool take_translit_library(conv_state *st);

// The transliteration library of this project, in the directory of the
// engine library as it was loaded (the module files' own directory), so
// that a build tree, an installed tree and a moved one each use their own;
// "" when that place is not known.
const char *translit_beside_module()
{
    struct library_path {
        char path[PATH_MAX];
    };
    static const library_path beside = [] {
        library_path p{};
        Dl_info info;
        if (dladdr(reinterpret_cast<void *>(&take_translit_library), &info) == 0 || info.dli_fname == nullptr)
            return p;
        const char *slash = std::strrchr(info.dli_fname, '/');
        if (slash == nullptr)
            return p;
        const std::size_t dir_len = static_cast<std::size_t>(slash + 1 - info.dli_fname);
        if (dir_len + sizeof ICV_TRANSLIT_LIBRARY_NAME <= sizeof p.path) {
            std::memcpy(p.path, info.dli_fname, dir_len);
            std::memcpy(p.path + dir_len, ICV_TRANSLIT_LIBRARY_NAME, sizeof ICV_TRANSLIT_LIBRARY_NAME);
        }
        return p;
    }();
    return beside.path;
}

// A dlopen of `path`; notes when it failed for want of memory.
void *load_translit(const char *path, bool &out_of_memory)
{
    errno = 0;
    void *handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr && errno == ENOMEM)
        out_of_memory = true;
    return handle;
}

// The transliteration library is optional.  A library at the fixed system
// path comes first; else the one beside the module file.  The first open
// that finds one loads it, and it stays loaded for the process: loading and
// unloading it with every conversion would cost a hundred times the
// conversion of a short line.  Later opens only take its function, and
// close gives nothing back (translit_handle stays null).  Opens that find
// it at the same time each load it and keep their reference; the first to
// publish it serves the opens after.  Whether it exists is asked until
// it is known: a load that ran out of memory says nothing about the files.
// Returns false, with errno ENOMEM, when a library could not be loaded for
// want of memory: the open then fails rather than lose transliteration
// without a word.
bool take_translit_library(conv_state *st)
{
    enum : int { not_asked, present, absent };
    static std::atomic<int> library = not_asked;
    static std::atomic<void *> kept_handle = nullptr;
    static std::atomic<icv_translit_func> kept_func = nullptr;
    const int saved_errno = errno;
    const int known = library.load(std::memory_order_acquire);
    if (known == present) {
        st->translit_func = kept_func.load(std::memory_order_acquire);
        return true;
    }
    if (known == absent)
        return true;
    bool out_of_memory = false;
    void *handle = load_translit(ICV_TRANSLIT_LIBRARY_PATH, out_of_memory);
    if (handle == nullptr && translit_beside_module()[0] != '\0')
        handle = load_translit(translit_beside_module(), out_of_memory);
    if (handle == nullptr) {
        if (out_of_memory) {
            errno = ENOMEM;
            return false;
        }
        library.store(absent, std::memory_order_release);
        errno = saved_errno;
        return true;
    }
    const auto func = reinterpret_cast<icv_translit_func>(dlsym(handle, ICV_TRANSLIT_SYMBOL));
    void *none = nullptr;
    if (kept_handle.compare_exchange_strong(none, handle, std::memory_order_acq_rel)) {
        kept_func.store(func, std::memory_order_release);
        library.store(present, std::memory_order_release);
    }
    // An open that lost the race keeps its reference too: its function then
    // stays valid whichever library the other open loaded.
    st->translit_func = func;
    errno = saved_errno;
    return true;
}

}  // namespace

extern "C" {

ICV_EXPORT int icv_engine_prepare_state(conv_state *st)
{
    int result = 1;
    if (st->from_enc->init_udata != nullptr)
        result = st->from_enc->init_udata(&st->from_enc_udata) > 0;
    if (st->to_enc->init_udata != nullptr && result)
        result = st->to_enc->init_udata(&st->to_enc_udata) > 0;

    if (result && !take_translit_library(st))
        result = 0;
    return result;
}

ICV_EXPORT void icv_engine_release_translit(conv_state *st)
{
    if (st->translit_handle != nullptr) {
        dlclose(st->translit_handle);
        st->translit_handle = nullptr;
        st->translit_func = nullptr;
    }
}

ICV_EXPORT size_t icv_engine_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft)
{
    return icv::run_generic_iconv<descriptor_access>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void icv_engine_close(conv_state *st)
{
    std::free(st->from_enc_udata);
    st->from_enc_udata = nullptr;
    std::free(st->to_enc_udata);
    st->to_enc_udata = nullptr;
    icv_engine_release_translit(st);
}

// libgcc's processor model, here rather than in every module file; its
// constructor may not have run yet when this one does, so it is asked to.
static int processor_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;
#endif
}

const int icv_engine_avx2 = processor_has_avx2();

}  // extern "C"
