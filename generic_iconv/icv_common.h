// Shared by the module directories: opens a conversion for one pair.
#pragma once

#include "generic_iconv.h"

// Allocates a zero-filled state naming the pair and prepares it; the
// all-ones pointer with errno set on failure.
void *icv_open_pair(const enc_desc *from, const enc_desc *to);
