/* A module file that is wrong in one way, chosen at build time: the host
 * library must refuse it and say why. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef FAKE_LIB_VERSION
/* The build can define another number here, which yields a module that differs from the default
   one in its _lib_version alone. */
#define FAKE_LIB_VERSION 1
#endif

EXPORT const int _lib_version = FAKE_LIB_VERSION;

static void *failed_open(void)
{
    /* The failure value carries no reason, so errno is set with it for the caller to report. */
    errno = ENOMEM;
    return (void *)(intptr_t)-1;
}

EXPORT void *_icv_open(void)
{
    return failed_open();
}

EXPORT void *_icv_open_attr(int flags, void *reserved)
{
    (void)flags;
    (void)reserved;
    return failed_open();
}

EXPORT size_t _icv_iconv(void *cd, const char **in, size_t *inleft, char **out, size_t *outleft)
{
    (void)cd, (void)in, (void)inleft, (void)out, (void)outleft;
    errno = EBADF;
    return (size_t)-1;
}

#ifndef FAKE_WITHOUT_ICONVCTL
/* With FAKE_WITHOUT_ICONVCTL defined this symbol is absent from the file, so a lookup by name
   finds the other entry points but not this one. */
EXPORT int _icv_iconvctl(void *cd, int request, void *arg)
{
    (void)cd, (void)request, (void)arg;
    errno = ENOTSUP;
    return -1;
}
#endif

EXPORT size_t _icv_iconvstr(const char *in, size_t *inlen, char *out, size_t *outlen, int flags)
{
    (void)in, (void)inlen, (void)out, (void)outlen, (void)flags;
    errno = EBADF;
    return (size_t)-1;
}

EXPORT void _icv_close(void *cd)
{
    (void)cd;
}
