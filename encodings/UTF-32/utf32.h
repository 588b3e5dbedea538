// UTF-32 encoding: four-byte units; a byte-order mark in either order as the first unit
// sets the order, and without one the text is little-endian.  Written: the
// mark FF FE 00 00, then little-endian.
// The codec is shared with the other UTF-16 and UTF-32 forms
// (unicode_units.h).
#pragma once

#include "generic_iconv.h"
#include "unicode_units.h"

// The descriptor, made from utf32_ops (utf32.cpp); a module file exports it.
extern "C" {
ICV_EXPORT extern const enc_desc utf32_desc;
}

using utf32_codec = unicode_units::codec<4, true, false>;
