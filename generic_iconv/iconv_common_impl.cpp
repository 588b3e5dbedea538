// The entry points every module file exports, the same source in each: the
// host entry points, and the engine entry points, which call the engine
// library beside the module file.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "generic_iconv.h"
#include "icv_common.h"
#include "icv_engine.h"
#include "icv_platform.h"

namespace {
void *const open_failed = reinterpret_cast<void *>(static_cast<std::intptr_t>(-1));
}

void *icv_open_pair(const enc_desc *from, const enc_desc *to)
{
    auto *st = static_cast<conv_state *>(std::calloc(1, sizeof(conv_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        return open_failed;
    }
    st->from_enc = from;
    st->to_enc = to;
    if (!_generic_iconv_open(st)) {
        const int e = errno;
        _icv_close(st);
        errno = e;
        return open_failed;
    }
    return st;
}

extern "C" {

const int _lib_version = 1;

// The preconditions are checked here, so that a broken one names the entry
// point the host called.
ICV_EXPORT int _generic_iconv_open(conv_state *st)
{
    ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL);
    ICV_ASSERT(!st->from_wchar || !st->to_wchar);
    ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1);
    ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1);
    return icv_engine_prepare_state(st);
}

ICV_EXPORT size_t _generic_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                                 size_t *outbytesleft)
{
    return icv_engine_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void _generic_iconv_close(conv_state *st) { icv_engine_close(st); }

ICV_EXPORT void *_icv_open_attr(int flags, void *reserved)
{
    (void)reserved;
    void *cd = _icv_open();
    if (cd != open_failed)
        static_cast<conv_state *>(cd)->conv_flags = static_cast<unsigned>(flags);
    return cd;
}

ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                             size_t *outbytesleft)
{
    return icv_module_iconv(static_cast<conv_state *>(cd), inbuf, inbytesleft, outbuf, outbytesleft);
}

ICV_EXPORT void _icv_close(void *cd)
{
    if (cd == nullptr) {
        errno = EBADF;
        return;
    }
    auto *st = static_cast<conv_state *>(cd);
    _generic_iconv_close(st);
    std::free(st);
}

ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg)
{
    // A host's mistake, not a broken invariant of the module: an error, as
    // the conversion call gives for a null handle.
    if (cd == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    auto *st = static_cast<conv_state *>(cd);
    int *value = static_cast<int *>(arg);
    switch (static_cast<unsigned>(request)) {
    case CTL_GET_FLAGS:
        *value = static_cast<int>(st->conv_flags);
        return 0;
    case CTL_GET_DROP:
        *value = (st->conv_flags & FLAG_DROP) != 0;
        return 0;
    case CTL_GET_TRANSLIT:
        *value = (st->conv_flags & FLAG_NON_ID_TRANSLIT) != 0;
        return 0;
    case CTL_SET_FLAGS:
        st->conv_flags = static_cast<unsigned>(*value);
        return 0;
    case CTL_SET_DROP:
        st->conv_flags = *value ? (st->conv_flags | FLAG_DROP) : (st->conv_flags & ~FLAG_DROP);
        return 0;
    case CTL_SET_TRANSLIT:
        st->conv_flags = *value ? (st->conv_flags | FLAG_NON_ID_TRANSLIT) : (st->conv_flags & ~FLAG_NON_ID_TRANSLIT);
        return 0;
    case CTL_GET_INFO:
        *value = st->ctl_info;
        return 0;
    case CTL_SET_INPUT_ENDS:
        st->input_ends = *value != 0;
        return 0;
    default:
        errno = ENOTSUP;
        return -1;
    }
}

// The conversion lives only for this call: its state and both encodings'
// private records are storage of the call's own, zero-filled as an open's
// would be, so a one-shot conversion allocates nothing.
ICV_EXPORT size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flags)
{
    conv_state state{};
    alignas(16) unsigned char from_record[ICV_ONESHOT_RECORD_MAX] = {};
    alignas(16) unsigned char to_record[ICV_ONESHOT_RECORD_MAX] = {};
    conv_state *const st = &state;
    icv_module_pair(&st->from_enc, &st->to_enc);
    st->from_enc_udata = from_record;
    st->to_enc_udata = to_record;
    st->conv_flags = static_cast<unsigned>(flags) & ICONVSTR_FLAG_MASK;
    if (!icv_engine_prepare_state(st)) {
        const int e = errno;
        icv_engine_release_translit(st);
        errno = e;
        return static_cast<size_t>(-1);
    }
    st->via_iconvstr = 1;
    st->input_ends = 1;  // the whole input is here

    const char *in = inarray;
    char *out = outarray;
    size_t result = icv_module_iconv(st, &in, inlen, &out, outlen);
    const int conversion_errno = st->_errno;
    if (conversion_errno == 0) {
        if (icv_module_iconv(st, nullptr, inlen, &out, outlen) == static_cast<size_t>(-1))
            result = static_cast<size_t>(-1);
    } else if (conversion_errno == EILSEQ || conversion_errno == EINVAL) {
        icv_module_iconv(st, nullptr, inlen, &out, outlen);
        errno = conversion_errno;
    }
    const int e = errno;
    icv_engine_release_translit(st);
    errno = e;
    return result;
}

}  // extern "C"
