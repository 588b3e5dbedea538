// Many threads converting at once, each with conversions of its own of every
// module: opened through the module files as a host loads them, and through
// the host library by encoding name where it is built.  Every thread checks
// every output against the result computed before the threads start.  Run
// under ThreadSanitizer by the tsan preset; any data race there fails it.
#include <dlfcn.h>
#include <iconv.h>

#include <barrier>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv.h"
#include "icv_module_list.h"
#ifdef ICV_HAVE_ICVH
#include "iso2022kr-iconv/icvh.h"
#endif

namespace {

using bytes = std::string;

// The start barrier and the per-thread fault lists are sized by this count, so it has to match the
// number of threads that run_threads starts.
constexpr int THREADS = 8;
constexpr int ROUNDS = 20;

using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);

// How a thread opens, converts with and closes a conversion of one module.
struct conversion_api {
    // The conversion_api is handed back to open and iconvstr because the lambdas stored here
    // capture nothing. They find the module's functions or the encoding names through that
    // argument.
    void *(*open)(const conversion_api &, unsigned flags);
    iconv_fn iconv;
    void (*close)(void *);
    size_t (*iconvstr)(const conversion_api &, const char *, size_t *, char *, size_t *, int);
    void *(*module_open_attr)(int, void *) = nullptr;  // module files
    size_t (*module_iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;
    const char *from = nullptr;  // host library
    const char *to = nullptr;
};

// An open fails with the pointer value -1, as iconv_open does, and not with null. Both kinds of
// conversion_api report failure by this one value.
void *const open_failed = reinterpret_cast<void *>(static_cast<std::intptr_t>(-1));

// Owns the dlopen handle, while api holds pointers into the loaded code. A copy of api is usable
// only as long as its module_file lives.
struct module_file {
    void *lib = nullptr;
    conversion_api api{};

    explicit module_file(const icv_module_info &info)
    {
        const std::string path = std::string(ICV_MODULE_DIR) + "/" + info.file;
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a conversion.
        // RTLD_LOCAL keeps the modules apart, since they export the same _icv_ names.
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A failed load leaves every pointer in api null, so ok() reports it and the destructor
        // has nothing to unload.
        if (lib == nullptr)
            return;
        api.module_open_attr = reinterpret_cast<void *(*)(int, void *)>(dlsym(lib, "_icv_open_attr"));
        api.iconv = reinterpret_cast<iconv_fn>(dlsym(lib, "_icv_iconv"));
        api.close = reinterpret_cast<void (*)(void *)>(dlsym(lib, "_icv_close"));
        api.module_iconvstr =
            reinterpret_cast<size_t (*)(const char *, size_t *, char *, size_t *, int)>(dlsym(lib, "_icv_iconvstr"));
        // A lambda without captures converts to a plain function pointer, which is what the field
        // holds. The looked-up address comes from the argument, so each module reaches its own
        // function.
        api.open = [](const conversion_api &a, unsigned flags) { return a.module_open_attr(static_cast<int>(flags), nullptr); };
        api.iconvstr = [](const conversion_api &a, const char *in, size_t *il, char *out, size_t *ol, int flags) {
            return a.module_iconvstr(in, il, out, ol, flags);
        };
    }
    ~module_file()
    {
        if (lib != nullptr)
            dlclose(lib);
    }
    // Tests the four looked-up symbols. open and iconvstr need no test, being set together with
    // them once the library has loaded.
    bool ok() const { return api.module_open_attr && api.iconv && api.close && api.module_iconvstr; }
};

#ifdef ICV_HAVE_ICVH
conversion_api host_library_api(const icv_module_info &info)
{
    conversion_api api{};
    // The names are kept as pointers and not copied, so the list entry must outlive the returned
    // api.
    api.from = info.from;
    api.to = info.to;
    api.open = [](const conversion_api &a, unsigned flags) -> void * {
        icvh_t cd = icvh_open_attr(a.to, a.from, static_cast<int>(flags));
        // Translates the library's failure handle into open_failed, so that callers compare with
        // one value whichever way the conversion was opened.
        return cd == reinterpret_cast<icvh_t>(static_cast<std::intptr_t>(-1)) ? open_failed : cd;
    };
    api.iconv = [](void *cd, const char **in, size_t *il, char **out, size_t *ol) {
        return icvh_iconv(static_cast<icvh_t>(cd), in, il, out, ol);
    };
    api.close = [](void *cd) { icvh_close(static_cast<icvh_t>(cd)); };
    api.iconvstr = [](const conversion_api &a, const char *in, size_t *il, char *out, size_t *ol, int flags) {
        return icvh_iconvstr(a.to, a.from, in, il, out, ol, flags);
    };
    return api;
}
#endif

// The text of the tests in every source encoding, through the C library.
bytes in_encoding(const bytes &utf8, const char *encoding)
{
    const std::string name = encoding;
    if (name == "UTF-8")
        return utf8;
    // The module list and the C library spell this one encoding differently; the other names are
    // passed on unchanged.
    iconv_t cd = iconv_open(name == "ISO2022-KR" ? "ISO-2022-KR" : encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Four bytes of output for each UTF-8 byte covers ASCII going into a four-byte encoding. The
    // extra 16 leave room for designations and shifts.
    std::vector<char> buf(utf8.size() * 4 + 16);
    char *ip = const_cast<char *>(utf8.data());
    std::size_t il = utf8.size();
    char *op = buf.data();
    std::size_t ol = buf.size();
    // Conversion stops at the first character the encoding lacks, so such a text is kept up to
    // that character.
    iconv(cd, &ip, &il, &op, &ol);
    // A call without input writes whatever returns a stateful encoding to its initial state, such
    // as a closing SI.
    iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    return bytes(buf.data(), static_cast<std::size_t>(op - buf.data()));
}

// The third text holds whole hexadecimal strings, a false start ("IIL") and a string cut short, to
// exercise the restoring flags when pieces split them anywhere.
const char *const TEXTS[] = {
    "Hello, 한글!\n",
    "둘째 줄 漢字 ★ ※ ㉠ and some ASCII to go with it.\n셋째 줄\n",
    "IL--41 NI--ff 가나다 IIL--4",
    "é😀 characters that ISO-2022-KR lacks ①",
};

struct job {
    bytes input;
    unsigned flags;
};

// A host: feeds `piece` bytes at a time into `room` bytes, repeats after
// E2BIG, carries the tail after EINVAL, stops at EILSEQ, and always ends the
// text with a reset, so that a conversion can be used for the next one.
bytes convert(const conversion_api &api, void *cd, const bytes &in, std::size_t piece, std::size_t room)
{
    bytes out;
    // Bytes the last call left unread. They go in front of the next piece: a three-byte character
    // fed one byte at a time is offered as one, two and then three bytes.
    bytes carry;
    std::string failure;
    std::vector<char> buf(512);  // the longest output of one character: hex text of 7 bytes
    for (std::size_t pos = 0; pos < in.size() && failure.empty(); pos += piece) {
        bytes data = carry + in.substr(pos, piece);
        const char *ip = data.data();
        std::size_t il = data.size();
        for (std::size_t r = room;;) {
            char *op = buf.data();
            std::size_t ol = r;
            const std::size_t res = api.iconv(cd, &ip, &il, &op, &ol);
            // errno is saved before anything else runs, since the append below may allocate and
            // change it.
            const int e = errno;
            out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
            if (res != static_cast<std::size_t>(-1) || e == EINVAL)
                break;
            if (e != E2BIG) {
                failure = e == EILSEQ ? "<EILSEQ>" : "<errno " + std::to_string(e) + ">";
                break;
            }
            // The same call with the same room would report E2BIG again without progress, so the
            // rest of this piece gets the whole buffer.
            if (op == buf.data() && r < buf.size())
                r = buf.size();  // no room for the next character
        }
        // ip points into data, which ends with this pass of the loop, so the unread tail is copied
        // out here.
        carry.assign(ip, il);
    }
    // Bytes still carried after the last piece are a character the text never completes.
    if (failure.empty() && !carry.empty())
        failure = "<EINVAL>";
    char *op = buf.data();
    std::size_t ol = buf.size();
    // Runs after a failure too. It brings out held characters and clears the state, which the
    // long-lived conversions rely on for their next text.
    api.iconv(cd, nullptr, nullptr, &op, &ol);
    out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
    // The marker follows the reset's output, so one comparison covers both the bytes and the way
    // the conversion ended.
    return out + failure;
}

bytes oneshot(const conversion_api &api, const bytes &in)
{
    std::vector<char> buf(in.size() * 8 + 64);
    std::size_t il = in.size();
    std::size_t ol = buf.size();
    const std::size_t r = api.iconvstr(api, in.data(), &il, buf.data(), &ol, static_cast<int>(FLAG_ILLEGAL_REPLACE));
    // ol has been counted down to the room left, so the difference is the number of bytes written,
    // also after a failure.
    return bytes(buf.data(), buf.size() - ol) + (r == static_cast<std::size_t>(-1) ? "<failed>" : "");
}

// jobs, expected and expected_oneshot run in parallel: entry j of each belongs to the same job.
struct module_work {
    conversion_api api;
    std::vector<job> jobs;
    std::vector<bytes> expected;  // whole, on the main thread
    std::vector<bytes> expected_oneshot;
};

std::vector<module_work> prepare(const std::vector<conversion_api> &apis)
{
    std::vector<module_work> work;
    for (std::size_t m = 0; m < apis.size(); ++m) {
        module_work w{apis[m], {}, {}, {}};
        const char *from = ICV_MODULE_LIST[m].from;  // the apis come in the list's order
        for (const char *text : TEXTS) {
            const bytes input = in_encoding(text, from);
            // Each text gives five jobs: four flag sets with a bad byte at the end, and the plain
            // text without flags. With no flag set, the bad byte must end in "<EILSEQ>".
            for (unsigned flags : {0u, FLAG_ILLEGAL_DROP | FLAG_NON_ID_TO_HEX, FLAG_ILLEGAL_FROM_HEX | FLAG_NON_ID_TRANSLIT,
                                   FLAG_ILLEGAL_TO_HEX})
                w.jobs.push_back({input + "\xff", flags});
            w.jobs.push_back({input, 0});
        }
        for (const job &j : w.jobs) {
            void *cd = w.api.open(w.api, j.flags);
            EXPECT_NE(cd, open_failed);
            w.expected.push_back(convert(w.api, cd, j.input, j.input.size(), j.input.size() * 32 + 64));
            // "<EILSEQ>" and "<EINVAL>" are legitimate results here; the "<errno" marker stands
            // for any other error and is a fault.
            EXPECT_EQ(w.expected.back().find("<errno"), bytes::npos) << w.expected.back();
            w.api.close(cd);
            w.expected_oneshot.push_back(oneshot(w.api, j.input));
        }
        work.push_back(std::move(w));
    }
    return work;
}

// Every thread starts at once, then converts every job of every module in
// pieces of its own choosing, opening and closing as it goes, and keeping
// one long-lived conversion per module that it resets between texts.
void run_threads(const std::vector<module_work> &work)
{
    std::barrier start(THREADS);
    // Each thread appends to its own list, so no lock is needed, and the main thread reads them
    // after the joins.
    std::vector<std::vector<std::string>> faults(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it. What is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // The seed is fixed for each thread (1 for thread 0, 7920 for thread 1), so a run
            // repeats the same piece and room sizes.
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            std::vector<void *> kept;
            for (const module_work &w : work)
                kept.push_back(w.api.open(w.api, 0));
            start.arrive_and_wait();
            for (int round = 0; round < ROUNDS; ++round) {
                for (std::size_t m = 0; m < work.size(); ++m) {
                    const module_work &w = work[m];
                    for (std::size_t j = 0; j < w.jobs.size(); ++j) {
                        // Pieces of 1 to 9 bytes and rooms of 8 to 31 split characters, escapes
                        // and hexadecimal strings. The result must equal the whole conversion all
                        // the same.
                        const std::size_t piece = 1 + rng() % 9;
                        const std::size_t room = 8 + rng() % 24;
                        void *cd = w.api.open(w.api, w.jobs[j].flags);
                        if (cd == open_failed) {
                            faults[t].push_back("open failed");
                            continue;
                        }
                        if (convert(w.api, cd, w.jobs[j].input, piece, room) != w.expected[j])
                            faults[t].push_back("module " + std::to_string(m) + " job " + std::to_string(j));
                        w.api.close(cd);
                        // The kept conversion was opened without flags, so it takes just the jobs
                        // without flags. Half of those end in a bad byte, which shows that the
                        // reset recovers it for the next text.
                        if (w.jobs[j].flags == 0 && kept[m] != open_failed &&
                            convert(w.api, kept[m], w.jobs[j].input, piece, room) != w.expected[j])
                            faults[t].push_back("kept conversion, module " + std::to_string(m) + " job " +
                                                std::to_string(j));
                        if (oneshot(w.api, w.jobs[j].input) != w.expected_oneshot[j])
                            faults[t].push_back("one-shot, module " + std::to_string(m) + " job " + std::to_string(j));
                    }
                }
            }
            for (std::size_t m = 0; m < work.size(); ++m)
                if (kept[m] != open_failed)
                    work[m].api.close(kept[m]);
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        for (const std::string &f : faults[t])
            ADD_FAILURE() << "thread " << t << ": " << f;
}

TEST(ModuleThreads, EveryModuleFileFromManyThreadsAtOnce)
{
    // Declared here so that the libraries stay loaded until run_threads has returned. unique_ptr
    // gives each handle a single owner while the vector grows.
    std::vector<std::unique_ptr<module_file>> files;
    std::vector<conversion_api> apis;
    for (const icv_module_info &info : ICV_MODULE_LIST) {
        files.push_back(std::make_unique<module_file>(info));
        ASSERT_TRUE(files.back()->ok()) << info.file << ": " << dlerror();
        apis.push_back(files.back()->api);
    }
    run_threads(prepare(apis));
}

#ifdef ICV_HAVE_ICVH
// No library handles are kept here: each open and each one-shot call goes through the host library
// by name, from all threads at once.
TEST(ModuleThreads, EveryModuleThroughTheHostLibraryFromManyThreadsAtOnce)
{
    std::vector<conversion_api> apis;
    for (const icv_module_info &info : ICV_MODULE_LIST)
        apis.push_back(host_library_api(info));
    run_threads(prepare(apis));
}
#endif

}  // namespace
