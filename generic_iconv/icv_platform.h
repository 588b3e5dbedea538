/*
 * Platform layer: an assertion that is never compiled out, and the
 * build-time location and name of the transliteration library.
 */
#ifndef ICV_PLATFORM_H
#define ICV_PLATFORM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prints "file:line: function: Assertion `expr' failed." on one line to
 * standard error and aborts. */
#if defined(__GNUC__)
__attribute__((noreturn, visibility("hidden")))
#endif
void icv_assert_fail(const char *expr, const char *file, unsigned line, const char *func);

#ifdef __cplusplus
}
#endif

/* Independent of NDEBUG on purpose: broken preconditions always stop. */
#define ICV_ASSERT(expr) \
    ((expr) ? (void)0 : icv_assert_fail(#expr, __FILE__, __LINE__, __func__))

#ifndef ICV_TRANSLIT_LIBRARY_PATH
#define ICV_TRANSLIT_LIBRARY_PATH "/usr/lib/iconv/64/cjkv_translit.so.1"
#endif
/* The project's own library, looked for beside the module file when there
 * is none at the path above. */
#ifndef ICV_TRANSLIT_LIBRARY_NAME
#define ICV_TRANSLIT_LIBRARY_NAME "icv_translit.so.1"
#endif

#endif
