// The module ISO-2022-KR to UCS-4BE: its one entry point of its own.
#include "generic_iconv.h"
#include "icv_common.h"

extern "C" ICV_EXPORT void *_icv_open(void)
{
    return icv_open_pair(&iso2022kr_desc, &ucs4be_desc);
}
