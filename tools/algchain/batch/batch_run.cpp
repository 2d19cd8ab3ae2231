/*
 * Runs the calls of a batch on several threads in one process and writes what they gave. run_batch
 * lists and checks the calls, makes the folders, has run_calls work through them, and then prints
 * and stores the summary. The workers take indices from one call_queue under its lock and run the
 * calls outside it, each filling the record of its own index, so results stand in list order
 * whichever call ends first. What run_call throws as a std::exception becomes the error of that
 * record and does not end the batch. The shared store, matcher and libraries are set up before the
 * first thread starts and outlive the last.
 */
#include "batch_run.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "chain_setup.h"
#include "crash_guard.h"
#include "report.h"
#include "run_call.h"
#include "self_description.h"
#include "store_file.h"

namespace algtool {

namespace {

using json = nlohmann::ordered_json;

unsigned cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The CPUs this process may run on, which can be fewer than the machine has, for example under
    // taskset. The call fails when the kernel's mask does not fit the set; then the thread count
    // of the library serves, which may be 0 and is raised to 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// What every call shares: one store root and one matcher, as the library
// has one of each at a time, and the opened module libraries.
std::unique_ptr<run_shared> share_for_calls(const options &o)
{
    auto shared = std::make_unique<run_shared>();
    const store_file file = read_store_file(o.store);
    const store_chain &chain = named_chain(file, o.chain);
    shared->libs = std::make_unique<module_libs>(chain_libraries(o, {&chain}));
    shared->root = std::make_unique<store_root>(o.store);
    // The shared root is given a store cut down to the one chain that the calls run.
    shared->root->use(file.single_chain(chain));
    shared->matcher = std::make_unique<matcher_registration>();
    return shared;
}

// A sweep's key that no module of the chain takes fails before any call,
// as --set does: tried with its first value on a chain built for the
// store's own stream. When that chain does not build, the calls say why.
void check_sweep_keys(const options &o, const run_shared &shared)
{
    if (o.sweeps.empty()) {
        return;
    }
    const store_file file = read_store_file(o.store);
    const store_chain &chain = named_chain(file, o.chain);
    const build_result built = build_chain(*shared.libs, request_for(o, chain));
    if (!built.chain) {
        return;
    }
    const std::vector<self_description> described = chain_self_descriptions(built.chain.get());
    for (const std::string &text : o.sweeps) {
        const sweep_axis axis = parse_sweep(text);
        const std::string pair = axis.key + "=" + axis.values.front();
        // Only -2 ends the batch here; any other result is passed over, and the calls themselves
        // deal with the value. The pairs are tried in turn on the same chain, which is dropped on
        // return.
        if (alg_chain_set_parameters(built.chain.get(), pair.c_str()) == -2) {
            const std::string why = explain_refused_parameter(pair, described);
            throw tool_error("no module of chain " + chain.name + " takes the key \"" + axis.key +
                             "\" of --sweep " + text + (why.empty() ? "" : " (" + why + ")"));
        }
    }
}

// The file name without folder and last extension: "out/a.b.wav" gives "a.b". A name whose only
// dot comes first, such as ".wav", is kept whole.
std::string stem_of(const std::string &path)
{
    std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A call's own report: "NNN-STEM.html" in --report-dir, numbered so that
// two calls' outputs of one name do not meet.
std::string call_report_path(const options &o, const batch_call &c)
{
    if (o.report_dir.empty()) {
        return "";
    }
    char number[24];
    // Padded to at least four digits, so that the files sort by call: index 7 with output
    // out/x.wav gives "0007-x.html". 24 characters hold the 20 digits of the largest 64-bit index.
    std::snprintf(number, sizeof(number), "%04zu", c.index);
    return (std::filesystem::path(o.report_dir) /
            (std::string(number) + "-" + stem_of(c.out) + ".html"))
        .string();
}

// A copy of the batch's options narrowed to one call, so that threads do not write to the shared
// ones. The sweep's settings go after the parameters already there.
options call_options(const options &o, const batch_call &c, const std::string &report)
{
    options x = o;
    x.in_wav = c.in;
    x.out_wav = c.out;
    x.ref_wav = c.ref;
    x.revout_wav = c.revout;
    for (const auto &[key, value] : c.sweep) {
        x.parameters.push_back(key + "=" + value);
    }
    // The batch writes its own records to that path at the end, and draws one bar for all calls,
    // so the single call gets neither.
    x.json_file.clear();
    x.report = report;
    x.progress = false;
    return x;
}

// One call on this thread: its record, whatever it throws.
call_record run_one(const options &o, const batch_call &c, const run_shared &shared,
                    std::vector<std::string> &findings)
{
    // Filled in before the try, so that a failed call still says which one it was.
    call_record r;
    r.index = c.index;
    r.call = c.label;
    r.sweep = c.sweep;
    r.report = call_report_path(o, c);
    crash_guard::set_call(c.label);
    try {
        const run_call_result result =
            run_call(call_options(o, c, r.report), run_call_mode{false, true, &shared});
        findings = result.findings;
        r.error = result.error;
        if (result.ran) {
            // A parse error also derives from std::exception, so it too ends up as this call's
            // error.
            set_run(r, json::parse(result.json));
        }
    } catch (const std::bad_alloc &) {
        r.error = "out of memory";
    } catch (const std::exception &e) {
        r.error = e.what();
    }
    // Reached after a caught exception as well, so the label does not stay set once the call is
    // over.
    crash_guard::set_call("");
    // A record with an error keeps neither report nor run, even if the call got far enough to have
    // them. The HTML table then shows no link, and record_line starts from an empty object.
    if (!r.error.empty()) {
        r.report.clear();
        r.run.clear();
    }
    return r;
}

// "[##########..........]  50%  5/10 calls, 1 failed", redrawn in place.
class batch_progress {
public:
    batch_progress(bool wanted, size_t total)
        : shown_(wanted && isatty(STDERR_FILENO)), total_(total)
    {
    }
    // At most every 100 ms: calls that end by the thousand would flood the
    // terminal.
    void draw(size_t done, size_t failed)
    {
        const auto now = std::chrono::steady_clock::now();
        // The first draw goes through at once, since last_ holds no time yet; drawn_ tells the two
        // cases apart.
        if (!shown_ || (drawn_ && now - last_ < std::chrono::milliseconds(100))) {
            return;
        }
        drawn_ = true;
        last_ = now;
        const std::string bar = format_progress(done, total_, 0, 0);
        // Keeps the bar up to and including ']' and drops the rest, which the batch replaces with
        // its own counts. Should there be no ']', npos + 1 wraps to 0 and the bar is empty.
        const std::string cells = bar.substr(0, bar.find(']') + 1);
        std::fprintf(stderr, "\r%s %3zu%%  %zu/%zu calls, %zu failed", cells.c_str(),
                     total_ > 0 ? done * 100 / total_ : 100, done, total_, failed);
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown_) {
            // Back to the first column and erase to the end of the line, so that later messages do
            // not run into the bar.
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    bool shown_;
    bool drawn_ = false;
    size_t total_;
    std::chrono::steady_clock::time_point last_;
};

// What the threads share while the calls run: the next call to take and
// what is done, under one lock.
struct call_queue {
    // Guards the four counters below. `running` counts the workers that have not left yet, not the
    // calls in progress, and is what run_calls waits on.
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0, done = 0, failed = 0, running = 0;
};

void run_worker(const options &o, const std::vector<batch_call> &calls, const run_shared &shared,
                call_queue &q, std::vector<call_record> &records,
                std::vector<std::vector<std::string>> &findings)
{
    for (;;) {
        size_t i;
        {
            const std::lock_guard<std::mutex> hold(q.lock);
            // Looked at between calls only: a call already taken runs on, and the indices not yet
            // taken stay without a record.
            if (q.next == calls.size() || crash_guard::stop_requested()) {
                q.running--;
                q.changed.notify_all();
                return;
            }
            // Taken and advanced under the lock, so no two workers get the same index.
            i = q.next++;
        }
        // The long part runs without the lock. findings[i] needs none, as index i belongs to this
        // worker and the outer vector is not resized while threads run.
        call_record r = run_one(o, calls[i], shared, findings[i]);
        const std::lock_guard<std::mutex> hold(q.lock);
        q.failed += r.error.empty() ? 0 : 1;
        records[i] = std::move(r);
        q.done++;
        q.changed.notify_all();
    }
}

}  // namespace

std::vector<call_record> run_calls(const options &o, const std::vector<batch_call> &calls,
                                   bool progress, std::vector<std::string> &findings)
{
    const std::unique_ptr<run_shared> shared = share_for_calls(o);
    check_sweep_keys(o, *shared);
    std::vector<call_record> records(calls.size());
    std::vector<std::vector<std::string>> found(calls.size());
    // No more threads than calls: 8 cores with 3 calls start 3.
    const size_t jobs = std::min<size_t>(o.jobs > 0 ? o.jobs : cores(), calls.size());
    call_queue q;
    // Set before the first thread starts. If the workers counted themselves in, the loop below
    // could find 0 and stop waiting too early.
    q.running = jobs;
    batch_progress bar(progress, calls.size());
    {
        // The calls' soft stops nest in the batch's: the first SIGINT lets
        // the running calls stop after their period and starts no more.
        crash_guard::begin_soft_stop();
        std::vector<std::thread> threads;
        for (size_t t = 0; t < jobs; t++) {
            threads.emplace_back(run_worker, std::cref(o), std::cref(calls), std::cref(*shared),
                                 std::ref(q), std::ref(records), std::ref(found));
        }
        std::unique_lock<std::mutex> hold(q.lock);
        while (q.running > 0) {
            bar.draw(q.done, q.failed);
            // Gives up the lock while it waits, so workers can take and finish calls. The timeout
            // lets the loop go round even when no call ends.
            q.changed.wait_for(hold, std::chrono::milliseconds(100));
        }
        hold.unlock();
        for (std::thread &t : threads) {
            // A worker counts itself out shortly before it returns, so running == 0 does not mean
            // that the threads are gone. They hold references to locals of this function and must
            // end first.
            t.join();
        }
        crash_guard::end_soft_stop();
    }
    bar.finish();
    std::set<std::string> seen;
    for (size_t i = 0; i < calls.size(); i++) {
        // run_one copies the label first of all, so a record with neither label nor error is one
        // that no worker took. It gets its identity here, to show up in the outputs as not run.
        if (records[i].call.empty() && records[i].error.empty()) {
            records[i].index = calls[i].index;
            records[i].call = calls[i].label;
            records[i].sweep = calls[i].sweep;
            records[i].error = "not run: interrupted";
        }
        for (const std::string &line : found[i]) {
            // Calls on one chain can report the same line many times; it is passed on once, at its
            // first place in list order.
            if (seen.insert(line).second) {
                findings.push_back(line);
            }
        }
    }
    return records;
}

// The call's own JSON with a "batch" member added. A call without a run yields an object with
// "batch" alone, and sweep, report and error are null where there is nothing to tell.
json record_line(const call_record &r)
{
    json line = r.run.empty() ? json::object() : json::parse(r.run);
    json sweep = nullptr;
    if (!r.sweep.empty()) {
        sweep = json::object();
        for (const auto &[key, value] : r.sweep) {
            sweep[key] = value;
        }
    }
    line["batch"] = {{"index", r.index},
                     {"call", r.call},
                     {"sweep", sweep},
                     {"report", r.report.empty() ? json(nullptr) : json(r.report)},
                     {"error", r.error.empty() ? json(nullptr) : json(r.error)}};
    return line;
}

}  // namespace algtool

namespace algtool {

namespace {

// Two calls writing one file would leave one's output for the other's; a
// pipe carries one call's stream, not many at once.
void check_outputs(const std::vector<batch_call> &calls, const options &o)
{
    for (const std::string *path : {&o.in_wav, &o.out_wav, &o.ref_wav, &o.revout_wav}) {
        if (*path == "-") {
            throw usage_error("- (standard input or output) carries one call's stream; the calls "
                              "of a batch name files");
        }
    }
    std::set<std::string> outputs;
    for (const batch_call &c : calls) {
        for (const std::string *path : {&c.in, &c.out, &c.ref, &c.revout}) {
            if (*path == "-") {
                throw usage_error((c.where.empty() ? "" : c.where + ": ") +
                                  "- (standard input or output) carries one call's stream; the "
                                  "calls of a batch name files");
            }
        }
        for (const std::string *path : {&c.out, &c.revout}) {
            // One set holds forward and reverse outputs together, so a call whose two outputs have
            // the same path is refused as well. Empty paths stand for no output and are left out.
            if (!path->empty() && !outputs.insert(*path).second) {
                throw usage_error((c.where.empty() ? "" : c.where + ": ") + *path +
                                  " is the output of two calls");
            }
        }
    }
}

// Makes one level only, so the parent has to exist. A path that is already there is accepted, and
// an empty name means that no folder was asked for.
void make_dir(const std::string &dir)
{
    if (!dir.empty() && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        throw tool_error("cannot make the folder " + dir + ": " + std::strerror(errno));
    }
}

}  // namespace

void write_batch_outputs(const options &o, const batch_summary &s, bool lines)
{
    if (lines && !o.json_file.empty()) {
        std::string text;
        for (const call_record &r : s.calls) {
            // Without an indent each record stays on one line. File names need not be valid UTF-8,
            // on which dump would throw; `replace` puts the replacement character there instead.
            text += record_line(r).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        }
        write_file(o.json_file, text);
    }
    if (!o.report.empty()) {
        // Empty when the report is a bare file name; html_calls then takes the current folder.
        const std::string base = std::filesystem::path(o.report).parent_path().string();
        write_file(o.report, format_batch_html(s, base));
    }
}

// The outputs are checked before any folder is made or call run, so a clash costs nothing.
// Findings go to stderr and the summary to stdout, which keeps the two apart in a pipe. Returns 1
// when a call failed, else 0.
int run_batch(const options &o)
{
    const std::vector<batch_call> calls = batch_calls(o);
    check_outputs(calls, o);
    make_dir(o.out_dir);
    make_dir(o.report_dir);
    std::vector<std::string> findings;
    const std::vector<call_record> records =
        calls.empty() ? std::vector<call_record>{} : run_calls(o, calls, o.progress, findings);
    for (const std::string &line : findings) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    const batch_summary s = summarize_calls(records);
    write_batch_outputs(o, s, true);
    std::fputs(format_batch_summary(s).c_str(), stdout);
    return s.failed > 0 ? 1 : 0;
}

}  // namespace algtool
