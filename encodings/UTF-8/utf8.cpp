// The UTF-8 descriptor.
#include "encoding_desc.h"
#include "utf8_ops.h"

extern "C" {

// Exported through its declaration in utf8.h.
constinit const enc_desc utf8_desc = icv::make_desc<utf8_ops>();

}  // extern "C"
