// algchain live: a chain on the live PipeWire graph, with commands on
// standard input and a status line while it runs.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.h"
#include "host.h"
#include "live_path.h"
#include "pw_live.h"
#include "report.h"
#include "signal_stats.h"

namespace algtool {

#if ALGCHAIN_HAVE_PIPEWIRE

namespace {

// Members are destroyed in reverse order, so the built chain goes before the matcher, the store
// root and the module libraries it was built with. Keep built below them.
struct live_chain {
    store_file file;
    // Not owned: it comes from named_chain on file, so file has to stay in place as long as this
    // is used.
    const store_chain *chain = nullptr;
    std::unique_ptr<module_libs> libs;
    std::unique_ptr<store_root> root;
    std::unique_ptr<matcher_registration> matcher;
    build_result built;
    chain_desc desc;
};

// The chain, built for the streams of the command line or the store's
// first inputs, with the --set strings applied.
void build_live_chain(const options &o, live_chain &c)
{
    c.file = read_store_file(o.store);
    c.chain = &named_chain(c.file, o.chain);
    c.libs = std::make_unique<module_libs>(chain_libraries(o, {c.chain}));
    build_request request;
    request.name = c.chain->name;
    request.by_index = reads_by_index(o, o.chain);
    // A stream given on the command line wins; otherwise each direction falls back to its own
    // default, so one may be given and the other not.
    request.stream = o.stream.set ? o.stream : default_stream(*c.chain, ALG_CHAIN_FORWARD);
    request.rstream = o.rstream.set ? o.rstream : default_stream(*c.chain, ALG_CHAIN_REVERSE);
    // Findings are printed, not thrown, and the build below is still tried. The refused flag then
    // silences the library check and the failure text, so the same trouble is not told twice.
    const located_findings found = find_located(o, request);
    for (const std::string &line : found.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!found.refused) {
        const std::string missing = check_chain_libraries(*c.chain, *c.libs);
        if (!missing.empty()) {
            throw tool_error(missing);
        }
    }
    // The store root and the matcher have to be in place before build_chain runs. The root is
    // given a store holding just this one chain.
    c.root = std::make_unique<store_root>(o.store);
    c.root->use(c.file.single_chain(*c.chain));
    c.matcher = std::make_unique<matcher_registration>();
    c.built = build_chain(*c.libs, request);
    // A null chain is how build_chain reports failure; its log is turned into a reason unless the
    // findings printed above have already given one.
    if (!c.built.chain) {
        throw tool_error(
            "chain " + c.chain->name + " failed to build" +
            (!found.refused ? ": " + failure_text(*c.chain, *c.libs, c.built.log) : ""));
    }
    c.desc = describe_chain(c.built.chain.get(), c.chain->name, request.by_index);
    // Collects the log from here on, so that a refused string can be reported with the first error
    // logged. The first refusal ends the command, and the strings after it are not tried.
    log_collector log;
    for (const std::string &p : o.parameters) {
        const int32_t r = alg_chain_set_parameters(c.built.chain.get(), p.c_str());
        if (r < 0) {
            const std::string why = first_error_text(log.take());
            throw tool_error("no module of chain " + c.chain->name + " took \"" + p + "\" (" +
                             std::to_string(r) + (why.empty() ? "" : ": " + why) + ")");
        }
    }
}

// The input format of a direction's first module, or the output format of its last. A negative
// index means the direction has no such end and gives null. The pointer looks into desc, so desc
// must outlive it and keep its modules.
const alg_cfg *side(const chain_desc &desc, uint32_t d, bool input)
{
    const int at = input ? desc.first[d] : desc.last[d];
    if (at < 0) {
        return nullptr;
    }
    const module_desc &m = desc.modules[static_cast<size_t>(at)];
    return input ? &m.input[d].cfg : &m.output[d].cfg;
}

// What the run measured of set and get, on the graph thread.
struct command_costs {
    // Counts refused sets as well as taken ones, since both held up the graph thread; the mean is
    // set_ns_sum over this count.
    uint64_t sets = 0;
    double set_ns_sum = 0, set_ns_worst = 0;
};

// State shared by the command, tick and summary functions. It refers to the options, the chain and
// the path without owning them. cmd_live fills it by position, so a field added or moved here must
// be matched there.
struct live_run {
    const options &o;
    live_chain &chain;
    live_path &path;
    // Null until cmd_live has made the graph. The latency texts then count a quantum of 0;
    // on_command uses it unchecked, as it is called from graph->run.
    pw_live *graph = nullptr;
    bool capture = true;
    command_costs costs;
    // Totals as of the last status line, so that the next one can show the mean of the periods
    // since then instead of the whole run.
    uint64_t last_periods = 0, last_ticks = 0;
    double started_s = 0;
    // Each module's name and latencies as it answers them, asked before
    // the graph runs; their sums per direction, -1 where none answers.
    std::vector<module_timing> modules;
    // -1 is kept apart from 0, which is a real answer of no delay.
    double chain_latency_ms[2] = {-1, -1};
    // The sets taken while it ran, for the report's marks.
    std::vector<timeline_set_summary> sets;
};

// The modules' own latencies ("latency_frames", "rlatency_frames"), as run
// asks them.
void ask_latencies(live_run &r)
{
    for (const module_desc &m : r.chain.desc.modules) {
        module_timing t;
        t.index = m.index;
        t.name = m.name;
        for (uint32_t d : {ALG_CHAIN_FORWARD, ALG_CHAIN_REVERSE}) {
            const int64_t frames = module_count(
                m.handle, d == ALG_CHAIN_FORWARD ? "latency_frames" : "rlatency_frames");
            // A negative count is a module that does not answer, and a zero rate could not be
            // divided by. Either way the module adds nothing to this direction's sum.
            if (frames < 0 || m.output[d].cfg.sample_rate == 0) {
                continue;
            }
            t.latency_frames[d] = frames;
            // Frames are counted at the module's output rate: 480 frames at 48000 Hz are 10 ms.
            t.latency_ms[d] = 1000.0 * static_cast<double>(frames) / m.output[d].cfg.sample_rate;
            // The max turns the starting -1 into 0 before the first answer is added: -1 and 10 ms
            // give 10, and a further 5 ms gives 15.
            r.chain_latency_ms[d] = std::max(0.0, r.chain_latency_ms[d]) + t.latency_ms[d];
        }
        // Modules without an answer are added too, because report_summary uses one index for this
        // list and for the path's module_times.
        r.modules.push_back(t);
    }
}

// A monotonic time, good for differences only: the run's length is this minus started_s, and
// setting the system clock does not disturb it.
double now_s()
{
    return static_cast<double>(tick_clock::monotonic_ns()) / 1e9;
}

// Takes a mean square, not an amplitude; a caller holding a sum of squares must divide by the
// sample count first.
std::string db_text(double mean_square)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%.1f", to_db(mean_square));
    return b;
}

double latency_ms(const live_run &r)
{
    // Measured once the chain's first output left; until then what the
    // output ring starts with.
    const int64_t frames = r.path.latency_frames();
    const live_direction &f = r.path.dir(ALG_CHAIN_FORWARD);
    // The measured count is in input frames and the prefill below in output frames, hence the two
    // rates. 960 measured frames at 48000 Hz give 20 ms. The max with 1 keeps an unset rate from
    // dividing by zero.
    if (frames >= 0) {
        return 1000.0 * static_cast<double>(frames) / std::max<uint32_t>(1, f.in_cfg.sample_rate);
    }
    return 1000.0 * static_cast<double>(r.path.prefill_frames()) /
           std::max<uint32_t>(1, f.out_cfg.sample_rate);
}

// What the rings may add: one graph quantum and one chain period, and half
// an output period more where the stream resamples the output.
double latency_bound_ms(const live_run &r)
{
    const live_direction &f = r.path.dir(ALG_CHAIN_FORWARD);
    const uint32_t quantum = r.graph != nullptr ? r.graph->graph_quantum() : 0;
    // With a quantum of 1024 and a period of 480 frames at 48000 Hz this is 1504 frames, about
    // 31.3 ms.
    double ms = 1000.0 * static_cast<double>(quantum + f.in_cfg.period_size) /
                std::max<uint32_t>(1, f.in_cfg.sample_rate);
    if (f.out_cfg.sample_rate != f.in_cfg.sample_rate) {
        // 500 is half of the 1000 ms in a second, which makes this half a period: 160 frames at
        // 16000 Hz add 5 ms.
        ms += 500.0 * static_cast<double>(f.out_cfg.period_size) /
              std::max<uint32_t>(1, f.out_cfg.sample_rate);
    }
    return ms;
}

// Not a plain read: it moves last_periods and last_ticks on. A typed "status" therefore shortens
// the span that the next tick's mean covers.
std::string status_line(live_run &r)
{
    const live_direction &f = r.path.dir(ALG_CHAIN_FORWARD);
    const live_direction &v = r.path.dir(ALG_CHAIN_REVERSE);
    const double tick_ns = r.path.clock().ns_per_tick();
    const uint64_t periods = f.counters.periods.load() + v.counters.periods.load();
    const uint64_t ticks = f.counters.ticks_sum.load() + v.counters.ticks_sum.load();
    // Both directions go into one mean. 100 more periods and 50000 more ticks of 10 ns give 500
    // ticks, or 5 us, a period. Without a new period since the last line it shows 0 rather than
    // dividing by zero.
    const double mean_us = periods > r.last_periods
                               ? static_cast<double>(ticks - r.last_ticks) /
                                     static_cast<double>(periods - r.last_periods) * tick_ns /
                                     1000.0
                               : 0.0;
    r.last_periods = periods;
    r.last_ticks = ticks;
    const double worst_us = static_cast<double>(std::max(f.counters.ticks_worst.load(),
                                                         v.counters.ticks_worst.load())) *
                            tick_ns / 1000.0;
    // Overruns and late periods are summed over both directions, while the underruns printed below
    // are the forward ones; the reverse output is not played.
    const uint64_t overruns = f.counters.overruns.load() + v.counters.overruns.load();
    const uint64_t late = f.counters.deadline_overruns.load() + v.counters.deadline_overruns.load();
    std::string levels = "fwd in " + db_text(f.counters.in_ms.load()) + " out " +
                         db_text(f.counters.out_ms.load()) + " dB";
    if (v.used) {
        levels += " | rev in " + db_text(v.counters.in_ms.load()) + " out " +
                  db_text(v.counters.out_ms.load()) + " dB";
    }
    char b[320];
    std::snprintf(b, sizeof(b),
                  "%s | cpu/period %.0f us mean, %.0f us worst | underruns %llu overruns %llu late "
                  "%llu | latency %.1f ms",
                  levels.c_str(), mean_us, worst_us,
                  static_cast<unsigned long long>(f.counters.underruns.load()),
                  static_cast<unsigned long long>(overruns), static_cast<unsigned long long>(late),
                  latency_ms(r));
    return b;
}

// A set the chain took, before forward period `before`, as the report
// marks a --set-at of run.
void note_set(live_run &r, const std::string &parameters, uint64_t before, uint64_t spent_ns)
{
    timeline_set_summary t;
    t.via = "set";
    t.given = t.parameters = parameters;
    t.period = before;
    // The mark lies where that forward period begins in the audio, not at the wall clock: period
    // 250 of 10000 us each is at 2.5 s.
    t.start_s = static_cast<double>(before) *
                static_cast<double>(get_period_us(&r.path.dir(ALG_CHAIN_FORWARD).in_cfg)) / 1e6;
    t.seconds = t.start_s;
    t.applied = true;
    t.set_us = static_cast<double>(spent_ns) / 1000.0;
    r.sets.push_back(t);
}

// One line of standard input; false to quit.
bool on_command(live_run &r, const std::string &raw)
{
    std::string line = raw;
    // Strips the carriage return and blanks at the end, so "quit\r" still matches. Leading blanks
    // stay: such a line has an empty verb and is passed over like a blank one.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    const size_t sp = line.find(' ');
    // Without a space, find gives npos and the whole line is the verb. With one, everything after
    // the first space is the argument, so a value may hold spaces itself.
    const std::string verb = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    alg_chain *c = r.chain.built.chain.get();
    if (verb.empty()) {
        return true;
    }
    if (verb == "quit") {
        return false;
    }
    if (verb == "status") {
        std::printf("%s\n", status_line(r).c_str());
    } else if (verb == "set" && !arg.empty()) {
        // The lambda writes these by reference and they are read right after the call, so
        // on_graph_thread must have finished running it by the time it returns.
        int32_t result = 0;
        uint64_t spent = 0, before = 0;
        // Between two cycles on the graph thread: processing never meets a
        // half-made change, and the cost is the cycle's.
        r.graph->on_graph_thread([&] {
            // Read in the same turn on the graph thread as the set itself, so no period can slip
            // in between the count and the change.
            before = r.path.dir(ALG_CHAIN_FORWARD).counters.periods.load();
            const uint64_t t0 = tick_clock::monotonic_ns();
            result = alg_chain_set_parameters(c, arg.c_str());
            spent = tick_clock::monotonic_ns() - t0;
        });
        // A refused set leaves no mark on the report's timeline, though its time still goes into
        // the costs below.
        if (result >= 0) {
            note_set(r, arg, before, spent);
        }
        r.costs.sets++;
        r.costs.set_ns_sum += static_cast<double>(spent);
        r.costs.set_ns_worst = std::max(r.costs.set_ns_worst, static_cast<double>(spent));
        if (result < 0) {
            std::printf("set %s: refused (%d)\n", arg.c_str(), static_cast<int>(result));
        } else {
            std::printf("set %s: ok (%.0f us on the graph thread)\n", arg.c_str(),
                        static_cast<double>(spent) / 1000.0);
        }
    } else if (verb == "get" && !arg.empty()) {
        std::vector<char> reply(4096, '\0');
        int32_t result = 0;
        r.graph->on_graph_thread([&] {
            // One byte less than the buffer is offered, so the last zero stays and the reply can
            // be printed as a string even when it fills all 4095 bytes.
            uint32_t size = static_cast<uint32_t>(reply.size() - 1);
            result = alg_chain_get_parameters(c, arg.c_str(), reply.data(), &size);
        });
        // Here success is exactly 0, whereas a set succeeds with any result that is not negative.
        if (result == 0) {
            std::printf("get %s: %s\n", arg.c_str(), reply.data());
        } else {
            std::printf("get %s: no module answered (%d)\n", arg.c_str(), static_cast<int>(result));
        }
    } else {
        // A "set" or "get" without an argument ends up here too. The message goes to stderr, apart
        // from the replies on stdout.
        std::fprintf(stderr, "unknown command \"%s\": set k=v;k2=v2, get k, status, quit\n",
                     line.c_str());
    }
    // Into a pipe stdout is block buffered, so without this a program driving the command would
    // wait for its reply.
    std::fflush(stdout);
    return true;
}

void on_tick(live_run &r)
{
    // Comes before the quiet check because the levels must be taken on each tick even when nothing
    // is printed; periods left waiting too long are dropped from the report's levels and spectra.
    r.path.take_levels();
    if (r.o.quiet) {
        return;
    }
    const std::string s = status_line(r);
    if (isatty(STDERR_FILENO) != 0) {
        // The carriage return rewrites the line in place and the escape clears to its end, so a
        // shorter status leaves no remains of a longer one. Output that is not a terminal gets a
        // line each time.
        std::fprintf(stderr, "\r%s\033[K", s.c_str());
    } else {
        std::fprintf(stderr, "%s\n", s.c_str());
    }
}

// energy is a sum of squares over samples, so their quotient is the mean square that to_db takes.
// With no samples it passes 0 instead of dividing.
std::string level_text(double energy, uint64_t samples, double peak)
{
    char b[96];
    std::snprintf(b, sizeof(b), "rms %.1f dBFS, peak %.1f dBFS",
                  to_db(samples > 0 ? energy / static_cast<double>(samples) : 0), peak_db(peak));
    return b;
}

std::string time_text(const period_times::stats &s)
{
    char b[96];
    std::snprintf(b, sizeof(b), "mean %.1f us, p99 %.1f us, worst %.1f us", s.mean_ns / 1000,
                  s.p99_ns / 1000, s.worst_ns / 1000);
    return b;
}

// What the live path adds, the most it may add, and the chain's own.
std::string latency_text(const live_run &r)
{
    char b[200];
    std::string out;
    std::snprintf(b, sizeof(b),
                  "  latency added by the live path: %.1f ms (graph quantum %u frames, chain "
                  "period %u frames; at most one of each: %.1f ms)\n",
                  latency_ms(r), r.graph != nullptr ? r.graph->graph_quantum() : 0,
                  r.path.dir(ALG_CHAIN_FORWARD).in_cfg.period_size, latency_bound_ms(r));
    out += b;
    // Left out when no forward module answered; a sum of 0 is still printed.
    if (r.chain_latency_ms[ALG_CHAIN_FORWARD] >= 0) {
        std::snprintf(b, sizeof(b),
                      "  latency of the chain's own modules: %.1f ms forward; in all %.1f ms\n",
                      r.chain_latency_ms[ALG_CHAIN_FORWARD],
                      r.chain_latency_ms[ALG_CHAIN_FORWARD] + latency_ms(r));
        out += b;
    }
    return out;
}

// Call it after the graph has stopped and the last levels were taken: the energies, peaks and
// times it reads are plain totals that should no longer move.
std::string summary_text(const live_run &r, live_end end)
{
    std::ostringstream out;
    const double tick_ns = r.path.clock().ns_per_tick();
    out << "chain " << r.chain.desc.name << " live ("
        << (r.capture ? "capture: virtual source" : "playback: virtual sink") << " algchain."
        << r.chain.desc.name << "), " << std::fixed << std::setprecision(1) << now_s() - r.started_s
        << " s";
    if (end == live_end::daemon_gone) {
        out << ", ended: the PipeWire daemon went away";
    }
    out << "\n";
    for (uint32_t d : {ALG_CHAIN_FORWARD, ALG_CHAIN_REVERSE}) {
        const live_direction &dir = r.path.dir(d);
        // A reverse direction that was set up but ran no period is skipped here; summary_json
        // still lists it.
        if (!dir.used || (d == ALG_CHAIN_REVERSE && dir.counters.periods.load() == 0)) {
            continue;
        }
        out << "  " << direction_name[d] << ": " << dir.counters.periods.load() << " periods, in "
            << format_cfg(dir.in_cfg) << ", out " << format_cfg(dir.out_cfg) << "\n";
        out << "    in  " << level_text(dir.in_energy, dir.in_samples, dir.in_peak) << "\n";
        out << "    out " << level_text(dir.out_energy, dir.out_samples, dir.out_peak) << "\n";
        out << "    chain per period: " << time_text(dir.chain_times.summarize(tick_ns, 0)) << "\n";
        for (size_t i = 0; i < dir.module_times.size(); i++) {
            if (dir.module_times[i].count() == 0) {
                continue;
            }
            // module_times and desc.modules share their order, so one index serves both.
            const module_desc &m = r.chain.desc.modules[i];
            out << "      " << m.index << "  " << (m.name.empty() ? "(no name)" : m.name) << ": "
                << time_text(dir.module_times[i].summarize(tick_ns, 0)) << "\n";
        }
        out << "    underruns " << dir.counters.underruns.load() << ", overruns "
            << dir.counters.overruns.load() << ", deadline overruns "
            << dir.counters.deadline_overruns.load() << "\n";
        if (dir.counters.missed_cycles.load() > 0) {
            out << "    cycles the graph ran without this direction's streams: "
                << dir.counters.missed_cycles.load() << " (" << dir.counters.missed_frames.load()
                << " frames, made up with silence on the input, dropped from the output)\n";
        }
    }
    char b[200];
    const erle_meter &erle = r.path.erle();
    if (erle.periods > 0) {
        std::snprintf(b, sizeof(b), "  ERLE %.1f dB over %llu far-end-only period(s)\n", erle.db(),
                      static_cast<unsigned long long>(erle.periods));
        out << b;
    }
    out << latency_text(r);
    if (r.costs.sets > 0) {
        std::snprintf(b, sizeof(b),
                      "  set: %llu on the graph thread, mean %.0f us, worst %.0f us\n",
                      static_cast<unsigned long long>(r.costs.sets),
                      r.costs.set_ns_sum / static_cast<double>(r.costs.sets) / 1000.0,
                      r.costs.set_ns_worst / 1000.0);
        out << b;
    }
    return out.str();
}

nlohmann::ordered_json times_json(const period_times::stats &t)
{
    return {{"mean_ns", t.mean_ns}, {"p99_ns", t.p99_ns}, {"worst_ns", t.worst_ns}};
}

double level_db(double energy, uint64_t samples)
{
    return to_db(samples > 0 ? energy / static_cast<double>(samples) : 0);
}

// What the summary says, as JSON: --json FILE.
std::string summary_json(const live_run &r, live_end end)
{
    const double tick_ns = r.path.clock().ns_per_tick();
    nlohmann::ordered_json j;
    j["chain"] = r.chain.desc.name;
    j["mode"] = r.capture ? "capture" : "playback";
    j["node"] = "algchain." + r.chain.desc.name;
    j["seconds"] = now_s() - r.started_s;
    // Any end other than a lost daemon or a signal is written as "quit".
    j["ended_by"] = end == live_end::daemon_gone ? "daemon_gone"
                    : end == live_end::signal    ? "signal"
                                                 : "quit";
    for (uint32_t d : {ALG_CHAIN_FORWARD, ALG_CHAIN_REVERSE}) {
        const live_direction &dir = r.path.dir(d);
        if (!dir.used) {
            continue;
        }
        nlohmann::ordered_json x;
        x["periods"] = dir.counters.periods.load();
        x["in"] = format_cfg(dir.in_cfg);
        x["out"] = format_cfg(dir.out_cfg);
        x["in_rms_db"] = level_db(dir.in_energy, dir.in_samples);
        x["in_peak_db"] = peak_db(dir.in_peak);
        x["out_rms_db"] = level_db(dir.out_energy, dir.out_samples);
        x["out_peak_db"] = peak_db(dir.out_peak);
        x["chain"] = times_json(dir.chain_times.summarize(tick_ns, 0));
        x["modules"] = nlohmann::ordered_json::array();
        // Unlike the printed summary, modules that ran no period are listed too, so the array
        // keeps one entry for each of module_times.
        for (size_t i = 0; i < dir.module_times.size(); i++) {
            const module_desc &m = r.chain.desc.modules[i];
            x["modules"].push_back(
                {{"index", m.index},
                 {"name", m.name},
                 {"time", times_json(dir.module_times[i].summarize(tick_ns, 0))}});
        }
        x["underruns"] = dir.counters.underruns.load();
        x["overruns"] = dir.counters.overruns.load();
        x["deadline_overruns"] = dir.counters.deadline_overruns.load();
        x["missed_cycles"] = dir.counters.missed_cycles.load();
        x["missed_frames"] = dir.counters.missed_frames.load();
        j[direction_name[d]] = x;
    }
    j["latency_ms"] = latency_ms(r);
    j["latency_bound_ms"] = latency_bound_ms(r);
    // The key is left out when no module answered, so a reader never sees the -1 used inside.
    if (r.chain_latency_ms[ALG_CHAIN_FORWARD] >= 0) {
        j["chain_latency_ms"] = r.chain_latency_ms[ALG_CHAIN_FORWARD];
    }
    j["graph_quantum"] = r.graph != nullptr ? r.graph->graph_quantum() : 0;
    const erle_meter &erle = r.path.erle();
    // Stricter than the printed summary: both ERLE keys are also left out when out_sum is 0.
    if (erle.periods > 0 && erle.out_sum > 0) {
        j["erle_db"] = erle.db();
        j["erle_periods"] = erle.periods;
    }
    j["sets"] = r.costs.sets;
    if (r.costs.sets > 0) {
        j["set_mean_ns"] = r.costs.set_ns_sum / static_cast<double>(r.costs.sets);
        j["set_worst_ns"] = r.costs.set_ns_worst;
    }
    return j.dump(2) + "\n";
}

// Where each direction's audio came from and went, for the report.
void name_ends(const live_run &r, run_summary &s)
{
    const std::string node = "algchain." + r.chain.desc.name;
    const auto or_default = [](const std::string &n, const char *d) { return n.empty() ? d : n; };
    run_direction_summary &f = s.dir[ALG_CHAIN_FORWARD];
    // The chain's own node stands at one end of the forward path: the output when capturing, where
    // it is a virtual source, and the input when playing back, where it is a virtual sink.
    f.in_path = r.capture ? or_default(r.o.live_source, "the default source") : node;
    f.out_path = r.capture ? node : or_default(r.o.live_sink, "the default sink");
    s.dir[ALG_CHAIN_REVERSE].in_path =
        "the monitor of " + or_default(r.o.live_reference, "the default sink");
    s.dir[ALG_CHAIN_REVERSE].out_path = "(not played)";
}

// The run as run's report draws it: --report FILE.html, with the summary
// that live printed.
run_summary report_summary(const live_run &r, const std::string &text)
{
    // The result points into r.path for levels, ticks and module times, so it must not outlive the
    // path. cmd_live formats it at once.
    run_summary s;
    s.command = "live";
    s.text = text;
    s.chain = r.chain.desc.name;
    s.by_index = r.chain.desc.by_index;
    s.clock_source = r.path.clock().source();
    s.tick_ns = r.path.clock().ns_per_tick();
    s.modules = r.modules;
    name_ends(r, s);
    for (uint32_t d : {ALG_CHAIN_FORWARD, ALG_CHAIN_REVERSE}) {
        const live_direction &dir = r.path.dir(d);
        run_direction_summary &x = s.dir[d];
        x.periods = dir.counters.periods.load();
        x.used = dir.used && x.periods > 0;
        x.in_cfg = dir.in_cfg;
        x.out_cfg = dir.out_cfg;
        // Frames follow from whole periods: 1000 periods of 480 are 480000 frames, 10 s at 48000
        // Hz.
        x.in_frames = x.periods * dir.in_cfg.period_size;
        x.out_frames = x.periods * dir.out_cfg.period_size;
        x.in_level = &dir.in_level;
        x.out_level = &dir.out_level;
        x.chain = dir.chain_times.summarize(s.tick_ns, 0);
        x.chain_ticks = &dir.chain_times;
        // The time one input period lasts, in nanoseconds: 10000 us become 10000000.
        x.deadline_ns = static_cast<double>(get_period_us(&dir.in_cfg)) * 1000.0;
        x.overruns = dir.counters.deadline_overruns.load();
        x.has_latency = r.chain_latency_ms[d] >= 0;
        x.latency_ms = std::max(0.0, r.chain_latency_ms[d]);
        // This is time spent in the chain, summed over both directions, not the length of the run.
        // audio_s takes the longer direction, since the two run side by side.
        s.wall_s += x.chain.total_ns / 1e9;
        s.audio_s = std::max(s.audio_s, static_cast<double>(x.in_frames) /
                                            std::max<uint32_t>(1, dir.in_cfg.sample_rate));
        for (size_t i = 0; i < s.modules.size() && i < dir.module_times.size(); i++) {
            const period_times &t = dir.module_times[i];
            if (x.used && t.count() > 0) {
                s.modules[i].calls[d] = t.count();
                s.modules[i].time[d] = t.summarize(s.tick_ns, 0);
                s.modules[i].ticks[d] = &t;
            }
        }
        if (dir.tap.dropped() > 0) {
            s.warnings.push_back(std::to_string(dir.tap.dropped()) + " " + direction_name[d] +
                                 " period(s) missing from the levels and spectra: the main "
                                 "thread fell behind");
        }
    }
    s.erle = r.path.erle().result();
    s.timeline = r.sets;
    return s;
}

live_graph_setup graph_setup(const options &o, const live_chain &c, bool capture)
{
    live_graph_setup s;
    s.chain = c.desc.name;
    s.capture = capture;
    s.source = o.live_source;
    s.reference = o.live_reference;
    s.sink = o.live_sink;
    // Dereferenced unchecked: cmd_live has already thrown if the forward path lacks either end.
    const alg_cfg &in = *side(c.desc, ALG_CHAIN_FORWARD, true);
    const alg_cfg &out = *side(c.desc, ALG_CHAIN_FORWARD, false);
    s.rate = in.sample_rate;
    s.out_rate = out.sample_rate;
    s.in_channels = in.channel_num;
    s.out_channels = out.channel_num;
    s.period_frames = in.period_size;
    const alg_cfg *rin = side(c.desc, ALG_CHAIN_REVERSE, true);
    // Must stay the same condition as the one cmd_live configures the path with, or the graph and
    // the path would disagree on whether there is a reverse direction.
    s.reverse = capture && rin != nullptr && side(c.desc, ALG_CHAIN_REVERSE, false) != nullptr;
    s.ref_channels = rin != nullptr ? rin->channel_num : 0;
    return s;
}

}  // namespace

int cmd_live(const options &o)
{
    live_chain chain;
    build_live_chain(o, chain);
    const chain_desc &desc = chain.desc;
    const alg_cfg *in = side(desc, ALG_CHAIN_FORWARD, true);
    const alg_cfg *out = side(desc, ALG_CHAIN_FORWARD, false);
    if (in == nullptr || out == nullptr) {
        throw tool_error("chain " + desc.name +
                         " has no forward path from a first input to a last output to run live");
    }
    // An explicit mode decides; left to the chain, one with a reverse path captures and any other
    // plays back.
    const bool capture = o.live_mode == live_mode_kind::capture ||
                         (o.live_mode == live_mode_kind::from_chain && has_reverse(*chain.chain));
    // Declared before the graph, which uses it, so that it is destroyed after the graph, also when
    // an exception leaves early.
    live_path path;
    const alg_cfg *rin = side(desc, ALG_CHAIN_REVERSE, true);
    const alg_cfg *rout = side(desc, ALG_CHAIN_REVERSE, false);
    const bool reverse = capture && rin != nullptr && rout != nullptr;
    // The path is configured before the graph is built on it. Null reverse formats mean forward
    // only, and the last argument is true just when a report was asked for.
    path.configure(chain.built.chain.get(), *in, *out, reverse ? rin : nullptr,
                   reverse ? rout : nullptr, static_cast<uint32_t>(desc.modules.size()),
                   live_max_quantum, !o.report.empty());
    live_run run{o, chain, path, nullptr, true, {}, 0, 0, 0, {}, {-1, -1}, {}};
    run.capture = capture;
    // Asked while no graph exists yet, so the modules are not processing when they answer.
    ask_latencies(run);
    pw_live graph(graph_setup(o, chain, capture), path);
    run.graph = &graph;
    run.started_s = now_s();
    if (!o.quiet) {
        std::fprintf(stderr,
                     "algchain live: chain %s as %s algchain.%s; commands: set k=v, get k, "
                     "status, quit\n",
                     desc.name.c_str(), capture ? "the virtual source" : "the virtual sink",
                     desc.name.c_str());
    }
    const live_end end = graph.run([&](const std::string &line) { return on_command(run, line); },
                                   [&] { on_tick(run); });
    // The status line on a terminal ends without a newline, so the summary would otherwise start
    // on the same line.
    if (!o.quiet && isatty(STDERR_FILENO) != 0) {
        std::fputs("\n", stderr);
    }
    // The graph thread is done with the path once the streams are gone.
    graph.stop();
    // Takes what arrived after the last tick; without it the end of the run would be missing from
    // the levels.
    path.take_levels();
    const std::string text = summary_text(run, end);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!o.json_file.empty()) {
        write_file(o.json_file, summary_json(run, end));
    }
    if (!o.report.empty()) {
        write_file(o.report, format_html(report_summary(run, text), desc, origin_of(o)));
    }
    // A daemon that went away also ends with 0 and is named in the summary; errors leave as
    // exceptions instead.
    return 0;
}

#else

// Keeps the command present in a build without PipeWire, where calling it gives a clear error.
int cmd_live(const options &)
{
    throw tool_error("algchain was built without PipeWire (libpipewire-0.3): live cannot run here");
}

#endif

}  // namespace algtool
