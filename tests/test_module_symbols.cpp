// The built module files export exactly the host and engine entry points and
// the descriptors of the two encodings each is built from, and nothing else;
// loaded, they resolve to working data.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generic_iconv.h"

namespace {

namespace fs = std::filesystem;

// The names common to all modules; the two descriptors are added per file. A std::set keeps them
// sorted, as the set differences in the export test require.
const std::set<std::string> entry_points = {
    "_icv_open",     "_icv_open_attr", "_icv_iconv",          "_icv_close",           "_icv_iconvctl",
    "_icv_iconvstr", "_generic_iconv_open", "_generic_iconv", "_generic_iconv_close", "_lib_version",
};

// The directory scan sees only what is there, so these names are listed to make a module that was
// not built a failure.
const char *const built_modules[] = {
    "ISO2022-KR%UCS-4BE.so",
    "UCS-4BE%ISO2022-KR.so",
    "ISO2022-KR%UTF-8.so",
    "UTF-8%ISO2022-KR.so",
};

// Names the linker adds to every shared object.
const std::set<std::string> linker_names = {"_init", "_fini", "_edata", "_end", "__bss_start"};

// The descriptor that a module file's name gives for one side ("FROM%TO.so"),
// from the list of encodings.
std::string descriptor_for(const std::string &encoding)
{
// Each entry of encodings.def becomes one if statement that compares its name and returns its id
// with "_desc" attached. An entry with the id abc would return "abc_desc".
#define ICV_ENCODING(id, directory, source, name, ...) \
    if (encoding == name)                              \
        return #id "_desc";
#include "encodings.def"
    // An encoding that is not in the list gives an empty string, which the tests reject before
    // they compare anything by that name.
    return {};
}

// The two descriptors of a module file, source first, from its name.
std::pair<std::string, std::string> descriptors_of(const fs::path &file)
{
    // Only the final extension is removed: "ISO2022-KR%UTF-8.so" leaves "ISO2022-KR%UTF-8", which
    // splits at the percent sign into source and target.
    const std::string stem = file.stem().string();
    const auto pct = stem.find('%');
    if (pct == std::string::npos)
        return {};
    return {descriptor_for(stem.substr(0, pct)), descriptor_for(stem.substr(pct + 1))};
}

std::set<std::string> expected_exports(const fs::path &file)
{
    std::set<std::string> names = entry_points;
    const auto [from, to] = descriptors_of(file);
    names.insert(from);
    names.insert(to);
    return names;
}

std::vector<fs::path> module_files()
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(ICV_MODULE_DIR))
        if (entry.is_regular_file() && entry.path().extension() == ".so")
            files.push_back(entry.path());
    // A directory iterator promises no order, so sorting makes the failures appear in the same
    // order on each run.
    std::sort(files.begin(), files.end());
    return files;
}

// The defined dynamic symbols of an ELF file, less the linker's names and the
// names of version definitions.  Fails the test on a malformed file.
template <class Ehdr, class Shdr, class Sym>
std::set<std::string> defined_dynamic_symbols(const std::vector<char> &image)
{
    std::set<std::string> names;
    // Each read from the file goes through this check, apart from the header, whose size the
    // caller has tested. Comparing len with the remaining bytes avoids the sum off + len, which
    // could wrap. In a file of 100 bytes, offset 90 with length 20 fails because only 10 remain.
    auto at = [&](std::size_t off, std::size_t len) -> const char * {
        if (off > image.size() || len > image.size() - off) {
            ADD_FAILURE() << "ELF offset " << off << "+" << len << " beyond the file";
            return nullptr;
        }
        return image.data() + off;
    };
    Ehdr eh;
    // The structures are copied out and not read in place, since an offset in the byte buffer need
    // not be aligned for them.
    std::memcpy(&eh, image.data(), sizeof eh);
    std::vector<Shdr> sections(eh.e_shnum);
    const char *sh = at(eh.e_shoff, sizeof(Shdr) * eh.e_shnum);
    if (sh == nullptr)
        return names;
    std::memcpy(sections.data(), sh, sizeof(Shdr) * eh.e_shnum);

    // The name is bounded by the end of the string table, so one without a terminator stops there.
    // An offset outside the table gives an empty name, which the symbol loop skips.
    auto string_at = [&](const Shdr &strtab, std::size_t off) -> std::string {
        const char *base = at(strtab.sh_offset, strtab.sh_size);
        if (base == nullptr || off >= strtab.sh_size)
            return {};
        return std::string(base + off, strnlen(base + off, strtab.sh_size - off));
    };

    // Collected before the symbols are read, because the linker also puts the name of each version
    // definition into the dynamic symbol table, and the loop below has to recognise it.
    std::set<std::string> version_names;
    for (const Shdr &s : sections) {
        // sh_link is the index of the string table that belongs to the section. It is checked here
        // because it indexes sections further down.
        if (s.sh_type != SHT_GNU_verdef || s.sh_link >= sections.size())
            continue;
        std::size_t off = s.sh_offset;
        for (;;) {
            Elf64_Verdef vd;  // same layout for both classes
            const char *p = at(off, sizeof vd);
            if (p == nullptr)
                break;
            std::memcpy(&vd, p, sizeof vd);
            Elf64_Verdaux aux;
            // Only the first auxiliary entry is read: it holds the version's own name, while
            // further ones name the versions it inherits from.
            if (const char *q = at(off + vd.vd_aux, sizeof aux)) {
                std::memcpy(&aux, q, sizeof aux);
                version_names.insert(string_at(sections[s.sh_link], aux.vda_name));
            }
            if (vd.vd_next == 0)
                break;
            // vd_next is a distance in bytes from the current entry, not an index. Zero marks the
            // last entry.
            off += vd.vd_next;
        }
    }

    bool found_dynsym = false;
    for (const Shdr &s : sections) {
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size())
            continue;
        found_dynsym = true;
        const std::size_t count = s.sh_size / sizeof(Sym);
        const char *base = at(s.sh_offset, count * sizeof(Sym));
        if (base == nullptr)
            return names;
        // Entry 0 of an ELF symbol table is a reserved empty symbol, so the names start at 1.
        for (std::size_t i = 1; i < count; ++i) {
            Sym sym;
            std::memcpy(&sym, base + i * sizeof(Sym), sizeof sym);
            // An undefined symbol is something the module imports, not something it exports.
            if (sym.st_shndx == SHN_UNDEF)
                continue;
            std::string name = string_at(sections[s.sh_link], sym.st_name);
            if (name.empty() || linker_names.count(name) != 0)
                continue;
            // Both conditions are needed: a function or an object that happened to share a
            // version's name has a real section index and must still be reported.
            if (sym.st_shndx == SHN_ABS && version_names.count(name) != 0)
                continue;
            names.insert(name);
        }
    }
    EXPECT_TRUE(found_dynsym) << "no .dynsym section";
    return names;
}

std::set<std::string> exported_names(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty image, which the size check below turns into a failure.
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        ADD_FAILURE() << file << " is not an ELF file";
        return {};
    }
    // The class byte selects the 32-bit or 64-bit structure layouts, and the size test guarantees
    // that the header can be copied whole.
    if (image[EI_CLASS] == ELFCLASS64 && image.size() >= sizeof(Elf64_Ehdr))
        return defined_dynamic_symbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
    if (image[EI_CLASS] == ELFCLASS32 && image.size() >= sizeof(Elf32_Ehdr))
        return defined_dynamic_symbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
    ADD_FAILURE() << file << ": unknown ELF class";
    return {};
}

std::string joined(const std::set<std::string> &names)
{
    std::string s;
    for (const auto &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s.empty() ? "(none)" : s;
}

TEST(ModuleSymbols, EveryModuleExportsExactlyTheInterface)
{
    const auto files = module_files();
    // Without a file the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(files.empty()) << "no module file in " << ICV_MODULE_DIR;
    for (const char *name : built_modules)
        EXPECT_EQ(std::count(files.begin(), files.end(), fs::path(ICV_MODULE_DIR) / name), 1) << name << " is not built";
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        const auto [from, to] = descriptors_of(file);
        ASSERT_FALSE(from.empty() || to.empty()) << "unknown encoding in the file name";
        const std::set<std::string> expected = expected_exports(file);
        const auto names = exported_names(file);
        std::set<std::string> missing, extra;
        // Two differences, one in each direction, tell a name that is absent from one that should
        // not be exported. Equality alone would not say which.
        std::set_difference(expected.begin(), expected.end(), names.begin(), names.end(),
                            std::inserter(missing, missing.end()));
        std::set_difference(names.begin(), names.end(), expected.begin(), expected.end(),
                            std::inserter(extra, extra.end()));
        EXPECT_TRUE(missing.empty()) << "missing: " << joined(missing);
        EXPECT_TRUE(extra.empty()) << "extra: " << joined(extra);
    }
}

TEST(ModuleSymbols, LoadedModulesResolveAndPairTheirDescriptors)
{
    for (const auto &file : module_files()) {
        SCOPED_TRACE(file.string());
        // RTLD_NOW resolves all function references at load time, so an unresolved one fails here
        // and not at its first call. RTLD_LOCAL keeps a module's symbols from serving later ones,
        // which matters as they all export the same entry points.
        void *lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        for (const auto &name : expected_exports(file))
            EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;

        const auto *version = static_cast<const int *>(dlsym(lib, "_lib_version"));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(*version, 1);

        // _icv_open of this file pairs the exported descriptors that its
        // name says, source first.
        const auto [from, to] = descriptors_of(file);
        ASSERT_FALSE(from.empty() || to.empty()) << "unknown encoding in the file name";

        void *open_sym = dlsym(lib, "_icv_open");
        void *close_sym = dlsym(lib, "_icv_close");
        ASSERT_NE(open_sym, nullptr);
        ASSERT_NE(close_sym, nullptr);
        auto open_fn = reinterpret_cast<void *(*)()>(open_sym);
        auto close_fn = reinterpret_cast<void (*)(void *)>(close_sym);
        void *cd = open_fn();
        // Failure is reported as the pointer value -1, as iconv_open does, so a test against null
        // would miss it.
        ASSERT_NE(cd, reinterpret_cast<void *>(-1));
        const auto *st = static_cast<const conv_state *>(cd);
        // The addresses are compared, not the contents: the state must point at the very objects
        // the module exports, and swapped sides fail.
        EXPECT_EQ(st->from_enc, dlsym(lib, from.c_str()));
        EXPECT_EQ(st->to_enc, dlsym(lib, to.c_str()));
        // The state is closed first, because close_fn points into the library and cannot be called
        // once that is unloaded.
        close_fn(cd);
        dlclose(lib);
    }
}

}  // namespace
