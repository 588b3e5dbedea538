// The UTF-16 descriptor.
#include "encoding_desc.h"
#include "utf16_ops.h"

extern "C" {

// Exported through its declaration in utf16.h.
constinit const enc_desc utf16_desc = icv::make_desc<utf16_ops>();

}  // extern "C"
