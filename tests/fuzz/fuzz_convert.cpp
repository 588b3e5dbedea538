// Coverage-guided fuzzing of one module, built once per module file from
// that module's _icv_open.  The input chooses everything a host chooses:
//
//   bytes 0-1   behaviour bits at open (little-endian)
//   byte  2     one-shot flags (bits 0-1) and the one-shot output room (bits 2-7)
//   byte  3     schedule length - 1 (bits 0-3) and the number of events (bits 4-7)
//   schedule    one byte per step: input chunk size (bits 0-3), output room (bits 4-7)
//   events      four bytes each: text position (16 bits, little-endian), kind, value
//   text        the rest, in the module's source encoding
//
// An event at a position is a reset (with or without an output buffer) or a
// control request.  The text is converted three times: as whole stretches
// between events with ample room, and twice in pieces into small room, once
// through the module's own call (the direct loop) and once through the
// descriptor loop, those two compared call by call.  Every call is checked
// for pointer and count consistency; the host repeats after E2BIG, carries
// the tail after EINVAL, skips the byte at the input position after EILSEQ,
// and the three runs must log the same output, errors and positions.  The
// pieces are fed once more in one-shot mode through both loops, and the
// one-shot call is compared with a streamed conversion of the same text.
//
// The sanitizers catch reads and writes outside the exact-size buffers each
// call is given.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generic_iconv.h"

namespace {

using conversion_fn = size_t (*)(conv_state *, const char **, size_t *, char **, size_t *);

// The module's own call, which takes the direct loop for its pair.
size_t module_iconv(conv_state *st, const char **in, size_t *il, char **out, size_t *ol)
{
    return _icv_iconv(st, in, il, out, ol);
}

[[noreturn]] void fail(const char *what, int line)
{
    std::fprintf(stderr, "fuzz_convert.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}

// A failed check aborts, which libFuzzer reports with the input.
#define check(ok) ((ok) ? (void)0 : fail(#ok, __LINE__))

// Small sizes for the cuts through characters and escapes, larger ones that
// end inside and past the blocks of the runs' vector kernels.
constexpr std::size_t CHUNK_SIZES[16] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 33, 47, 64, 100, 4096};
constexpr std::size_t ROOM_SIZES[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 21, 32, 64, 100, 129, 256};
// The requests an event may make, unknown numbers among them.  Not
// CTL_SET_INPUT_ENDS: it tells the reader that the call's input is the end
// of the text, which an event in the middle of the text would claim
// falsely, and the runs in pieces and whole would rightly differ (an EUC-KR
// filler at the end of a piece).  The one-shot runs say it truthfully.
constexpr int CTL_REQUESTS[12] = {CTL_GET_FLAGS, CTL_GET_DROP,  CTL_GET_TRANSLIT, CTL_SET_FLAGS,
                                  CTL_SET_DROP,  CTL_SET_TRANSLIT, CTL_GET_INFO,  0,
                                  9,             -1,            CTL_SET_FLAGS,    CTL_SET_DROP};

enum class event_kind { reset_with_room, reset_without_buffer, control };

struct event {
    std::size_t pos;
    event_kind kind;
    int request;
    int value;
};

struct schedule_step {
    std::size_t chunk;
    std::size_t room;
};

struct fuzz_case {
    unsigned flags = 0;
    int oneshot_flags = 0;
    std::size_t oneshot_room = 0;
    std::vector<schedule_step> schedule;
    std::vector<event> events;  // sorted by position
    std::string_view text;
};

// Behaviour bits with a meaning, from one byte.
unsigned flags_of_byte(unsigned v)
{
    return (v & 0x7Fu) << 8 | ((v & 0x80u) ? FLAG_ILLEGAL_REPLACE : 0u);
}

fuzz_case parse(const std::uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    auto next = [&]() -> unsigned { return at < size ? data[at++] : 0u; };
    fuzz_case c;
    c.flags = next();
    c.flags |= next() << 8;
    const unsigned oneshot = next();
    c.oneshot_flags = static_cast<int>(oneshot & 3u);
    c.oneshot_room = oneshot >> 2;
    const unsigned counts = next();
    const std::size_t steps = 1 + (counts & 15u);
    const std::size_t events = counts >> 4;
    for (std::size_t i = 0; i < steps; ++i) {
        const unsigned b = next();
        c.schedule.push_back({CHUNK_SIZES[b & 15u], ROOM_SIZES[b >> 4]});
    }
    std::vector<std::pair<unsigned, event>> raw;
    for (std::size_t i = 0; i < events; ++i) {
        unsigned pos = next();
        pos |= next() << 8;
        const unsigned kind = next();
        const unsigned value = next();
        event e{};
        e.pos = pos;
        if (kind % 8 < 2) {
            e.kind = event_kind::reset_with_room;
        } else if (kind % 8 == 2) {
            e.kind = event_kind::reset_without_buffer;
        } else {
            e.kind = event_kind::control;
            e.request = CTL_REQUESTS[(kind / 8) % 12];
            e.value = e.request == CTL_SET_FLAGS ? static_cast<int>(flags_of_byte(value)) : static_cast<int>(value & 1u);
        }
        raw.push_back({pos, e});
    }
    c.text = std::string_view(reinterpret_cast<const char *>(data) + (at < size ? at : size), at < size ? size - at : 0);
    for (auto &r : raw) {
        r.second.pos = r.first % (c.text.size() + 1);
        c.events.push_back(r.second);
    }
    std::stable_sort(c.events.begin(), c.events.end(), [](const event &a, const event &b) { return a.pos < b.pos; });
    return c;
}

struct call_result {
    std::size_t ret;
    int err;
    std::size_t consumed;
    std::string out;
    bool operator==(const call_result &) const = default;
};

// One conversion call with exact-size copies of the input and the output
// room, so that any access beyond them is caught.
call_result one_call(conv_state *st, conversion_fn fn, std::string_view in, std::size_t room)
{
    std::unique_ptr<char[]> inbuf(new char[in.size()]);
    std::memcpy(inbuf.get(), in.data(), in.size());
    std::unique_ptr<char[]> outbuf(new char[room]);
    const char *ip = inbuf.get();
    std::size_t il = in.size();
    char *op = outbuf.get();
    std::size_t ol = room;
    errno = 0x5A5A;
    call_result r{};
    r.ret = fn(st, &ip, &il, &op, &ol);
    r.err = r.ret == static_cast<std::size_t>(-1) ? errno : 0;
    // Counts and pointers move together and never past what was given.
    check(il <= in.size() && ip == inbuf.get() + (in.size() - il));
    check(ol <= room && op == outbuf.get() + (room - ol));
    r.consumed = in.size() - il;
    r.out.assign(outbuf.get(), room - ol);
    if (r.ret == static_cast<std::size_t>(-1)) {
        check(r.err == E2BIG || r.err == EINVAL || r.err == EILSEQ);
        check(st->_errno == r.err);
    } else {
        check(errno == 0);
        // Each character the target cannot represent counts its input bytes.
        check(r.ret <= r.consumed);
    }
    check(st->pending_count <= ICV_PENDING_MAX && st->raw_len <= ICV_RAW_BYTES_MAX);
    return r;
}

call_result one_reset(conv_state *st, conversion_fn fn, bool with_buffer, std::size_t room)
{
    call_result r{};
    errno = 0x5A5A;
    if (!with_buffer) {
        r.ret = fn(st, nullptr, nullptr, nullptr, nullptr);
        check(r.ret == 0 && errno == 0x5A5A);
        return r;
    }
    std::unique_ptr<char[]> outbuf(new char[room]);
    char *op = outbuf.get();
    std::size_t ol = room;
    r.ret = fn(st, nullptr, nullptr, &op, &ol);
    check(ol <= room && op == outbuf.get() + (room - ol));
    r.out.assign(outbuf.get(), room - ol);
    if (r.ret == static_cast<std::size_t>(-1)) {
        r.err = errno;
        check(r.err == E2BIG);
    } else {
        check(r.ret == 0 && errno == 0x5A5A);
    }
    return r;
}

// The same calls on one or two conversions; with two, every call's result
// and the state the engine keeps between calls must agree.
class lanes {
public:
    lanes(conv_state *a, conversion_fn fa, conv_state *b = nullptr, conversion_fn fb = nullptr)
        : a_(a), fa_(fa), b_(b), fb_(fb)
    {}

    call_result convert(std::string_view in, std::size_t room)
    {
        call_result r = one_call(a_, fa_, in, room);
        if (b_ != nullptr) {
            check(one_call(b_, fb_, in, room) == r);
            same_state();
        }
        return r;
    }
    call_result reset(bool with_buffer, std::size_t room)
    {
        call_result r = one_reset(a_, fa_, with_buffer, room);
        if (b_ != nullptr) {
            check(one_reset(b_, fb_, with_buffer, room) == r);
            same_state();
        }
        return r;
    }
    bool oneshot_mode() const { return a_->via_iconvstr != 0; }

    // Returns the request's result, its errno and the value it left.
    std::string control(int request, int value)
    {
        std::string log = control_one(a_, request, value);
        if (b_ != nullptr)
            check(control_one(b_, request, value) == log);
        return log;
    }

private:
    static std::string control_one(conv_state *st, int request, int value)
    {
        const unsigned before = st->conv_flags;
        errno = 0;
        const int r = _icv_iconvctl(st, request, &value);
        const int e = errno;
        if (request < 1 || request > CTL_SET_INPUT_ENDS) {
            check(r == -1 && e == ENOTSUP && st->conv_flags == before);
        } else {
            check(r == 0);
        }
        return "ctl " + std::to_string(request) + " -> " + std::to_string(r) + " errno " + std::to_string(e) +
               " value " + std::to_string(value) + "\n";
    }
    void same_state() const
    {
        check(a_->conv_flags == b_->conv_flags && a_->pending_count == b_->pending_count);
        check(std::memcmp(a_->pending_incs, b_->pending_incs, a_->pending_count * sizeof(unsigned)) == 0);
        check(a_->raw_len == b_->raw_len && std::memcmp(a_->raw_bytes, b_->raw_bytes, a_->raw_len) == 0);
    }

    conv_state *a_;
    conversion_fn fa_;
    conv_state *b_;
    conversion_fn fb_;
};

// What a whole run produced: the output, and a log of every error with the
// text position it names and of every control request.
struct run_log {
    std::string out;
    std::string events;
};

std::size_t grow(std::size_t room) { return room * 2 > room + 1 ? room * 2 : room + 1; }

// A host feeding the text as `whole` (one call per stretch between events,
// ample room) or in the pieces and room of the schedule.
run_log run_host(lanes &conv, const fuzz_case &c, bool whole)
{
    run_log log;
    const std::string_view text = c.text;
    const std::size_t ample = text.size() * 64 + 4096;
    std::size_t step = 0;
    auto next_step = [&]() -> schedule_step {
        if (whole)
            return {text.size() + 1, ample};
        const schedule_step s = c.schedule[step];
        step = (step + 1) % c.schedule.size();
        return s;
    };

    std::string carry;          // unconsumed tail after EINVAL
    std::size_t carry_pos = 0;  // text position of its first byte
    std::size_t pos = 0;        // text fed so far
    std::size_t next_event = 0;

    auto reset = [&](bool with_buffer) {
        if (!carry.empty()) {
            log.events += "EINVAL at " + std::to_string(carry_pos) + "\n";
            carry.clear();
        }
        std::size_t room = next_step().room;
        for (int tries = 0;; ++tries) {
            check(tries < 64);
            const call_result r = conv.reset(with_buffer, room);
            log.out += r.out;
            if (r.err != E2BIG)
                break;
            room = r.out.empty() ? grow(room) : next_step().room;
        }
    };

    auto feed = [&](std::string_view piece, std::size_t room) {
        std::string data = carry + std::string(piece);
        std::size_t data_pos = carry.empty() ? pos : carry_pos;
        std::string_view rest = data;
        for (int tries = 0;; ++tries) {
            check(tries < 100000);
            const call_result r = conv.convert(rest, room);
            log.out += r.out;
            rest.remove_prefix(r.consumed);
            data_pos += r.consumed;
            if (r.err == E2BIG) {
                room = (r.consumed == 0 && r.out.empty()) ? grow(room) : next_step().room;
                continue;
            }
            if (r.err == EILSEQ) {
                // Skip the offending byte, as a lenient host does.
                log.events += "EILSEQ at " + std::to_string(data_pos) + "\n";
                check(!rest.empty());
                rest.remove_prefix(1);
                data_pos += 1;
                if (rest.empty())
                    break;
                continue;
            }
            check(r.err == 0 || r.err == EINVAL);
            // In one-shot mode a NUL ends a call early with success.
            check(r.err == EINVAL || rest.empty() || conv.oneshot_mode());
            break;
        }
        carry.assign(rest);
        carry_pos = data_pos;
    };

    for (;;) {
        while (next_event < c.events.size() && c.events[next_event].pos == pos) {
            const event &e = c.events[next_event++];
            if (e.kind == event_kind::control)
                log.events += conv.control(e.request, e.value);
            else
                reset(e.kind == event_kind::reset_with_room);
        }
        if (pos == text.size())
            break;
        const std::size_t stop = next_event < c.events.size() ? c.events[next_event].pos : text.size();
        while (pos < stop) {
            const schedule_step s = next_step();
            const std::size_t n = s.chunk < stop - pos ? s.chunk : stop - pos;
            feed(text.substr(pos, n), s.room);
            pos += n;
        }
    }
    reset(true);
    return log;
}

void show_run(const char *name, const run_log &log)
{
    std::fprintf(stderr, "%s: %zu bytes:", name, log.out.size());
    for (const unsigned char b : log.out)
        std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n%s", log.events.c_str());
}

conv_state *open_module(unsigned flags)
{
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    check(cd != reinterpret_cast<void *>(-1));
    return static_cast<conv_state *>(cd);
}

// Where the first NUL character of the text lies, as the source reads it
// with only the one-shot bits in force: the start of its read and the bytes
// the read took.  npos when the conversion stops or ends before any NUL.
struct nul_search {
    std::size_t start = std::string_view::npos;
    std::size_t length = 0;
};

nul_search find_first_nul(std::string_view text, bool replace)
{
    conv_state *st = open_module(0);
    nul_search found;
    std::size_t pos = 0;
    while (pos < text.size()) {
        st->_errno = 0;
        unsigned inc = ICV_NO_CHAR;
        const int k = st->from_enc->read_char(st, reinterpret_cast<const unsigned char *>(text.data()) + pos,
                                              text.size() - pos, &inc);
        if (st->_errno == EINVAL || k <= 0)
            break;
        bool illegal = st->_errno != 0;
        if (!illegal && inc == 0) {
            found = {pos, static_cast<std::size_t>(k)};
            break;
        }
        if (!illegal && inc != ICV_NO_CHAR) {
            unsigned ucs4[8];
            std::size_t len = 0;
            illegal = st->from_enc->inc_to_ucs4(ucs4, &len, inc) <= 0;
        }
        if (illegal && !replace)
            break;
        pos += static_cast<std::size_t>(k);
    }
    _icv_close(st);
    return found;
}

// A streamed conversion with the one-shot bits: one call, then the reset.
struct streamed {
    call_result call;
    std::string reset_out;
};

streamed stream_whole(std::string_view text, int flags)
{
    conv_state *st = open_module(static_cast<unsigned>(flags));
    st->input_ends = 1;  // the whole text, as the one-shot call has it
    streamed s;
    s.call = one_call(st, module_iconv, text, text.size() * 64 + 4096);
    const call_result z = one_reset(st, module_iconv, true, 4096);
    check(z.err == 0);
    s.reset_out = z.out;
    _icv_close(st);
    return s;
}

// The target's bytes for U+0000 written from its initial state.
// The target's NUL as the first character of a text or after another one
// (a writer with a byte-order mark writes the mark in front of the first).
std::string target_nul(bool first)
{
    conv_state *st = open_module(0);
    unsigned inc = 0;
    unsigned char buf[16];
    if (!first) {
        const unsigned a = 'A';
        check(st->to_enc->ucs4_to_inc(&inc, &a, sizeof a) > 0);
        check(st->to_enc->output_char(st, inc, buf, sizeof buf) > 0);
    }
    const unsigned zero = 0;
    check(st->to_enc->ucs4_to_inc(&inc, &zero, sizeof zero) > 0);
    const int n = st->to_enc->output_char(st, inc, buf, sizeof buf);
    check(n > 0);
    _icv_close(st);
    return std::string(reinterpret_cast<const char *>(buf), static_cast<std::size_t>(n));
}

struct oneshot_result {
    std::size_t ret;
    int err;
    std::size_t in_left;
    std::string out;
};

oneshot_result oneshot(std::string_view text, int flags, std::size_t room)
{
    std::unique_ptr<char[]> inbuf(new char[text.size()]);
    std::memcpy(inbuf.get(), text.data(), text.size());
    std::unique_ptr<char[]> outbuf(new char[room]);
    std::size_t il = text.size();
    std::size_t ol = room;
    errno = 0;
    oneshot_result r{};
    r.ret = _icv_iconvstr(inbuf.get(), &il, outbuf.get(), &ol, flags);
    r.err = r.ret == static_cast<std::size_t>(-1) ? errno : 0;
    check(il <= text.size() && ol <= room);
    r.in_left = il;
    r.out.assign(outbuf.get(), room - ol);
    return r;
}

// The one-shot call is the streamed conversion of the text up to the first
// NUL (or the whole text), with incomplete input at the end treated as
// illegal.
void check_oneshot(const fuzz_case &c)
{
    const std::string_view text = c.text;
    const int flags = c.oneshot_flags;
    const bool replace = (flags & static_cast<int>(FLAG_ILLEGAL_REPLACE)) != 0;
    const oneshot_result ample = oneshot(text, flags | 0x7F00, text.size() * 64 + 4096);

    const nul_search nul = find_first_nul(text, replace);
    if (nul.start != std::string_view::npos) {
        if (!(flags & static_cast<int>(FLAG_NUL_SKIP))) {
            // Stops in front of the NUL (shift bytes read with it may go
            // first), where a streamed conversion writes the NUL: the same
            // output with the NUL added.
            const std::size_t consumed = text.size() - ample.in_left;
            check(ample.ret != static_cast<std::size_t>(-1));
            check(consumed >= nul.start && consumed < nul.start + nul.length);
            const streamed s = stream_whole(text.substr(0, nul.start + nul.length),
                                            flags & static_cast<int>(FLAG_ILLEGAL_REPLACE));
            check(s.call.err == 0 && s.call.ret == ample.ret);
            check(ample.out + target_nul(ample.out.empty()) == s.call.out + s.reset_out);
        }
    } else {
        const streamed s = stream_whole(text, flags & static_cast<int>(FLAG_ILLEGAL_REPLACE));
        if (s.call.err == EINVAL && replace) {
            check(ample.ret != static_cast<std::size_t>(-1) && ample.in_left == 0);
            check(ample.out.compare(0, s.call.out.size(), s.call.out) == 0);
        } else {
            check(ample.ret == s.call.ret && ample.err == s.call.err);
            check(ample.in_left == text.size() - s.call.consumed && ample.out == s.call.out + s.reset_out);
        }
    }

    // Too little room: E2BIG with a prefix of the output, or the same result.
    const oneshot_result small = oneshot(text, flags, c.oneshot_room);
    if (small.err == E2BIG && ample.err != E2BIG) {
        check(small.out.size() <= ample.out.size() && ample.out.compare(0, small.out.size(), small.out) == 0);
        check(small.in_left >= ample.in_left);
    } else {
        check(small.ret == ample.ret && small.err == ample.err && small.in_left == ample.in_left &&
              small.out == ample.out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz_case c = parse(data, size);

    conv_state *whole_st = open_module(c.flags);
    lanes whole_lane(whole_st, module_iconv);
    const run_log whole = run_host(whole_lane, c, true);
    _icv_close(whole_st);

    conv_state *direct_st = open_module(c.flags);
    conv_state *loop_st = open_module(c.flags);
    lanes piece_lanes(direct_st, module_iconv, loop_st, _generic_iconv);
    const run_log pieces = run_host(piece_lanes, c, false);
    _icv_close(direct_st);
    _icv_close(loop_st);

    if (!(whole.out == pieces.out && whole.events == pieces.events)) {
        // What each run wrote and logged, so that a failing input can be
        // read without a debugger.
        show_run("whole", whole);
        show_run("pieces", pieces);
    }
    check(whole.out == pieces.out && whole.events == pieces.events);

    // One-shot mode (a NUL ends the conversion, input that ends inside a
    // character is illegal) through both loops, call by call.
    conv_state *oneshot_direct = open_module(c.flags);
    conv_state *oneshot_loop = open_module(c.flags);
    oneshot_direct->via_iconvstr = oneshot_loop->via_iconvstr = 1;
    lanes oneshot_lanes(oneshot_direct, module_iconv, oneshot_loop, _generic_iconv);
    run_host(oneshot_lanes, c, false);
    _icv_close(oneshot_direct);
    _icv_close(oneshot_loop);

    check_oneshot(c);
    return 0;
}
