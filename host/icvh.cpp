// The host library: maps encoding names to module files, loads each module
// file once per process, and passes conversions through to its entry points.
#include "iso2022kr-iconv/icvh.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generic_iconv.h"

// The public constants are the module interface's own numbers.
static_assert(ICVH_NUL_SKIP == FLAG_NUL_SKIP && ICVH_ILLEGAL_REPLACE == FLAG_ILLEGAL_REPLACE &&
              ICVH_ILLEGAL_DROP == FLAG_ILLEGAL_DROP && ICVH_ILLEGAL_TO_HEX == FLAG_ILLEGAL_TO_HEX &&
              ICVH_ILLEGAL_FROM_HEX == FLAG_ILLEGAL_FROM_HEX && ICVH_NON_ID_DROP == FLAG_NON_ID_DROP &&
              ICVH_NON_ID_TO_HEX == FLAG_NON_ID_TO_HEX && ICVH_NON_ID_FROM_HEX == FLAG_NON_ID_FROM_HEX &&
              ICVH_NON_ID_TRANSLIT == FLAG_NON_ID_TRANSLIT);
static_assert(ICVH_GET_FLAGS == CTL_GET_FLAGS && ICVH_GET_DROP == CTL_GET_DROP &&
              ICVH_GET_TRANSLIT == CTL_GET_TRANSLIT && ICVH_SET_FLAGS == CTL_SET_FLAGS &&
              ICVH_SET_DROP == CTL_SET_DROP && ICVH_SET_TRANSLIT == CTL_SET_TRANSLIT &&
              ICVH_GET_INFO == CTL_GET_INFO);

#ifndef ICVH_MODULE_SUBDIR
#define ICVH_MODULE_SUBDIR "iso2022kr-iconv"
#endif

namespace {

constexpr int module_interface_version = 1;

// An encoding: its canonical name, which module file names are made of, and
// the names it is also known by, from encodings.def.
struct encoding_name {
    const char *canonical;
    std::array<const char *, 8> aliases;  // upper case; unused slots null
};

constexpr encoding_name encodings[] = {
#define ICV_ENCODING(id, directory, source, name, ...) {name, {__VA_ARGS__}},
#include "encodings.def"
};

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `name` is `known` in any case; ASCII only, whatever the locale.
bool same_name(const char *known, const char *name)
{
    for (; *known != '\0'; ++known, ++name)
        if (ascii_upper(*name) != *known)
            return false;
    return *name == '\0';
}

// The encoding a name stands for, or nullptr.  Only names from the table
// ever reach a file name.
const encoding_name *find_encoding(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const encoding_name &e : encodings) {
        if (same_name(e.canonical, name))
            return &e;
        for (const char *alias : e.aliases)
            if (alias != nullptr && same_name(alias, name))
                return &e;
    }
    return nullptr;
}

using open_fn = void *(*)();
using open_attr_fn = void *(*)(int, void *);
using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
using iconvctl_fn = int (*)(void *, int, void *);
using iconvstr_fn = size_t (*)(const char *, size_t *, char *, size_t *, int);
using close_fn = void (*)(void *);

// A loaded module file.  Entries are never removed: conversions opened from
// a module keep pointing at it, and a module stays loaded for the process.
struct module_entry {
    module_entry *next;
    void *lib;
    open_fn icv_open;
    open_attr_fn icv_open_attr;
    iconv_fn icv_iconv;
    iconvctl_fn icv_iconvctl;
    iconvstr_fn icv_iconvstr;
    close_fn icv_close;
    char path[PATH_MAX];
};

pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
module_entry *registry_head = nullptr;           // guarded by registry_lock
char module_dir_override[PATH_MAX] = {};         // guarded by registry_lock

thread_local char last_error[PATH_MAX + 256] = {};

__attribute__((format(printf, 1, 2))) void set_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(last_error, sizeof last_error, format, ap);
    va_end(ap);
}

bool copy_string(char *dst, std::size_t size, const char *src)
{
    const std::size_t n = std::strlen(src);
    if (n >= size)
        return false;
    std::memcpy(dst, src, n + 1);
    return true;
}

// The directory this library was loaded from, without symbolic links.
bool library_dir(char (&dir)[PATH_MAX])
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&icvh_open), &info) == 0 || info.dli_fname == nullptr)
        return false;
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return false;
    char *slash = std::strrchr(resolved, '/');
    if (slash == nullptr)
        return false;
    *slash = '\0';
    return copy_string(dir, sizeof dir, resolved[0] ? resolved : "/");
}

char default_module_dir[PATH_MAX] = {};
pthread_once_t default_module_dir_once = PTHREAD_ONCE_INIT;

// The installed module directory, found from where this library is: a
// library still at its place in a build tree serves that build's modules.
void find_default_module_dir()
{
    char dir[PATH_MAX];
    if (!library_dir(dir)) {
        copy_string(default_module_dir, sizeof default_module_dir, ICVH_INSTALLED_MODULE_DIR);
        return;
    }
#ifdef ICVH_BUILD_LIBRARY_DIR
    char build_dir[PATH_MAX];
    if (realpath(ICVH_BUILD_LIBRARY_DIR, build_dir) != nullptr && std::strcmp(build_dir, dir) == 0) {
        copy_string(default_module_dir, sizeof default_module_dir, ICVH_BUILD_MODULE_DIR);
        return;
    }
#endif
    const int n = std::snprintf(default_module_dir, sizeof default_module_dir, "%s/%s", dir, ICVH_MODULE_SUBDIR);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof default_module_dir)
        copy_string(default_module_dir, sizeof default_module_dir, ICVH_INSTALLED_MODULE_DIR);
}

// The module directory in force: icvh_set_module_dir's, else
// $ICVH_MODULE_DIR (ignored in set-user-ID programs), else the installed one.
void current_module_dir(char (&dir)[PATH_MAX])
{
    pthread_mutex_lock(&registry_lock);
    const bool overridden = module_dir_override[0] != '\0';
    if (overridden)
        std::memcpy(dir, module_dir_override, sizeof dir);
    pthread_mutex_unlock(&registry_lock);
    if (overridden)
        return;
    const char *env = secure_getenv("ICVH_MODULE_DIR");
    if (env != nullptr && env[0] != '\0' && copy_string(dir, sizeof dir, env))
        return;
    pthread_once(&default_module_dir_once, find_default_module_dir);
    std::memcpy(dir, default_module_dir, sizeof dir);
}

bool module_path(char (&path)[PATH_MAX], const char *dir, const encoding_name &from, const encoding_name &to)
{
    const int n = std::snprintf(path, sizeof path, "%s/%s%%%s.so", dir, from.canonical, to.canonical);
    return n > 0 && static_cast<std::size_t>(n) < sizeof path;
}

template <class Fn>
bool resolve(void *lib, const char *name, Fn &fn, const char *path)
{
    void *sym = dlsym(lib, name);
    if (sym == nullptr) {
        set_error("%s: missing symbol %s", path, name);
        return false;
    }
    fn = reinterpret_cast<Fn>(sym);
    return true;
}

// Loads a module file and checks its interface; nullptr with the reason set.
module_entry *load_module(const char *path)
{
    if (access(path, F_OK) != 0) {
        set_error("no such conversion (no module file %s)", path);
        errno = EINVAL;
        return nullptr;
    }
    errno = 0;
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // The loader leaves ENOMEM when it ran out of memory; its message
        // then may name another cause.  Out of memory is not a bad module.
        const int e = errno;
        const char *why = dlerror();
        if (e == ENOMEM) {
            set_error("cannot load %s: out of memory", path);
            errno = ENOMEM;
            return nullptr;
        }
        set_error("cannot load %s: %s", path, why ? why : "unknown error");
        errno = EINVAL;
        return nullptr;
    }
    auto *m = static_cast<module_entry *>(std::calloc(1, sizeof(module_entry)));
    if (m == nullptr) {
        dlclose(lib);
        set_error("out of memory");
        errno = ENOMEM;
        return nullptr;
    }
    m->lib = lib;
    std::memcpy(m->path, path, std::strlen(path) + 1);
    const int *version = nullptr;
    bool ok = resolve(lib, "_icv_open", m->icv_open, path) && resolve(lib, "_icv_open_attr", m->icv_open_attr, path) &&
              resolve(lib, "_icv_iconv", m->icv_iconv, path) && resolve(lib, "_icv_iconvctl", m->icv_iconvctl, path) &&
              resolve(lib, "_icv_iconvstr", m->icv_iconvstr, path) && resolve(lib, "_icv_close", m->icv_close, path) &&
              resolve(lib, "_lib_version", version, path);
    if (ok && *version != module_interface_version) {
        set_error("%s: module interface version %d, expected %d", path, *version, module_interface_version);
        ok = false;
    }
    if (!ok) {
        dlclose(lib);
        std::free(m);
        errno = EINVAL;
        return nullptr;
    }
    return m;
}

// iconv's suffixes on an encoding name: "NAME//" on either name, and
// "//TRANSLIT" and "//IGNORE" on the target name, in any case and order,
// also as "//TRANSLIT,IGNORE".  Copies the name without them to `base` and
// adds the behaviour bits the suffixes stand for to `bits`; false for any
// other suffix, or a name too long to be one of ours.
constexpr std::size_t name_max = 64;
bool split_suffixes(const char *name, bool target, char (&base)[name_max], int &bits)
{
    const char *suffix = std::strstr(name, "//");
    const std::size_t len = suffix == nullptr ? std::strlen(name) : static_cast<std::size_t>(suffix - name);
    if (len >= name_max)
        return false;
    std::memcpy(base, name, len);
    base[len] = '\0';
    if (suffix == nullptr)
        return true;
    for (const char *p = suffix + 2; *p != '\0';) {
        const std::size_t word = std::strcspn(p, "/,");
        if (word == 0) {
            // Separators: "//" between words, or "," within one suffix.
            if (p[0] == ',' || (p[0] == '/' && p[1] == '/'))
                p += p[0] == ',' ? 1 : 2;
            else
                return false;
            continue;
        }
        char upper[16] = {};
        if (!target || word >= sizeof upper)
            return false;
        for (std::size_t i = 0; i < word; ++i)
            upper[i] = ascii_upper(p[i]);
        if (std::strcmp(upper, "TRANSLIT") == 0)
            bits |= ICVH_NON_ID_TRANSLIT;
        else if (std::strcmp(upper, "IGNORE") == 0)
            bits |= ICVH_ILLEGAL_DROP | ICVH_NON_ID_DROP;
        else
            return false;
        p += word;
    }
    return true;
}

const module_entry *find_module(const char *tocode, const char *fromcode);

// The module file at `path`, loaded on first use; nullptr with errno and
// the reason set.
const module_entry *loaded_module(const char *path)
{
    pthread_mutex_lock(&registry_lock);
    module_entry *m = registry_head;
    while (m != nullptr && std::strcmp(m->path, path) != 0)
        m = m->next;
    if (m == nullptr) {
        m = load_module(path);
        if (m != nullptr) {
            m->next = registry_head;
            registry_head = m;
        }
    }
    const int e = errno;
    pthread_mutex_unlock(&registry_lock);
    errno = e;
    return m;
}

// The module for a pair named with iconv's suffixes, and the bits the
// target's suffixes stand for.
const module_entry *find_module_with_suffixes(const char *tocode, const char *fromcode, int &bits)
{
    char to[name_max];
    char from[name_max];
    bits = 0;
    const bool from_ok = fromcode == nullptr || split_suffixes(fromcode, false, from, bits);
    const bool to_ok = tocode == nullptr || split_suffixes(tocode, true, to, bits);
    if (!from_ok || !to_ok) {
        set_error("unknown encoding name \"%.256s\"", from_ok ? tocode : fromcode);
        errno = EINVAL;
        return nullptr;
    }
    return find_module(tocode == nullptr ? nullptr : to, fromcode == nullptr ? nullptr : from);
}

// The module for a pair, loaded on first use; nullptr with errno and the
// reason set.
const module_entry *find_module(const char *tocode, const char *fromcode)
{
    const encoding_name *from = find_encoding(fromcode);
    const encoding_name *to = find_encoding(tocode);
    if (from == nullptr || to == nullptr) {
        const char *unknown = from == nullptr ? fromcode : tocode;
        if (unknown == nullptr)
            set_error("no encoding name given");
        else
            set_error("unknown encoding name \"%.256s\"", unknown);
        errno = EINVAL;
        return nullptr;
    }
    char dir[PATH_MAX];
    char path[PATH_MAX];
    current_module_dir(dir);
    if (!module_path(path, dir, *from, *to)) {
        set_error("module directory name too long");
        errno = EINVAL;
        return nullptr;
    }
    return loaded_module(path);
}

// The registry of open conversions.  A handle names a slot and the
// generation the slot had when the conversion was opened; closing the
// conversion moves the slot to the next generation.  So a handle that was
// closed (or never opened) is refused with EBADF instead of being used,
// also after its slot has gone to a new conversion.  Slots are never
// freed, so checking a handle reads memory that stays valid; the calls
// check without a lock, open and close take one.
struct handle_slot {
    std::atomic<std::uint64_t> tag;   // generation << 1, | 1 while open
    const module_entry *module;
    void *cd;
    std::uint32_t next_free;          // 1 + index of the next free slot, 0 for none
};

constexpr unsigned generation_bits = sizeof(std::uintptr_t) >= 8 ? 32 : 12;
constexpr std::uintptr_t generation_mask = (std::uintptr_t{1} << generation_bits) - 1;
constexpr std::size_t slots_per_block = 256;
constexpr std::size_t max_blocks = sizeof(std::uintptr_t) >= 8 ? 4096 : 2048;
static_assert(slots_per_block * max_blocks < (std::uintptr_t{1} << (8 * sizeof(std::uintptr_t) - generation_bits)) - 1,
              "a handle never reaches (icvh_t)-1");

pthread_mutex_t handles_lock = PTHREAD_MUTEX_INITIALIZER;
handle_slot first_block[slots_per_block];
std::atomic<handle_slot *> blocks[max_blocks] = {first_block};
std::uint32_t first_free = 0;      // guarded by handles_lock
std::size_t slots_used = 0;        // slots ever handed out; guarded by handles_lock

handle_slot *slot_at(std::size_t index)
{
    handle_slot *block = blocks[index / slots_per_block].load(std::memory_order_acquire);
    return block != nullptr ? &block[index % slots_per_block] : nullptr;
}

// A free slot, or nullptr with errno ENOMEM.
handle_slot *take_slot(std::size_t *index)
{
    pthread_mutex_lock(&handles_lock);
    handle_slot *slot = nullptr;
    if (first_free != 0) {
        *index = first_free - 1;
        slot = slot_at(*index);
        first_free = slot->next_free;
    } else if (slots_used < slots_per_block * max_blocks) {
        std::atomic<handle_slot *> &block = blocks[slots_used / slots_per_block];
        if (block.load(std::memory_order_relaxed) == nullptr)
            block.store(static_cast<handle_slot *>(std::calloc(slots_per_block, sizeof(handle_slot))),
                        std::memory_order_release);
        if (block.load(std::memory_order_relaxed) != nullptr) {
            *index = slots_used++;
            slot = slot_at(*index);
        }
    }
    pthread_mutex_unlock(&handles_lock);
    if (slot == nullptr)
        errno = ENOMEM;
    return slot;
}

// Called with handles_lock held.
void give_back_slot(handle_slot *slot, std::size_t index)
{
    slot->next_free = first_free;
    first_free = static_cast<std::uint32_t>(index + 1);
}

std::uintptr_t open_tag(std::uintptr_t generation)
{
    return generation << 1 | 1;
}

// The open slot a handle names, or nullptr.
handle_slot *open_slot(icvh_t h, std::size_t *index = nullptr)
{
    const auto value = reinterpret_cast<std::uintptr_t>(h);
    const std::uintptr_t number = value >> generation_bits;
    if (number == 0 || number > slots_per_block * max_blocks)
        return nullptr;
    handle_slot *slot = slot_at(number - 1);
    if (slot == nullptr || slot->tag.load(std::memory_order_acquire) != open_tag(value & generation_mask))
        return nullptr;
    if (index != nullptr)
        *index = number - 1;
    return slot;
}

icvh_t const open_failed = reinterpret_cast<icvh_t>(static_cast<std::intptr_t>(-1));
void *const module_open_failed = reinterpret_cast<void *>(static_cast<std::intptr_t>(-1));

icvh_t open_conversion(const char *tocode, const char *fromcode, bool with_flags, int flags)
{
    int suffix_bits = 0;
    const module_entry *m = find_module_with_suffixes(tocode, fromcode, suffix_bits);
    if (m == nullptr)
        return open_failed;
    if (suffix_bits != 0) {
        with_flags = true;
        flags |= suffix_bits;
    }
    std::size_t index = 0;
    handle_slot *slot = take_slot(&index);
    if (slot == nullptr) {
        set_error("out of memory");
        return open_failed;
    }
    void *cd = with_flags ? m->icv_open_attr(flags, nullptr) : m->icv_open();
    if (cd == module_open_failed) {
        const int e = errno;
        set_error("%s: opening a conversion failed: %s", m->path, std::strerror(e));
        pthread_mutex_lock(&handles_lock);
        give_back_slot(slot, index);
        pthread_mutex_unlock(&handles_lock);
        errno = e;
        return open_failed;
    }
    slot->module = m;
    slot->cd = cd;
    const std::uintptr_t generation = ((slot->tag.load(std::memory_order_relaxed) >> 1) + 1) & generation_mask;
    slot->tag.store(open_tag(generation), std::memory_order_release);
    return reinterpret_cast<icvh_t>((index + 1) << generation_bits | generation);
}

// A one-shot conversion with behaviour bits beyond the two that the
// module's _icv_iconvstr keeps (those of //TRANSLIT and //IGNORE): the
// same steps on a conversion of its own, opened with the bits and put in
// one-shot mode, so that NULs and a cut last character are read as the
// module's one-shot call reads them.  Unlike that call it allocates: the
// open does.
size_t one_shot_with_bits(const module_entry &m, const char *inarray, size_t *inlen, char *outarray,
                          size_t *outlen, int bits)
{
    void *cd = m.icv_open_attr(bits, nullptr);
    if (cd == module_open_failed)
        return static_cast<size_t>(-1);
    // Every module file is built on the engine, whose state the handle is.
    auto *st = static_cast<conv_state *>(cd);
    st->via_iconvstr = 1;
    st->input_ends = 1;  // the whole input is here
    const char *in = inarray;
    char *out = outarray;
    size_t result = m.icv_iconv(cd, &in, inlen, &out, outlen);
    const int conversion_errno = result == static_cast<size_t>(-1) ? errno : 0;
    if (conversion_errno == 0) {
        if (m.icv_iconv(cd, nullptr, inlen, &out, outlen) == static_cast<size_t>(-1))
            result = static_cast<size_t>(-1);
    } else if (conversion_errno == EILSEQ || conversion_errno == EINVAL) {
        m.icv_iconv(cd, nullptr, inlen, &out, outlen);
    }
    const int e = result == static_cast<size_t>(-1) ? (conversion_errno != 0 ? conversion_errno : errno) : 0;
    m.icv_close(cd);
    errno = e;
    return result;
}

}  // namespace

extern "C" {

ICVH_API icvh_t icvh_open(const char *tocode, const char *fromcode)
{
    return open_conversion(tocode, fromcode, false, 0);
}

ICVH_API icvh_t icvh_open_attr(const char *tocode, const char *fromcode, int flags)
{
    return open_conversion(tocode, fromcode, true, flags);
}

ICVH_API size_t icvh_iconv(icvh_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft)
{
    const handle_slot *slot = open_slot(cd);
    if (slot == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    return slot->module->icv_iconv(slot->cd, inbuf, inbytesleft, outbuf, outbytesleft);
}

ICVH_API size_t icvh_non_identical_count(icvh_t cd)
{
    const handle_slot *slot = open_slot(cd);
    if (slot == nullptr) {
        errno = EBADF;
        return static_cast<size_t>(-1);
    }
    // Every module file is built on the engine, whose conversion state the
    // module's handle is; the count stays there after a failed call.
    return static_cast<const conv_state *>(slot->cd)->non_id_count;
}

ICVH_API int icvh_iconvctl(icvh_t cd, int request, void *arg)
{
    const handle_slot *slot = open_slot(cd);
    if (slot == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return slot->module->icv_iconvctl(slot->cd, request, arg);
}

ICVH_API size_t icvh_iconvstr(const char *tocode, const char *fromcode, const char *inarray, size_t *inlen,
                              char *outarray, size_t *outlen, int flags)
{
    int suffix_bits = 0;
    const module_entry *m = find_module_with_suffixes(tocode, fromcode, suffix_bits);
    if (m == nullptr)
        return static_cast<size_t>(-1);
    if (inlen == nullptr || outlen == nullptr || (inarray == nullptr && *inlen != 0) ||
        (outarray == nullptr && *outlen != 0)) {
        set_error("null buffer or count");
        errno = EINVAL;
        return static_cast<size_t>(-1);
    }
    const size_t r = suffix_bits == 0 ? m->icv_iconvstr(inarray, inlen, outarray, outlen, flags)
                                      : one_shot_with_bits(*m, inarray, inlen, outarray, outlen,
                                                           (flags & ICONVSTR_FLAG_MASK) | suffix_bits);
    if (r == static_cast<size_t>(-1)) {
        // The reason of an earlier failure must not stand for this one.
        const int e = errno;
        set_error("%s", std::strerror(e));
        errno = e;
    }
    return r;
}

ICVH_API int icvh_close(icvh_t cd)
{
    pthread_mutex_lock(&handles_lock);
    std::size_t index = 0;
    handle_slot *slot = open_slot(cd, &index);
    const module_entry *m = nullptr;
    void *module_cd = nullptr;
    if (slot != nullptr) {
        m = slot->module;
        module_cd = slot->cd;
        slot->tag.store(slot->tag.load(std::memory_order_relaxed) & ~std::uint64_t{1}, std::memory_order_release);
        give_back_slot(slot, index);
    }
    pthread_mutex_unlock(&handles_lock);
    if (m == nullptr) {
        errno = EBADF;
        return -1;
    }
    m->icv_close(module_cd);
    return 0;
}

ICVH_API int icvh_list(int (*each)(const char *fromcode, const char *tocode, void *data), void *data)
{
    char dir[PATH_MAX];
    char path[PATH_MAX];
    current_module_dir(dir);
    // A file that does not load as a module is not listed; why it did not
    // is not this call's failure.
    char kept_error[sizeof last_error];
    std::memcpy(kept_error, last_error, sizeof kept_error);
    const int kept_errno = errno;
    int listed = 0;
    bool stopped = false;
    for (const encoding_name &from : encodings) {
        for (const encoding_name &to : encodings) {
            if (stopped || !module_path(path, dir, from, to) || access(path, R_OK) != 0 ||
                loaded_module(path) == nullptr)
                continue;
            ++listed;
            stopped = each != nullptr && each(from.canonical, to.canonical, data) != 0;
        }
    }
    std::memcpy(last_error, kept_error, sizeof last_error);
    if (listed == 0) {
        // Names the directory, for a host that tells its user where it looked.
        const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            set_error("no conversion module in %s: %s", dir, std::strerror(errno));
        else
            set_error("no conversion module in %s", dir);
        if (fd >= 0)
            close(fd);
    }
    errno = kept_errno;
    return listed;
}

ICVH_API int icvh_set_module_dir(const char *dir)
{
    if (dir != nullptr && std::strlen(dir) >= sizeof module_dir_override) {
        errno = ENAMETOOLONG;
        return -1;
    }
    pthread_mutex_lock(&registry_lock);
    if (dir == nullptr)
        module_dir_override[0] = '\0';   // "" also means the default
    else
        std::memcpy(module_dir_override, dir, std::strlen(dir) + 1);
    pthread_mutex_unlock(&registry_lock);
    return 0;
}

ICVH_API const char *icvh_error(void)
{
    return last_error;
}

}  // extern "C"
