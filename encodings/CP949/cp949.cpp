// The CP949 descriptor.  CP949 has no shift state, so it has no private
// record and no shift-reset sequence.
#include "encoding_desc.h"
#include "cp949_ops.h"

extern "C" {

// Exported through its declaration in cp949.h.
constinit const enc_desc cp949_desc = icv::make_desc<cp949_ops>();

}  // extern "C"
