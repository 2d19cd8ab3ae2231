// Command line of the algchain tool: one table of commands and one of
// options drive parsing, --help and shell completion.
#ifndef ALGCHAIN_TOOL_OPTIONS_H
#define ALGCHAIN_TOOL_OPTIONS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace algtool {

// A failure the user can act on: printed as one line, exit status 1.
struct tool_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be understood: exit status 2.
struct usage_error : tool_error {
    using tool_error::tool_error;
};

enum class command { none, run, check, graph, completion, describe, lint, live, summarize };

// live: --capture, --playback, or as the chain's directions say.
enum class live_mode_kind { from_chain, capture, playback };

struct lib_arg {
    std::string name;  // as the store file's "lib" property spells it
    std::string path;  // what dlopen gets; from the module search for --lib NAME
};

// A stream description for the chain configuration record.
struct stream_arg {
    bool set = false;
    uint32_t rate = 0;
    uint32_t mask = 0;
    uint32_t format = 0;
};

// --raw RATE,CHANNELS,FORMAT (or FORMAT alone, for outputs): headerless
// little-endian samples of a chain format.
struct raw_arg {
    bool set = false;
    uint32_t rate = 0;  // 0: given as FORMAT alone
    uint32_t channels = 0;
    uint32_t format = 0;
};

// --set-at TIME:STRING: a parameter string applied between two periods, before
// the forward period that holds TIME.
struct timed_set {
    std::string given;       // "2.5:gain_db=-20", as on the command line
    std::string parameters;  // "gain_db=-20"
    bool by_period = false;  // TIME was P<n>
    uint64_t period = 0;     // P<n>: n, counted from 0
    double seconds = 0;      // otherwise TIME in seconds
};

struct options {
    command cmd = command::none;
    bool help = false;
    bool version = false;
    std::string store;  // --store FILE, or lint's STORE
    std::string chain;
    std::vector<lib_arg> libs;
    bool by_index = false;                  // --by-index: every chain
    std::vector<std::string> index_chains;  // --by-index=A,B: these chains
    stream_arg stream;                      // forward stream fields
    stream_arg rstream;                     // reverse stream fields
    std::vector<std::string> parameters;    // --set, in order
    std::vector<std::string> get_keys;      // --get, in order
    std::vector<timed_set> timed_sets;      // --set-at, in command-line order
    std::vector<std::string> module_paths;  // --module-path, in order
    // run
    std::string in_wav, out_wav;
    std::string ref_wav, revout_wav;
    raw_arg raw;                                // --raw: "-" (and *.raw) as headerless samples
    std::string near_wav, echo_wav, noise_wav;  // --near, --echo, --noise: the call's parts
    bool progress = true;                       // only shown on a terminal anyway
    bool profile = true;                        // per-module times
    bool guard = false;     // --guard: guard bytes around the chain's buffers (run, check)
    std::string json_file;  // --json FILE: the summary as JSON
    std::string report;     // --report FILE.html
    // run over many calls (tools/algchain/batch)
    std::string batch_list;                     // --batch LIST ("-": standard input)
    std::string in_dir, out_dir, ref_dir;       // --in-dir, --out-dir, --ref-dir
    std::string report_dir;                     // --report-dir: a report per call
    uint32_t jobs = 0;                          // -j N; 0: one per core
    uint32_t shard_index = 0, shard_count = 0;  // --shard K/N; N 0: the whole list
    std::vector<std::string> sweeps;            // --sweep KEY=..., in order
    // summarize: the positional FILE.jsonl...
    // graph
    std::string output;
    // completion
    std::string shell;
    std::string chains_of;      // --list-chains STORE: its chain names, one a line
    bool list_modules = false;  // --list-modules: the module search path's names
    // describe
    std::string describe_lib;
    std::string interface;
    bool json_stdout = false;  // --json as a flag: JSON on stdout instead of text
    bool verbose = false;      // --verbose: describe lists a plain library's exports
    // lint (the store is the positional STORE)
    uint32_t lint_routes = 3;  // --route: ALG_ROUTE_DIRECT 1, ALG_ROUTE_INDEX 2, both 3
    // live
    live_mode_kind live_mode = live_mode_kind::from_chain;
    std::string live_source, live_reference, live_sink;  // --source, --reference, --sink
    bool quiet = false;                                  // --quiet: no status line
    std::vector<std::string> command_line;               // argv as given, for the report
    // The positional arguments, in order, before the command sorts them.
    std::vector<std::string> positional;
};

// At most this many --lib: the chain configuration's library table.
constexpr size_t max_libs = 11;

// How a shell completes the values of an option.
enum class complete_kind { none, file, xml, wav, lib, chain, shell, dir };

// One row per option; an option that takes a value for some commands and is
// a flag for others has a row for each, with disjoint `commands`.
struct option_def {
    const char *name;     // "--store"
    const char *alias;    // "-o", or null
    int values;           // values that follow; -1: a flag that may take "=VALUE"
    const char *metavar;  // "FILE", shown in --help
    unsigned commands;    // bit set of the commands that take it (command_bit)
    complete_kind complete;
    const char *help;  // lines joined with '\n'
    // Stores the values; throws usage_error. `values` is empty for a flag
    // given without "=VALUE".
    void (*apply)(options &o, const std::vector<std::string> &values);
};

// Requirements a command puts on the line, checked after parsing.
enum : unsigned {
    needs_store = 1u << 0,
    needs_chain = 1u << 2,
};

struct command_def {
    command cmd;
    const char *name;
    const char *summary;      // one line for the overview
    const char *synopsis;     // what follows "usage: algchain NAME "
    const char *description;  // paragraphs, before the options
    unsigned needs;
    const char *positional;  // "IN.wav OUT.wav": what the message names; null: none
    size_t positional_count;
    int (*run)(const options &o);  // the exit status; throws tool_error
    // Further checks of the whole line; may be null. Throws usage_error.
    void (*validate)(options &o);
};

constexpr unsigned command_bit(command c)
{
    return 1u << static_cast<unsigned>(c);
}

const std::vector<command_def> &command_table();
const std::vector<option_def> &option_table();

// The row of a command; null for command::none.
const command_def *find_command(command cmd);

// True when both names exist and are one file (the same device and inode).
bool same_file(const std::string &a, const std::string &b);

// Parses argv (argv[0] is the program). Throws usage_error.
options parse_options(int argc, const char *const *argv);

// "RATE,MASK,FORMAT": rate in Hz or a sample-rate name, mask in C notation
// (0x3), format a code 1..6 or a format name. Throws usage_error.
stream_arg parse_stream(const std::string &text);

// "RATE,CHANNELS,FORMAT" or "FORMAT": FORMAT u8, s16, s24, s32, f32, s8_24
// or a chain format name. Throws usage_error.
raw_arg parse_raw(const std::string &text);

// "TIME:STRING" of --set-at: TIME in seconds (a decimal) or P<n>, a period
// number. Throws usage_error.
timed_set parse_timed_set(const std::string &text);

// Whether chain `name` is read by index under these options.
bool reads_by_index(const options &o, const std::string &name);

// "-o, --output FILE": an option's names and metavar as --help shows them.
// `name` and `metavar` dress those parts (the manual page sets them in bold
// and italics); null leaves them as they are.
using label_dress = std::string (*)(const std::string &);
std::string option_label(const option_def &d, label_dress name = nullptr,
                         label_dress metavar = nullptr);

// The text of --help for a command (command::none: the overview).
std::string help_text(command cmd);

const char *command_name(command cmd);

// The bash completion script, from the two tables.
std::string bash_completion();

// "algchain 1.0.0"
std::string version_text();

}  // namespace algtool

#endif
