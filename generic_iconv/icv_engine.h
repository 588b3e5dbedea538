/*
 * The engine library, libicv-engine.so.1, beside the module files: the code
 * that is the same in every module file, held once for all of them.  A
 * module's exported entry points stay its own and call in here; the
 * module's own pair and its fast path stay in the module.
 */
#ifndef ICV_ENGINE_H
#define ICV_ENGINE_H

#include <stddef.h>

#include "generic_iconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What _generic_iconv and _generic_iconv_close do: the conversion of any
 * pair of descriptors, through their slots. */
ICV_EXPORT size_t icv_engine_iconv(conv_state *st, const char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft);
ICV_EXPORT void icv_engine_close(conv_state *st);

/* What _generic_iconv_open does once its preconditions hold: initialises
 * both encodings' records (an encoding whose record pointer is already set
 * initialises that record and allocates nothing) and takes the
 * transliteration library.  Nonzero on success. */
ICV_EXPORT int icv_engine_prepare_state(conv_state *st);

/* What icv_engine_close does besides freeing the records: gives back the
 * transliteration library this state holds, if any. */
ICV_EXPORT void icv_engine_release_translit(conv_state *st);

/* Nonzero when the processor and the system run AVX2 code: asked of the
 * processor once, when the library is loaded.  A flag rather than a call,
 * so that a kernel that tests it keeps its registers. */
ICV_EXPORT extern const int icv_engine_avx2;

#ifdef __cplusplus
}
#endif

#endif
