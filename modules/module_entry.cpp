// The entry points of every module file, from this one source.  The build
// compiles it once per module of encodings.def, naming the module's two
// encodings: ICV_MODULE_FROM and ICV_MODULE_TO are their ids (their
// operations types are ID_ops), ICV_MODULE_FROM_OPS and ICV_MODULE_TO_OPS
// the headers that define those types.
#include "direct_access.h"
#include "generic_iconv.h"
#include "icv_common.h"
#include ICV_MODULE_FROM_OPS
#include ICV_MODULE_TO_OPS
#include "pair_fast_path.h"

#define ICV_CONCAT2(a, b) a##b
#define ICV_CONCAT(a, b) ICV_CONCAT2(a, b)

namespace {
using module_from = ICV_CONCAT(ICV_MODULE_FROM, _ops);
using module_to = ICV_CONCAT(ICV_MODULE_TO, _ops);
}  // namespace

static_assert(module_from::udata_size <= ICV_ONESHOT_RECORD_MAX && module_to::udata_size <= ICV_ONESHOT_RECORD_MAX,
              "a one-shot conversion keeps the encodings' records in ICV_ONESHOT_RECORD_MAX bytes each");

void icv_module_pair(const enc_desc **from, const enc_desc **to)
{
    *from = &module_from::desc();
    *to = &module_to::desc();
}

extern "C" ICV_EXPORT void *_icv_open(void)
{
    return icv_open_pair(&module_from::desc(), &module_to::desc());
}

// Behind _icv_iconv: the module's own pair takes the loop with direct calls
// and its fast path; any other pairing goes through the descriptors.
size_t icv_module_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft)
{
    return icv::run_module_iconv<module_from, module_to, icv::pair_fast_path<module_from, module_to>>(
        st, inbuf, inbytesleft, outbuf, outbytesleft);
}
