// The UTF-32LE descriptor.
#include "encoding_desc.h"
#include "utf32le_ops.h"

extern "C" {

// Exported through its declaration in utf32le.h.
constinit const enc_desc utf32le_desc = icv::make_desc<utf32le_ops>();

}  // extern "C"
