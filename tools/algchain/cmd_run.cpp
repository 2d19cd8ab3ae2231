/*
 * Streams a WAV file, and optionally a reverse-direction reference, through a chain built from a
 * store file, one period at a time, and writes the results as WAV files with a printed summary.
 * The command checks its files and libraries first, builds the chain, applies the parameters, and
 * checks the inputs against the configuration the built chain reports before it opens an output.
 * The processing loop then takes from the two directions in order of stream time. Module functions
 * are swapped for timing ones through a global table for the length of the loop and summary.
 * Errors and stop signals leave by exception, and scope guards then restore the module slots and
 * discard the outputs.
 */
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands.h"
#include "host.h"
#include "pcm.h"
#include "report.h"

namespace algtool {

namespace {

// The one thing the handler touches: volatile sig_atomic_t may be written in a signal handler. The
// processing loop polls it between periods.
volatile std::sig_atomic_t g_stop = 0;

void on_stop(int)
{
    g_stop = 1;
}

uint64_t clock_ns(clockid_t id)
{
    // Zeroed first, so a clock that cannot be read yields 0 instead of stack contents.
    timespec ts{};
    clock_gettime(id, &ts);
    // Seconds are widened before the multiplication, so the product is 64-bit even where time_t is
    // narrower.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Per-module CPU time: the process and reverse_process slots of every
// instance are swapped for trampolines that time the module's own function
// on the calling thread. The chain passes the instance to the slot, which
// finds the originals in this table.
using process_fn = int32_t (*)(alg_handle *, alg_buffer *, alg_buffer *);

// One entry per wrapped instance. The arrays are indexed by direction, ALG_CHAIN_FORWARD or
// ALG_CHAIN_REVERSE, as is the template argument of timed_process.
struct timed_module {
    alg_handle *handle;
    process_fn original[2];
    uint64_t calls[2];
    uint64_t cpu_ns[2];
};

constexpr size_t max_timed = 32;
// Global because a trampoline receives just the handle and the buffers, with no room for a context
// pointer. Entries from g_timed_count on are stale and must not be read.
timed_module g_timed[max_timed];
size_t g_timed_count = 0;

timed_module *find_timed(alg_handle *handle)
{
    for (size_t i = 0; i < g_timed_count; i++) {
        if (g_timed[i].handle == handle) {
            return &g_timed[i];
        }
    }
    return nullptr;
}

// One instantiation per direction, because the two slots share a signature and the call itself
// does not tell which slot it came through. Results and errors of the module's own function pass
// through unchanged.
template <int D> int32_t timed_process(alg_handle *handle, alg_buffer *in, alg_buffer *out)
{
    timed_module *t = find_timed(handle);
    if (t == nullptr || t->original[D] == nullptr) {
        return -38;
    }
    // The clock is read after the table lookup, so the search is not charged to the module. Being
    // a per-thread clock, it misses work the module hands to other threads.
    const uint64_t start = clock_ns(CLOCK_THREAD_CPUTIME_ID);
    const int32_t r = t->original[D](handle, in, out);
    t->cpu_ns[D] += clock_ns(CLOCK_THREAD_CPUTIME_ID) - start;
    t->calls[D]++;
    return r;
}

// Scope guard for the swapped slots. One instance may live at a time: the constructor restarts the
// shared table, so a second one would lose the first one's originals. The module handles must
// outlive it, since the destructor writes to them.
class timing_wrappers {
public:
    explicit timing_wrappers(const chain_desc &desc)
    {
        g_timed_count = 0;
        for (const auto &m : desc.modules) {
            // Modules past the 32nd keep their own functions: they run as usual but get no table
            // entry, so the summary finds no times for them.
            if (m.handle == nullptr || g_timed_count == max_timed) {
                continue;
            }
            timed_module &t = g_timed[g_timed_count++];
            // The initialiser puts process at 0 and reverse_process at 1, which relies on
            // ALG_CHAIN_FORWARD being 0 and ALG_CHAIN_REVERSE being 1.
            t = timed_module{
                m.handle, {m.handle->process, m.handle->reverse_process}, {0, 0}, {0, 0}};
            // An absent function stays null, so whoever tests the slot still sees that the module
            // lacks that direction.
            if (m.handle->process != nullptr) {
                m.handle->process = timed_process<ALG_CHAIN_FORWARD>;
            }
            if (m.handle->reverse_process != nullptr) {
                m.handle->reverse_process = timed_process<ALG_CHAIN_REVERSE>;
            }
        }
    }
    ~timing_wrappers()
    {
        for (size_t i = 0; i < g_timed_count; i++) {
            g_timed[i].handle->process = g_timed[i].original[ALG_CHAIN_FORWARD];
            g_timed[i].handle->reverse_process = g_timed[i].original[ALG_CHAIN_REVERSE];
        }
        // With the count at 0, find() returns null from here on, so the times have to be copied
        // out while the object is alive.
        g_timed_count = 0;
    }
    timing_wrappers(const timing_wrappers &) = delete;
    timing_wrappers &operator=(const timing_wrappers &) = delete;

    static const timed_module *find(alg_handle *handle) { return find_timed(handle); }
};

// Splits a comma-separated store list and drops empty items, unlike split(): "a,,b" gives two
// items and an empty list gives none. Spaces are kept as part of an item.
std::vector<std::string> tokens(const std::string &list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string t = list.substr(start, comma - start);
        if (!t.empty()) {
            out.push_back(t);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// The first module, in store order, that has an input in direction d; null when there is none. The
// pointer refers into chain and is valid as long as chain is.
const store_side *first_input(const store_chain &chain, uint32_t d)
{
    for (const auto &m : chain.modules) {
        if (m.input[d].present) {
            return &m.input[d];
        }
    }
    return nullptr;
}

// Compares by looked-up code, not by spelling; names the table does not know are skipped.
bool lists_format(const store_side &side, uint32_t format)
{
    for (const auto &t : tokens(side.format)) {
        uint32_t v;
        if (lookup_name(format_names, t, v) && v == format) {
            return true;
        }
    }
    return false;
}

// The stream fields for a file: its rate and channels, and the sample format
// the chain will be fed after conversion (the file's own when the chain
// takes it).
stream_arg stream_of(const wav_info &info, const store_chain &chain, uint32_t d, bool by_index)
{
    stream_arg s;
    s.set = true;
    s.rate = info.rate;
    s.mask = channel_mask_of(info.channels);
    s.format = info.alg_format;
    const store_side *in = first_input(chain, d);
    // The file's own format stands in two cases: the chain has no input in this direction, or it
    // is read by index and its first input lists that format. Otherwise the store's default format
    // replaces it, unless that is 0. Rate and channel mask come from the file either way.
    if (in != nullptr && !(by_index && lists_format(*in, info.alg_format))) {
        const stream_arg store = default_stream(chain, d);
        if (store.format != 0) {
            s.format = store.format;
        }
    }
    return s;
}

// By index a file the chain cannot take fails deep in the parse; say it
// plainly instead.
void check_index_fit(const wav_reader &file, const store_chain &chain, uint32_t d)
{
    const store_side *in = first_input(chain, d);
    if (in == nullptr) {
        return;
    }
    // Rate and channels are matched separately, each against its own list: a stereo file passes
    // the channel test for "1,2" whatever its rate.
    bool rate_ok = false, channels_ok = false;
    for (const auto &t : tokens(in->sample_rate)) {
        uint32_t v;
        rate_ok = rate_ok || (lookup_name(sample_rate_names, t, v) && v == file.info().rate);
    }
    for (const auto &t : tokens(in->channel_num)) {
        channels_ok = channels_ok || std::atoi(t.c_str()) == static_cast<int>(file.info().channels);
    }
    if (!rate_ok || !channels_ok) {
        throw tool_error(file.path() + " has " + std::to_string(file.info().rate) + " Hz, " +
                         std::to_string(file.info().channels) + " channel(s), which chain " +
                         chain.name + " does not take: its first " +
                         (d == ALG_CHAIN_FORWARD ? "input" : "reverse input") + " lists " +
                         in->sample_rate + " and " + in->channel_num + " channel(s)");
    }
}

// Device and inode are compared, so links and different spellings of one path are caught. A name
// that does not exist yet gives false, which is the usual case for a new output.
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// One direction of the run.
struct direction {
    int d = 0;
    wav_reader *reader = nullptr;
    std::unique_ptr<wav_writer> writer;
    alg_cfg in_cfg{}, out_cfg{};
    std::vector<uint8_t> in, out;
    uint64_t period_us = 0;
    uint64_t periods = 0;
    uint64_t in_frames = 0;
    bool done = false;
};

// Tests a file against the configuration of the built chain, which must match exactly because the
// run converts neither rate nor channel count. opt is the text the error message uses for the
// input.
void check_fit(const wav_reader &file, const chain_desc &desc, int d, const std::string &opt)
{
    // Must come first: a negative index means no such module, and the cast to size_t below would
    // turn it into a huge subscript.
    if (desc.first[d] < 0 || desc.last[d] < 0) {
        throw tool_error("chain " + desc.name + " has no " +
                         (d == ALG_CHAIN_FORWARD ? "forward" : "reverse") +
                         " path from a first input to a last output to run " + opt + " through");
    }
    const alg_cfg &in = desc.modules[static_cast<size_t>(desc.first[d])].input[d].cfg;
    if (file.info().rate != in.sample_rate || file.info().channels != in.channel_num) {
        throw tool_error(file.path() + " has " + std::to_string(file.info().rate) + " Hz, " +
                         std::to_string(file.info().channels) + " channel(s); chain " + desc.name +
                         " takes " + std::to_string(in.sample_rate) + " Hz, " +
                         std::to_string(in.channel_num) + " channel(s) " +
                         (d == ALG_CHAIN_FORWARD ? "forward" : "in reverse"));
    }
    // The period size is both the number of frames read at a time and a divisor when the last
    // output period is scaled, so 0 is refused here.
    if (format_width(in.format) == 0 || in.period_size == 0) {
        throw tool_error("chain " + desc.name + " has an unusable first " +
                         (d == ALG_CHAIN_FORWARD ? "input" : "reverse input") + ": " +
                         format_cfg(in));
    }
}

// Removes the outputs unless the run completes.
struct output_guard {
    direction *dirs;
    bool committed = false;
    ~output_guard()
    {
        if (committed) {
            return;
        }
        for (int d = 0; d < 2; d++) {
            if (dirs[d].writer) {
                dirs[d].writer->discard();
            }
        }
    }
};

}  // namespace

// Outside the unnamed namespace, so other source files can call it. The flag is never cleared, so
// one signal stops each loop that polls it.
void install_stop_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Returns 0 on success; failures are thrown. The order of the locals matters, since they are
// destroyed in reverse: the chain has to go before the libraries it was built from.
int cmd_run(const options &o)
{
    const store_file file = read_store_file(o.store);
    const store_chain &chain = named_chain(file, o.chain);
    const bool by_index = reads_by_index(o, o.chain);

    wav_reader in_file(o.in_wav);
    std::unique_ptr<wav_reader> ref_file;
    if (!o.ref_wav.empty()) {
        ref_file = std::make_unique<wav_reader>(o.ref_wav);
    }
    // Done before a writer is opened, because opening an output that is also an input could
    // destroy the samples still to be read. Unset paths are skipped.
    for (const std::string *out : {&o.out_wav, &o.revout_wav}) {
        for (const std::string *src : {&o.in_wav, &o.ref_wav}) {
            if (!out->empty() && !src->empty() && same_file(*out, *src)) {
                throw tool_error(*out + " is an input of this run; name another output");
            }
        }
    }
    // The names are compared as well as the files, because same_file() is false while neither
    // output exists yet.
    if (!o.revout_wav.empty() &&
        (o.revout_wav == o.out_wav || same_file(o.revout_wav, o.out_wav))) {
        throw tool_error("OUT.wav and REVOUT.wav must be two files");
    }

    module_libs libs(o.libs);
    const std::string missing = check_chain_libraries(chain, libs);
    if (!missing.empty()) {
        throw tool_error(missing);
    }
    build_request request;
    request.name = chain.name;
    request.by_index = by_index;
    // A stream given on the command line is used whole; its fields are not merged with the file's.
    request.stream =
        o.stream.set ? o.stream : stream_of(in_file.info(), chain, ALG_CHAIN_FORWARD, by_index);
    if (o.rstream.set) {
        request.rstream = o.rstream;
    } else if (ref_file) {
        request.rstream = stream_of(ref_file->info(), chain, ALG_CHAIN_REVERSE, by_index);
    } else {
        request.rstream = default_stream(chain, ALG_CHAIN_REVERSE);
    }
    // An explicit stream skips this test, since the values then do not come from the file;
    // check_fit() still compares the file with the built chain.
    if (by_index && !o.stream.set) {
        check_index_fit(in_file, chain, ALG_CHAIN_FORWARD);
    }
    if (by_index && ref_file && !o.rstream.set) {
        check_index_fit(*ref_file, chain, ALG_CHAIN_REVERSE);
    }

    store_root root(o.store);
    matcher_registration matcher;
    build_result built = build_chain(libs, request);
    if (!built.chain) {
        throw tool_error("chain " + chain.name +
                         " failed to build: " + failure_text(chain, by_index, libs, built.log));
    }
    alg_chain *c = built.chain.get();
    const chain_desc desc = describe_chain(c, chain.name, by_index);

    log_collector log;
    // Applied in command-line order before the first period, so the whole output reflects them.
    // The first string the chain refuses ends the run, before any output is opened.
    for (const auto &p : o.parameters) {
        const int32_t r = alg_chain_set_parameters(c, p.c_str());
        if (r < 0) {
            const std::string why = first_error_text(log.take());
            throw tool_error("no module of chain " + chain.name + " took \"" + p + "\" (" +
                             std::to_string(r) + (why.empty() ? "" : ": " + why) + ")");
        }
    }

    direction dirs[2];
    dirs[ALG_CHAIN_FORWARD].reader = &in_file;
    dirs[ALG_CHAIN_REVERSE].reader = ref_file.get();
    check_fit(in_file, desc, ALG_CHAIN_FORWARD, in_file.path());
    if (ref_file) {
        check_fit(*ref_file, desc, ALG_CHAIN_REVERSE, ref_file->path());
    }
    // Declared after dirs, so it is destroyed while the writers still exist, and before the first
    // writer is opened, so a failure to open the second output also discards the first.
    output_guard guard{dirs};
    for (int d = 0; d < 2; d++) {
        direction &x = dirs[d];
        x.d = d;
        if (x.reader == nullptr) {
            // Without a reference the reverse direction starts out finished, and the loop below
            // never picks it.
            x.done = true;
            continue;
        }
        x.in_cfg = desc.modules[static_cast<size_t>(desc.first[d])].input[d].cfg;
        x.out_cfg = desc.modules[static_cast<size_t>(desc.last[d])].output[d].cfg;
        x.in.assign(get_alg_buffer_size(&x.in_cfg), 0);
        x.out.assign(desc.out_size[d], 0);
        x.period_us = get_period_us(&x.in_cfg);
        // A length of 0 would pin this direction's start time at 0, and it would be picked ahead
        // of the other until its file ended.
        if (x.period_us == 0) {
            x.period_us = 1;
        }
        const std::string &path = d == ALG_CHAIN_FORWARD ? o.out_wav : o.revout_wav;
        x.writer = std::make_unique<wav_writer>(path, x.out_cfg.sample_rate, x.out_cfg.channel_num,
                                                x.out_cfg.format);
    }

    const double total_s[2] = {
        static_cast<double>(in_file.info().frames) / in_file.info().rate,
        ref_file ? static_cast<double>(ref_file->info().frames) / ref_file->info().rate : 0};
    progress_bar bar(o.progress, in_file.info().frames, total_s[0]);
    install_stop_handlers();

    uint64_t wall_ns = 0, cpu_ns = 0;
    {
        // Lives in an inner scope so that the modules get their own functions back before the
        // chain is destroyed.
        timing_wrappers timing(desc);
        for (;;) {
            if (g_stop) {
                throw tool_error("interrupted; outputs removed");
            }
            // The direction whose next period starts first; reverse on a tie,
            // so that a reference reaches its module before the signal.
            direction *next = nullptr;
            for (int d : {ALG_CHAIN_REVERSE, ALG_CHAIN_FORWARD}) {
                direction &x = dirs[d];
                // Start times are periods done times period length. With 10 ms forward and 20 ms
                // reverse periods the order is reverse at 0, forward at 0, forward at 10, then
                // reverse at 20, because the strict comparison leaves a tie with reverse, which is
                // looked at first.
                if (!x.done && (next == nullptr ||
                                x.periods * x.period_us < next->periods * next->period_us)) {
                    next = &x;
                }
            }
            if (next == nullptr) {
                break;
            }
            direction &x = *next;
            const size_t frames =
                x.reader->read(x.in.data(), x.in_cfg.format, x.in_cfg.period_size);
            // The file ended exactly on a period boundary, so there is no partial period to
            // process or write.
            if (frames == 0) {
                x.done = true;
                continue;
            }
            // Both clocks bracket the chain call alone, leaving file reading, conversion and
            // writing out of the totals.
            const uint64_t w0 = clock_ns(CLOCK_MONOTONIC);
            const uint64_t c0 = clock_ns(CLOCK_THREAD_CPUTIME_ID);
            const auto in_size = static_cast<uint32_t>(x.in.size());
            const auto out_size = static_cast<uint32_t>(x.out.size());
            const int32_t r =
                x.d == ALG_CHAIN_FORWARD
                    ? alg_chain_process(c, x.in.data(), in_size, x.out.data(), out_size)
                    : alg_chain_reverse_process(c, x.in.data(), in_size, x.out.data(), out_size);
            cpu_ns += clock_ns(CLOCK_THREAD_CPUTIME_ID) - c0;
            wall_ns += clock_ns(CLOCK_MONOTONIC) - w0;
            // Success is the full output size in bytes; a short count fails the run just as a
            // negative code does.
            if (r != static_cast<int32_t>(out_size)) {
                const std::string why = first_error_text(log.take());
                throw tool_error(
                    std::string(x.d == ALG_CHAIN_FORWARD ? "forward" : "reverse") +
                    " processing failed in period " + std::to_string(x.periods) + ": " +
                    (x.d == ALG_CHAIN_FORWARD ? "alg_chain_process" : "alg_chain_reverse_process") +
                    " returned " + std::to_string(r) + (why.empty() ? "" : " (" + why + ")"));
            }
            // A period the file ended in gives the same share of an output
            // period.
            size_t out_frames = x.out_cfg.period_size;
            if (frames < x.in_cfg.period_size) {
                // For example, 100 frames left of a 480-frame input period, with 160-frame output
                // periods, give 100 * 160 / 480 = 33.3, so 33 frames are written. This keeps the
                // output as long as the input when the rates differ.
                out_frames = static_cast<size_t>(std::llround(
                    static_cast<double>(frames) * x.out_cfg.period_size / x.in_cfg.period_size));
                x.done = true;
            }
            x.writer->write(x.out.data(), out_frames);
            x.periods++;
            x.in_frames += frames;
            if (x.d == ALG_CHAIN_FORWARD) {
                bar.update(x.in_frames, static_cast<double>(x.in_frames) / x.in_cfg.sample_rate);
            }
        }
        bar.finish();

        run_summary s;
        s.chain = chain.name;
        s.by_index = by_index;
        // The directions overlap in time, so the longer file sets the audio length, not the sum.
        s.audio_s = std::max(total_s[0], total_s[1]);
        s.wall_s = static_cast<double>(wall_ns) / 1e9;
        s.chain_cpu_s = static_cast<double>(cpu_ns) / 1e9;
        for (int d = 0; d < 2; d++) {
            direction &x = dirs[d];
            run_direction &r = s.dir[d];
            if (x.reader == nullptr) {
                continue;
            }
            // Closed before the guard is committed, so an exception while finishing a file still
            // discards the outputs.
            x.writer->close();
            r.used = true;
            r.in_path = x.reader->path();
            r.out_path = d == ALG_CHAIN_FORWARD ? o.out_wav : o.revout_wav;
            r.periods = x.periods;
            r.in_frames = x.in_frames;
            r.out_frames = x.writer->frames();
            r.in_cfg = x.in_cfg;
            r.out_cfg = x.out_cfg;
            r.in_wav_type = wav_subtype_name(x.reader->info().sf_format);
            r.out_wav_type = wav_subtype_for(x.out_cfg.format);
        }
        for (const auto &m : desc.modules) {
            module_timing t;
            t.index = m.index;
            t.name = m.name;
            // Has to run while timing is alive, because its destructor empties the table. Modules
            // without an entry are still listed by index and name.
            if (const timed_module *tm = timing_wrappers::find(m.handle)) {
                for (int d = 0; d < 2; d++) {
                    t.calls[d] = tm->calls[d];
                    t.cpu_ns[d] = tm->cpu_ns[d];
                }
            }
            s.modules.push_back(t);
        }
        // From here the outputs are kept; both writers have been closed by now.
        guard.committed = true;
        std::fputs(format_summary(s).c_str(), stdout);
    }
    return 0;
}

}  // namespace algtool
