// A replacement allocator for the test programs: malloc, calloc, realloc
// and free as thin wrappers around the next allocator in line (the C
// library's, or the sanitizer's, which then still sees every block), so that
// the module files a program loads allocate through them.  See
// alloc_interposer.h.
#include "alloc_interposer.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>

// The replacements run before the sanitizer runtime has finished starting
// (it allocates while it starts), so they and their helpers are not
// instrumented.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))
// The replacements are what the module files call: visible whatever the
// build's default.
#define REPLACEMENT UNINSTRUMENTED __attribute__((visibility("default")))

namespace {

using malloc_fn = void *(*)(std::size_t);
using calloc_fn = void *(*)(std::size_t, std::size_t);
using realloc_fn = void *(*)(void *, std::size_t);
using free_fn = void (*)(void *);

malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;

// dlsym may allocate while the real functions are being looked up.
alignas(std::max_align_t) char bootstrap_arena[8192];
std::size_t bootstrap_used;
bool resolving;

UNINSTRUMENTED bool in_bootstrap(const void *p)
{
    return p >= bootstrap_arena && p < bootstrap_arena + sizeof bootstrap_arena;
}

UNINSTRUMENTED void *bootstrap_alloc(std::size_t n)
{
    n = (n + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    if (n > sizeof bootstrap_arena - bootstrap_used)
        return nullptr;
    void *p = bootstrap_arena + bootstrap_used;
    bootstrap_used += n;
    return p;
}

UNINSTRUMENTED bool resolve()
{
    if (real_free != nullptr)
        return true;
    if (resolving)
        return false;
    resolving = true;
    real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    return real_free != nullptr;
}

// While armed, allocations are counted, the one numbered fail_at (from 1)
// fails, and the blocks handed out are remembered until freed.
// Plain data only: library calls from the replacements would be instrumented.
// The tests arm it on one thread.
struct alloc_window {
    bool armed = false;
    long fail_at = 0;
    long count = 0;
    void *live[256] = {};
    bool overflowed = false;  // more blocks live than remembered
};
alloc_window window;

// True when this allocation is to fail.
UNINSTRUMENTED bool next_allocation_fails()
{
    if (!window.armed)
        return false;
    ++window.count;
    return window.count == window.fail_at;
}

UNINSTRUMENTED void remember(void *p)
{
    if (p == nullptr || !window.armed)
        return;
    for (std::size_t i = 0; i < sizeof window.live / sizeof window.live[0]; ++i)
        if (window.live[i] == nullptr) {
            window.live[i] = p;
            return;
        }
    window.overflowed = true;
}

UNINSTRUMENTED void forget(void *p)
{
    if (p == nullptr)
        return;
    for (std::size_t i = 0; i < sizeof window.live / sizeof window.live[0]; ++i)
        if (window.live[i] == p)
            window.live[i] = nullptr;
}

}  // namespace

extern "C" {

REPLACEMENT void *malloc(std::size_t n)
{
    if (!resolve())
        return bootstrap_alloc(n);
    if (next_allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = real_malloc(n);
    remember(p);
    return p;
}

REPLACEMENT void *calloc(std::size_t n, std::size_t size)
{
    if (!resolve())
        return bootstrap_alloc(n * size);  // the arena is zero-filled and never reused
    if (next_allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = real_calloc(n, size);
    remember(p);
    return p;
}

REPLACEMENT void *realloc(void *old, std::size_t n)
{
    if (!resolve() || in_bootstrap(old)) {
        void *p = bootstrap_alloc(n);
        if (p != nullptr && old != nullptr)
            for (std::size_t i = 0; i < n; ++i)  // arena blocks are never freed, so reading on is safe
                static_cast<char *>(p)[i] = static_cast<const char *>(old)[i];
        return p;
    }
    if (next_allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = real_realloc(old, n);
    if (p != nullptr) {
        forget(old);
        remember(p);
    }
    return p;
}

REPLACEMENT void free(void *p)
{
    if (p == nullptr || in_bootstrap(p))
        return;
    forget(p);
    resolve();
    real_free(p);
}

}  // extern "C"

std::size_t live_blocks()
{
    std::size_t n = 0;
    for (void *p : window.live)
        n += p != nullptr;
    return n;
}

void arm(long fail_at)
{
    window.count = 0;
    window.fail_at = fail_at;
    for (void *&p : window.live)
        p = nullptr;
    window.overflowed = false;
    window.armed = true;
}

void disarm()
{
    window.armed = false;
    EXPECT_FALSE(window.overflowed) << "too many blocks live to check";
}

long allocation_count() { return window.count; }
