// icvconv run as a process: output bytes, messages and exit status for the
// options, read sizes, standard input, bad input, bad names and outputs
// that fail; its progress line on a terminal; and its peak memory, which
// must not grow with the input.
#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::string;
using icvtest::be32;

// ICV_SOURCE_DIR is a string literal that the build supplies and the compiler joins to the path.
// The same text in UTF-8 lies beside this file and serves as the expected output.
const std::string sample = ICV_SOURCE_DIR "/samples/korean-mail.iso2022kr";

// A file that cannot be opened reads as an empty string. A caller that must tell an absent file
// from an empty one has to ask fs::exists as well, as the Cases test does.
bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An existing file is emptied and rewritten in place, so it keeps its inode, its permissions and
// its other names. The length comes with the view, so the data may contain NUL bytes.
void write_file(const fs::path &path, std::string_view data)
{
    // The stream is flushed and closed when it goes out of scope at the return, so a tool started
    // afterwards reads all of the data.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A scratch directory of this test process.
fs::path scratch()
{
    // The initializer runs once in a process. A directory that an earlier process with the same
    // number left behind is removed then, while later calls just return the path and keep what the
    // tests have put there.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("icvconv-test-" + std::to_string(getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// What run_tool_as could find out about one run. A pipe or fork that fails leaves status at -1,
// the same value as a tool ended by a signal, so a comparison with an expected exit status fails
// in each of these cases.
struct run_result {
    int status = -1;  // exit status; -1 when the tool did not exit normally
    bytes out;
    std::string err;
    // Taken from the ru_maxrss that wait4 returns for the child, which Linux gives in KiB.
    long max_rss_kib = 0;
};

// How standard output is given to the tool.
enum class stdout_kind { truncate, append, pipe };

// Who runs the tool: this process's user, or one for whom file permissions
// hold (user 65534 when the suite runs as root).
enum class run_as { self, unprivileged };

// Used as the user number and as the group number when the child gives up its privileges.
constexpr uid_t unprivileged_id = 65534;

// The tool that user 65534 runs.  That user may be unable to enter the
// build tree (a checkout in root's 0700 home or in a `mktemp -d`
// directory), so it runs a copy of the tool, the library and the module
// files in a scratch directory it may enter, found through the library path
// and ICVH_MODULE_DIR.
struct unprivileged_copy {
    std::string tool;
    // Holds whole NAME=value entries. It replaces the inherited environment, so it must carry over
    // the inherited settings too.
    std::vector<std::string> env;   // the environment it runs with
    std::string unavailable;        // why it cannot run; empty when it can
};

// Returns the settings followed by the inherited entries that none of them replaces. Each setting
// must have the form NAME=value: without an equals sign the compared length, npos + 1, wraps to 0,
// two empty strings compare equal, and all inherited entries would be left out.
std::vector<std::string> current_environment_with(const std::vector<std::string> &settings)
{
    std::vector<std::string> env = settings;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        // The comparison includes the equals sign, so that a name which is the start of a longer
        // one does not match it. The setting LD_LIBRARY_PATH=/x replaces LD_LIBRARY_PATH=/y but
        // leaves LD_LIBRARY_PATH_64=/y alone.
        bool replaced_here = false;
        for (const std::string &s : settings)
            replaced_here = replaced_here || entry.substr(0, s.find('=') + 1) == s.substr(0, s.find('=') + 1);
        if (!replaced_here)
            env.emplace_back(entry);
    }
    return env;
}

// Declared ahead of its definition because unprivileged_tool below makes a trial run with it.
run_result run_tool_as(const std::string &tool, const std::vector<std::string> *env, bool drop_privileges,
                       const std::vector<std::string> &args, const std::string &stdin_path,
                       const std::string &stdout_path, stdout_kind kind);

// Builds the copy at the first call and returns the same object from then on, so a copy that
// cannot be used is tried once and its reason is kept for later callers. It needs root, as the
// trial run changes to another user.
const unprivileged_copy &unprivileged_tool()
{
    static const unprivileged_copy copy = [] {
        unprivileged_copy c;
        const fs::path dir = scratch() / "unprivileged";
        // Given an error_code, these filesystem calls do not throw, so trouble with the copy
        // becomes a reason to skip the tests that need it and does not end the test program.
        std::error_code ec;
        fs::create_directories(dir / "lib", ec);
        fs::create_directories(dir / "modules", ec);
        fs::copy_file(ICVCONV, dir / "icvconv", fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::copy_file(ICVH_LIBRARY, dir / "lib" / ICVH_SONAME, fs::copy_options::overwrite_existing, ec);
        // Both is_regular_file and copy_file follow symbolic links, so a link in the module
        // directory arrives as a file of its own that does not lead back into the build tree.
        for (fs::directory_iterator it(ICV_MODULE_DIR, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file())
                fs::copy_file(it->path(), dir / "modules" / it->path().filename(),
                              fs::copy_options::overwrite_existing, ec);
        if (ec) {
            c.unavailable = "cannot copy the tool to " + dir.string() + ": " + ec.message();
            return c;
        }
        // To open a file a user needs search permission on each directory of its path, so the
        // scratch directory itself is in the list. chmod sets the bits exactly, where the creating
        // calls were subject to the umask.
        for (const fs::path &p : {scratch(), dir, dir / "lib", dir / "modules", dir / "icvconv"})
            chmod(p.c_str(), 0755);
        c.tool = (dir / "icvconv").string();
        // The two settings take the place of inherited ones with the same names, which could
        // otherwise send the tool back to directories that user 65534 may not enter.
        c.env = current_environment_with({"LD_LIBRARY_PATH=" + (dir / "lib").string(),
                                          "ICVH_MODULE_DIR=" + (dir / "modules").string()});
        // The directories above the copy may still be closed to that user.
        const run_result probe = run_tool_as(c.tool, &c.env, true, {"--version"}, "/dev/null", "", stdout_kind::truncate);
        // The exact version line shows that the other user could reach the file, start it and
        // write the result. Status 127 is also what the child in run_tool_as exits with when a
        // step before the exec, or the exec itself, fails.
        if (probe.status != 0 || probe.out != "icvconv " ICVCONV_VERSION "\n")
            c.unavailable = "user " + std::to_string(unprivileged_id) + " cannot run " + c.tool + " (exit status " +
                            std::to_string(probe.status) +
                            (probe.status == 127 ? ": no exec, a directory above it is closed to that user" : "") +
                            ")" + (probe.err.empty() ? "" : ": " + probe.err);
        return c;
    }();
    return copy;
}

// Why the tool cannot be run as an unprivileged user; empty when it can.
// Without root this process's user is that user.
std::string unprivileged_unavailable()
{
    // The copy is made only when the suite runs as root; otherwise an empty string, meaning
    // available, is returned without any work.
    return geteuid() == 0 ? unprivileged_tool().unavailable : std::string();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test body would go on. The do-while form makes it one
// statement that takes a semicolon.
#define SKIP_UNLESS_UNPRIVILEGED_RUNS()                                   \
    do {                                                                  \
        if (const std::string why = unprivileged_unavailable(); !why.empty()) \
            GTEST_SKIP() << why;                                          \
    } while (0)

// Runs icvconv with `args`, standard input from `stdin_path` (closed when
// empty), standard output to `stdout_path` (a scratch file when empty) or a
// pipe, and reads back what it wrote.  A run may write at most 16 MiB to a
// file, so that a tool that reads back its own output fails instead of
// filling the disk.
run_result run_tool(const std::vector<std::string> &args, const std::string &stdin_path = "/dev/null",
                    const std::string &stdout_path = "", stdout_kind kind = stdout_kind::truncate,
                    run_as as = run_as::self)
{
    // Without root the request for an unprivileged user is already met, and the tool is run from
    // the build tree with the inherited environment like any other run.
    if (as == run_as::unprivileged && geteuid() == 0) {
        const unprivileged_copy &copy = unprivileged_tool();
        return run_tool_as(copy.tool, &copy.env, true, args, stdin_path, stdout_path, kind);
    }
    return run_tool_as(ICVCONV, nullptr, false, args, stdin_path, stdout_path, kind);
}

// Runs `tool` as run_tool does, with `env` (this process's when null), as
// user 65534 when `drop_privileges`.
run_result run_tool_as(const std::string &tool, const std::vector<std::string> *env, bool drop_privileges,
                       const std::vector<std::string> &args, const std::string &stdin_path,
                       const std::string &stdout_path, stdout_kind kind)
{
    // Runs share the scratch files for standard output and standard error, so two runs must not
    // overlap. With stdout_kind::append the output file is not emptied first, and what it held
    // before stays in front of this run's output.
    const fs::path out = stdout_path.empty() ? scratch() / "stdout" : fs::path(stdout_path);
    const fs::path err = scratch() / "stderr";
    std::vector<char *> argv;
    // execve takes pointers to non-const characters, so the strings are copied. The pointers refer
    // into tool_copy and copies, which must not be changed or resized between here and the exec.
    std::string tool_copy = tool;
    argv.push_back(tool_copy.data());
    std::vector<std::string> copies = args;
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // With a null env this stays empty and is not used: the exec below then passes environ, the
    // environment of this process.
    std::vector<std::string> env_copies = env != nullptr ? *env : std::vector<std::string>();
    std::vector<char *> envp;
    for (std::string &e : env_copies)
        envp.push_back(e.data());
    // execve finds the end of both arrays by a null pointer, since it is given no counts.
    envp.push_back(nullptr);

    run_result r;
    int pipe_fds[2] = {-1, -1};
    if (kind == stdout_kind::pipe && pipe(pipe_fds) != 0)
        return r;
    // The argument and environment arrays are complete before the fork, so the child needs no
    // allocation and goes from plain system calls straight to the exec.
    const pid_t pid = fork();
    if (pid == 0) {
        // 16 << 20 is 16777216 bytes, given as the soft and the hard limit. It applies to files
        // and not to pipes. A write beyond it raises SIGXFSZ, whose default action ends the
        // process, and the status in the result then stays -1.
        const struct rlimit file_size {16 << 20, 16 << 20};
        // An empty path leaves in_fd at -1, which the test below takes as the request to close
        // descriptor 0 and not as a failure.
        const int in_fd = stdin_path.empty() ? -1 : open(stdin_path.c_str(), O_RDONLY);
        const int out_mode = O_WRONLY | O_CREAT | (kind == stdout_kind::append ? O_APPEND : O_TRUNC);
        // The files are opened before the privileges are dropped, so user 65534 needs no rights to
        // the scratch files it writes through these descriptors.
        const int out_fd = kind == stdout_kind::pipe ? pipe_fds[1] : open(out.c_str(), out_mode, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The conditions are evaluated from left to right. The opens are judged first, then
        // descriptors 0, 1 and 2 are put in place, and the size limit comes last. The first
        // failure ends the child with 127 before the tool has started.
        if ((in_fd < 0 && !stdin_path.empty()) || out_fd < 0 || err_fd < 0 ||
            (in_fd < 0 ? close(0) : dup2(in_fd, 0)) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
            setrlimit(RLIMIT_FSIZE, &file_size) != 0)
            _exit(127);
        // The duplicate on descriptor 0 is enough for the tool. The comparison keeps a descriptor
        // that is itself one of the standard three from being closed.
        if (in_fd > 2)
            close(in_fd);
        // The read end belongs to the parent alone. If the tool held it too, its writes would not
        // fail once the parent had stopped reading.
        if (kind == stdout_kind::pipe)
            close(pipe_fds[0]);
        // The order matters: after setuid the process no longer has the right to change its
        // groups, so the supplementary groups and the group number go first. A refusal ends the
        // child, so that the tool does not run with root's rights by mistake.
        if (drop_privileges && (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0))
            _exit(127);
        // The path is used as given, without a search through PATH. execve returns only when it
        // fails.
        execve(argv[0], argv.data(), env != nullptr ? envp.data() : environ);
        // _exit leaves out the exit handlers and the flushing of buffered output, which belong to
        // the parent and would otherwise run a second time in its copy.
        _exit(127);
    }
    if (kind == stdout_kind::pipe) {
        // As long as the parent has the write end open, the read loop below never sees the end of
        // the data, even after the tool has exited.
        close(pipe_fds[1]);
        char buf[4096];
        // The pipe is emptied before the wait: a tool that writes more than the pipe holds would
        // block and never exit if it were waited for first. A read interrupted by a signal is
        // repeated, any other error ends the loop, and 0 is the end of the output.
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) != 0;)
            if (n > 0)
                r.out.append(buf, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        close(pipe_fds[0]);
    }
    int wstatus = 0;
    struct rusage usage {};
    // The status is taken over only from a child that exited by itself. After a failed fork, or a
    // tool ended by a signal, it keeps its initial -1.
    if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.max_rss_kib = usage.ru_maxrss;
    // With a path from the caller r.out stays empty, and the caller reads that file if it needs
    // the content. This keeps devices such as /dev/full from being read here.
    if (stdout_path.empty() && kind != stdout_kind::pipe)
        r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Replaces each occurrence of from, which must not be empty: an empty string is found at every
// position, and the loop would not end.
std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again. With "a" to "aa", "ba" becomes "baa" and the search resumes at position 3,
    // the end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Designation followed by SO: the start of double-byte text.
#define DSO "\x1b$)C\x0e"
// 0x3021 is U+AC00; 0x2268 has no mapping.
const bytes bad_text = "AB" DSO "\x30\x21\x22\x68\x0f" "cd";
// What bad_text gives before its illegal pair. A and B are bytes 0 and 1, the designation and SO
// are bytes 2 to 6, the good pair is bytes 7 and 8, and so the error lies at byte 9. In UCS-4BE
// the three characters are 12 bytes.
const bytes ab_ga = be32({'A', 'B', 0xAC00});
// CR is illegal in double-byte mode.
const bytes shifted_cr = "A" DSO "\r\n\x0f" "B";

// Rows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct tool_case {
    // The rows use designated initializers, which C++ accepts only in the order of the
    // declarations here. A new field with a default can be added without touching the rows, but
    // moving a field breaks those that name it.
    const char *name;
    std::vector<std::string> args;  // "{in}" is the input file, "{out}" the -o file
    bytes input;                    // the input file's content
    // Written for each row, so a row that names {first} without setting this field gets an empty
    // file.
    bytes first_input;              // the content of "{first}", a file given before it
    bytes out;                      // standard output
    // Compared with the whole of standard error, so a row that expects two messages lists both
    // lines in their order. {in} and {out} are filled in here, but {first} is not.
    std::string message;            // standard error, one line or ""
    // In the rows, 0 stands for a conversion without loss, 1 for input that was unreadable,
    // illegal or not fully representable, and 2 for wrong usage, an unsupported encoding or
    // trouble with the output.
    int status;
    // The input file is opened as descriptor 0, so standard input is a regular file here. Reading
    // from a pipe is tested separately further down.
    bool on_stdin = false;                 // input given on standard input
    // Without a value the file does not exist when the tool starts, as the test removes what the
    // row before left.
    std::optional<bytes> old_output;       // at {out} before the run
    // Checked for rows without -o as well: there the default demands that no file has appeared at
    // {out}.
    std::optional<bytes> output;           // at {out} after the run; nullopt: absent
    // When this is set the output is not read back, so the row must leave out empty. For {out} the
    // content is checked through output instead.
    std::string stdout_to;                 // standard output's file, e.g. /dev/full or {out}
    stdout_kind stdout_as = stdout_kind::truncate;
    // Takes precedence over on_stdin. Descriptor 0 is then free, and the next file the tool opens
    // would receive that number.
    bool stdin_closed = false;             // the tool starts with standard input closed
    // A row with settings is run with a complete environment built from them; a row without any
    // runs in the inherited one.
    std::vector<std::string> env;          // settings added to the environment; "{in}" as in args
};

// Builds the rows at run time, since many expected outputs are computed from the sample files. The
// order of the rows does not matter, because the Cases test sets up the named files again for
// each.
std::vector<tool_case> tool_cases()
{
    const bytes sample_text = read_file(sample);
    // The arguments are the target encoding, the source encoding and the text, in the same order
    // throughout these tests.
    const bytes sample_ucs4 = icvtest::c_library_convert("UCS-4BE", "ISO-2022-KR", sample_text);
    const bytes sample_utf8 = read_file(ICV_SOURCE_DIR "/samples/korean-mail.utf8");
    const bytes hello_ucs4 = be32({'H', 'i', ' ', 0xD55C, 0xAE00});
    // The designation stands directly in front of the first SO and not at the start of the text,
    // and the SI at the end returns to single-byte mode. GQ and 1[ are the seven-bit pairs of
    // U+D55C and U+AE00.
    const bytes hello_iso = "Hi \x1b$)C\x0eGQ1[\x0f";
    // Designations cut by every read of 4 bytes: the carried tail grows
    // until it fills the input buffer.
    bytes designations = "A";
    // The single A shifts each escape by one byte. Designation i covers bytes 4i + 1 to 4i + 4,
    // while a read of 4 covers 4i to 4i + 3, so its last byte always arrives with the next read.
    for (int i = 0; i < 400; ++i)
        designations += "\x1b$)C";
    // The literal is split in front of B because B is a hexadecimal digit: "\x0fB" would be a
    // single escape and not SI followed by a letter. The same split appears wherever such a letter
    // follows an escape.
    designations += "\x0e\x30\x21\x0f" "B";
    // More than the tool's output buffer, identical in ISO-2022-KR and UTF-8.
    bytes ascii_lines;
    // Whole lines are added until there are at least 262144 bytes. With 27 bytes in a line that is
    // 9710 lines, or 262170 bytes.
    while (ascii_lines.size() < 256 * 1024)
        ascii_lines += "plain ASCII line of a mail\n";
    const std::string unsupported = "icvconv: cannot convert from ";
    // The line expected after another message when -o names an existing file that the run must not
    // have changed. Where no file existed, the rows expect "not created" instead.
    const std::string kept = "icvconv: {out}: left as it was\n";
    // lacks(1, "dropped", 3) gives "1 character that ISO-2022-KR lacks dropped, the first at byte
    // 3". The position counts bytes of the input, not characters. The encoding's name is fixed, so
    // a row with another target spells out its message.
    const auto lacks = [](int n, const std::string &how, int at) {
        return "icvconv: {in}: " + std::to_string(n) + (n == 1 ? " character" : " characters") +
               " that ISO-2022-KR lacks " + how + ", the first at byte " + std::to_string(at) + "\n";
    };
    // What --translit would have saved of them, when nothing asked for it.
    const auto would_translit = [](const std::string &what) {
        // The argument says how much of the loss transliteration would avoid: "it" for a single
        // character, "them" when it covers all of several, and "1 of them" when it covers a part.
        return "icvconv: {in}: --translit (or //TRANSLIT) would transliterate " + what + "\n";
    };
    // For conversions that go on after the illegal bytes and report their number at the end. One
    // that stops at the first has the other wording, "illegal input sequence at byte N", which the
    // rows write out.
    const auto illegal = [](int n, const std::string &how, int at) {
        return "icvconv: {in}: " + std::to_string(n) + (n == 1 ? " illegal input sequence " : " illegal input sequences ") +
               how + ", the first at byte " + std::to_string(at) + "\n";
    };
    // Ends the messages about wrong options. A bad value for --chunk or an unknown encoding suffix
    // is reported without it.
    const std::string see_help = " (see icvconv --help)\n";

    // Positions in the messages count from the start of the named input, whatever the read size.
    // In shifted_cr, A is byte 0, the designation and SO are bytes 1 to 5, and the illegal CR is
    // byte 6. Rows that differ only in --chunk therefore expect the same message. A Korean
    // character cut by a read must give the same output as one that arrives whole, and only the
    // end of the input turns the cut into an error.
    return {
        {.name = "sample to UTF-8 by default", .args = {"{in}"}, .input = sample_text, .out = sample_utf8,
         .message = "", .status = 0},
        {.name = "sample to UTF-8, one byte per read", .args = {"-f", "ISO-2022-KR", "-t", "UTF-8", "--chunk=1", "{in}"},
         .input = sample_text, .out = sample_utf8, .message = "", .status = 0},
        {.name = "sample from UTF-8, five bytes per read", .args = {"-f", "utf8", "-t", "csISO2022KR", "--chunk=5", "{in}"},
         .input = sample_utf8, .out = sample_text, .message = "", .status = 0},
        {.name = "iconv(1)'s --from= and --to=", .args = {"--from=utf-8", "--to", "ISO-2022-KR", "{in}"},
         .input = sample_utf8, .out = sample_text, .message = "", .status = 0},
        {.name = "sample to UCS-4BE", .args = {"-f", "ISO-2022-KR", "-t", "UCS-4BE", "{in}"}, .input = sample_text,
         .out = sample_ucs4, .message = "", .status = 0},
        {.name = "sample, one byte per read", .args = {"-t", "UCS-4BE", "--chunk=1", "{in}"},
         .input = sample_text, .out = sample_ucs4, .message = "", .status = 0},
        {.name = "sample, three bytes per read", .args = {"--to-code=ucs-4", "--chunk", "3", "{in}"},
         .input = sample_text, .out = sample_ucs4, .message = "", .status = 0},
        {.name = "a pair split by the read boundary", .args = {"-tUCS4", "--chunk=7", "{in}"},
         .input = "A" DSO "\x30\x21\x0f" "B", .out = be32({'A', 0xAC00, 'B'}), .message = "", .status = 0},
        {.name = "a UTF-8 character split by the read boundary", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "--chunk=2", "{in}"},
         .input = "A\xed\x95\x9c" "B", .out = "A\x1b$)C\x0eGQ\x0f" "B", .message = "", .status = 0},
        {.name = "designations cut by every read", .args = {"-t", "UCS-4BE", "--chunk=4", "{in}"},
         .input = designations, .out = be32({'A', 0xAC00, 'B'}), .message = "", .status = 0},
        {.name = "standard input", .args = {"-t", "UCS-4BE", "--chunk=2"}, .input = sample_text,
         .out = sample_ucs4, .message = "", .status = 0, .on_stdin = true},
        {.name = "\"-\" is standard input", .args = {"-t", "UCS-4BE", "-"}, .input = "A" DSO "\x30\x21",
         .out = be32({'A', 0xAC00}), .message = "", .status = 0, .on_stdin = true},
        {.name = "back to ISO-2022-KR", .args = {"-f", "UCS-4BE", "-t", "ISO-2022-KR", "--chunk=3", "{in}"},
         .input = hello_ucs4, .out = hello_iso, .message = "", .status = 0},

        {.name = "illegal input", .args = {"-t", "UCS-4BE", "{in}"}, .input = bad_text, .out = ab_ga,
         .message = "icvconv: {in}: illegal input sequence at byte 9\n", .status = 1},
        {.name = "-s keeps the error", .args = {"-s", "-t", "UCS-4BE", "{in}"}, .input = bad_text, .out = ab_ga,
         .message = "icvconv: {in}: illegal input sequence at byte 9\n", .status = 1},
        {.name = "illegal input, one byte per read", .args = {"-t", "UCS-4BE", "--chunk=1", "{in}"},
         .input = bad_text, .out = ab_ga, .message = "icvconv: {in}: illegal input sequence at byte 9\n",
         .status = 1},
        {.name = "illegal input on standard input", .args = {"-t", "UCS-4BE"}, .input = bad_text, .out = ab_ga,
         .message = "icvconv: (standard input): illegal input sequence at byte 9\n", .status = 1,
         .on_stdin = true},
        {.name = "illegal input in the second file, counted from its start",
         .args = {"-t", "UCS-4BE", "--chunk=5", sample, "{in}"}, .input = bad_text, .out = sample_ucs4 + ab_ga,
         .message = "icvconv: {in}: illegal input sequence at byte 9\n", .status = 1},
        // The designation and SO in front of the bad byte are not part of
        // it, however the file is read.
        // Each file is a text of its own: the designation that ends the
        // first is not shown with the second's bad byte.
        {.name = "--to-hex after a file that ends in a designation", .args = {"--to-hex", "-f", "ISO-2022-KR", "{first}", "{in}"},
         .input = "\x80" "B", .first_input = "A\x1b$)C", .out = "AIL--80B",
         .message = illegal(1, "written as IL-- text", 0), .status = 1},
        {.name = "--to-hex after a file that ends in a designation, one byte per read",
         .args = {"--to-hex", "-f", "ISO-2022-KR", "-t", "UCS-4BE", "--chunk=1", "{first}", "{in}"}, .input = "\x80" "B",
         .first_input = "A\x1b$)C\x0e", .out = icvtest::ucs4_of("AIL--80B"),
         .message = illegal(1, "written as IL-- text", 0), .status = 1},
        {.name = "illegal byte after designation and SO", .args = {"-t", "UCS-4BE", "{in}"}, .input = shifted_cr,
         .out = be32({'A'}), .message = "icvconv: {in}: illegal input sequence at byte 6\n", .status = 1},
        {.name = "illegal byte after designation and SO, one byte per read",
         .args = {"-t", "UCS-4BE", "--chunk=1", "{in}"}, .input = shifted_cr, .out = be32({'A'}),
         .message = "icvconv: {in}: illegal input sequence at byte 6\n", .status = 1},
        {.name = "illegal byte after designation and SO, a read ending at the SO",
         .args = {"-t", "UCS-4BE", "--chunk=6", "{in}"}, .input = shifted_cr, .out = be32({'A'}),
         .message = "icvconv: {in}: illegal input sequence at byte 6\n", .status = 1},
        {.name = "illegal UTF-8", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"}, .input = "AB\xff" "C",
         .out = "AB", .message = "icvconv: {in}: illegal input sequence at byte 2\n", .status = 1},
        {.name = "UTF-8 that ends inside a character", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "--chunk=1", "{in}"},
         .input = "A\xed\x95", .out = "A",
         .message = "icvconv: {in}: incomplete character or shift sequence at end of input\n", .status = 1},
        {.name = "a character ISO-2022-KR lacks becomes ?", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "caf\xc3\xa9", .out = "caf?", .message = lacks(1, "replaced by ?", 3) + would_translit("it"), .status = 1},
        {.name = "-c drops a character ISO-2022-KR lacks", .args = {"-c", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "caf\xc3\xa9!", .out = "caf!", .message = lacks(1, "dropped", 3), .status = 1},
        {.name = "//IGNORE after the output encoding drops", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR//IGNORE", "{in}"},
         .input = "caf\xc3\xa9!", .out = "caf!", .message = lacks(1, "dropped", 3), .status = 1},
        {.name = "--translit", .args = {"--translit", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", .out = "cafe -- ?",
         .message = lacks(3, "transliterated or replaced by ?", 3), .status = 1},
        {.name = "//TRANSLIT", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR//TRANSLIT", "{in}"},
         .input = "Dvo\xc5\x99\xc3\xa1k \xef\xac\x81le", .out = "Dvorak file",
         .message = lacks(3, "transliterated or replaced by ?", 3), .status = 1},
        {.name = "//TRANSLIT,IGNORE", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR//translit,ignore", "{in}"},
         .input = "caf\xc3\xa9!", .out = "caf!", .message = lacks(1, "dropped", 3), .status = 1},
        {.name = "CP949 with its extension to UTF-8", .args = {"-f", "CP949", "-t", "UTF-8", "{in}"},
         .input = "\xc7\xd1\xb1\xdb \x8c\x63\n", .out = "\xed\x95\x9c\xea\xb8\x80 \xeb\x98\xa0\n", .message = "",
         .status = 0},
        {.name = "ks_c_5601-1987 is CP949", .args = {"-f", "ks_c_5601-1987", "{in}"}, .input = "\x8c\x63",
         .out = "\xeb\x98\xa0", .message = "", .status = 0},
        {.name = "ISO-2022-KR to EUC-KR", .args = {"-f", "ISO-2022-KR", "-t", "EUC-KR", "{in}"},
         .input = "A\x1b$)C\x0e" "0!\x0f" "B", .out = "A\xb0\xa1" "B", .message = "", .status = 0},
        {.name = "JOHAB to UTF-32BE", .args = {"-f", "johab", "-t", "utf-32be", "{in}"}, .input = "\x88\x61",
         .out = be32({0xAC00}), .message = "", .status = 0},
        {.name = "EUC-KR with a broken lead", .args = {"-f", "EUC-KR", "{in}"}, .input = "A\xb0" "B",
         .out = "A", .message = "icvconv: {in}: illegal input sequence at byte 1\n", .status = 1},
        {.name = "NAME// on either name", .args = {"-f", "ISO-2022-KR//", "-t", "UTF-8//", "{in}"},
         .input = "A\x1b$)C\x0e" "0!\x0f", .out = "A\xea\xb0\x80", .message = "", .status = 0},
        // As iconv(1) takes them: accepted, and nothing is dropped.
        {.name = "//IGNORE on the input encoding changes nothing",
         .args = {"-f", "ISO-2022-KR//IGNORE", "-t", "UCS-4BE", "{in}"}, .input = bad_text, .out = ab_ga,
         .message = "icvconv: {in}: illegal input sequence at byte 9\n", .status = 1},
        {.name = "//TRANSLIT on the input encoding changes nothing", .args = {"-f", "EUC-KR//translit", "{in}"},
         .input = "\xb0\xa1", .out = "\xea\xb0\x80", .message = "", .status = 0},
        {.name = "unknown suffix on the input encoding", .args = {"-f", "EUC-KR//FAST", "{in}"}, .input = "A",
         .out = "", .message = "icvconv: unknown suffix 'FAST' in 'EUC-KR//FAST' (TRANSLIT and IGNORE are known)\n",
         .status = 2},
        {.name = "unknown suffix", .args = {"-t", "UTF-8//FAST", "{in}"}, .input = "A", .out = "",
         .message = "icvconv: unknown suffix 'FAST' in 'UTF-8//FAST' (TRANSLIT and IGNORE are known)\n", .status = 2},
        {.name = "-c drops it", .args = {"-c", "-t", "UCS-4BE", "{in}"}, .input = bad_text,
         .out = be32({'A', 'B', 0xAC00, 'c', 'd'}), .message = illegal(1, "dropped", 9), .status = 1},
        {.name = "--flags=0x100 drops it", .args = {"--flags=0x100", "-t", "UCS-4BE", "{in}"}, .input = bad_text,
         .out = be32({'A', 'B', 0xAC00, 'c', 'd'}), .message = illegal(1, "dropped", 9), .status = 1},
        {.name = "--replace", .args = {"--replace", "-t", "UCS-4BE", "{in}"}, .input = bad_text,
         .out = be32({'A', 'B', 0xAC00, '?', 'c', 'd'}), .message = illegal(1, "replaced by ?", 9), .status = 1},
        {.name = "--to-hex", .args = {"--to-hex", "-t", "UCS-4BE", "{in}"}, .input = bad_text,
         .out = be32({'A', 'B', 0xAC00}) + icvtest::ucs4_of("IL--22IL--68cd"),
         .message = illegal(1, "written as IL-- text", 9), .status = 1},

        // Nothing is lost without a word: per input, how many, how, and where
        // the first was, counted from the input's start whatever the read
        // size; the input is converted to its end and the next one follows.
        {.name = "UTF-8 with characters ISO-2022-KR lacks", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "caf\xc3\xa9 \xf0\x9f\x98\x80 \xea\xb0\x80\n", .out = "caf? ? " DSO "0!\x0f\n",
         .message = lacks(2, "replaced by ?", 3) + would_translit("1 of them"), .status = 1},
        {.name = "decomposed Hangul", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "\xe1\x84\x80\xe1\x85\xa1.", .out = "??.",
         .message = lacks(2, "replaced by ?", 0) + would_translit("them"), .status = 1},
        {.name = "the hint counts what transliteration writes", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "\xf0\x9f\x98\x80\xe2\x82\xa9", .out = "??",
         .message = lacks(2, "replaced by ?", 0) + would_translit("1 of them"), .status = 1},
        {.name = "no hint where transliteration has nothing", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "\xf0\x9f\x98\x80", .out = "?", .message = lacks(1, "replaced by ?", 0), .status = 1},
        {.name = "no hint for what was asked to be dropped", .args = {"-c", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "\xe2\x82\xa9", .out = "", .message = lacks(1, "dropped", 0), .status = 1},
        {.name = "-s is quiet and keeps the status", .args = {"-s", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "caf\xc3\xa9", .out = "caf?", .message = "", .status = 1},
        {.name = "characters lacking, one byte per read", .args = {"--chunk=1", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "AB\xc3\xa9" "CD\xc3\xa9", .out = "AB?CD?",
         .message = lacks(2, "replaced by ?", 2) + would_translit("them"), .status = 1},
        {.name = "characters lacking, as hex", .args = {"--to-hex", "-f", "UCS-4BE", "-t", "ISO-2022-KR", "{in}"},
         .input = be32({'A', 0xE9}), .out = "ANI--00NI--00NI--00NI--E9",
         .message = lacks(1, "written as NI-- text", 4), .status = 1},
        // Calls that end in an error have no result to count with.
        {.name = "a character lacking, then the read ends inside the next",
         .args = {"--chunk=3", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"}, .input = "\xc3\xa9\xea\xb0\x80",
         .out = "?" DSO "0!\x0f", .message = lacks(1, "replaced by ?", 0) + would_translit("it"), .status = 1},
        {.name = "a character lacking, then the output buffer fills",
         .args = {"--chunk=131072", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "\xc3\xa9" + bytes(70000, 'a'), .out = "?" + bytes(70000, 'a'),
         .message = lacks(1, "replaced by ?", 0) + would_translit("it"), .status = 1},
        {.name = "illegal sequences, each counted", .args = {"--replace", "-f", "ISO-2022-KR", "--chunk=1", "-t", "UCS-4BE", "{in}"},
         .input = "A" DSO "\x30\x0a\x30\x21\x22\x68\x0f" "\xff",
         .out = be32({'A', '?', 0xAC00, '?', '?'}), .message = illegal(3, "replaced by ?", 6), .status = 1},
        // Detection: -f auto, and no -f.
        {.name = "no -f: EUC-KR is detected", .args = {"-t", "UTF-8", "{in}"}, .input = "\xbe\xc8\xb3\xe7 \xc7\xcf\xbc\xbc\xbf\xe4\n",
         .out = "안녕 하세요\n", .status = 0},
        {.name = "-f auto: JOHAB is detected", .args = {"-f", "auto", "-t", "UTF-8", "{in}"},
         .input = "\xb4\x65\x91\x77 \xd0\x61\xad\x41\xb6\x61\n", .out = "안녕 하세요\n", .status = 0},
        {.name = "-f auto: a file already in the output encoding is copied", .args = {"-f", "auto", "-t", "EUC-KR", "{in}"},
         .input = "\xbe\xc8\xb3\xe7\n", .out = "\xbe\xc8\xb3\xe7\n", .status = 0},
        {.name = "-f auto: ASCII into EUC-KR as it is", .args = {"-f", "auto", "-t", "EUC-KR", "{in}"},
         .input = "plain\n", .out = "plain\n", .status = 0},
        {.name = "-f auto: ISO-2022-KR by its designation", .args = {"-f", "auto", "-t", "UCS-4BE", "{in}"},
         .input = "A" DSO "\x30\x21\x0f", .out = be32({'A', 0xAC00}), .status = 0},
        {.name = "binary data: nothing written", .args = {"-t", "UTF-8", "{in}"},
         .input = bytes("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0\x01\0\0\0\x40\x10\0\0\0\0\0\0", 32), .out = "",
         .message = "icvconv: {in}: cannot tell the encoding (not text in any of the encodings known); nothing written\n",
         .status = 1},
        {.name = "binary data, then a text: the text is converted", .args = {"-t", "UTF-8", "{in}", "{in}.clean"},
         .input = bytes("\xff\xfe\xfd\0\x01\x02\x03\x04\x05\x06\x07\x08", 12), .out = "clean\n",
         .message = "icvconv: {in}: cannot tell the encoding (not text in any of the encodings known); nothing written\n",
         .status = 1},
        {.name = "failure past the detected start says what was detected",
         .args = {"-f", "auto", "-t", "UCS-4BE", "{in}"}, .input = bytes(65536, 'a') + "\xb0\xa1",
         .out = icvtest::ucs4_of(bytes(65536, 'a')),
         .message = "icvconv: {in}: illegal input sequence at byte 65536\n"
                    "icvconv: {in}: read as ASCII, detected from its first 65536 bytes; give the encoding with -f\n",
         .status = 1},
        {.name = "unknown output encoding with detection", .args = {"-t", "EBCDIC", "{in}"}, .input = "A", .out = "",
         .message = "icvconv: cannot convert to EBCDIC: unknown encoding name \"EBCDIC\"\n", .status = 2},
        {.name = "--detect on standard input", .args = {"--detect"}, .input = "\xbe\xc8\xb3\xe7\n", .out = "-: EUC-KR\n",
         .status = 0, .on_stdin = true},
        {.name = "--detect: UTF-16 by its mark", .args = {"--detect", "-"}, .input = bytes("\xff\xfe" "A\0", 4),
         .out = "-: UTF-16\n", .status = 0, .on_stdin = true},
        {.name = "--detect --verbose", .args = {"--detect", "--verbose"}, .input = "A" DSO "\x30\x21\x0f",
         .out = "-: ISO-2022-KR (100%, designation, from 9 bytes)\n", .status = 0, .on_stdin = true},
        {.name = "--detect: binary data", .args = {"--detect"}, .input = bytes("\0\0\0\x01\xff\xfe\xfd", 7),
         .out = "-: binary\n", .status = 1, .on_stdin = true},
        {.name = "--in-place with -o", .args = {"--in-place", "-o", "{out}", "{in}"}, .input = "A", .out = "",
         .message = "icvconv: --in-place and -o exclude each other (see icvconv --help)\n", .status = 2},
        {.name = "both kinds", .args = {"-c", "-f", "UTF-8", "-t", "ISO-2022-KR", "{in}"},
         .input = "\xc3\xa9\xff" "A", .out = "A",
         .message = illegal(1, "dropped", 2) + lacks(1, "dropped", 0), .status = 1},
        {.name = "a lossy input, then a clean one", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "{in}", "{in}.clean"},
         .input = "\xc3\xa9", .out = "?clean\n",
         .message = lacks(1, "replaced by ?", 0) + would_translit("it"), .status = 1},
        {.name = "-o writes a lossy conversion", .args = {"-f", "UTF-8", "-t", "ISO-2022-KR", "-o", "{out}", "{in}"},
         .input = "\xc3\xa9", .out = "",
         .message = lacks(1, "replaced by ?", 0) + would_translit("it"), .status = 1, .old_output = "old",
         .output = "?"},
        {.name = "--from-hex", .args = {"--from-hex", "-t", "UCS-4BE", "--chunk=2", "{in}"}, .input = "xIL--41y",
         .out = be32({'x'}) + "\x41" + be32({'y'}), .message = "", .status = 0},
        {.name = "ends inside a pair", .args = {"-t", "UCS-4BE", "--chunk=3", "{in}"},
         .input = "A" DSO "\x30\x21\x30", .out = be32({'A', 0xAC00}),
         .message = "icvconv: {in}: incomplete character or shift sequence at end of input\n", .status = 1},
        // At the end of its file, EUC-KR's filler is a character on its own,
        // also when a read ends right in front of it.
        {.name = "EUC-KR filler at the end", .args = {"-f", "EUC-KR", "-t", "UTF-8", "--chunk=1", "{in}"},
         .input = "A\xa4\xd4", .out = "A\xe3\x85\xa4", .message = "", .status = 0},
        {.name = "EUC-KR filler and a jamo at the end", .args = {"-f", "EUC-KR", "-t", "UTF-8", "{in}"},
         .input = "\xa4\xd4\xa4\xa1", .out = "\xe3\x85\xa4\xe3\x84\xb1", .message = "", .status = 0},
        {.name = "EUC-KR filler then a lone lead byte", .args = {"-f", "EUC-KR", "-t", "UTF-8", "{in}"},
         .input = "\xa4\xd4\xb0", .out = "\xe3\x85\xa4",
         .message = "icvconv: {in}: incomplete character or shift sequence at end of input\n", .status = 1},
        {.name = "ends inside an escape sequence", .args = {"-t", "UCS-4BE", "{in}"}, .input = "AB\x1b$)",
         .out = be32({'A', 'B'}),
         .message = "icvconv: {in}: incomplete character or shift sequence at end of input\n", .status = 1},

        {.name = "unknown encoding", .args = {"-f", "UTF-7", "-t", "UCS-4BE", "{in}"}, .input = "A", .out = "",
         .message = unsupported + "UTF-7 to UCS-4BE: unknown encoding name \"UTF-7\"\n", .status = 2},
        // An encoding to itself: damaged bytes dropped, or a file checked.
        {.name = "-c from UTF-8 to UTF-8 drops damaged bytes", .args = {"-c", "-f", "UTF-8", "-t", "utf8", "{in}"},
         .input = "A\xff" "B\xc3\xa9\xed\xa0\x80" "C", .out = "AB\xc3\xa9" "C",
         .message = illegal(3, "dropped", 1), .status = 1},
        {.name = "EUC-KR to EUC-KR checks a file", .args = {"-f", "EUC-KR", "-t", "EUC-KR", "{in}"},
         .input = "A\xb0\xa1\xb0" "B", .out = "A\xb0\xa1",
         .message = "icvconv: {in}: illegal input sequence at byte 3\n", .status = 1},
        // The UTF-16 and UTF-32 forms, marks and names as a new user types them.
        {.name = "UTF-16 with a mark to CP949", .args = {"-f", "UTF-16", "-t", "CP949", "{in}"},
         .input = bytes("\xfe\xff\0A\xac\x00\xfe\xff", 8), .out = "A\xb0\xa1?",
         .message = "icvconv: {in}: 1 character that CP949 lacks replaced by ?, the first at byte 6\n", .status = 1},
        {.name = "CP949 to UTF-16LE", .args = {"-f", "CP949", "-t", "UTF-16LE", "{in}"}, .input = "A\xb0\xa1",
         .out = bytes("A\0\x00\xac", 4), .message = "", .status = 0},
        {.name = "utf-32 to euc-kr", .args = {"-f", "utf-32", "-t", "euc-kr", "{in}"},
         .input = bytes("A\0\0\0\x00\xac\0\0", 8), .out = "A\xb0\xa1", .message = "", .status = 0},
        {.name = "to UTF-16 with its mark", .args = {"-t", "UTF-16", "{in}"}, .input = "A\x1b$)C\x0e" "0!\x0f",
         .out = bytes("\xff\xfe" "A\0\x00\xac", 6), .message = "", .status = 0},
        {.name = "path-like encoding name", .args = {"-f", "ISO-2022-KR", "-t", "../../etc/x", "{in}"}, .input = "A", .out = "",
         .message = unsupported + "ISO-2022-KR to ../../etc/x: unknown encoding name \"../../etc/x\"\n",
         .status = 2},
        {.name = "encoding name with a %", .args = {"-f", "ISO2022-KR%UCS-4BE", "{in}"}, .input = "A", .out = "",
         .message = unsupported + "ISO2022-KR%UCS-4BE to UTF-8: unknown encoding name \"ISO2022-KR%UCS-4BE\"\n",
         .status = 2},
        {.name = "unknown option", .args = {"--bogus", "{in}"}, .input = "A", .out = "",
         .message = "icvconv: unknown option '--bogus'" + see_help, .status = 2},
        {.name = "option without its value", .args = {"{in}", "-f"}, .input = "A", .out = "",
         .message = "icvconv: option '-f' needs a value" + see_help, .status = 2},
        {.name = "read size zero", .args = {"--chunk=0", "{in}"}, .input = "A", .out = "",
         .message = "icvconv: --chunk needs a number from 1 to 16777216, not '0'\n", .status = 2},
        // As iconv(1): an input that cannot be read is reported and the
        // others are converted.
        {.name = "a missing input among several", .args = {"-t", "UCS-4BE", "{in}", "{in}.missing", "{first}"},
         .input = "A", .first_input = "B", .out = be32({'A', 'B'}),
         .message = "icvconv: {in}.missing: No such file or directory\n", .status = 1},
        {.name = "a directory among the inputs", .args = {"-t", "UCS-4BE", ICV_SOURCE_DIR "/samples", "{in}"},
         .input = "A", .out = be32({'A'}), .message = "icvconv: " ICV_SOURCE_DIR "/samples: Is a directory\n",
         .status = 1},
        {.name = "a missing input after illegal input", .args = {"-t", "UCS-4BE", "{in}.missing", "{in}"},
         .input = bad_text, .out = ab_ga,
         .message = "icvconv: {in}.missing: No such file or directory\n"
                    "icvconv: {in}: illegal input sequence at byte 9\n",
         .status = 1},
        {.name = "--version", .args = {"--version"}, .input = "", .out = "icvconv " ICVCONV_VERSION "\n",
         .message = "", .status = 0},
        {.name = "--version takes no value", .args = {"--version=1"}, .input = "", .out = "",
         .message = "icvconv: option '--version' takes no value" + see_help, .status = 2},
        {.name = "-l takes no file name", .args = {"-l", "extra"}, .input = "", .out = "",
         .message = "icvconv: -l takes no file name, not 'extra'" + see_help, .status = 2},
        {.name = "--list takes no value", .args = {"--list=all"}, .input = "", .out = "",
         .message = "icvconv: option '--list' takes no value" + see_help, .status = 2},

        // The module directory: one that is missing or holds no module is
        // named, for -l and for a conversion.
        {.name = "-l, a module directory that does not exist", .args = {"-l"}, .input = "", .out = "",
         .message = "icvconv: no conversion module in {in}.nodir: No such file or directory "
                    "(set by ICVH_MODULE_DIR)\n",
         .status = 2, .env = {"ICVH_MODULE_DIR={in}.nodir"}},
        {.name = "-l, a module directory without modules", .args = {"-l"}, .input = "", .out = "",
         .message = "icvconv: no conversion module in " ICV_SOURCE_DIR "/samples (set by ICVH_MODULE_DIR)\n",
         .status = 2, .env = {"ICVH_MODULE_DIR=" ICV_SOURCE_DIR "/samples"}},
        {.name = "a conversion, a module directory that does not exist", .args = {"-f", "ISO-2022-KR", "{in}"}, .input = "A", .out = "",
         .message = unsupported + "ISO-2022-KR to UTF-8: no conversion module in {in}.nodir: No such file or "
                                  "directory (set by ICVH_MODULE_DIR)\n",
         .status = 2, .env = {"ICVH_MODULE_DIR={in}.nodir"}},
        {.name = "a pair without a module, in a directory with others", .args = {"-f", "UTF-8", "-t", "UTF-8", "{in}"},
         .input = "A", .out = "", .message = unsupported + "UTF-8 to UTF-8: no such conversion\n", .status = 2,
         .env = {"ICVH_MODULE_DIR={in}.one-module"}},

        // --bom: the output encoding's mark, once, in front of everything.
        {.name = "--bom, CP949 to UTF-8 for a spreadsheet", .args = {"--bom", "-f", "CP949", "-t", "UTF-8", "{in}"},
         .input = "\xc7\xd1,1\n", .out = "\xef\xbb\xbf\xed\x95\x9c,1\n", .message = "", .status = 0},
        {.name = "--bom once before several inputs", .args = {"--bom", "-t", "UCS-4BE", "{first}", "{in}"},
         .input = "B", .first_input = "A", .out = bytes("\0\0\xfe\xff", 4) + be32({'A', 'B'}), .message = "",
         .status = 0},
        {.name = "--bom by an alias, with a suffix", .args = {"--bom", "-t", "utf-32be//IGNORE", "{in}"},
         .input = "A", .out = bytes("\0\0\xfe\xff", 4) + be32({'A'}), .message = "", .status = 0},
        {.name = "--bom with -o", .args = {"--bom", "-f", "EUC-KR", "-o", "{out}", "{in}"}, .input = "\xb0\xa1",
         .out = "", .message = "", .status = 0, .old_output = "old", .output = "\xef\xbb\xbf\xea\xb0\x80"},
        {.name = "--bom with empty input", .args = {"--bom", "{in}"}, .input = "", .out = "\xef\xbb\xbf",
         .message = "", .status = 0},
        {.name = "--bom to an encoding without a mark", .args = {"--bom", "-f", "UTF-8", "-t", "cp949", "-o", "{out}", "{in}"},
         .input = "A", .out = "", .message = "icvconv: --bom: CP949 has no byte-order mark\n" + kept, .status = 2,
         .old_output = "old", .output = "old"},

        {.name = "-o writes the file", .args = {"-t", "UCS-4BE", "-o", "{out}", "{in}"}, .input = "A", .out = "",
         .message = "", .status = 0, .old_output = "old", .output = be32({'A'})},
        {.name = "-o - is standard output", .args = {"-t", "UCS-4BE", "-o", "-", "{in}"}, .input = "A",
         .out = be32({'A'}), .message = "", .status = 0},
        {.name = "-o keeps the old file when the input is illegal", .args = {"-t", "UCS-4BE", "-o", "{out}", "{in}"},
         .input = bad_text, .out = "", .message = "icvconv: {in}: illegal input sequence at byte 9\n" + kept,
         .status = 1, .old_output = "old", .output = "old"},
        {.name = "-o creates nothing when the input is illegal", .args = {"-t", "UCS-4BE", "--output={out}", "{in}"},
         .input = bad_text, .out = "",
         .message = "icvconv: {in}: illegal input sequence at byte 9\nicvconv: {out}: not created\n",
         .status = 1},
        {.name = "-o writes the others when an input is missing",
         .args = {"-t", "UCS-4BE", "-o", "{out}", "{in}", "{in}.missing"}, .input = "A", .out = "",
         .message = "icvconv: {in}.missing: No such file or directory\n", .status = 1, .old_output = "old",
         .output = be32({'A'})},
        {.name = "-o keeps the old file when no input can be read",
         .args = {"-t", "UCS-4BE", "-o", "{out}", "{in}.missing", "{in}.missing"}, .input = "A", .out = "",
         .message = "icvconv: {in}.missing: No such file or directory\n"
                    "icvconv: {in}.missing: No such file or directory\n" + kept,
         .status = 1, .old_output = "old", .output = "old"},
        {.name = "-o keeps the old file for an unknown encoding", .args = {"-f", "ISO-2022-KR", "-t", "UTF-7", "-o", "{out}", "{in}"},
         .input = "A", .out = "",
         .message = unsupported + "ISO-2022-KR to UTF-7: unknown encoding name \"UTF-7\"\n" + kept,
         .status = 2, .old_output = "old", .output = "old"},
        {.name = "-o in a missing directory", .args = {"-t", "UCS-4BE", "-o", "{out}.d/x", "{in}"}, .input = "A",
         .out = "", .message = "icvconv: {out}.d/x: No such file or directory\nicvconv: {out}.d/x: not created\n",
         .status = 2},
        {.name = "full disk", .args = {"-t", "UCS-4BE", "{in}"}, .input = "A", .out = "",
         .message = "icvconv: (standard output): No space left on device\n", .status = 2, .stdout_to = "/dev/full"},
        {.name = "--list on a full disk", .args = {"-l"}, .input = "", .out = "",
         .message = "icvconv: (standard output): No space left on device\n", .status = 2, .stdout_to = "/dev/full"},
        {.name = "--version on a full disk", .args = {"--version"}, .input = "", .out = "",
         .message = "icvconv: (standard output): No space left on device\n", .status = 2, .stdout_to = "/dev/full"},
        // Its link names no file: the pipe is written through it.
        {.name = "-o /proc/self/fd/1 on a pipe", .args = {"-t", "UCS-4BE", "-o", "/proc/self/fd/1", "{in}"},
         .input = "AB", .out = be32({'A', 'B'}), .message = "", .status = 0, .stdout_as = stdout_kind::pipe},
        // The temporary output file would otherwise be read as standard input.
        {.name = "-o with standard input closed", .args = {"-t", "UCS-4BE", "-o", "{out}"}, .input = "A", .out = "",
         .message = "icvconv: (standard input): Bad file descriptor\n" + kept, .status = 1, .old_output = "old",
         .output = "old", .stdin_closed = true},
        // Reading what it appends, the tool would never reach the end.
        {.name = "input file is the output it appends to", .args = {"{out}"}, .input = "", .out = "",
         .message = "icvconv: {out}: input file is output file\n", .status = 2, .old_output = ascii_lines,
         .output = ascii_lines, .stdout_to = "{out}", .stdout_as = stdout_kind::append},
    };
}

// Runs the tool once for each row of tool_cases. A row's files are written, the placeholders are
// replaced by their paths, and then the exit status, both output streams, the output file and the
// absence of temporary files are checked. The checks are EXPECT ones, so a failing row does not
// stop those after it.
TEST(Icvconv, Cases)
{
    const fs::path in = scratch() / "input";
    const fs::path first = scratch() / "first-input";
    const fs::path out = scratch() / "output";
    for (const tool_case &c : tool_cases()) {
        // The test is one loop, so the row's name is what tells failures apart; it is added to
        // each message raised in this pass.
        SCOPED_TRACE(c.name);
        write_file(in, c.input);
        // A second input for the rows that show a run going on after a bad first file. The names
        // ending in .missing and .nodir must not be created by anything, since rows rely on their
        // absence.
        write_file(in.string() + ".clean", "clean\n");
        // A module directory with one module, ISO-2022-KR to UTF-8, and the
        // libraries a module file finds beside it.
        fs::create_directories(in.string() + ".one-module");
        // The links are made for the first row and found by the later ones. With a single module
        // present, the row that asks for UTF-8 to UTF-8 shows the message for a missing pair, as
        // opposed to the one for a directory without modules.
        for (const char *file : {"ISO2022-KR%UTF-8.so", "libicv-engine.so.1", "libicv-tables.so.1"})
            if (!fs::exists(in.string() + ".one-module/" + file))
                fs::create_symlink(fs::path(ICV_MODULE_DIR) / file, in.string() + ".one-module/" + file);
        write_file(first, c.first_input);
        // Removed for each row, so that a file found afterwards was put there by this run or by
        // old_output.
        fs::remove(out);
        if (c.old_output)
            write_file(out, *c.old_output);
        std::vector<std::string> args;
        // Placeholders are replaced inside longer arguments too, which is what makes {in}.missing,
        // {out}.d/x and --output={out} work.
        for (const std::string &a : c.args)
            args.push_back(replaced(replaced(replaced(a, "{in}", in.string()), "{out}", out.string()), "{first}",
                                    first.string()));

        // The empty string is run_tool's sign for a closed standard input. A row that sets neither
        // flag reads /dev/null, so a tool that turned to standard input unasked would meet its end
        // at once and not wait.
        const std::string stdin_path = c.stdin_closed ? "" : c.on_stdin ? in.string() : "/dev/null";
        std::vector<std::string> settings;
        for (const std::string &e : c.env)
            settings.push_back(replaced(e, "{in}", in.string()));
        const std::vector<std::string> env = current_environment_with(settings);
        // Both calls run the tool from the build tree as the current user. They differ in the
        // environment alone.
        const run_result r = c.env.empty()
                                 ? run_tool(args, stdin_path, replaced(c.stdout_to, "{out}", out.string()), c.stdout_as)
                                 : run_tool_as(ICVCONV, &env, false, args, stdin_path,
                                               replaced(c.stdout_to, "{out}", out.string()), c.stdout_as);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, replaced(replaced(c.message, "{in}", in.string()), "{out}", out.string()));
        // Compared as a condition and not with EXPECT_EQ, so that a failure reports two sizes
        // instead of printing binary data that can be hundreds of kilobytes long.
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes written, " << c.out.size() << " expected";
        // The file must exist as well as match, because read_file gives an empty string for an
        // absent one and a row could expect empty content.
        if (c.output)
            EXPECT_TRUE(fs::exists(out) && read_file(out) == *c.output) << "output file";
        else
            EXPECT_FALSE(fs::exists(out)) << "output file";
        // rfind with start 0 finds the prefix at position 0 or nothing, so the check fails just
        // for names that begin with .icvconv-. The directory is the one that holds {out}.
        for (const auto &entry : fs::directory_iterator(scratch()))
            EXPECT_NE(entry.path().filename().string().rfind(".icvconv-", 0), 0u) << "left behind: " << entry.path();
    }
}

// -o keeps what the old file was: its permissions, a symbolic link to it,
// and anything that is not a regular file.
TEST(Icvconv, OutputFileKeepsItsKind)
{
    const fs::path in = scratch() / "keep-input";
    // One byte of input, so that the expected file is the four bytes of U+0041 and the runs below
    // can be told apart by their length.
    write_file(in, "A");

    const fs::path file = scratch() / "keep-mode";
    write_file(file, "old");
    // 0640 is not what a newly created file gets under the common umask of 022, so a mode that was
    // not carried over to the new content would be noticed.
    chmod(file.c_str(), 0640);
    run_result r = run_tool({"-t", "UCS-4BE", "-o", file.string(), in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask removes the file type from st_mode and leaves the permission bits with the
    // set-user, set-group and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(read_file(file) == be32({'A'}));

    const fs::path link = scratch() / "keep-link";
    fs::create_symlink(file, link);
    // The input is given twice, so the result differs from the single character that the run
    // before left in the file. An output that went elsewhere would be noticed.
    r = run_tool({"-t", "UCS-4BE", "-o", link.string(), in.string(), in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Had the tool replaced the name it was given, the link would now be a regular file and the
    // file behind it would still have the old content.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(read_file(file) == be32({'A', 'A'}));

    r = run_tool({"-t", "UCS-4BE", "-o", "/dev/null", in.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Run as root, a tool that put a new file in place of its output could replace the device
    // itself. This checks that it is still a device.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The output may be one of the inputs: it is replaced only at the end.
    r = run_tool({"-f", "UCS-4BE", "-t", "ISO-2022-KR", "-o", file.string(), file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The file held two UCS-4BE characters, 8 bytes, and now has 2. Emptied before it was read, it
    // would have given an empty result.
    EXPECT_EQ(read_file(file), "AA");
}

// -o as the user may write the file: a file with a second name and a file
// in a directory the user may not write are written in place (the same
// inode, every name sees the result), but only once the whole conversion
// has succeeded; a file the user may not write is refused, even where the
// directory would let a new file take its place.  Run as user 65534 when
// the suite runs as root, for whom permissions hold.
struct output_case {
    const char *name;
    // Set after the files are in place. The modes used have three equal digits, so they mean the
    // same for the owner and, when root made the files, for user 65534, who falls under the last
    // digit.
    mode_t dir_mode;
    std::optional<mode_t> file_mode;   // nullopt: no file before the run
    bool second_link;                  // the file has a hard link beside it
    bytes input;
    int status;
    // {in} is filled in here as well. The text is compared with the whole of standard error.
    std::string message;               // "{file}" is the output file
    std::optional<bytes> after;        // the file afterwards; nullopt: absent
    // True when the file was written in place or not touched, false when a new file took its
    // place. It is not looked at when after has no value.
    bool same_inode;
};

// For each case the files are made first, then the directory gets its mode and the inode is noted.
// After the run the content, inode, permissions and second name are compared with that state.
TEST(Icvconv, OutputFileAsTheUserMayWriteIt)
{
    SKIP_UNLESS_UNPRIVILEGED_RUNS();
    const bytes ucs4_a = be32({'A'});
    const output_case cases[] = {
        {"read-only file in an open directory", 0777, 0444, false, "A", 2,
         "icvconv: {file}: Permission denied\nicvconv: {file}: left as it was\n", "old", true},
        {"file with a second hard link", 0777, 0666, true, "A", 0, "", ucs4_a, true},
        {"file with a second hard link, illegal input", 0777, 0666, true, bad_text, 1,
         "icvconv: {in}: illegal input sequence at byte 9\nicvconv: {file}: left as it was\n", "old", true},
        {"writable file in a read-only directory", 0555, 0666, false, "A", 0, "", ucs4_a, true},
        {"writable file in a read-only directory, illegal input", 0555, 0666, false, bad_text, 1,
         "icvconv: {in}: illegal input sequence at byte 9\nicvconv: {file}: left as it was\n", "old", true},
        {"no file in a read-only directory", 0555, std::nullopt, false, "A", 2,
         "icvconv: {file}: Permission denied\nicvconv: {file}: not created\n", std::nullopt, false},
        {"file with one name in an open directory is replaced", 0777, 0666, false, "A", 0, "", ucs4_a, false},
    };
    const fs::path in = scratch() / "unprivileged-input";
    int n = 0;
    for (const output_case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(in, c.input);
        // The other user has to be able to read the input whatever the umask of this process is;
        // otherwise the run would fail for a reason the case is not about.
        chmod(in.c_str(), 0644);
        // Each case has its own directory, so modes and hard links from one do not reach the next.
        const fs::path dir = scratch() / ("output-dir-" + std::to_string(n++));
        fs::create_directories(dir);
        const fs::path file = dir / "output";
        const fs::path link = dir / "second-name";
        if (c.file_mode) {
            write_file(file, "old");
            // Changed after the content is written, since a file of mode 0444 could not be opened
            // for writing again without root. chmod also gives the full 0666, which the umask
            // would have reduced at creation.
            chmod(file.c_str(), *c.file_mode);
            if (c.second_link)
                fs::create_hard_link(file, link);
        }
        chmod(dir.c_str(), c.dir_mode);
        struct stat before {};
        // Where the case has no file this fails and leaves the zeros, which are not used, because
        // such a case expects no file afterwards either.
        stat(file.c_str(), &before);

        const run_result r = run_tool({"-t", "UCS-4BE", "-o", file.string(), in.string()}, "/dev/null", "",
                                      stdout_kind::truncate, run_as::unprivileged);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, replaced(replaced(c.message, "{file}", file.string()), "{in}", in.string()));
        if (c.after) {
            EXPECT_TRUE(read_file(file) == *c.after) << "output file";
            struct stat after {};
            ASSERT_EQ(stat(file.c_str(), &after), 0);
            // A new file made while the old one still exists must have another inode number, so
            // equality separates writing in place from replacement.
            EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode) << "inode";
            // Holds for a replaced file too: the new one must have taken over the mode of the old.
            EXPECT_EQ(after.st_mode & 07777, *c.file_mode);
            if (c.second_link) {
                // If the tool had put a new file under the first name, this second name would
                // still lead to the old content.
                EXPECT_TRUE(read_file(link) == *c.after) << "the second name";
            }
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        // Apart from the output and its second name the directory must be empty, whatever a
        // temporary file might be called.
        for (const auto &entry : fs::directory_iterator(dir))
            EXPECT_TRUE(entry.path() == file || entry.path() == link) << "left behind: " << entry.path();
        // Entries of a directory with mode 0555 cannot be removed without root, so it is opened
        // again for whoever clears the scratch directory later.
        chmod(dir.c_str(), 0755);
    }
}

// A conversion killed while it writes -o's file leaves nothing behind.
TEST(Icvconv, KilledConversionLeavesNoTemporaryFile)
{
    const fs::path dir = scratch() / "killed";
    fs::create_directories(dir);
    const fs::path file = dir / "output";
    write_file(file, "old");
    // The test keeps the write end open until the tool is dead. The tool therefore waits for more
    // input and cannot finish and put its output in place before the signal arrives.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Named strings, because execv wants pointers to characters that are not const and literals
    // would not convert.
    std::string tool = ICVCONV, t = "-t", ucs4 = "UCS-4BE", o = "-o", target = file.string();
    char *argv[] = {tool.data(), t.data(), ucs4.data(), o.data(), target.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(pipe_fds[0], 0) < 0)
            _exit(127);
        // Otherwise the tool would itself hold the write end of the pipe that it reads.
        close(pipe_fds[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(pipe_fds[0]);
    ASSERT_GT(pid, 0);
    // Some text, then wait until the tool holds its temporary file open.
    const bytes text(100000, 'a');
    // 100000 bytes are more than a Linux pipe holds by default, which is 65536, so this call
    // returns only after the tool has started and read some of them.
    ASSERT_EQ(write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    bool writing = false;
    // At most 1000 rounds with 10 ms of sleep, so a tool that opens nothing fails the test after
    // about ten seconds instead of hanging it.
    for (int i = 0; i < 1000 && !writing; ++i) {
        std::error_code ec;
        for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            // A descriptor that is closed between the listing and this call gives an empty path
            // through ec, which matches nothing.
            const std::string target_of = fs::read_symlink(fd.path(), ec).string();
            // Linux shows an unnamed temporary file under the directory it was created in, so the
            // prefix finds it whether it has a name or not. The slash keeps a directory whose name
            // merely starts the same from matching.
            writing = writing || target_of.rfind(dir.string() + "/", 0) == 0;
        }
        if (!writing)
            usleep(10 * 1000);
    }
    EXPECT_TRUE(writing) << "the tool never opened a file in " << dir;
    // SIGKILL cannot be caught, so the tool gets no chance to remove anything itself.
    kill(pid, SIGKILL);
    int wstatus = 0;
    // After the wait the process is gone and its descriptors are closed, so the directory is in
    // its final state for the checks that follow.
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    close(pipe_fds[1]);
    // Shows that the tool was still running when the signal came. Had it exited by itself, the
    // checks on the directory would prove nothing about a killed one.
    EXPECT_TRUE(WIFSIGNALED(wstatus));
    EXPECT_EQ(read_file(file), "old");
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path(), file) << "left behind";
}

TEST(Icvconv, ListsTheAvailableConversions)
{
    const run_result r = run_tool({"-l"});
    EXPECT_EQ(r.status, 0);
    // The names as the help spells them.
    EXPECT_NE(r.out.find("ISO-2022-KR -> UCS-4BE\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("UCS-4BE -> ISO-2022-KR\n"), std::string::npos) << r.out;
    // The module files use the spelling ISO2022-KR in their names, so finding it here would mean
    // that file names are printed as they are.
    EXPECT_EQ(r.out.find("ISO2022-KR"), std::string::npos) << r.out;
    // One line for every ordered pair of the encodings, each with itself too.
    const char *const names[] = {"ISO-2022-KR", "UCS-4BE", "UTF-8",  "EUC-KR",   "CP949",    "JOHAB",
                                 "UTF-16",      "UTF-16LE", "UTF-16BE", "UTF-32", "UTF-32LE", "UTF-32BE"};
    // Counts the expected pairs: 12 names with each of 12 give 144 lines.
    std::size_t lines = 0;
    for (const char *from : names)
        for (const char *to : names) {
            // The newline is part of the search, so that "-> UTF-16" is not satisfied by a line
            // that ends in UTF-16LE.
            EXPECT_NE(r.out.find(std::string(from) + " -> " + to + "\n"), std::string::npos) << from << to;
            ++lines;
        }
    // Since every pair was found and the number of lines equals the number of pairs, no line is
    // repeated and none is unexpected.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(lines));
    const run_result help = run_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: icvconv", 0), 0u);
}

// 1 MiB of lines of ASCII and Korean that ends in single-byte mode.
bytes large_block()
{
    // 55 bytes: 18 of text, 5 for the designation and SO, three pairs, SI, and 25 of text with the
    // newline.
    const bytes line = "Line of text with " DSO "GQ1[\x30\x21\x0f and more text after it.\n";
    bytes block;
    // Stops before a line that would not fit, so that no line is cut while in double-byte mode.
    // 19065 lines of 55 bytes make 1048575 bytes.
    while (block.size() + line.size() <= 1 << 20)
        block += line;
    // Fills the rest, here a single byte, in single-byte mode. Blocks can therefore be written one
    // after another and remain valid text.
    block.resize(1 << 20, '.');
    return block;
}

// A file of `mib` such blocks.
fs::path large_input(int mib)
{
    // The size is part of the name, so inputs of different sizes can exist side by side in one
    // test.
    const fs::path path = scratch() / ("large-" + std::to_string(mib));
    const bytes block = large_block();
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < mib; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return path;
}

// The peak resident size of icvconv converting `mib` MiB of text fed
// through a pipe, in KiB, read from /proc while it waits for the end of its
// input.  (wait4's ru_maxrss would also count the memory of this process,
// which the child has before it runs the tool.)
long peak_resident_kib(int mib)
{
    // Returns -1 for any failure: no pipe or process, a short write, a missing line in /proc or a
    // tool that did not exit with 0. The caller has to check for a positive value before it
    // compares.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    std::string tool = ICVCONV;
    std::string to = "-t";
    std::string ucs4 = "UCS-4BE";
    char *argv[] = {tool.data(), to.data(), ucs4.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd < 0 || dup2(pipe_fds[0], 0) < 0 || dup2(null_fd, 1) < 0)
            _exit(127);
        // Needed for the run to end: a tool holding the write end of its own input would wait for
        // ever, and so would the waitpid below.
        close(pipe_fds[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    // With the read end open in the parent too, a write to a tool that has died would block
    // instead of failing.
    close(pipe_fds[0]);
    const bytes block = large_block();
    // Stays true only while each block is written in full. The tool has then taken all of the text
    // except what still fits in the pipe.
    bool written = pid > 0;
    for (int i = 0; written && i < mib; ++i)
        written = write(pipe_fds[1], block.data(), block.size()) == static_cast<ssize_t>(block.size());
    long kib = -1;
    // Read after the last block and before the write end is closed. The tool is alive and waiting
    // at this point; once it has exited, its entry no longer holds these figures.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; written && std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            kib = std::strtol(line.c_str() + 6, nullptr, 10);
    // Tells the tool that its input has ended. Without this it would not exit and the wait would
    // not return.
    close(pipe_fds[1]);
    int wstatus = 0;
    if (pid > 0 && (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0))
        return -1;
    return kib;
}

TEST(Icvconv, PeakMemoryDoesNotGrowWithTheInput)
{
    // Even the small input is 1 MiB, so that buffers of a fixed size are in use in both runs and
    // what remains is growth with the input. A tool that kept its input in memory would differ by
    // 31 MiB, or 31744 KiB, against the 512 KiB allowed.
    const long small = peak_resident_kib(1);
    const long large = peak_resident_kib(32);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // 32 times the input through the same fixed buffers.
    EXPECT_LT(large - small, 512) << small << " KiB for 1 MiB, " << large << " KiB for 32 MiB";
}

// How run_on_terminal feeds and places the tool.
struct terminal_run {
    // With 0 the tool gets /dev/null as standard input and is expected to take its text from a
    // file named in the arguments.
    int piped = 0;               // MiB of text to its standard input through a pipe
    // Compared with the number of blocks already sent: 5 means that five blocks go out, then the
    // pause follows, then the sixth. The default -1 equals no block number, so there is no pause.
    int pause_after = -1;        // MiB after which the feeding waits a little more than a second
    bool output_there = false;   // standard output on the terminal too
};

// Runs icvconv with standard error on a pseudo-terminal and returns what
// the terminal showed.
std::string run_on_terminal(const std::vector<std::string> &args, int *status, terminal_run how = {})
{
    // The input is written in full before anything is read from the terminal. What the tool shows
    // in the meantime has to fit in the terminal's buffer, so output_there does not go together
    // with a large piped text: both sides would wait for each other.
    const int piped = how.piped;
    int pipe_fds[2] = {-1, -1};
    if (piped > 0 && pipe(pipe_fds) != 0)
        return "no pipe";
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    std::string tool = ICVCONV;
    argv.push_back(tool.data());
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    // The child starts with the new terminal as descriptors 0, 1 and 2. It then exchanges standard
    // input, and standard output unless output_there is set, while standard error stays on the
    // terminal.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || dup2(piped > 0 ? pipe_fds[0] : null_fd, 0) < 0 ||
            (!how.output_there && dup2(null_fd, 1) < 0))
            _exit(127);
        if (piped > 0)
            close(pipe_fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    if (pid < 0)
        return shown;
    if (piped > 0) {
        close(pipe_fds[0]);
        const bytes block = large_block();
        for (int i = 0; i < piped; ++i) {
            // The pause is longer than the second after which a rate is shown, and it comes before
            // a block, so the tool still has text to read when it is over.
            if (i == how.pause_after)
                usleep(1100 * 1000);
            if (write(pipe_fds[1], block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        }
        // The end of the input, which the tool needs in order to print its last line and exit. The
        // terminal is read only after this.
        close(pipe_fds[1]);
    }
    char buf[4096];
    for (;;) {
        // On Linux the controlling side returns an error, not 0, when the last user of the
        // terminal has closed it, so an error is the normal way out of this loop.
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            shown.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;   // EIO once the child has closed the terminal
    }
    close(master);
    int wstatus = 0;
    *status = waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return shown;
}

// The rate appears only once a second has passed; the line stays off a
// terminal that also shows the output.
TEST(Icvconv, ProgressOnlyOnATerminalAndForLargeInputs)
{
    const std::string big = large_input(6).string();
    int status = -1;
    const auto started = std::chrono::steady_clock::now();
    const std::string shown = run_on_terminal({"--progress", "-t", "UCS-4BE", big}, &status);
    // Measured around the whole run, including the start of the process. If even that took less
    // than a second, the tool cannot have reached the point where a rate appears; on a slow
    // machine nothing is claimed.
    const bool under_a_second = std::chrono::steady_clock::now() - started < std::chrono::seconds(1);
    EXPECT_EQ(status, 0);
    const std::string prefix = "icvconv: " + big + ": ";
    EXPECT_NE(shown.find(prefix + "6.0 MiB of 6.0 MiB (100%)"), std::string::npos) << shown;
    if (under_a_second) {
        EXPECT_EQ(shown.find("MiB/s"), std::string::npos) << shown;
    }
    // The tool writes a newline, which the terminal turns into a carriage return and a newline.
    // The size is compared first because the subtraction would wrap for a shorter text.
    EXPECT_EQ(shown.substr(shown.size() >= 2 ? shown.size() - 2 : 0), "\r\n") << "the line is ended";

    // Standard input through a pipe: no total to show; fed for more than a
    // second, the last line has the rate.
    const std::string piped =
        run_on_terminal({"--progress", "-t", "UCS-4BE"}, &status, {.piped = 6, .pause_after = 5});
    // The total of a pipe is unknown, so the expected line has the amount alone, without " of "
    // and a percentage.
    EXPECT_EQ(status, 0);
    EXPECT_NE(piped.find("icvconv: (standard input): 6.0 MiB, "), std::string::npos) << piped;
    EXPECT_NE(piped.find(" MiB/s"), std::string::npos) << piped;
    EXPECT_EQ(piped.find(" of "), std::string::npos) << piped;

    // An input of 1 MiB is too small for a progress line, so the terminal must stay empty even
    // though --progress was given.
    EXPECT_EQ(run_on_terminal({"--progress", "-t", "UCS-4BE", large_input(1).string()}, &status), "");
    EXPECT_EQ(status, 0);

    // The converted text on the same terminal: no progress line in it.
    const std::string mixed = run_on_terminal({"--progress", "-t", "UTF-8", big}, &status, {.output_there = true});
    EXPECT_EQ(status, 0);
    // A line of 55 bytes becomes 52 in UTF-8 and 53 on the terminal, which adds a carriage return.
    // Six blocks of 19065 lines give about 6.06 million bytes, above the limit of 5242880, so the
    // text did reach the terminal.
    EXPECT_GT(mixed.size(), std::size_t{5} << 20);
    EXPECT_EQ(mixed.find("icvconv:"), std::string::npos);

    // Standard error is a regular file in this run, so --progress must not write anything to it.
    const run_result not_a_terminal = run_tool({"--progress", "-t", "UCS-4BE", big}, "/dev/null", "/dev/null");
    EXPECT_EQ(not_a_terminal.status, 0);
    EXPECT_EQ(not_a_terminal.err, "");
}

}  // namespace

// A directory of mixed files in one command: each is detected on its own,
// converted in place, or left as it was (already UTF-8, binary, or a
// conversion that would lose text), and named when left.
TEST(Icvconv, InPlaceConvertsAMixedDirectory)
{
    const fs::path dir = scratch() / "mixed";
    // Starts from an empty directory when the test is repeated in the same process.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string text = "안녕하세요, 오늘 회의는 세 시에 시작합니다.\n";
    write_file(dir / "euc.txt", icvtest::c_library_convert("EUC-KR", "UTF-8", text));
    write_file(dir / "johab.txt", icvtest::c_library_convert("JOHAB", "UTF-8", text));
    write_file(dir / "iso.txt", icvtest::c_library_convert("ISO-2022-KR", "UTF-8", text));
    write_file(dir / "utf8.txt", text);
    // The length is given because the data contains NUL bytes, at the first of which a plain C
    // string would end.
    const bytes binary("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0\x01\0\0\0", 24);
    write_file(dir / "data.bin", binary);
    // Noted before the run. The content of this file is the same either way, so the time is what
    // shows whether it was rewritten.
    const fs::file_time_type utf8_time = fs::last_write_time(dir / "utf8.txt");
    const run_result r = run_tool({"-t", "UTF-8", "--in-place", (dir / "euc.txt").string(), (dir / "johab.txt").string(),
                                   (dir / "iso.txt").string(), (dir / "utf8.txt").string(), (dir / "data.bin").string()},
                                  "/dev/null", "", stdout_kind::truncate);
    // The binary file alone causes the 1; the other files are converted or kept in the same run.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    // The exact comparison also shows that the file already in UTF-8 is passed over without a
    // message.
    EXPECT_EQ(r.err, "icvconv: " + (dir / "data.bin").string() +
                         ": cannot tell the encoding (not text in any of the encodings known); nothing written\n");
    for (const char *name : {"euc.txt", "johab.txt", "iso.txt", "utf8.txt"})
        EXPECT_EQ(read_file(dir / name), text) << name;
    EXPECT_TRUE(fs::last_write_time(dir / "utf8.txt") == utf8_time) << "a file in the output encoding is untouched";
    EXPECT_EQ(read_file(dir / "data.bin"), binary);

    // Into EUC-KR, a character it lacks would be replaced: the file stays.
    const std::string lossy = "café 안녕\n";
    write_file(dir / "lossy.txt", lossy);
    const run_result l = run_tool({"-t", "EUC-KR", "--in-place", (dir / "lossy.txt").string()}, "/dev/null", "",
                                  stdout_kind::truncate);
    EXPECT_EQ(l.status, 1);
    // Searched for and not compared whole, since other lines about the lost character may stand in
    // front of it.
    EXPECT_NE(l.err.find((dir / "lossy.txt").string() + ": left as it was"), std::string::npos) << l.err;
    EXPECT_EQ(read_file(dir / "lossy.txt"), lossy);
    // With -c the loss was asked for.
    const run_result c = run_tool({"-c", "-t", "EUC-KR", "--in-place", (dir / "lossy.txt").string()}, "/dev/null", "",
                                  stdout_kind::truncate);
    // Dropping on request still counts as a loss in the exit status, although the file is
    // converted this time.
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(read_file(dir / "lossy.txt"), icvtest::c_library_convert("EUC-KR", "UTF-8", "caf 안녕\n"));
}

// From a pipe the detected start is buffered and converted first: nothing
// of a text longer than what detection reads is lost.
TEST(Icvconv, DetectsFromAPipeWithoutLosingTheStart)
{
    std::string text;
    // In JOHAB a Hangul syllable takes 2 bytes instead of 3, so at least two thirds of the 204800
    // bytes remain. That is over 136000, well past the 65536 bytes that detection reads.
    while (text.size() < 200 * 1024)
        text += "오늘 날씨가 좋습니다. 우리 함께 산책을 갈까요?\n";
    const fs::path in = scratch() / "pipe-input";
    const fs::path out = scratch() / "pipe-output";
    write_file(in, icvtest::c_library_convert("JOHAB", "UTF-8", text));
    // cat makes standard input a pipe, which cannot be rewound after detection. The single quotes
    // keep paths with spaces whole for the shell.
    const std::string command = "cat '" + in.string() + "' | ICVH_MODULE_DIR='" ICV_MODULE_DIR "' '" ICVCONV +
                                std::string("' -t UTF-8 > '") + out.string() + "'";
    // The status of a pipeline is that of its last command, so this is the exit status of icvconv
    // and not of cat.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(read_file(out) == text);
}
