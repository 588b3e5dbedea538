// The module ISO-2022-KR to UCS-4BE: its entry points of its own.
#include "direct_access.h"
#include "encoding_ops.h"
#include "generic_iconv.h"
#include "icv_common.h"
#include "pair_runs.h"

extern "C" ICV_EXPORT void *_icv_open(void)
{
    return icv_open_pair(&iso2022kr_desc, &ucs4be_desc);
}

// Behind _icv_iconv: this module's own pair takes the loop with direct calls,
// and plain runs of text go at once.
size_t icv_module_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft)
{
    return icv::run_module_iconv<iso2022kr_ops, ucs4be_ops, iso2022kr_to_ucs4be_runs>(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
