// A module file loaded as a host loads it, with its entry points resolved,
// and a way to hand its conversion call to the helpers of test_support.h.
#pragma once

#include <dlfcn.h>

#include <string>

#include "generic_iconv.h"
#include "test_support.h"

namespace icvtest {

// Loads one converter module from the build's module directory and resolves its entry points, so
// that tests call it through plain function pointers. The constructor does all the loading and
// leaves its outcome in the pointers and `error`; check ok() before calling through any of them.
// open() then gives a state to pass to icv_iconv or generic_iconv, and icv_close takes it back.
// The accessors below share one loaded instance per module, and the templates turn its calls into
// ordinary functions.
struct module_file {
    void *lib = nullptr;
    void *(*icv_open)() = nullptr;
    void *(*icv_open_attr)(int, void *) = nullptr;
    size_t (*icv_iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    int (*icv_iconvctl)(void *, int, void *) = nullptr;
    size_t (*icv_iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    size_t (*generic_iconv)(conv_state *, const char **, size_t *, char **, size_t *) = nullptr;
    void (*icv_close)(void *) = nullptr;
    std::string error;

    explicit module_file(const std::string &name)
    {
        const std::string path = std::string(ICV_MODULE_DIR) + "/" + name;
        // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a test; RTLD_LOCAL
        // keeps the same-named entry points of several modules apart.
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            // Copied at once, as a later dl call may overwrite the text. The pointers stay null,
            // so ok() is false.
            error = dlerror();
            return;
        }
        icv_open = reinterpret_cast<decltype(icv_open)>(dlsym(lib, "_icv_open"));
        icv_open_attr = reinterpret_cast<decltype(icv_open_attr)>(dlsym(lib, "_icv_open_attr"));
        icv_iconv = reinterpret_cast<decltype(icv_iconv)>(dlsym(lib, "_icv_iconv"));
        icv_iconvctl = reinterpret_cast<decltype(icv_iconvctl)>(dlsym(lib, "_icv_iconvctl"));
        icv_iconvstr = reinterpret_cast<decltype(icv_iconvstr)>(dlsym(lib, "_icv_iconvstr"));
        generic_iconv = reinterpret_cast<decltype(generic_iconv)>(dlsym(lib, "_generic_iconv"));
        icv_close = reinterpret_cast<decltype(icv_close)>(dlsym(lib, "_icv_close"));
        if (!ok())
            error = path + ": an entry point is missing";
    }
    bool ok() const
    {
        return icv_open && icv_open_attr && icv_iconv && icv_iconvctl && icv_iconvstr && generic_iconv && icv_close;
    }
    const enc_desc *descriptor(const char *name) const
    {
        // The null check matters: glibc takes a null handle as RTLD_DEFAULT and would search the
        // whole program.
        return lib != nullptr ? static_cast<const enc_desc *>(dlsym(lib, name)) : nullptr;
    }
    conv_state *open(unsigned flags) const
    {
        void *cd = icv_open_attr(static_cast<int>(flags), nullptr);
        // Turns the (void *)-1 failure value into null.
        return cd == reinterpret_cast<void *>(-1) ? nullptr : static_cast<conv_state *>(cd);
    }
};

inline const module_file &iso2022kr_to_utf8_module()
{
    // Loaded on the first call, then kept until exit.
    static const module_file m("ISO2022-KR%UTF-8.so");
    return m;
}

inline const module_file &utf8_to_iso2022kr_module()
{
    static const module_file m("UTF-8%ISO2022-KR.so");
    return m;
}

inline const module_file &ucs4be_to_iso2022kr_module()
{
    static const module_file m("UCS-4BE%ISO2022-KR.so");
    return m;
}

// A module file's _icv_iconv and _generic_iconv as conversion_fn, so that
// call(), convert_whole() and convert_in_pieces() can run them.
template <const module_file &(*M)()>
size_t module_file_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    // The module is a template argument because a plain function pointer can't carry a captured
    // object.
    return M().icv_iconv(st, in, il, out, ol);
}

template <const module_file &(*M)()>
size_t module_file_generic_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return M().generic_iconv(st, in, il, out, ol);
}

}  // namespace icvtest
