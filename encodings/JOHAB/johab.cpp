// The JOHAB descriptor.  JOHAB has no shift state, so it has no private
// record and no shift-reset sequence.
#include "encoding_desc.h"
#include "johab_ops.h"

extern "C" {

// Exported through its declaration in johab.h.
constinit const enc_desc johab_desc = icv::make_desc<johab_ops>();

}  // extern "C"
