// The UTF-32 descriptor.
#include "encoding_desc.h"
#include "utf32_ops.h"

extern "C" {

// Exported through its declaration in utf32.h.
constinit const enc_desc utf32_desc = icv::make_desc<utf32_ops>();

}  // extern "C"
