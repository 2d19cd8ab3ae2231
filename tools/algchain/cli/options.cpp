/*
 * Turns the command line into an options value, and prints the help and the bash completion from
 * the same two tables, options_rows and command_rows. parse_options picks the command's row, then
 * passes dashed arguments to parse_option, which finds the row that fits this command and lets its
 * apply function store the values. Once the line is read, check_requirements tests what concerns
 * the line as a whole and calls the command's validate function, which may copy positional
 * arguments into named fields. What is wrong with the line is thrown as usage_error.
 */
#include "options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "audio_path.h"
#include "commands.h"
#include "module_search.h"
#include "pcm.h"
#include "self_description.h"
#include "text.h"

#ifndef ALGCHAIN_VERSION
// Used when the build does not define the version; version_text joins it to string literals, so a
// definition has to be a quoted string.
#define ALGCHAIN_VERSION "unknown"
#endif

namespace algtool {

namespace {

// One bit per command, so that a row of options_rows can name the commands that accept it as an OR
// of these and a lookup is a single AND.
constexpr unsigned run_bit = command_bit(command::run);
constexpr unsigned check_bit = command_bit(command::check);
constexpr unsigned graph_bit = command_bit(command::graph);
constexpr unsigned live_bit = command_bit(command::live);
// The commands that build chains from a store file, and so share --store, --lib, --module-path and
// the stream options.
constexpr unsigned build_cmds = run_bit | check_bit | graph_bit | live_bit;
constexpr unsigned describe_bit = command_bit(command::describe);
constexpr unsigned completion_bit = command_bit(command::completion);
constexpr unsigned lint_bit = command_bit(command::lint);
constexpr unsigned summarize_bit = command_bit(command::summarize);

// Reads the whole text as a number of 32 bits, or returns false and leaves out as it was, which
// lets callers try a name lookup next. Base 0 follows the C prefixes: 0x3 is 3 and 010 is 8.
bool parse_u32(const std::string &text, int base, uint32_t &out)
{
    // strtoull accepts a sign and wraps a negative number round, so a leading sign is refused
    // before it is called.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would make a good number fail.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // The check of end refuses trailing text such as "48000x", and a text with no digits, where
    // end stays at the start. The limit refuses 4294967296, which a cast would turn into 0.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

void split_names(const std::string &text, std::vector<std::string> &out)
{
    for (std::string &name : split(text, ',')) {
        if (name.empty()) {
            throw usage_error("--by-index=NAME[,NAME...] wants chain names");
        }
        // Names are added to what is there, so --by-index=A --by-index=B comes to the same as
        // --by-index=A,B.
        out.push_back(std::move(name));
    }
}

// NAME=PATH, or NAME alone: libalg_NAME.so from the module search, once
// every --module-path is known.
lib_arg parse_lib(const std::string &text)
{
    const size_t eq = text.find('=');
    // Refuses "", "=PATH" and "NAME=". The first '=' divides the text, so a PATH may contain more
    // of them but a NAME cannot.
    if (eq == 0 || (eq != std::string::npos && eq + 1 == text.size()) || text.empty()) {
        throw usage_error("--lib wants NAME or NAME=PATH, not \"" + text + "\"");
    }
    // The whole text may be 4096 characters long and the name part 255. The message quotes the
    // first 40 characters, not the full text.
    if (text.size() > 4096 || (eq == std::string::npos ? text.size() : eq) >= 256) {
        throw usage_error("--lib " + text.substr(0, 40) + "...: name or path too long");
    }
    if (eq == std::string::npos) {
        // The empty path marks a library still to be searched for; check_requirements fills it in
        // after the last option.
        return {text, ""};
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

using values_t = std::vector<std::string>;

// Shared by the --module-path rows, which differ in their commands and help text. The folders keep
// the order of the line.
void add_module_path(options &o, const values_t &v)
{
    o.module_paths.push_back(v[0]);
}

// The options. A new one is one row here: its name, how many values it
// takes, the commands that accept it, its help and what it sets.
const std::vector<option_def> options_rows = {
    {"--store", nullptr, 1, "FILE", build_cmds, complete_kind::xml,
     "the chain store file (read as audiohal_alg_store.xml)",
     [](options &o, const values_t &v) { o.store = v[0]; }},
    {"--chain", nullptr, 1, "NAME", run_bit | graph_bit | live_bit, complete_kind::chain,
     "the chain element of the store file to build",
     [](options &o, const values_t &v) { o.chain = v[0]; }},
    {"--chain", nullptr, 1, "NAME", check_bit | lint_bit, complete_kind::chain,
     "only this chain element of the store file (default: every chain)",
     [](options &o, const values_t &v) { o.chain = v[0]; }},
    {"--lib", nullptr, 1, "NAME[=PATH]", build_cmds, complete_kind::lib,
     "open the module library PATH under the name NAME, as the\n"
     "store file's \"lib\" property spells it (up to 11); NAME alone\n"
     "opens libalg_NAME.so from the module search path",
     [](options &o, const values_t &v) {
         // Compared by name alone, so --lib a=x.so --lib a=y.so is refused although the paths
         // differ.
         lib_arg lib = parse_lib(v[0]);
         for (const auto &l : o.libs) {
             if (l.name == lib.name) {
                 throw usage_error("--lib " + lib.name + " given twice");
             }
         }
         o.libs.push_back(lib);
     }},
    {"--by-index", nullptr, -1, "[=NAME,...]", build_cmds, complete_kind::none,
     "the store file gives configurations by index; =A,B: only\n"
     "chains A and B, the others directly",
     [](options &o, const values_t &v) {
         // With a count of -1 a value arrives only when written with '='. "--by-index A" therefore
         // sets by_index for all chains and leaves A as a positional argument.
         if (v.empty()) {
             o.by_index = true;
         } else {
             split_names(v[0], o.index_chains);
         }
     }},
    {"--stream", nullptr, 1, "R,M,F", build_cmds, complete_kind::none,
     "forward stream fields of the chain configuration: rate in Hz\n"
     "or a sample-rate name, channel mask (0x3), format code or name\n"
     "(default: from IN.wav, else the store file's first input)",
     [](options &o, const values_t &v) { o.stream = parse_stream(v[0]); }},
    {"--rstream", nullptr, 1, "R,M,F", build_cmds, complete_kind::none,
     "reverse stream fields (default: from REF.wav, else the store\n"
     "file's first reverse input)",
     [](options &o, const values_t &v) { o.rstream = parse_stream(v[0]); }},
    {"--set", nullptr, 1, "STRING", run_bit | live_bit, complete_kind::none,
     "a parameter string for the chain's modules (\"k1=v1;k2=v2\"), set\n"
     "once the chain is built; may be repeated; fails when no module\n"
     "takes it, naming the key and the valid range the modules give",
     [](options &o, const values_t &v) { o.parameters.push_back(v[0]); }},
    {"--set-at", nullptr, 1, "TIME:STRING", run_bit, complete_kind::none,
     "set a parameter string between two periods, before the period\n"
     "that holds TIME (seconds, \"2.5\"), or before period n for P<n>\n"
     "(counted from 0, as the summary numbers them); may be repeated,\n"
     "applied in time order (two at one period in the order given); a\n"
     "key no module takes fails before the run, as for --set",
     [](options &o, const values_t &v) { o.timed_sets.push_back(parse_timed_set(v[0])); }},
    {"--get", nullptr, 1, "KEYS", run_bit, complete_kind::none,
     "query the chain's modules with KEYS (\"k1;k2\") after the run\n"
     "and print the answer; may be repeated",
     [](options &o, const values_t &v) { o.get_keys.push_back(v[0]); }},
    {"--module-path", nullptr, 1, "DIR", build_cmds, complete_kind::dir,
     "look for module libraries (the store's lib names, --lib NAME)\n"
     "in DIR first; may be repeated; then ALGCHAIN_MODULE_PATH, then\n"
     "the installed module folder",
     add_module_path},
    {"--module-path", nullptr, 1, "DIR", describe_bit, complete_kind::dir,
     "look for module libraries (LIB as NAME, the listing without LIB)\n"
     "in DIR first; may be repeated; then ALGCHAIN_MODULE_PATH, then\n"
     "the installed module folder",
     add_module_path},
    {"--module-path", nullptr, 1, "DIR", completion_bit, complete_kind::dir,
     "look for the module libraries of --list-modules in DIR first; may be\n"
     "repeated; then ALGCHAIN_MODULE_PATH, then the installed module\n"
     "folder",
     add_module_path},
    {"--interface", nullptr, 1, "SYMBOL", describe_bit, complete_kind::none,
     "the interface function to describe (default: every exported\n"
     "NAME_itf function of the library)",
     [](options &o, const values_t &v) { o.interface = v[0]; }},
    {"--verbose", "-v", 0, "", describe_bit, complete_kind::none,
     "for a library with no module interface, list the functions\n"
     "it exports (without: their count)",
     [](options &o, const values_t &) { o.verbose = true; }},
    {"--reverse", nullptr, 2, "REF.wav REVOUT.wav", run_bit, complete_kind::wav,
     "run REF.wav through the reverse direction into REVOUT.wav",
     [](options &o, const values_t &v) {
         // parse_option has collected both values before this runs, so v[0] and v[1] exist;
         // --reverse=REF.wav is refused there because one inline value cannot fill two.
         o.ref_wav = v[0];
         o.revout_wav = v[1];
     }},
    {"--near", nullptr, 1, "NEAR.wav", run_bit, complete_kind::wav,
     "the clean near talker of the call in IN.wav, as it reached the\n"
     "microphone, with --echo: the summary, JSON and report then show\n"
     "the call's figures (true ERLE, convergence, noise floor, the near\n"
     "talker kept in double talk and alone)",
     [](options &o, const values_t &v) { o.near_wav = v[0]; }},
    {"--echo", nullptr, 1, "ECHO.wav", run_bit, complete_kind::wav,
     "the far end's echo as it reached the microphone, with --near;\n"
     "both at the rate of the forward output",
     [](options &o, const values_t &v) { o.echo_wav = v[0]; }},
    {"--noise", nullptr, 1, "NOISE.wav", run_bit, complete_kind::wav,
     "the room noise of the call, with --near and --echo, for the\n"
     "output's noise floor (default: what they leave of IN.wav, when\n"
     "it is at the output's rate)",
     [](options &o, const values_t &v) { o.noise_wav = v[0]; }},
    {"--raw", nullptr, 1, "R,C,F", run_bit, complete_kind::none,
     "- (standard input or output) and files named *.raw or *.pcm\n"
     "hold headerless little-endian samples: an input of R Hz and C\n"
     "channels in format F (u8, s16, s24, s32, s8_24, f32 or a format\n"
     "name); an output in format F at the rate and channels of the\n"
     "chain's last output (which the summary names; R and C are not\n"
     "used there, and --raw F alone is enough when only outputs are raw)",
     [](options &o, const values_t &v) { o.raw = parse_raw(v[0]); }},
    {"--guard", nullptr, 0, "", run_bit | check_bit, complete_kind::none,
     "guard bytes around every buffer between modules, checked after\n"
     "each module's process call: a module that writes out of bounds is\n"
     "named with the direction, period and offset, and the run stops\n"
     "(check runs a period of silence each way)",
     [](options &o, const values_t &) { o.guard = true; }},
    {"--no-progress", nullptr, 0, "", run_bit, complete_kind::none, "no progress bar on stderr",
     [](options &o, const values_t &) { o.progress = false; }},
    {"--no-profile", nullptr, 0, "", run_bit, complete_kind::none,
     "do not time the modules (the chain's total is still timed)",
     [](options &o, const values_t &) { o.profile = false; }},
    {"--json", nullptr, 1, "FILE", run_bit | live_bit, complete_kind::file,
     "write the whole summary as JSON to FILE (a batch: one\n"
     "object per call, one a line)",
     [](options &o, const values_t &v) { o.json_file = v[0]; }},
    {"--report", nullptr, 1, "FILE.html", run_bit | summarize_bit | live_bit, complete_kind::file,
     "write a self-contained HTML report with pictures to FILE.html\n"
     "(a batch: its table and the distribution of each measure)",
     [](options &o, const values_t &v) { o.report = v[0]; }},
    {"--batch", nullptr, 1, "LIST", run_bit, complete_kind::file,
     "run one call per line of LIST: IN OUT [REF REVOUT], blank or\n"
     "tab separated, '#' begins a comment; - reads the list from\n"
     "standard input",
     [](options &o, const values_t &v) { o.batch_list = v[0]; }},
    {"--in-dir", nullptr, 1, "DIR", run_bit, complete_kind::dir,
     "run every audio file of DIR, each into the file of the same\n"
     "name in --out-dir",
     [](options &o, const values_t &v) { o.in_dir = v[0]; }},
    {"--out-dir", nullptr, 1, "DIR", run_bit, complete_kind::dir,
     "where the outputs of --in-dir, or of a sweep, are written",
     [](options &o, const values_t &v) { o.out_dir = v[0]; }},
    {"--ref-dir", nullptr, 1, "DIR", run_bit, complete_kind::dir,
     "with --in-dir: each file's reference, by the same name, run\n"
     "through the reverse direction into NAME.reverse.EXT in\n"
     "--out-dir",
     [](options &o, const values_t &v) { o.ref_dir = v[0]; }},
    {"--jobs", "-j", 1, "N", run_bit, complete_kind::none,
     "run N calls of a batch at once (default: one per core)",
     [](options &o, const values_t &v) {
         // 0 is refused because run_calls reads a count of 0 as one thread per core, which is what
         // leaving the option out is for.
         if (!parse_u32(v[0], 10, o.jobs) || o.jobs == 0 || o.jobs > 1024) {
             throw usage_error("-j wants a count from 1 to 1024, not \"" + v[0] + "\"");
         }
     }},
    {"--shard", nullptr, 1, "K/N", run_bit, complete_kind::none,
     "run every N-th call of the batch from call K (from 0), so\n"
     "that a scheduler splits a corpus over machines; summarize\n"
     "merges the shards' --json files",
     [](options &o, const values_t &v) {
         const std::vector<std::string> p = split(v[0], '/');
         // The parts are tested in order, so the count is known to be above 0 when the index is
         // compared with it. "0/1" and "3/4" pass, "4/4" does not. A count above 0 later tells
         // validate_batch that --shard was given.
         if (p.size() != 2 || !parse_u32(p[0], 10, o.shard_index) ||
             !parse_u32(p[1], 10, o.shard_count) || o.shard_count == 0 ||
             o.shard_index >= o.shard_count) {
             throw usage_error("--shard wants K/N with 0 <= K < N, not \"" + v[0] + "\"");
         }
     }},
    {"--sweep", nullptr, 1, "KEY=FROM:TO:STEP|KEY=V,...", run_bit, complete_kind::none,
     "run the chain once per value of KEY (set after --set), as a\n"
     "batch; a second --sweep runs the grid of both; each call's\n"
     "outputs are named OUT.KEY=VALUE.wav, beside OUT or in\n"
     "--out-dir",
     [](options &o, const values_t &v) { o.sweeps.push_back(v[0]); }},
    {"--report-dir", nullptr, 1, "DIR", run_bit, complete_kind::dir,
     "a batch: each call's own HTML report in DIR, linked from\n"
     "the batch's --report",
     [](options &o, const values_t &v) { o.report_dir = v[0]; }},
    {"--output", "-o", 1, "FILE", graph_bit, complete_kind::file,
     "the picture to write (.dot, .gv, .svg or .png)",
     [](options &o, const values_t &v) { o.output = v[0]; }},
    {"--route", nullptr, 1, "direct|index|both", lint_bit, complete_kind::none,
     "how the device reads the chains: directly, by index, or\n"
     "both (the default); each finding says which route it is for",
     [](options &o, const values_t &v) {
         const struct {
             const char *name;
             // A bit mask with one bit per route, so "both" is 1 | 2 = 3.
             uint32_t routes;
         } routes[] = {{"direct", 1}, {"index", 2}, {"both", 3}};
         for (const auto &r : routes) {
             if (v[0] == r.name) {
                 o.lint_routes = r.routes;
                 // Leaves the whole lambda; the throw below is reached when no name matched.
                 return;
             }
         }
         throw usage_error("--route wants direct, index or both, not \"" + v[0] + "\"");
     }},
    {"--list-chains", nullptr, 1, "STORE", completion_bit, complete_kind::xml,
     "print the chain names of STORE, one a line (what the script\n"
     "completes --chain with)",
     [](options &o, const values_t &v) { o.chains_of = v[0]; }},
    {"--list-modules", nullptr, 0, "", completion_bit, complete_kind::none,
     "print the module library names of the module search path,\n"
     "one a line (what the script completes module names with)",
     [](options &o, const values_t &) { o.list_modules = true; }},
    {"--json", nullptr, 0, "", check_bit | describe_bit | lint_bit, complete_kind::none,
     "print JSON on stdout instead of text",
     [](options &o, const values_t &) { o.json_stdout = true; }},
    {"--capture", nullptr, 0, "", live_bit, complete_kind::none,
     "run the chain on a capture stream: a source in, the virtual\n"
     "source algchain.NAME out (default when the chain has a reverse\n"
     "direction, as a voice chain does)",
     [](options &o, const values_t &) { o.live_mode = live_mode_kind::capture; }},
    {"--playback", nullptr, 0, "", live_bit, complete_kind::none,
     "run the chain on a playback stream: the virtual sink\n"
     "algchain.NAME in, a sink out (default without a reverse direction)",
     [](options &o, const values_t &) { o.live_mode = live_mode_kind::playback; }},
    {"--source", nullptr, 1, "NODE", live_bit, complete_kind::none,
     "capture: the forward input (default: the default source)",
     [](options &o, const values_t &v) { o.live_source = v[0]; }},
    {"--reference", nullptr, 1, "SINK", live_bit, complete_kind::none,
     "capture: the sink whose monitor is the reverse input, the far\n"
     "end (default: the default sink)",
     [](options &o, const values_t &v) { o.live_reference = v[0]; }},
    {"--sink", nullptr, 1, "NODE", live_bit, complete_kind::none,
     "playback: where the output goes (default: the default sink)",
     [](options &o, const values_t &v) { o.live_sink = v[0]; }},
    {"--quiet", nullptr, 0, "", live_bit, complete_kind::none, "no status line on stderr",
     [](options &o, const values_t &) { o.quiet = true; }},
};

// The summaries are written over whatever their names hold: none may name
// a file that the run reads or writes.
void check_summaries(const options &o)
{
    const std::pair<const char *, const std::string *> summaries[] = {{"--json", &o.json_file},
                                                                      {"--report", &o.report}};
    // --json is not in this list, since the pair of --json and --report is already tested from the
    // --json side. Paths of options that were not given are empty and skipped below.
    const std::pair<const char *, const std::string *> others[] = {
        {"--report", &o.report}, {"IN.wav", &o.in_wav},         {"OUT.wav", &o.out_wav},
        {"REF.wav", &o.ref_wav}, {"REVOUT.wav", &o.revout_wav}, {"--store", &o.store}};
    for (const auto &[name, path] : summaries) {
        for (const auto &[other, other_path] : others) {
            // The last test compares the addresses of the two strings, not their text: it keeps
            // --report from being compared with itself.
            if (path->empty() || other_path->empty() || path == other_path) {
                continue;
            }
            // Equal text catches two names of a file that does not exist yet, for which same_file
            // returns false; same_file catches one existing file under two names, such as a link
            // or "./a.html" beside "a.html".
            if (*path == *other_path || same_file(*path, *other_path)) {
                throw usage_error(std::string(name) + " and " + other + " must be two files");
            }
        }
    }
}

// "-" is one stream each way: one input may read it, one output write it;
// --raw needs a stream or file it applies to, and a raw input its rate.
void validate_streams(const options &o)
{
    if (o.in_wav == "-" && o.ref_wav == "-") {
        throw usage_error("IN.wav and REF.wav cannot both be - (standard input)");
    }
    if (o.out_wav == "-" && o.revout_wav == "-") {
        throw usage_error("OUT.wav and REVOUT.wav cannot both be - (standard output)");
    }
    bool any_raw = false;
    // Arguments that were not given are visited too, as empty paths. The loop goes over pointers
    // so that the lines below can tell the four apart by address.
    for (const std::string *p : {&o.in_wav, &o.ref_wav, &o.out_wav, &o.revout_wav}) {
        const bool raw = is_raw_path(*p, o.raw);
        if (raw && !o.raw.set) {
            throw usage_error(*p + " holds headerless samples: give --raw RATE,CHANNELS,FORMAT");
        }
        // Decided by address because the text cannot tell: "algchain run ... - -" has the same "-"
        // as input and as output.
        const bool input = p == &o.in_wav || p == &o.ref_wav;
        // --raw with a format alone leaves the rate at 0. That is enough for an output, which
        // takes its rate from the chain, but an input has no header to give one.
        if (raw && input && o.raw.rate == 0) {
            throw usage_error("--raw " + format_short_name(o.raw.format) + " gives no rate for " +
                              stream_label(*p, false) + ": give --raw RATE,CHANNELS,FORMAT");
        }
        any_raw = any_raw || raw;
    }
    if (o.raw.set && !any_raw) {
        throw usage_error(
            "--raw applies to - and to files named *.raw or *.pcm, and none is given");
    }
}

// A batch takes its files from its list or folder; a sweep of one call
// from the line.
void validate_batch(options &o)
{
    // The calls are named by a list or a folder, as opposed to a sweep over the one call on the
    // line, which keeps its positional arguments.
    const bool listed = !o.batch_list.empty() || !o.in_dir.empty();
    if (!o.batch_list.empty() && !o.in_dir.empty()) {
        throw usage_error("--batch and --in-dir are two ways to name the calls; give one");
    }
    // check_requirements does not count the positional arguments of a listed run, so the surplus
    // ones are refused here.
    if (listed && !o.positional.empty()) {
        throw usage_error("unexpected argument \"" + o.positional[0] + "\": the calls come from " +
                          (o.in_dir.empty() ? "--batch" : "--in-dir"));
    }
    if (listed && !o.ref_wav.empty()) {
        throw usage_error(
            "--reverse names one call's files; a batch takes REF REVOUT from its list "
            "or --ref-dir");
    }
    if (!o.in_dir.empty() && o.out_dir.empty()) {
        throw usage_error("--in-dir needs --out-dir DIR");
    }
    if (!o.ref_dir.empty() && o.in_dir.empty()) {
        throw usage_error("--ref-dir pairs with --in-dir");
    }
    // A sweep makes a batch by itself, so --shard and --report-dir are accepted with --sweep
    // alone. When both are given without a batch, the message names --shard.
    const bool batch = listed || !o.sweeps.empty();
    if (!batch && (o.shard_count > 0 || !o.report_dir.empty())) {
        throw usage_error(std::string(o.shard_count > 0 ? "--shard" : "--report-dir") +
                          " takes the calls of a batch (--batch, --in-dir or --sweep)");
    }
    // The answer to --get is asked of the chain after its run, and in a batch each call has a
    // chain of its own.
    if (batch && !o.get_keys.empty()) {
        throw usage_error("--get asks the chain of one run; a batch runs many");
    }
}

void validate_run(options &o)
{
    // Has to come first: it throws when a listed run has positional arguments, so the lines below
    // see none or exactly the two that check_requirements counted.
    validate_batch(o);
    if (!o.positional.empty()) {
        o.in_wav = o.positional[0];
        // The second element exists here because a run that is not listed gets this far with two
        // positional arguments and no other number.
        o.out_wav = o.positional[1];
    }
    // The comparison of the two tests is an exclusive or: it is true when exactly one of the
    // options was given.
    if (o.near_wav.empty() != o.echo_wav.empty()) {
        throw usage_error("--near and --echo go together: the call's near talker and its echo");
    }
    // Testing --near alone is enough, since the check above has made sure that --echo is there
    // whenever --near is.
    if (!o.noise_wav.empty() && o.near_wav.empty()) {
        throw usage_error("--noise goes with --near and --echo");
    }
    // These two read in_wav and out_wav, so they must follow the copy from the positional
    // arguments; before it both names would be empty and go unchecked.
    validate_streams(o);
    check_summaries(o);
}

void validate_live(options &o)
{
    // live takes no WAV files, so of the pairs compared only those among --json, --report and
    // --store can have both names.
    check_summaries(o);
}

void validate_graph(options &o)
{
    // The needs bits of a command row cover the store and the chain; a required --output has no
    // bit and is asked for here.
    if (o.output.empty()) {
        throw usage_error("algchain graph needs -o FILE.dot, FILE.svg or FILE.png");
    }
}

void validate_describe(options &o)
{
    // An empty describe_lib stands for the listing of the search path, the form of the command
    // without LIB.
    o.describe_lib = o.positional.empty() ? "" : o.positional[0];
}

void validate_lint(options &o)
{
    // lint names its store as a positional argument, so its row sets no needs_store and the name
    // is put where the other commands have it. The element exists, because the row asks for
    // exactly one argument.
    o.store = o.positional[0];
}

void validate_completion(options &o)
{
    o.shell = o.positional.empty() ? "" : o.positional[0];
    // The listing forms are what the script itself calls to complete names. They need no shell, so
    // they return before the checks that ask for one.
    if (!o.chains_of.empty() || o.list_modules) {
        if (!o.shell.empty()) {
            throw usage_error(
                "algchain completion takes no SHELL with --list-chains or --list-modules");
        }
        return;
    }
    if (o.shell.empty()) {
        throw usage_error("algchain completion needs SHELL");
    }
    if (o.shell != "bash") {
        throw usage_error("algchain completion knows bash, not \"" + o.shell + "\"");
    }
}

// The commands. A new one is one row here and its function in commands.h.
const std::vector<command_def> command_rows = {
    {command::run, "run", "run WAV files through a chain and print the summary",
     "--store FILE --chain NAME [--lib NAME[=PATH] ...] [OPTIONS]\n"
     "       IN.wav OUT.wav [--reverse REF.wav REVOUT.wav]\n"
     "       ... --batch LIST | --in-dir DIR --out-dir DIR [--ref-dir DIR] [-j N]\n"
     "       ... IN.wav OUT.wav --sweep KEY=FROM:TO:STEP|KEY=V,... [-j N]",
     "Builds chain NAME of the store FILE and runs IN.wav through it period by\n"
     "period in the forward direction into OUT.wav, and with --reverse REF.wav\n"
     "through the reverse direction into REVOUT.wav, the two directions in time\n"
     "order (reverse first within a period, so that a module sees its reference\n"
     "before the signal it belongs to). The files' samples are converted to the\n"
     "format of the chain's first input; the outputs are written in the format of\n"
     "its last output (16-bit, 8-bit, 24-bit or 32-bit PCM, or float), and to and\n"
     "from channel planes where that side names NONE_INTERLACED with more than\n"
     "one channel (files hold interleaved frames). A file\n"
     "ending inside a period is padded with silence, and its output cut to the\n"
     "same length; a stream that ends before the length its header gives is\n"
     "reported with the frames read.\n"
     "\n"
     "- as IN.wav or REF.wav reads standard input, as OUT.wav or REVOUT.wav\n"
     "writes standard output: WAV by default (written as sox writes one on a\n"
     "pipe, its lengths left open), headerless samples with --raw. Named pipes\n"
     "and devices (/dev/stdout) are read and written the same way. The summary\n"
     "then goes to stderr. An output is written in the type its extension names:\n"
     ".wav (or none), .flac, .ogg (Vorbis), .aiff, .caf, .au or .w64, in the\n"
     "chain's sample format or the nearest one the type takes (FLAC: 24-bit at\n"
     "most); any other extension is refused before the chain is built, e.g.\n"
     "  sox in.flac -t wav - | algchain run ... - - | sox -t wav - out.flac\n"
     "\n"
     "At the end it prints the periods processed, the real-time factor, the level\n"
     "of each output, the CPU time per period of each module (mean, p99, worst),\n"
     "deadline overruns, latencies, the period each --set-at string reached and\n"
     "warnings.\n"
     "\n"
     "The module libraries the store names (lib=\"NAME\") are found on the module\n"
     "search path as libalg_NAME.so, then NAME.so; --lib NAME=PATH overrides one.\n"
     "A fault of the store file is shown as lint shows it: FILE:LINE:COL: ...\n"
     "\n"
     "Ctrl-C (SIGINT) or SIGTERM stops the run after the current period and\n"
     "removes its outputs (status 1). A second one, or a module that has not\n"
     "returned from its call within 2 seconds, stops it at once: the partial\n"
     "outputs and temporary files are removed and the status is 130 (SIGINT)\n"
     "or 143 (SIGTERM).\n"
     "\n"
     "A batch (--batch LIST, --in-dir, --sweep) runs many calls, -j N at once, each\n"
     "with a chain of its own. One progress line shows the whole batch; at the end a\n"
     "table gives the calls, the failed calls with their error, and for each measure\n"
     "(levels, clipped samples, CPU p99 and worst, overruns, ERLE) the mean, min,\n"
     "max and the call with the worst value (the highest; the lowest for ERLE); a\n"
     "sweep adds a table of the measures per value. A failed call does not stop the\n"
     "others; the exit status is 1 when any failed. --json writes one object per\n"
     "call, one a line, which summarize merges across shards.",
     needs_store | needs_chain, "IN.wav OUT.wav", 2, cmd_run, validate_run},
    {command::check, "check", "build the chains of a store file and show what they were built into",
     "--store FILE [--lib NAME[=PATH] ...] [--chain NAME] [OPTIONS]",
     "Builds every chain of the store FILE (or only NAME) without audio and prints,\n"
     "per chain, its modules, the configuration of every side in each direction,\n"
     "the buffers the sides share and the output size of each direction; or the\n"
     "error and the library's log lines that explain it. The exit status is 1 when\n"
     "any chain fails to build.",
     needs_store, nullptr, 0, cmd_check, nullptr},
    {command::graph, "graph", "draw a chain's modules and shared buffers (dot, SVG or PNG)",
     "--store FILE [--lib NAME[=PATH] ...] --chain NAME [OPTIONS] -o FILE",
     "Builds chain NAME as check does and draws its modules left to right in chain\n"
     "order, the forward direction above the reverse one, with the format of each\n"
     "buffer on the edges and buffers that several sides share marked. FILE.dot or\n"
     "FILE.gv gets the Graphviz source; FILE.svg and FILE.png are rendered with\n"
     "dot, which must be installed.",
     needs_store | needs_chain, nullptr, 0, cmd_graph, validate_graph},
    {command::completion, "completion", "print a shell completion script",
     "bash | --list-chains STORE | --list-modules [--module-path DIR ...]",
     "Prints a bash completion script for algchain, made from the tool's own\n"
     "tables of commands and options:\n"
     "  source <(algchain completion bash)\n"
     "The script completes file options with matching files and folders,\n"
     "--chain with the chains of the store on the line (--store FILE, or\n"
     "lint's STORE), and --lib NAME and describe's LIB with the module libraries\n"
     "of the search path, which it asks this command for (--list-chains, --list-modules).",
     0, "[SHELL]", 1, cmd_completion, validate_completion},
    {command::describe, "describe", "show what a module library says of itself",
     "[LIB] [--interface SYMBOL] [--json] [--verbose] [--module-path DIR ...]",
     "Without LIB, lists every module library of the module search path: its\n"
     "name (as a store's lib names it), file, interface function and one line of\n"
     "what it does.\n"
     "\n"
     "Loads the module library LIB (a path, or NAME for libalg_NAME.so from the\n"
     "module search path), creates one instance of each of its interface\n"
     "functions and prints the module's self-description: name, version,\n"
     "formats, what configurations it accepts, and per parameter its type,\n"
     "range, default, unit and purpose. A module that does not describe itself\n"
     "still shows its interface functions and its descriptor name. The exit\n"
     "status is 1 when an interface gives no table or no instance.",
     0, "[LIB]", 1, cmd_describe, validate_describe},
    {command::lint, "lint", "check a store file without loading any module",
     "STORE [--chain NAME] [--route direct|index|both] [--json]",
     "Checks the store file STORE (or only chain NAME) without any module library,\n"
     "with the library's own reading: every element, attribute and value name\n"
     "against the store's rules, the fit of each module's input to the previous\n"
     "module's output in each direction as construction checks it, and the buffers\n"
     "construction would share. Each chain is checked on the routes --route names:\n"
     "read directly, and read by index for every stream its first module's input\n"
     "lists allow (each combination, forward with reverse, up to 256 builds).\n"
     "Each fault is one line, as run, check and graph print it:\n"
     "  FILE:LINE:COL: chain NAME, module N (lib), ELEMENT ATTRIBUTE: what is wrong;\n"
     "  valid values: ... (the route, when it holds for one only)\n"
     "A chain clean on a route gets one line with its buffers. The exit status is\n"
     "0 when every chain is clean on a route, 1 otherwise.",
     0, "STORE", 1, cmd_lint, validate_lint},
    {command::live, "live", "run a chain on the live PipeWire graph",
     "--store FILE --chain NAME [--lib NAME[=PATH] ...] [--by-index]\n"
     "       [--capture|--playback] [--set STRING ...] [OPTIONS]",
     "Builds chain NAME of the store FILE and runs it on the PipeWire graph, in the\n"
     "graph's real-time thread, until SIGINT, SIGTERM, \"quit\" or the daemon goes\n"
     "away; then prints the summary (levels, CPU per module, underruns and\n"
     "overruns, latency, ERLE where a reference ran), also as --json FILE and as the\n"
     "HTML page of --report FILE.html, as run writes them.\n"
     "\n"
     "--capture (a voice chain): the forward input comes from a source (--source,\n"
     "default the default source), the forward output is the new virtual source\n"
     "algchain.NAME that any application can record from, and the reverse input,\n"
     "when the chain has one, is the monitor of a sink (--reference, default the\n"
     "default sink): the far end the loudspeaker plays. --playback: the new\n"
     "virtual sink algchain.NAME that applications play into, its output to a sink\n"
     "(--sink, default the default sink). Without either option a chain with a\n"
     "reverse direction runs as capture, one without as playback.\n"
     "\n"
     "The graph's float samples are converted to the format and channels of the\n"
     "chain's first input and from its last output. The graph must run at the\n"
     "chain's rate: it is asked for it (node.rate), and a graph that keeps\n"
     "another rate is refused; an output of another rate is resampled by the\n"
     "stream. The graph is asked for a quantum of one chain period\n"
     "(node.latency); ring buffers adapt the two, which adds one chain period\n"
     "and at most one quantum of latency (half a period more for a resampled\n"
     "output), shown in the status line and the summary with that bound and the\n"
     "latency the chain's modules give for themselves.\n"
     "\n"
     "A status line on stderr (levels, CPU per period, underruns and overruns,\n"
     "latency) is refreshed twice a second, unless --quiet. Commands on standard\n"
     "input, one a line: set k=v;k2=v2 (applied on the graph thread between two\n"
     "cycles), get k, status, quit.",
     needs_store | needs_chain, nullptr, 0, cmd_live, validate_live},
    {command::summarize, "summarize", "merge the per-call JSON lines of batches into one summary",
     "FILE.jsonl... [--report FILE.html]",
     "Reads the --json files of batches (the shards of one corpus, say) and prints\n"
     "the table a batch prints at its end over all their calls, in the order of the\n"
     "whole list; --report writes the batch's HTML report of them.",
     0, "FILE.jsonl...", 1, cmd_summarize, nullptr},
};

std::string commands_list()
{
    // Gives "run, check, graph, ..." for the messages about a missing or unknown command.
    std::string out;
    for (const auto &c : command_rows) {
        out += (out.empty() ? "" : ", ") + std::string(c.name);
    }
    return out;
}

// Looks a command up by the word typed; nullptr when there is no such row, which parse_options
// turns into an error and "help WORD" ignores.
const command_def *find_command(const std::string &name)
{
    for (const auto &c : command_rows) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// The row of an option for a command: one name may have a row per group
// of commands (a flag for some, a value for others). Else any row of that
// name, which the caller then refuses for this command.
const option_def *find_option(const std::string &name, command cmd)
{
    const option_def *any = nullptr;
    for (const auto &d : options_rows) {
        if (name == d.name || (d.alias != nullptr && name == d.alias)) {
            // A row that accepts this command wins at once, wherever it stands. --json gives run
            // the row with a FILE value and check the row without one. This relies on rows of the
            // same name having no command in common.
            if ((d.commands & command_bit(cmd)) != 0) {
                return &d;
            }
            // Remembers the first row with the right name. --json for graph then comes back as a
            // row that does not accept graph, and the user reads "takes no --json" and not
            // "unknown option".
            any = any != nullptr ? any : &d;
        }
    }
    return any;
}

// The plain dress of option_label, for callers that want the text without markup.
std::string as_is(const std::string &text)
{
    return text;
}

}  // namespace

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa {
    }, sb{};
    // A path that cannot be looked up counts as a different file. stat follows symbolic links, so
    // a link and its target are the same file here.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) {
        return false;
    }
    // An inode number is unique within one file system only, so the device has to match as well.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string option_label(const option_def &d, label_dress name, label_dress metavar)
{
    // A null function means plain text, which is how help_text calls it.
    name = name != nullptr ? name : as_is;
    metavar = metavar != nullptr ? metavar : as_is;
    std::string label = name(d.name);
    if (d.alias != nullptr) {
        // The short form goes first: "-o, --output FILE".
        label = name(d.alias) + ", " + label;
    }
    if (d.metavar[0] != '\0') {
        // An optional value carries its own "[=" in the metavar and is joined without a space:
        // "--by-index[=NAME,...]", but "--store FILE".
        label += (d.values < 0 ? "" : " ") + metavar(d.metavar);
    }
    return label;
}

const std::vector<command_def> &command_table()
{
    return command_rows;
}

const std::vector<option_def> &option_table()
{
    return options_rows;
}

// Looks a command up by its enum value. A value without a row gives nullptr, which help_text takes
// as the request for the general help.
const command_def *find_command(command cmd)
{
    for (const auto &c : command_rows) {
        if (c.cmd == cmd) {
            return &c;
        }
    }
    return nullptr;
}

bool reads_by_index(const options &o, const std::string &name)
{
    // The bare --by-index covers every chain, so it wins over a list of names given beside it.
    if (o.by_index) {
        return true;
    }
    for (const auto &c : o.index_chains) {
        if (c == name) {
            return true;
        }
    }
    return false;
}

const char *command_name(command cmd)
{
    const command_def *c = find_command(cmd);
    // Falls back to an empty string, so the result can be printed without a null check.
    return c != nullptr ? c->name : "";
}

std::string version_text()
{
    return std::string("algchain ") + ALGCHAIN_VERSION + "\n";
}

std::string help_text(command cmd)
{
    const command_def *c = find_command(cmd);
    // No row for this value: the general page, with the commands in table order.
    if (c == nullptr) {
        std::string out =
            "usage: algchain COMMAND [OPTIONS]\n"
            "       algchain --version\n"
            "\n"
            "Builds and runs algchain audio algorithm chains from a chain store file.\n"
            "\n"
            "commands:\n";
        for (const auto &row : command_rows) {
            std::string name = row.name;
            // Names are padded to 12 columns with at least two spaces after them: "run" gets nine
            // and "completion" two. size_t is spelled out because 12 is an int and std::max wants
            // one type.
            name.resize(std::max<size_t>(name.size() + 2, 12), ' ');
            out += "  " + name + row.summary + "\n";
        }
        out += "\n"
               "algchain COMMAND --help describes a command. The library's log lines are\n"
               "collected by algchain and shown when something fails; set HILOG_LEVEL\n"
               "(D, I, W, E) to see them all on stderr.\n";
        return out;
    }
    std::string out = std::string("usage: algchain ") + c->name + " " + c->synopsis + "\n\n" +
                      c->description + "\n";
    std::string rows;
    for (const auto &d : options_rows) {
        // The same test as in parse_option's lookup, so the help of a command shows exactly the
        // rows it accepts, with the wording of that row.
        if ((d.commands & command_bit(cmd)) == 0) {
            continue;
        }
        std::string label = "  " + option_label(d);
        // Help lines start in column 24; a longer label gets a line of its own.
        const size_t column = 24;
        // At least two spaces must separate label and help, so a label fits up to 22 characters,
        // its indent included. "  --store FILE" has 14 and is padded to 24; "  --reverse REF.wav
        // REVOUT.wav" has 30 and its help starts on the next line.
        if (label.size() + 2 > column) {
            label += "\n";
            label += std::string(column, ' ');
        } else {
            label.resize(column, ' ');
        }
        std::string help = d.help;
        // Indents the continuation lines of the help text. The search goes on right after the
        // newline just handled, in the spaces inserted there, so each newline is met once and the
        // loop ends.
        for (size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1)) {
            help.insert(nl + 1, column, ' ');
        }
        rows += label + help + "\n";
    }
    if (!rows.empty()) {
        out += "\noptions:\n" + rows;
    }
    return out;
}

namespace {

// What bash does for a value of this kind. Folders are offered with the
// files, so that a path can be completed one folder at a time.
std::string completion_action(complete_kind kind)
{
    switch (kind) {
    case complete_kind::xml: return "_algchain_files '*.xml'";
    case complete_kind::wav: return "_algchain_files '*.wav'";
    case complete_kind::file: return "_algchain_files '*'";
    // Written out because it needs no helper. It contains double quotes, so it cannot be placed in
    // the double-quoted positional string that command_cases writes; positional_kind does not
    // return dir.
    case complete_kind::dir: return "COMPREPLY=($(compgen -d -- \"$cur\"))";
    case complete_kind::lib: return "_algchain_lib";
    case complete_kind::chain: return "_algchain_chains";
    // Offers nothing. This includes the shell kind, whose one word command_cases puts into the
    // script's words variable.
    default: return "COMPREPLY=()";
    }
}

// What the positional arguments of a command are.
complete_kind positional_kind(command cmd)
{
    switch (cmd) {
    case command::run: return complete_kind::wav;
    case command::lint: return complete_kind::xml;
    case command::describe: return complete_kind::lib;
    case command::completion: return complete_kind::shell;
    // summarize takes files of any name. check, graph and live take no positional argument, and
    // file names are simply what they offer.
    default: return complete_kind::file;
    }
}

// One case per command: the options it takes.
std::string command_cases()
{
    std::string out;
    for (const auto &c : command_rows) {
        // --help is written by hand because it has no row in the table. For lint the result
        // begins: lint) opts="--help --chain --route --json".
        out += std::string("    ") + c.name + ") opts=\"--help";
        for (const auto &d : options_rows) {
            if ((d.commands & command_bit(c.cmd)) != 0) {
                out += std::string(" ") + d.name +
                       (d.alias != nullptr ? std::string(" ") + d.alias : "");
            }
        }
        out += "\"\n        ";
        const complete_kind k = positional_kind(c.cmd);
        // The script runs the positional text with eval, so it must survive one round of quoting:
        // the helper calls hold single quotes and go into double quotes. For completion, words is
        // set instead, and the script looks at words before positional.
        out += k == complete_kind::shell ? std::string("words=bash")
               : k == complete_kind::lib ? std::string("positional='_algchain_lib describe'")
                                         : "positional=\"" + completion_action(k) + "\"";
        out += " ;;\n";
    }
    return out;
}

// One case per option that takes a value: how to complete it.
std::string value_cases()
{
    std::string out;
    std::vector<std::string> done;  // a name with a row per group of commands
    for (const auto &d : options_rows) {
        // Options without a value are left out, and so is --by-index with its -1, because the word
        // after them is not theirs. For a name with several rows the first one with a value sets
        // the kind, as bash would not reach a second case with the same pattern.
        if (d.values <= 0 || std::find(done.begin(), done.end(), d.name) != done.end()) {
            continue;
        }
        done.emplace_back(d.name);
        std::string names = d.name;
        if (d.alias != nullptr) {
            // Both spellings share one case pattern, such as "--jobs|-j)".
            names += std::string("|") + d.alias;
        }
        // The return keeps the code after the case from replacing the reply. Only the word right
        // after the option gets here: the second file of --reverse is completed as a positional
        // argument of run, which is a WAV file as well.
        out += "    " + names + ") " + completion_action(d.complete) + "; return ;;\n";
    }
    return out;
}

}  // namespace

// The script's helpers: the files of a pattern with the folders, the
// store named on the line, its chains and the module libraries (both asked
// of the tool itself, which reads them as the commands do).
constexpr const char *bash_helpers =
    "_algchain_files()\n"
    "{\n"
    "    local IFS=$'\\n'\n"
    "    if [ \"$1\" = '*' ]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
    "    COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X \"!$1\" -- \"$cur\"))\n"
    "}\n"
    "_algchain_search()\n"
    "{\n"
    "    local i\n"
    "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
    "        [ \"${COMP_WORDS[i]}\" = --module-path ] && printf '%s\\n' --module-path "
    "\"${COMP_WORDS[i+1]}\"\n"
    "    done\n"
    "}\n"
    "_algchain_store()\n"
    "{\n"
    "    local i w next\n"
    "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
    "        w=${COMP_WORDS[i]} next=${COMP_WORDS[i+1]}\n"
    "        [ \"$next\" = = ] && next=${COMP_WORDS[i+2]}\n"
    "        if [ \"$w\" = --store ]; then echo \"$next\"; return; fi\n"
    "        if [ \"${COMP_WORDS[1]}\" = lint ] && [[ $w != -* && $w != = ]] &&\n"
    "           [[ ${COMP_WORDS[i-1]} != --chain && ${COMP_WORDS[i-1]} != --route && "
    "${COMP_WORDS[i-1]} != = ]]; then\n"
    "            echo \"$w\"; return\n"
    "        fi\n"
    "    done\n"
    "}\n"
    "_algchain_chains()\n"
    "{\n"
    "    local s; s=$(_algchain_store)\n"
    "    [ \"${s:0:1}\" = '~' ] && s=$HOME${s:1}\n"
    "    [ -r \"$s\" ] && COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" completion "
    "--list-chains "
    "\"$s\" 2>/dev/null)\" -- \"$cur\"))\n"
    "}\n"
    "_algchain_lib()\n"
    "{\n"
    "    local IFS=$'\\n' names\n"
    "    if [[ $cur == *=* ]]; then\n"
    "        # NAME=PATH in one word (no '=' in COMP_WORDBREAKS): the path after it.\n"
    "        local name=${cur%%=*}; cur=${cur#*=}; _algchain_files '*'\n"
    "        COMPREPLY=(\"${COMPREPLY[@]/#/$name=}\")\n"
    "        return\n"
    "    fi\n"
    "    names=$(\"${COMP_WORDS[0]}\" completion --list-modules $(_algchain_search) 2>/dev/null)\n"
    "    COMPREPLY=($(compgen -W \"$names\" -- \"$cur\"))\n"
    "    # describe takes a path too.\n"
    "    [ \"$1\" = describe ] && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
    "}\n";

std::string bash_completion()
{
    // In the script, "--store=FI" arrives as the words --store, = and FI; prev is "=" and is moved
    // back to --store, so the usual case applies. For "--lib NAME=PA" the step back lands on NAME
    // with --lib before it, and prev becomes "--lib=", a word with its own case that completes a
    // path and not a library name.
    std::string out =
        std::string("# bash completion for algchain, printed by `algchain completion "
                    "bash`.\n") +
        bash_helpers +
        "_algchain()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    # Readline breaks words at '=': --store=FILE and --lib NAME=PATH arrive\n"
        "    # as several words; prev is made the option again, --lib= for a PATH.\n"
        "    if [ \"$cur\" = = ]; then\n"
        "        cur= prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "        [[ $prev != -* && ${COMP_WORDS[COMP_CWORD-2]} = --lib ]] && prev=--lib=\n"
        "    elif [ \"$prev\" = = ]; then\n"
        "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
        "        [[ $prev != -* && ${COMP_WORDS[COMP_CWORD-3]} = --lib ]] && prev=--lib=\n"
        "    fi\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W \"";
    // These words complete the first argument, where the command itself is still being typed.
    for (const auto &c : command_rows) {
        out += std::string(c.name) + " ";
    }
    // The command's case sets opts, words and positional before the option's case may return, and
    // their defaults cover a command the script does not know. A value is tried first, then an
    // option name when the word starts with '-', then the fixed words, then the positional
    // argument. With "-o filenames" readline treats the matches as file names, for example adding
    // a slash to a folder.
    out += "--help --version\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    local opts= words= positional=\"_algchain_files '*'\"\n"
           "    case \"${COMP_WORDS[1]}\" in\n" +
           command_cases() +
           "    esac\n"
           "    case \"$prev\" in\n"
           "    --lib=) _algchain_files '*'; return ;;\n" +
           value_cases() +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
           "    elif [ -n \"$words\" ]; then\n"
           "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "    else\n"
           "        eval \"$positional\"\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _algchain algchain\n";
    return out;
}

stream_arg parse_stream(const std::string &text)
{
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3) {
        throw usage_error("a stream is RATE,MASK,FORMAT, not \"" + text + "\"");
    }
    stream_arg s;
    s.set = true;
    // A number is tried before a name. parse_u32 leaves s.rate alone when it fails, so the lookup
    // starts from the untouched field.
    if (!parse_u32(parts[0], 10, s.rate) && !lookup_name(sample_rate_names, parts[0], s.rate)) {
        throw usage_error("unknown sample rate \"" + parts[0] + "\"");
    }
    // Base 0, so that the mask can be written as 0x3 or as 3; rate and format are read as decimal.
    if (!parse_u32(parts[1], 0, s.mask)) {
        throw usage_error("bad channel mask \"" + parts[1] + "\"");
    }
    // Three spellings are accepted: the number, the name as the table has it, and the name without
    // its AUDIO_FORMAT_ prefix.
    if (!parse_u32(parts[2], 10, s.format) && !lookup_name(format_names, parts[2], s.format) &&
        !lookup_name(format_names, "AUDIO_FORMAT_" + parts[2], s.format)) {
        throw usage_error("unknown format \"" + parts[2] + "\"");
    }
    return s;
}

raw_arg parse_raw(const std::string &text)
{
    // Short names that people type for sample formats. They are looked at first, before the format
    // names that --stream accepts too.
    static constexpr struct {
        const char *name;
        uint32_t format;
    } short_names[] = {{"u8", AUDIO_FORMAT_PCM_8_BIT},          {"s16", AUDIO_FORMAT_PCM_16_BIT},
                       {"s24", AUDIO_FORMAT_PCM_24_BIT_PACKED}, {"s32", AUDIO_FORMAT_PCM_32_BIT},
                       {"s8_24", AUDIO_FORMAT_PCM_8_24_BIT},    {"f32", AUDIO_FORMAT_PCM_FLOAT}};
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3 && parts.size() != 1) {
        throw usage_error("--raw is RATE,CHANNELS,FORMAT or FORMAT, not \"" + text + "\"");
    }
    raw_arg r;
    r.set = true;
    // The format is the last part in both forms: "48000,2,s16" and "s16".
    const std::string &format = parts.back();
    for (const auto &n : short_names) {
        // Keeps what r.format holds when the name does not match, so after the loop 0 means that
        // no short name fitted and the format table is asked.
        r.format = format == n.name ? n.format : r.format;
    }
    if (r.format == 0 && !lookup_name(format_names, format, r.format) &&
        !lookup_name(format_names, "AUDIO_FORMAT_" + format, r.format)) {
        throw usage_error("--raw: unknown sample format \"" + format +
                          "\" (u8, s16, s24, s32, s8_24, f32 or a format name)");
    }
    // With the format alone, rate and channels keep their defaults; validate_streams later refuses
    // a rate of 0 if an input is raw.
    if (parts.size() == 3) {
        if ((!parse_u32(parts[0], 10, r.rate) &&
             !lookup_name(sample_rate_names, parts[0], r.rate)) ||
            r.rate == 0) {
            // A rate of 0 is refused even though it is a number, because 0 is how the rest of the
            // code sees that no rate was given.
            throw usage_error("--raw: bad sample rate \"" + parts[0] + "\"");
        }
        if (!parse_u32(parts[1], 10, r.channels) || r.channels == 0 || r.channels > 24) {
            throw usage_error("--raw: bad channel count \"" + parts[1] + "\" (1 to 24)");
        }
    }
    return r;
}

timed_set parse_timed_set(const std::string &text)
{
    // Builds the error and returns it; the callers throw it themselves, so each refusal reads as
    // an exit at its own line.
    const auto refused = [&](const std::string &why) {
        return usage_error("--set-at wants TIME:STRING, TIME in seconds or P<n> for a period "
                           "number; \"" +
                           text + "\" " + why);
    };
    // The first colon ends the time, so the parameter string may contain colons of its own:
    // "2.5:path=a:b" gives 2.5 and "path=a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        throw refused("has no parameter string after a colon");
    }
    timed_set t;
    // The argument as typed is kept beside its parsed parts.
    t.given = text;
    t.parameters = text.substr(colon + 1);
    const std::string time = text.substr(0, colon);
    // "P12:gain=3" sets by_period with period 12. A bare "P" is too short for this branch and
    // falls through to the decimal check, which refuses the letter.
    if (time.size() > 1 && time[0] == 'P') {
        uint32_t n = 0;
        if (!parse_u32(time.substr(1), 10, n)) {
            throw refused("has no period number after P");
        }
        t.by_period = true;
        t.period = n;
        return t;
    }
    // A plain decimal: no sign, exponent, hex, inf or nan.
    const size_t digits = time.find_first_not_of("0123456789.");
    // Two different positions of '.' mean two points, as in "1.2.3"; with no point both searches
    // give npos and agree. "5", "5." and ".5" pass.
    if (time.empty() || digits != std::string::npos || time.find('.') != time.rfind('.') ||
        time == ".") {
        throw refused("has no time in seconds before the colon");
    }
    // The check above has left digits and at most one point, so strtod reads the text to its end
    // and no end pointer is needed.
    t.seconds = std::strtod(time.c_str(), nullptr);
    return t;
}

namespace {

// --version, --help and help COMMAND, which need no command line after them.
bool parse_leading(int argc, const char *const *argv, options &o)
{
    // parse_options has made sure that argv[1] exists.
    const std::string first = argv[1];
    if (first == "--version" || first == "-V") {
        o.version = true;
        return true;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        o.help = true;
        if (first == "help" && argc > 2) {
            // An unknown name after help is not an error: o.cmd keeps its initial value and the
            // help flag is set all the same. A command after --help is not looked at; that takes
            // "help COMMAND" or "COMMAND --help".
            if (const command_def *c = find_command(std::string(argv[2]))) {
                o.cmd = c->cmd;
            }
        }
        return true;
    }
    return false;
}

// The option at argv[*i] (and its values, which *i passes): applied to o.
void parse_option(int argc, const char *const *argv, int *i, const std::string &cmd, options &o)
{
    std::string arg = argv[*i];
    std::string inline_value;
    bool has_inline = false;
    const size_t eq = arg.find('=');
    // Divides at the first '=', so "--set=k1=v1" has the value "k1=v1". Short options are not
    // divided: "-j=4" is looked up whole and is unknown, while "-j 4" works.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg.resize(eq);
        has_inline = true;
    }
    const option_def *opt = find_option(arg, o.cmd);
    if (opt == nullptr) {
        throw usage_error("unknown option " + arg + " (algchain " + cmd + " --help)");
    }
    // find_option also returns a row that does not accept the command, so this test has to stand
    // before any use of the row.
    if ((opt->commands & command_bit(o.cmd)) == 0) {
        throw usage_error("algchain " + cmd + " takes no " + arg);
    }
    values_t values;
    if (has_inline) {
        // An inline value suits a count of 1 and the optional -1. An option of two values cannot
        // be written this way.
        if (opt->values == 0 || opt->values > 1) {
            throw usage_error(arg + " takes " + (opt->values == 0 ? "no value" : "two values"));
        }
        values.push_back(inline_value);
    } else {
        // For a flag and for an optional value the count is 0 or -1, and the loop does not run.
        // Otherwise the next words are taken as they are, even with a leading '-', which is what
        // lets "--batch -" name standard input.
        for (int k = 0; k < opt->values; k++) {
            if (*i + 1 >= argc) {
                throw usage_error(arg + " wants " + (opt->values == 1 ? "a value" : "two values"));
            }
            // Moves *i onto the value it takes, so it ends on the last word used and the i++ of
            // the caller goes on to the next argument.
            values.emplace_back(argv[++*i]);
        }
    }
    // Applied as the line is read, so repeated options keep their order and of a repeated single
    // value the last one stays.
    opt->apply(o, values);
}

// What the command's row asks of the whole line.
void check_requirements(const command_def &def, options &o)
{
    const std::string cmd = def.name;
    // Done here and not in parse_lib, because "--lib a --module-path d" must search d too.
    // Libraries given as NAME=PATH are left as they are.
    for (lib_arg &lib : o.libs) {
        if (lib.path.empty()) {
            lib.path = resolve_module_library(lib.name, o.module_paths);
        }
    }
    if ((def.needs & needs_store) != 0 && o.store.empty()) {
        throw usage_error("algchain " + cmd + " needs --store FILE");
    }
    if (o.libs.size() > max_libs) {
        throw usage_error("at most " + std::to_string(max_libs) + " --lib");
    }
    // ALG_CHAIN_NAME_LEN counts the terminating zero, so the longest name has one character less.
    // The length is checked whether or not the command needs a chain.
    if (o.chain.size() >= ALG_CHAIN_NAME_LEN) {
        throw usage_error("chain name longer than " + std::to_string(ALG_CHAIN_NAME_LEN - 1) +
                          " characters");
    }
    if ((def.needs & needs_chain) != 0 && o.chain.empty()) {
        throw usage_error("algchain " + cmd + " needs --chain NAME");
    }
    // "[LIB]": the positional may be left out; "FILE...": one or more. run
    // over a list or a folder takes its files from there.
    const bool optional = def.positional != nullptr && def.positional[0] == '[';
    const bool many =
        def.positional != nullptr && std::string(def.positional).find("...") != std::string::npos;
    const bool listed = def.cmd == command::run && (!o.batch_list.empty() || !o.in_dir.empty());
    // run needs exactly two arguments unless its calls are listed; describe, with "[LIB]", takes
    // none or one; summarize, with "FILE.jsonl...", takes one or more.
    if (!listed && o.positional.size() != def.positional_count &&
        !(optional && o.positional.empty()) &&
        !(many && o.positional.size() > def.positional_count)) {
        if (def.positional_count == 0) {
            // positional[0] exists: the count wanted is 0 and the sizes differ, so at least one
            // argument was given.
            throw usage_error("unexpected argument \"" + o.positional[0] + "\"");
        }
        throw usage_error("algchain " + cmd + " needs " + def.positional);
    }
    // Comes last, since the validate functions index o.positional and depend on the count checked
    // above. check and summarize have none.
    if (def.validate != nullptr) {
        def.validate(o);
    }
}

}  // namespace

options parse_options(int argc, const char *const *argv)
{
    options o;
    // parse_leading reads argv[1], so the empty command line has to be refused before it.
    if (argc < 2) {
        throw usage_error("no command given (" + commands_list() + "; algchain --help)");
    }
    if (parse_leading(argc, argv, o)) {
        return o;
    }
    const command_def *def = find_command(std::string(argv[1]));
    if (def == nullptr) {
        throw usage_error("unknown command \"" + std::string(argv[1]) + "\" (" + commands_list() +
                          ")");
    }
    // Must be set before the options are read, because parse_option chooses rows by o.cmd.
    o.cmd = def->cmd;
    // Keeps the arguments as given, the program name included.
    o.command_line.assign(argv, argv + argc);
    bool only_positional = false;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        // A lone "-" is a stream name and not an option, so it joins the positional arguments, as
        // does an empty argument. After "--" everything does, even a file whose name starts with
        // '-'.
        if (only_positional || arg.empty() || arg[0] != '-' || arg == "-") {
            o.positional.push_back(arg);
        } else if (arg == "--") {
            only_positional = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returns before check_requirements, so "algchain run --help" works without a store or
            // files. Options that stand before it have already been applied and may have thrown.
            o.help = true;
            return o;
        } else {
            parse_option(argc, argv, &i, def->name, o);
        }
    }
    // Waits until the whole line is read, so options and files may come in any order.
    check_requirements(*def, o);
    return o;
}

}  // namespace algtool
