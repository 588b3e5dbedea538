/*
 * Ends the process when an ICV_ASSERT condition is false.
 */
#include "icv_platform.h"

#include <cstdio>
#include <cstdlib>

extern "C" void icv_assert_fail(const char *expr, const char *file, unsigned line, const char *func)
{
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, func, expr);
    // abort() need not flush stdio buffers.
    std::fflush(stderr);
    std::abort();
}
