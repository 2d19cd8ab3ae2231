// algchain run: a few steps over the two directions of a run.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "batch_calls.h"
#include "batch_run.h"
#include "commands.h"
#include "crash_guard.h"
#include "erle_meter.h"
#include "host.h"
#include "pcm.h"
#include "report.h"
#include "run_call.h"
#include "run_direction.h"
#include "run_timeline.h"
#include "self_description.h"
#include "text.h"

namespace algtool {

namespace {

// The process's CPU time, or the calling thread's for a call of a batch.
double process_cpu_s(bool thread)
{
    rusage ru{};
    getrusage(thread ? RUSAGE_THREAD : RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The clock the timing entry reads: the tick clock, and a count of the
// readings that tells the crash handler which module is inside its call.
uint64_t profile_clock(void *context) noexcept
{
    crash_guard::clock_calls = crash_guard::clock_calls + 1;
    return static_cast<const tick_clock *>(context)->now();
}

// Without profiling the count alone: the handler still names the module.
uint64_t count_clock(void *) noexcept
{
    crash_guard::clock_calls = crash_guard::clock_calls + 1;
    return 0;
}

std::vector<std::string> tokens(const std::string &list, char sep = ',')
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t cut = list.find(sep, start);
        const std::string t = list.substr(start, cut - start);
        if (!t.empty()) {
            out.push_back(t);
        }
        if (cut == std::string::npos) {
            break;
        }
        start = cut + 1;
    }
    return out;
}

const store_side *first_input(const store_chain &chain, uint32_t d)
{
    for (const auto &m : chain.modules) {
        if (m.input[d].present) {
            return &m.input[d];
        }
    }
    return nullptr;
}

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
void check_index_fit(const wav_reader &file, const store_chain &chain, const direction_traits &t)
{
    const store_side *in = first_input(chain, t.id);
    if (in == nullptr) {
        return;
    }
    bool rate_ok = false, channels_ok = false;
    for (const auto &s : tokens(in->sample_rate)) {
        uint32_t v;
        rate_ok = rate_ok || (lookup_name(sample_rate_names, s, v) && v == file.info().rate);
    }
    for (const auto &s : tokens(in->channel_num)) {
        channels_ok = channels_ok || std::atoi(s.c_str()) == static_cast<int>(file.info().channels);
    }
    if (!rate_ok || !channels_ok) {
        throw tool_error(file.path() + " has " + std::to_string(file.info().rate) + " Hz, " +
                         std::to_string(file.info().channels) + " channel(s), which chain " +
                         chain.name + " does not take: its first " + t.input_word + " lists " +
                         in->sample_rate + " and " + in->channel_num + " channel(s)");
    }
}

void check_fit(const wav_reader &file, const chain_desc &desc, const direction_traits &t)
{
    const uint32_t d = t.id;
    if (desc.first[d] < 0 || desc.last[d] < 0) {
        throw tool_error("chain " + desc.name + " has no " + t.name +
                         " path from a first input to a last output to run " + file.path() +
                         " through");
    }
    const alg_cfg &in = desc.modules[static_cast<size_t>(desc.first[d])].input[d].cfg;
    if (file.info().rate != in.sample_rate || file.info().channels != in.channel_num) {
        throw tool_error(file.path() + " has " + std::to_string(file.info().rate) + " Hz, " +
                         std::to_string(file.info().channels) + " channel(s); chain " + desc.name +
                         " takes " + std::to_string(in.sample_rate) + " Hz, " +
                         std::to_string(in.channel_num) + " channel(s) " + t.takes_word);
    }
    if (format_width(in.format) == 0 || in.period_size == 0) {
        throw tool_error("chain " + desc.name + " has an unusable first " + t.input_word + ": " +
                         format_cfg(in));
    }
}

// The summary's stream: stderr when stdout carries audio.
std::FILE *text_out(const options &o)
{
    return writes_stdout(o.out_wav) || writes_stdout(o.revout_wav) ? stderr : stdout;
}

// Removes the outputs unless the run completes.
struct output_guard {
    run_direction *dirs;
    bool committed = false;
    ~output_guard()
    {
        for (int d = 0; d < 2; d++) {
            if (!dirs[d].writer) {
                continue;
            }
            crash_guard::forget_file(dirs[d].watched);
            if (!committed) {
                dirs[d].writer->discard();
            }
        }
    }
};

// --json FILE or --report FILE: the text written beside the file under a
// temporary name, renamed into place with the audio at the end of the run.
// A path that is no regular file (a device, a pipe, a link) is written
// through at commit and never removed.
class staged_text {
public:
    staged_text(const std::string &path, const std::string &text) : path_(path)
    {
        struct stat st {};
        const bool exists = lstat(path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            text_ = text;
            return;
        }
        const size_t slash = path.rfind('/');
        std::string name = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
                           (slash == std::string::npos ? path : path.substr(slash + 1)) +
                           ".algchain-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            throw tool_error("cannot write " + path + ": " + std::strerror(errno));
        }
        temp_ = std::move(name);
        crash_guard::watch_file(temp_);
        mode_t mode = st.st_mode & 07777;
        if (!exists) {
            const mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        written_ = text;
        const bool written =
            fchmod(fd, mode) == 0 && write_full(fd, text.data(), text.size()) && fsync(fd) == 0;
        const int error = errno;
        if (::close(fd) != 0 || !written) {
            discard();
            throw tool_error("cannot write " + path + ": " +
                             std::strerror(written ? errno : error));
        }
    }
    ~staged_text() { discard(); }
    const std::string &text() const { return text_.empty() ? written_ : text_; }
    staged_text(const staged_text &) = delete;
    staged_text &operator=(const staged_text &) = delete;

    void commit()
    {
        if (temp_.empty()) {
            write_file(path_, text_);
            return;
        }
        if (rename(temp_.c_str(), path_.c_str()) != 0) {
            throw tool_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
        crash_guard::forget_file(temp_);
        temp_.clear();
    }

private:
    void discard() noexcept
    {
        if (!temp_.empty()) {
            crash_guard::forget_file(temp_);
            unlink(temp_.c_str());
            temp_.clear();
        }
    }
    std::string path_, temp_, text_, written_;
};

// The end of a run: every output finished under its temporary name, the
// summary written, then all renamed into place. A failure before the
// renames (a full disk, stdout closed, memory) leaves none of them.
void commit_outputs(const options &o, run_direction *dirs, const run_summary &summary,
                    const chain_desc &desc, run_call_result &result)
{
    for (int d = 0; d < 2; d++) {
        if (dirs[d].writer) {
            dirs[d].writer->finish();
        }
    }
    std::unique_ptr<staged_text> json, html;
    if (!o.json_file.empty()) {
        json = std::make_unique<staged_text>(o.json_file, format_json(summary, desc));
    }
    if (!o.report.empty()) {
        html = std::make_unique<staged_text>(o.report, format_html(summary, desc, origin_of(o)));
    }
    result.summary = format_summary(summary);
    if (!o.json_file.empty()) {
        result.json = json->text();
    } else if (result.mode.keep_json) {
        result.json = format_json(summary, desc);
    }
    errno = 0;
    if (result.mode.console &&
        (std::fputs(result.summary.c_str(), text_out(o)) < 0 || std::fflush(text_out(o)) != 0)) {
        throw tool_error(std::string("cannot write the output: ") +
                         (errno != 0 ? std::strerror(errno) : "write error"));
    }
    for (int d = 0; d < 2; d++) {
        if (dirs[d].writer) {
            dirs[d].writer->commit();
        }
    }
    for (staged_text *t : {json.get(), html.get()}) {
        if (t != nullptr) {
            t->commit();
        }
    }
}

// ---------------------------------------------------------------------------
// The steps

// Step 1: the store file's chain and the input files, checked against each
// other before anything is built.
struct run_inputs {
    store_file file;
    const store_chain *chain = nullptr;
    bool by_index = false;
    run_direction dirs[2];
};

void open_inputs(const options &o, run_inputs &inputs)
{
    for (const std::string *out : {&o.out_wav, &o.revout_wav}) {
        if (!out->empty()) {
            output_type_of(*out, o.raw);  // an extension no type has is refused here
        }
    }
    inputs.file = read_store_file(o.store);
    inputs.chain = &named_chain(inputs.file, o.chain);
    inputs.by_index = reads_by_index(o, o.chain);
    for (const direction_traits *t : run_directions) {
        run_direction &dir = inputs.dirs[t->id];
        dir.traits = t;
        dir.out_path = o.*(t->out_path);
        if (!(o.*(t->in_path)).empty()) {
            dir.reader = std::make_unique<wav_reader>(o.*(t->in_path), o.raw);
        }
    }
    for (const std::string *out : {&o.out_wav, &o.revout_wav}) {
        for (const std::string *src : {&o.in_wav, &o.ref_wav}) {
            if (!out->empty() && !src->empty() && same_file(*out, *src)) {
                throw tool_error(*out + " is an input of this run; name another output");
            }
        }
    }
    if (!o.revout_wav.empty() &&
        (o.revout_wav == o.out_wav || same_file(o.revout_wav, o.out_wav))) {
        throw tool_error("OUT.wav and REVOUT.wav must be two files");
    }
}

// Step 2: the chain, built for the files' streams, with the parameters set.
struct built_chain {
    std::unique_ptr<module_libs> own_libs;
    const module_libs *libs = nullptr;  // own_libs, or a batch's
    std::unique_ptr<store_root> root;
    std::unique_ptr<matcher_registration> matcher;
    build_result built;
    chain_desc desc;
};

// The request: the stream of each direction from the command line, else
// from its input file, else from the store.
build_request run_request(const options &o, const run_inputs &inputs)
{
    const store_chain &chain = *inputs.chain;
    build_request request;
    request.name = chain.name;
    request.by_index = inputs.by_index;
    stream_arg *streams[2] = {&request.stream, &request.rstream};
    for (const direction_traits *t : run_directions) {
        const run_direction &dir = inputs.dirs[t->id];
        const stream_arg &given = o.*(t->stream);
        if (given.set) {
            *streams[t->id] = given;
        } else if (dir.reader) {
            *streams[t->id] = stream_of(dir.reader->info(), chain, t->id, inputs.by_index);
            if (inputs.by_index) {
                check_index_fit(*dir.reader, chain, *t);
            }
        } else {
            *streams[t->id] = default_stream(chain, t->id);
        }
    }
    return request;
}

// The warnings of unknown --set keys: how many, how much of a key, and the
// longest --set string they repeat.
constexpr size_t max_key_warnings = 20;
constexpr size_t max_key_shown = 64;
constexpr size_t max_quoted_set = 80;

// What checks the parameter strings of a run: the modules' own words on
// their parameters, which name the key and the range of a refusal, and a
// second instance of the chain (built when first needed) that keys are
// tried on alone, so that the chain that runs gets every string once (a
// key may add or toggle rather than set).
struct parameter_check {
    const built_chain &prepared;
    const build_request &request;
    run_summary &summary;
    std::vector<self_description> described;
    build_result trial;
    log_collector log;

    alg_chain *trial_chain()
    {
        if (!trial.chain) {
            trial = build_chain(*prepared.libs, request);
        }
        return trial.chain.get();
    }

    // p set on c; a string no module takes ends the run. `option` names
    // where p came from for --set-at ("--set-at 2:k=v"), empty for --set.
    void set_or_refuse(alg_chain *c, const std::string &p, const std::string &option)
    {
        const int32_t r = alg_chain_set_parameters(c, p.c_str());
        const std::string why = first_error_text(log.take());
        if (r >= 0) {
            return;
        }
        std::string detail;
        size_t explained = 0;
        for (const auto &k : tokens(p, ';')) {
            const std::string e = explain_refused_parameter(k, described);
            if (!e.empty() && explained++ < max_key_warnings) {
                detail += "; " + e;
            }
        }
        throw tool_error("no module of chain " + request.name + " took \"" + p + "\"" +
                         (option.empty() ? "" : " of " + option) + " (" + std::to_string(r) +
                         (why.empty() ? "" : ": " + why) + ")" + detail);
    }

    void check_each_key(const std::string &p, const std::string &option);
};

// A string of several keys is taken when one module takes any of them: say
// which keys nobody knew, each tried alone on the second instance. `option`
// is how the warnings name the string: --set "k=v;k2=v2".
void parameter_check::check_each_key(const std::string &p, const std::string &option)
{
    const auto keys = tokens(p, ';');
    if (keys.size() < 2) {
        return;
    }
    alg_chain *c = trial_chain();
    if (c == nullptr) {
        summary.warnings.push_back("the keys of " + option +
                                   " were not checked one by one: a second instance of the chain "
                                   "did not build");
        return;
    }
    // One warning per unknown key, naming the key (and the string when it
    // is short enough to read); a screenful at most, then a count.
    const bool quote = p.size() <= max_quoted_set;
    size_t unknown = 0;
    for (const auto &k : keys) {
        if (alg_chain_set_parameters(c, k.c_str()) != -2) {
            continue;
        }
        if (++unknown > max_key_warnings) {
            continue;
        }
        const std::string e = explain_refused_parameter(k, described);
        summary.warnings.push_back("no module recognised the parameter \"" +
                                   k.substr(0, std::min<size_t>(k.find('='), max_key_shown)) +
                                   "\"" + (quote ? " of " + option : "") +
                                   (e.empty() ? "" : " (" + e + ")"));
    }
    if (unknown > max_key_warnings) {
        summary.warnings.push_back(
            std::to_string(unknown - max_key_warnings) + " more parameter(s) of one " +
            option.substr(0, option.find(' ')) + " that no module recognised");
    }
    log.take();
}

// The --set strings, in order; one that no module takes ends the run. The
// --set-at strings are checked the same way on the second instance, before
// the run: the chain that runs gets them between periods.
void set_parameters(const options &o, const built_chain &prepared, const build_request &request,
                    run_summary &summary)
{
    alg_chain *c = prepared.built.chain.get();
    parameter_check check{prepared, request, summary, {}, {}, {}};
    if (!o.parameters.empty() || !o.timed_sets.empty()) {
        check.described = chain_self_descriptions(c);
    }
    for (const auto &p : o.parameters) {
        check.set_or_refuse(c, p, "");
        check.check_each_key(p, "--set \"" + p + "\"");
    }
    for (const timed_set &t : o.timed_sets) {
        const std::string option = "--set-at \"" + t.given + "\"";
        alg_chain *trial = check.trial_chain();
        if (trial == nullptr) {
            summary.warnings.push_back("the keys of " + option +
                                       " were not checked before the run: a second instance of "
                                       "the chain did not build");
            continue;
        }
        check.set_or_refuse(trial, t.parameters, "--set-at " + t.given);
        check.check_each_key(t.parameters, option);
    }
}

void build_for_run(const options &o, run_inputs &inputs, built_chain &prepared,
                   run_summary &summary, run_call_result &result)
{
    const store_chain &chain = *inputs.chain;
    const run_shared *shared = result.mode.shared;
    if (shared == nullptr) {
        prepared.own_libs = std::make_unique<module_libs>(chain_libraries(o, {&chain}));
    }
    prepared.libs = shared != nullptr ? shared->libs.get() : prepared.own_libs.get();
    const build_request request = run_request(o, inputs);
    // The store's own faults first, located as lint shows them.
    const located_findings found = find_located(o, request);
    for (const std::string &line : found.lines) {
        if (result.mode.console) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    result.findings = found.lines;
    summary.store_findings = found.records;
    const bool refused = found.refused;
    if (!refused) {
        const std::string missing = check_chain_libraries(chain, *prepared.libs);
        if (!missing.empty()) {
            throw tool_error(missing);
        }
    }
    // The library searches one store root and the tool's matcher is
    // registered once: the calls of a batch share the batch's.
    if (shared == nullptr) {
        prepared.root = std::make_unique<store_root>(o.store);
        prepared.root->use(inputs.file.single_chain(chain));
        prepared.matcher = std::make_unique<matcher_registration>();
    }
    prepared.built = build_chain(*prepared.libs, request);
    if (!prepared.built.chain) {
        throw tool_error(
            "chain " + chain.name + " failed to build" +
            (!refused ? ": " + failure_text(chain, *prepared.libs, prepared.built.log) : ""));
    }
    prepared.desc = describe_chain(prepared.built.chain.get(), chain.name, inputs.by_index);
    set_parameters(o, prepared, request, summary);
    if (o.guard) {
        guard_chain(prepared.built.chain.get(), chain.name);
    }
}

// Step 3: the directions that run, their blocks and output files.
void prepare_directions(const options &o, run_inputs &inputs, const chain_desc &desc)
{
    const bool spectra = !o.report.empty();
    for (run_direction &dir : inputs.dirs) {
        if (dir.reader) {
            check_fit(*dir.reader, desc, *dir.traits);
        }
    }
    for (run_direction &dir : inputs.dirs) {
        if (!dir.reader) {
            dir.done = true;
            continue;
        }
        const uint32_t d = dir.traits->id;
        dir.in_cfg = desc.modules[static_cast<size_t>(desc.first[d])].input[d].cfg;
        dir.out_cfg = desc.modules[static_cast<size_t>(desc.last[d])].output[d].cfg;
        dir.in_edge.configure(dir.in_cfg);
        dir.out_edge.configure(dir.out_cfg);
        dir.in_period_bytes = get_alg_buffer_size(&dir.in_cfg);
        dir.out_period_bytes = desc.out_size[d];
        const uint32_t larger = std::max(dir.in_period_bytes, dir.out_period_bytes);
        dir.block_periods = std::max<size_t>(1, block_bytes / std::max<uint32_t>(1, larger));
        dir.in_block.assign(dir.block_periods * dir.in_period_bytes, 0);
        dir.out_block.assign(dir.block_periods * dir.out_period_bytes, 0);
        dir.period_us = std::max<uint64_t>(1, get_period_us(&dir.in_cfg));
        dir.module_ticks.assign(o.profile ? desc.modules.size() : 0, period_times{});
        dir.want_in_level = true;  // the summary reports every level
        dir.in_level.configure(dir.in_cfg.format, dir.in_cfg.channel_num, dir.in_cfg.sample_rate,
                               dir.reader->info().frames, spectra ? 400 : 0);
        dir.out_level.configure(dir.out_cfg.format, dir.out_cfg.channel_num,
                                dir.out_cfg.sample_rate, dir.reader->info().frames,
                                spectra ? 400 : 0);
        dir.writer =
            std::make_unique<wav_writer>(dir.out_path, dir.out_cfg.sample_rate,
                                         dir.out_cfg.channel_num, dir.out_cfg.format, o.raw);
        dir.watched = dir.writer->temp_path();
        if (!dir.watched.empty()) {
            crash_guard::watch_file(dir.watched);
        }
        for (const auto &m : desc.modules) {
            crash_guard::set_module_label(
                d, m.index,
                "module " + std::to_string(m.index) + " (" + (m.name.empty() ? "no name" : m.name) +
                    ") in its " + (d == ALG_CHAIN_FORWARD ? "process" : "reverse_process") +
                    " call");
        }
        crash_guard::set_first_position(d, static_cast<uint32_t>(desc.first[d]));
    }
}

// Reads the next block of periods; false at the end of the file.
bool refill(run_direction &dir)
{
    if (dir.at_end) {
        return false;
    }
    const size_t frames = dir.block_periods * dir.in_cfg.period_size;
    const size_t got = dir.reader->read_block(dir.in_block, dir.in_cfg.format, frames);
    dir.in_next = 0;
    dir.in_ready = (got + dir.in_cfg.period_size - 1) / dir.in_cfg.period_size;
    dir.last_frames = got - (dir.in_ready > 0 ? (dir.in_ready - 1) * dir.in_cfg.period_size : 0);
    dir.at_end = got < frames;
    return dir.in_ready > 0;
}

void flush(run_direction &dir)
{
    if (dir.out_fill > 0) {
        dir.writer->write_block(dir.out_block, dir.out_fill);
        dir.out_fill = 0;
    }
}

// Step 4: every period of both directions in time order.
// What every period of a run shares.
struct period_runner {
    const options &o;
    alg_chain *chain;
    const chain_desc &desc;
    run_direction *dirs;
    const tick_clock &clock;
    double overhead;
    log_collector &log;
    erle_meter *erle;
    uint32_t count;
    std::vector<uint64_t> ticks;
};

// The direction whose next period starts first; reverse on a tie, so that a
// reference reaches its module before the signal. Null when both are done.
run_direction *next_direction(run_direction *dirs)
{
    run_direction *next = nullptr;
    for (int d : {ALG_CHAIN_REVERSE, ALG_CHAIN_FORWARD}) {
        run_direction &dir = dirs[d];
        if (!dir.done &&
            (next == nullptr || dir.periods * dir.period_us < next->periods * next->period_us)) {
            next = &dir;
        }
    }
    return next;
}

// The chain's time for the period and, profiling, each module's.
void time_period(period_runner &p, run_direction &dir, uint64_t elapsed)
{
    dir.chain_ticks.add(elapsed);
    // The whole call holds the modules' readings too: their cost is the
    // tool's, not the chain's.
    const double spent =
        static_cast<double>(elapsed) - p.overhead * (1 + (p.o.profile ? p.count : 0));
    dir.overruns += spent * p.clock.ns_per_tick() > static_cast<double>(dir.period_us) * 1000.0;
    if (!p.o.profile) {
        return;
    }
    for (uint32_t i = 0; i < p.count; i++) {
        // Every module from the direction's first one runs each period.
        if (static_cast<int>(i) >= p.desc.first[dir.traits->id]) {
            dir.module_ticks[i].add(p.ticks[i]);
        }
    }
}

// Levels, echo and counts of a processed period of `frames` input frames.
void measure_period(period_runner &p, run_direction &dir, const uint8_t *in, const uint8_t *out,
                    size_t frames)
{
    // A period the file ended in gives the same share of an output period.
    size_t out_frames = dir.out_cfg.period_size;
    if (frames < dir.in_cfg.period_size) {
        out_frames = static_cast<size_t>(std::llround(
            static_cast<double>(frames) * dir.out_cfg.period_size / dir.in_cfg.period_size));
    }
    if (dir.want_in_level) {
        dir.in_level.add(in, frames);
    }
    dir.out_level.add(out, out_frames);
    if (dir.kept) {
        dir.kept->add(out, out_frames, dir.out_cfg);
    }
    if (p.erle != nullptr && dir.traits->id == ALG_CHAIN_FORWARD) {
        // The reference period that covers this one's start, if any.
        const run_direction &ref = p.dirs[ALG_CHAIN_REVERSE];
        const uint64_t at = dir.periods * dir.period_us;
        const bool covered = ref.periods > 0 && (ref.periods - 1) * ref.period_us <= at &&
                             at < ref.periods * ref.period_us;
        p.erle->add(dir.in_level.last_mean_square(), dir.out_level.last_mean_square(),
                    covered ? ref.in_level.last_mean_square() : 0.0);
    }
    dir.out_fill += out_frames;
    dir.out_frames += out_frames;
    dir.in_next++;
    dir.periods++;
    dir.in_frames += frames;
}

// One period of direction x through the chain, timed and measured.
void process_period(period_runner &p, run_direction &dir)
{
    const bool last = dir.at_end && dir.in_next + 1 == dir.in_ready;
    const size_t frames = last ? dir.last_frames : dir.in_cfg.period_size;
    const uint8_t *in = dir.in_block.data() + dir.in_next * dir.in_period_bytes;
    uint8_t *out = dir.out_block.data() +
                   dir.out_fill * dir.out_cfg.channel_num * format_width(dir.out_cfg.format);
    const uint8_t *feed = dir.in_edge.feed(in);
    uint8_t *target = dir.out_edge.target(out);
    const alg_chain_clock read = p.o.profile ? profile_clock : count_clock;
    auto *clock = const_cast<tick_clock *>(&p.clock);
    alg_chain_overrun overrun = no_overrun();
    crash_guard::begin_period(dir.traits->id, dir.periods);
    const uint64_t t0 = p.clock.now();
    const int32_t r =
        p.o.guard
            ? alg_chain_process_guarded(p.chain, dir.traits->id, feed, dir.in_period_bytes, target,
                                        dir.out_period_bytes, read, clock, p.ticks.data(), p.count,
                                        &overrun)
            : alg_chain_process_timed(p.chain, dir.traits->id, feed, dir.in_period_bytes, target,
                                      dir.out_period_bytes, read, clock, p.ticks.data(), p.count);
    const uint64_t t1 = p.clock.now();
    crash_guard::end_period();
    if (found_overrun(overrun)) {
        throw tool_error("guard: " + overrun_text(p.desc, overrun, dir.periods) +
                         "; the run stopped there");
    }
    if (r != static_cast<int32_t>(dir.out_period_bytes)) {
        const std::string why = first_error_text(p.log.take());
        throw tool_error(std::string(dir.traits->name) + " processing failed in period " +
                         std::to_string(dir.periods) + ": " + dir.traits->process_name +
                         " returned " + std::to_string(r) + (why.empty() ? "" : " (" + why + ")"));
    }
    dir.out_edge.collect(out);
    time_period(p, dir, t1 - t0);
    measure_period(p, dir, in, out, frames);
    if (dir.out_fill + dir.out_cfg.period_size > dir.block_periods * dir.out_cfg.period_size) {
        flush(dir);
    }
    if (last) {
        flush(dir);
        dir.done = true;
    }
}

// Soft stops while the periods run, immediate clean-up again after them.
struct soft_stop_scope {
    soft_stop_scope() { crash_guard::begin_soft_stop(); }
    ~soft_stop_scope() { crash_guard::end_soft_stop(); }
    soft_stop_scope(const soft_stop_scope &) = delete;
    soft_stop_scope &operator=(const soft_stop_scope &) = delete;
};

void process_all(const options &o, alg_chain *c, const chain_desc &desc, run_direction *dirs,
                 const tick_clock &clock, double overhead, log_collector &log, erle_meter *erle,
                 run_timeline &timeline)
{
    const uint64_t total = dirs[ALG_CHAIN_FORWARD].reader->info().frames;
    progress_bar bar(o.progress, total,
                     static_cast<double>(total) / dirs[ALG_CHAIN_FORWARD].in_cfg.sample_rate);
    // SIGINT and SIGTERM stop the run after the period (a module that does
    // not return is stopped by the second one, or after a grace).
    soft_stop_scope soft;
    const auto count = static_cast<uint32_t>(desc.modules.size());
    period_runner p{
        o,        c,   desc, dirs,  clock,
        overhead, log, erle, count, std::vector<uint64_t>(std::max<uint32_t>(1, count), 0)};
    for (;;) {
        if (crash_guard::stop_requested()) {
            throw tool_error("interrupted; outputs removed");
        }
        run_direction *next = next_direction(dirs);
        if (next == nullptr) {
            break;
        }
        run_direction &dir = *next;
        if (dir.in_next == dir.in_ready && !refill(dir)) {
            flush(dir);
            dir.done = true;
            continue;
        }
        // Between two periods, outside the period's timing.
        timeline.apply_due(c, dir.periods * dir.period_us, log);
        process_period(p, dir);
        if (dir.traits->id == ALG_CHAIN_FORWARD) {
            bar.update(dir.in_frames, static_cast<double>(dir.in_frames) / dir.in_cfg.sample_rate);
        }
    }
    bar.finish();
    if (crash_guard::stop_requested()) {
        throw tool_error("interrupted; outputs removed");
    }
}

// Step 5: what the run measured, into the summary.
// The summary of one direction that ran.
void summarize_direction(const options &o, const run_direction &dir, const chain_desc &desc,
                         const tick_clock &clock, double overhead, run_summary &summary)
{
    run_direction_summary &r = summary.dir[dir.traits->id];
    r.used = true;
    r.in_path = dir.reader->path();
    r.out_path = dir.writer->path();
    r.periods = dir.periods;
    r.in_frames = dir.in_frames;
    r.out_frames = dir.writer->frames();
    r.in_cfg = dir.in_cfg;
    r.out_cfg = dir.out_cfg;
    r.in_wav_type = wav_subtype_name(dir.reader->info().sf_format);
    r.out_wav_type = dir.writer->sample_type();
    r.in_level = &dir.in_level;
    r.out_level = &dir.out_level;
    summary.audio_s =
        std::max(summary.audio_s, static_cast<double>(dir.in_frames) / dir.in_cfg.sample_rate);
    // The whole call holds the module readings too: take their cost off.
    const double readings = o.profile ? overhead * static_cast<double>(desc.modules.size()) : 0;
    const auto chain = dir.chain_ticks.summarize(clock.ns_per_tick(), overhead + readings);
    r.chain = chain;
    r.deadline_ns = static_cast<double>(dir.period_us) * 1000.0;
    r.overruns = dir.overruns;
    summary.wall_s += chain.total_ns / 1e9;
    r.chain_ticks = &dir.chain_ticks;
    const int64_t missing = dir.reader->missing_frames();
    if (missing > 0) {
        summary.warnings.push_back(
            dir.reader->path() + " is shorter than its header says: " + std::to_string(missing) +
            " frame(s) missing, " + std::to_string(dir.reader->frames_read()) + " read");
    }
    if (dir.reader->dropped_bytes() > 0) {
        summary.warnings.push_back(dir.reader->path() + " ended inside a frame: " +
                                   std::to_string(dir.reader->dropped_bytes()) +
                                   " byte(s) after the last whole frame dropped");
    }
    if (dir.out_level.clipped() > 0) {
        summary.warnings.push_back(r.out_path + ": " + std::to_string(dir.out_level.clipped()) +
                                   " sample(s) clipped at full scale");
    }
}

// One module's times and latencies in the directions that ran.
module_timing summarize_module(const options &o, const run_inputs &inputs, const module_desc &m,
                               const tick_clock &clock, double overhead, run_summary &summary)
{
    module_timing t;
    t.index = m.index;
    t.name = m.name;
    for (const run_direction &dir : inputs.dirs) {
        const uint32_t d = dir.traits->id;
        if (!dir.reader) {
            continue;
        }
        // Without profiling there are no times, but the latencies are the
        // modules' own answers and still asked for.
        const period_times *pt = o.profile ? &dir.module_ticks[m.index] : nullptr;
        if (pt != nullptr && pt->count() > 0) {
            t.calls[d] = pt->count();
            t.time[d] = pt->summarize(clock.ns_per_tick(), overhead);
            t.ticks[d] = pt;
        }
        const bool fwd = d == ALG_CHAIN_FORWARD;
        t.nonfinite[d] = module_count(m.handle, fwd ? "nonfinite_samples" : "rnonfinite_samples");
        const int64_t frames = module_count(m.handle, fwd ? "latency_frames" : "rlatency_frames");
        if (frames >= 0 && m.output[d].cfg.sample_rate > 0) {
            t.latency_frames[d] = frames;
            t.latency_ms[d] = 1000.0 * static_cast<double>(frames) / m.output[d].cfg.sample_rate;
            summary.dir[d].latency_ms += t.latency_ms[d];
            summary.dir[d].has_latency = true;
        }
    }
    return t;
}

void summarize(const options &o, const run_inputs &inputs, const chain_desc &desc,
               const tick_clock &clock, double overhead, const erle_meter *erle,
               run_summary &summary)
{
    summary.chain = desc.name;
    summary.by_index = inputs.by_index;
    summary.profile = o.profile;
    summary.clock_source = clock.source();
    summary.clock_overhead_ns = overhead * clock.ns_per_tick();
    for (const run_direction &dir : inputs.dirs) {
        if (dir.reader) {
            summarize_direction(o, dir, desc, clock, overhead, summary);
        }
    }
    for (const auto &m : desc.modules) {
        summary.modules.push_back(summarize_module(o, inputs, m, clock, overhead, summary));
    }
    if (erle != nullptr) {
        summary.erle = erle->result();
    } else if (has_reverse(*inputs.chain)) {
        summary.warnings.push_back(
            "chain " + desc.name +
            " has a reverse direction but ran without --reverse: its modules "
            "ran against silence there (give --reverse REF.wav REVOUT.wav)");
    }
    summary.tick_ns = clock.ns_per_tick();
    summary.overhead_ticks = overhead;
}

// --get after the run: each string's answers on one line, key by key, on
// stdout or into the summary; 1 when a key found no module that answers it.
int print_queries(const options &o, alg_chain *chain, run_call_result &result)
{
    int status = 0;
    for (const std::string &keys : o.get_keys) {
        const query_answer a = query_each_key(chain, keys);
        std::string line = a.text;
        if (!a.unanswered.empty()) {
            line += (line.empty() ? "" : "; ") + std::string("no module answered ") +
                    join(a.unanswered, ", ");
        }
        line = "  get " + keys + ": " + line + "\n";
        if (result.mode.console) {
            std::fputs(line.c_str(), text_out(o));
        } else {
            result.summary += line;
        }
        status = a.unanswered.empty() ? status : 1;
    }
    return status;
}

// The whole run; throws tool_error.
void run_steps(const options &o, run_call_result &result)
{
    run_inputs inputs;
    open_inputs(o, inputs);
    check_call_parts(o);
    run_summary summary;
    built_chain prepared;
    build_for_run(o, inputs, prepared, summary, result);
    output_guard guard{inputs.dirs};
    prepare_directions(o, inputs, prepared.desc);

    tick_clock clock;
    const double overhead =
        measure_overhead(o.profile ? profile_clock : count_clock, const_cast<tick_clock *>(&clock));
    const bool on_thread = result.mode.shared != nullptr;
    const double cpu0 = process_cpu_s(on_thread);
    log_collector log;
    run_direction &forward = inputs.dirs[ALG_CHAIN_FORWARD];
    if (!o.near_wav.empty()) {
        forward.kept = std::make_unique<output_keeper>();
    }
    std::unique_ptr<erle_meter> erle;
    if (inputs.dirs[ALG_CHAIN_REVERSE].reader) {
        erle = std::make_unique<erle_meter>();
    }
    run_timeline timeline(o.timed_sets, forward.in_cfg, forward.period_us,
                          forward.reader->info().frames);
    process_all(o, prepared.built.chain.get(), prepared.desc, inputs.dirs, clock,
                o.profile ? overhead : 0, log, erle.get(), timeline);
    summary.cpu_s = process_cpu_s(on_thread) - cpu0;
    clock.finish();
    summarize(o, inputs, prepared.desc, clock, o.profile ? overhead : 0, erle.get(), summary);
    if (forward.kept) {
        summary.call = score_run(o, forward.kept->samples(), forward.out_cfg.sample_rate);
    }
    summary.timeline = timeline.finish(
        forward.reader->path(), forward.periods,
        static_cast<double>(forward.in_frames) / forward.in_cfg.sample_rate, summary.warnings);
    commit_outputs(o, inputs.dirs, summary, prepared.desc, result);
    guard.committed = true;
    result.ran = true;
    // The chain's teardown names its own step (chain_deleter).
    result.status = print_queries(o, prepared.built.chain.get(), result);
}

}  // namespace

run_call_result run_call(const options &o, const run_call_mode &mode)
{
    run_call_result result;
    result.mode = mode;
    try {
        run_steps(o, result);
    } catch (const tool_error &e) {
        result.ran = false;
        result.error = e.what();
        result.status = 1;
    }
    return result;
}

int cmd_run(const options &o)
{
    if (is_batch(o)) {
        return run_batch(o);
    }
    const run_call_result r = run_call(o, run_call_mode{});
    if (!r.error.empty()) {
        throw tool_error(r.error);
    }
    return r.status;
}

}  // namespace algtool
