// Shared by every module file: opens a conversion for one pair.
#pragma once

#include "generic_iconv.h"

// Allocates a zero-filled state naming the pair and prepares it; the
// all-ones pointer with errno set on failure.
void *icv_open_pair(const enc_desc *from, const enc_desc *to);

// The module's conversion call behind _icv_iconv, defined by module_entry.cpp:
// the same loop as _generic_iconv, with direct calls for the
// module's own pair.
size_t icv_module_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft);

// The module's pair, as _icv_open opens it; defined by module_entry.cpp.
void icv_module_pair(const enc_desc **from, const enc_desc **to);

// The most bytes of an encoding's private record: a one-shot conversion
// keeps both records in storage of this size of its own (module_entry.cpp
// checks that its encodings' records fit).
#define ICV_ONESHOT_RECORD_MAX 32

