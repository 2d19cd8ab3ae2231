/*
 * Turns the command line into an options value and holds the help texts. parse_options takes the
 * first argument as the command and walks the rest against option_defs, which says how many values
 * an option takes and which commands accept it; small parsers handle library pairs, name lists and
 * stream fields. What a command requires is checked only after the walk, so options may come in
 * any order. The first mistake found ends the parsing with a usage_error, and a request for help
 * returns before the required options are looked at.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pcm.h"

namespace algtool {

namespace {

// Also the answer to "algchain help" followed by a word that is no command.
const char overview_help[] =
    "usage: algchain COMMAND [OPTIONS]\n"
    "\n"
    "Builds and runs algchain audio algorithm chains from a chain store file.\n"
    "\n"
    "commands:\n"
    "  run    run WAV files through a chain and print the summary\n"
    "  check  build the chains of a store file and show what they were built into\n"
    "  graph  draw a chain's modules and shared buffers (Graphviz dot or SVG)\n"
    "\n"
    "algchain COMMAND --help describes a command. The library's log lines are\n"
    "collected by algchain and shown when something fails; set HILOG_LEVEL\n"
    "(D, I, W, E) to see them all on stderr.\n";

// The texts are fixed: the limit written at --lib does not follow max_libs, which parse_options
// enforces, so the two must be changed together.
const char run_help[] =
    "usage: algchain run --store FILE --chain NAME --lib NAME=PATH ... [--by-index]\n"
    "                    [--set KEY=VALUE;...] [--stream RATE,MASK,FORMAT]\n"
    "                    [--rstream RATE,MASK,FORMAT] [--no-progress]\n"
    "                    IN.wav OUT.wav [--reverse REF.wav REVOUT.wav]\n"
    "\n"
    "Builds chain NAME of the store FILE and runs IN.wav through it period by\n"
    "period in the forward direction into OUT.wav, and with --reverse REF.wav\n"
    "through the reverse direction into REVOUT.wav, the two directions in time\n"
    "order (reverse first within a period, so that a module sees its reference\n"
    "before the signal it belongs to). The files' samples are converted to the\n"
    "format of the chain's first input; the outputs are written in the format of\n"
    "its last output (16-bit, 8-bit, 24-bit or 32-bit PCM, or float). A file\n"
    "ending inside a period is padded with silence, and its output cut to the\n"
    "same length.\n"
    "\n"
    "  --store FILE        the chain store file (read as audiohal_alg_store.xml)\n"
    "  --chain NAME        the chain element of the store file\n"
    "  --lib NAME=PATH     open the module library PATH under the name NAME, as\n"
    "                      the store file's \"lib\" property spells it (up to 11)\n"
    "  --by-index          the store file gives configurations by index\n"
    "  --set STRING        a parameter string for the chain's modules (\"k1=v1;k2=v2\"),\n"
    "                      set once the chain is built, before the first period;\n"
    "                      may be repeated; fails when no module takes it\n"
    "  --stream R,M,F      forward stream fields of the chain configuration (default:\n"
    "                      from IN.wav: its rate, channel mask and sample type)\n"
    "  --rstream R,M,F     reverse stream fields (default: from REF.wav)\n"
    "  --no-progress       no progress bar on stderr\n"
    "\n"
    "At the end it prints the periods processed, the real-time factor and the CPU\n"
    "time per period of each module.\n";

const char check_help[] =
    "usage: algchain check --store FILE --lib NAME=PATH ... [--chain NAME]\n"
    "                      [--by-index[=NAME,...]] [--stream RATE,MASK,FORMAT]\n"
    "                      [--rstream RATE,MASK,FORMAT]\n"
    "\n"
    "Builds every chain of the store FILE (or only NAME) without audio and prints,\n"
    "per chain, its modules, the configuration of every side in each direction,\n"
    "the buffers the sides share and the output size of each direction; or the\n"
    "error and the library's log lines that explain it. The exit status is 1 when\n"
    "any chain fails to build.\n"
    "\n"
    "  --store FILE        the chain store file\n"
    "  --lib NAME=PATH     open the module library PATH under the name NAME\n"
    "  --chain NAME        check only this chain\n"
    "  --by-index          the store file gives configurations by index\n"
    "  --by-index=A,B      only chains A and B are read by index, the others\n"
    "                      directly (for store files that hold both kinds)\n"
    "  --stream R,M,F      forward stream fields: rate in Hz or a sample-rate name,\n"
    "                      channel mask (0x3), format code or name\n"
    "                      (AUDIO_FORMAT_PCM_16_BIT); default: the first module's\n"
    "                      forward input in the store file\n"
    "  --rstream R,M,F     reverse stream fields; default: the first reverse input\n";

const char graph_help[] =
    "usage: algchain graph --store FILE --lib NAME=PATH ... --chain NAME\n"
    "                      [--by-index] [--stream RATE,MASK,FORMAT]\n"
    "                      [--rstream RATE,MASK,FORMAT] -o FILE.dot|FILE.svg\n"
    "\n"
    "Builds chain NAME as check does and draws its modules and buffers, one row\n"
    "per direction: a buffer that several sides share is one node. FILE.dot gets\n"
    "the Graphviz source; FILE.svg is rendered with dot, which must be installed.\n"
    "\n"
    "  -o, --output FILE   the picture to write (.dot, .gv or .svg)\n"
    "  other options as for check\n";

// Options and the commands that take them.
struct option_def {
    // Compared with the whole argument, so shortened option names are unknown.
    const char *name;
    // Only options with exactly one value may be written as --name=value, apart from the special
    // case of --by-index.
    int values;        // how many values follow
    unsigned allowed;  // bit set of commands
};

// The command's number is the shift, so a command numbered 2 gives 4. The numbers must stay below
// the bit width of unsigned.
constexpr unsigned bit(command c)
{
    return 1u << static_cast<unsigned>(c);
}

constexpr unsigned all_cmds = bit(command::run) | bit(command::check) | bit(command::graph);

// A new option needs a row here and a branch in parse_options; with the row alone it would be
// accepted and have no effect. The two spellings of the output option are separate rows that share
// one branch.
const option_def option_defs[] = {
    {"--store", 1, all_cmds},
    {"--chain", 1, all_cmds},
    {"--lib", 1, all_cmds},
    {"--by-index", 0, all_cmds},
    {"--stream", 1, all_cmds},
    {"--rstream", 1, all_cmds},
    {"--set", 1, bit(command::run)},
    {"--reverse", 2, bit(command::run)},
    {"--no-progress", 0, bit(command::run)},
    {"--output", 1, bit(command::graph)},
    {"-o", 1, bit(command::graph)},
};

// Takes the whole text as a number or fails, and leaves out untouched on failure, so that a caller
// can go on to try the text as a name.
bool parse_u32(const std::string &text, int base, uint32_t &out)
{
    // strtoull accepts a minus sign and wraps the value into the unsigned range, so signs are
    // refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // "44100x" stops at the x and fails; 4294967296 parses but is one more than 32 bits hold.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// Appends to out, so that several --by-index=... options add up.
void split_names(const std::string &text, std::vector<std::string> &out)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last name comma is npos and the length is huge, which substr cuts to the rest of
        // the text. "A,B" gives A and B; "A," leaves an empty name after the comma and throws.
        std::string name = text.substr(start, comma - start);
        if (name.empty()) {
            throw usage_error("--by-index=NAME[,NAME...] wants chain names");
        }
        out.push_back(name);
        if (comma == std::string::npos) {
            return;
        }
        start = comma + 1;
    }
}

lib_arg parse_lib(const std::string &text)
{
    // The first equals sign splits, so the path may contain more of them: "a=b=c" is the name a
    // and the path b=c.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw usage_error("--lib wants NAME=PATH, not \"" + text + "\"");
    }
    // The size less the equals sign is name and path together, at most 4096 characters, of which
    // the name may have 255. The message quotes only the first 40 of them.
    if (text.size() - 1 > 4096 || eq >= 256) {
        throw usage_error("--lib " + text.substr(0, 40) + "...: name or path too long");
    }
    return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

// A bare --by-index covers every chain; otherwise only the names gathered from --by-index=...
// count.
bool reads_by_index(const options &o, const std::string &name)
{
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

// Also used the other way round: parse_options finds the command by comparing its argument with
// these names. A new command must be added to the loops there as well.
const char *command_name(command cmd)
{
    switch (cmd) {
    case command::run: return "run";
    case command::check: return "check";
    case command::graph: return "graph";
    default: return "";
    }
}

const char *help_text(command cmd)
{
    switch (cmd) {
    case command::run: return run_help;
    case command::check: return check_help;
    case command::graph: return graph_help;
    default: return overview_help;
    }
}

// "48000,0x3,PCM_16_BIT" gives the rate 48000, the mask 3 and the format listed as
// AUDIO_FORMAT_PCM_16_BIT. A field may be a number or, for rate and format, a name.
stream_arg parse_stream(const std::string &text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Empty fields are kept, so "48000,,PCM_16_BIT" still has three parts and is reported as a
        // bad mask, not as a wrong shape.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (parts.size() != 3) {
        throw usage_error("a stream is RATE,MASK,FORMAT, not \"" + text + "\"");
    }
    stream_arg s;
    s.set = true;
    if (!parse_u32(parts[0], 10, s.rate) && !lookup_name(sample_rate_names, parts[0], s.rate)) {
        throw usage_error("unknown sample rate \"" + parts[0] + "\"");
    }
    // Base 0 goes by the prefix: 0x3 is hexadecimal, 3 decimal, and 010 is octal and means 8.
    if (!parse_u32(parts[1], 0, s.mask)) {
        throw usage_error("bad channel mask \"" + parts[1] + "\"");
    }
    // The number is tried first, then the name as given, then the name with the common prefix put
    // in front.
    if (!parse_u32(parts[2], 10, s.format) && !lookup_name(format_names, parts[2], s.format) &&
        !lookup_name(format_names, "AUDIO_FORMAT_" + parts[2], s.format)) {
        throw usage_error("unknown format \"" + parts[2] + "\"");
    }
    return s;
}

options parse_options(int argc, const char *const *argv)
{
    options o;
    if (argc < 2) {
        throw usage_error("no command given (run, check or graph; algchain --help)");
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        o.help = true;
        // A word that names no command leaves o.cmd as it was, which leads to the general help.
        if (first == "help" && argc > 2) {
            const std::string what = argv[2];
            for (command c : {command::run, command::check, command::graph}) {
                if (what == command_name(c)) {
                    o.cmd = c;
                }
            }
        }
        return o;
    }
    for (command c : {command::run, command::check, command::graph}) {
        if (first == command_name(c)) {
            o.cmd = c;
        }
    }
    if (o.cmd == command::none) {
        throw usage_error("unknown command \"" + first + "\" (run, check or graph)");
    }
    const std::string cmd = command_name(o.cmd);

    std::vector<std::string> positional;
    // Set by "--", after which arguments starting with a dash are taken as file names too.
    bool only_positional = false;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        // A lone dash and an empty argument are positional as well; the empty test must come
        // before arg[0] is compared.
        if (only_positional || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positional = true;
            continue;
        }
        // Help ends the parsing at once: what follows is not looked at, but a mistake further to
        // the left has already thrown.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return o;
        }
        std::string inline_value;
        bool has_inline = false;
        const size_t eq = arg.find('=');
        // Only long options are split, at the first equals sign: "--set=k=v" has the value k=v.
        // "-o=x" stays whole and is rejected as unknown.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
            has_inline = true;
        }
        const option_def *def = nullptr;
        for (const auto &s : option_defs) {
            if (arg == s.name) {
                def = &s;
            }
        }
        if (def == nullptr) {
            throw usage_error("unknown option " + arg + " (algchain " + cmd + " --help)");
        }
        // A known option of another command gets its own message, so it is not mistaken for a
        // typing error.
        if ((def->allowed & bit(o.cmd)) == 0) {
            throw usage_error("algchain " + cmd + " takes no " + arg);
        }
        std::vector<std::string> values;
        // Handled before the count of values, which is 0 for this option. Names are taken in the =
        // form only; in "--by-index A" the option stands for all chains and A becomes a positional
        // argument.
        if (arg == "--by-index" && has_inline) {
            split_names(inline_value, o.index_chains);
            continue;
        }
        if (has_inline) {
            if (def->values != 1) {
                throw usage_error(arg + " takes " + (def->values == 0 ? "no value" : "two values"));
            }
            values.push_back(inline_value);
        } else {
            // The following arguments are taken as they are, even with a leading dash, and ++i
            // moves the outer loop past them.
            for (int k = 0; k < def->values; k++) {
                if (i + 1 >= argc) {
                    throw usage_error(arg + " wants " +
                                      (def->values == 1 ? "a value" : "two values"));
                }
                values.emplace_back(argv[++i]);
            }
        }
        // A repeated option with a single target, such as --store or --stream, keeps its last
        // value, while --lib and --set collect theirs. The branches may index values directly,
        // since the count was enforced above.
        if (arg == "--store") {
            o.store = values[0];
        } else if (arg == "--chain") {
            o.chain = values[0];
        } else if (arg == "--lib") {
            lib_arg lib = parse_lib(values[0]);
            // The store file refers to a library by this name, so two paths under one name would
            // be ambiguous.
            for (const auto &l : o.libs) {
                if (l.name == lib.name) {
                    throw usage_error("--lib " + lib.name + " given twice");
                }
            }
            o.libs.push_back(lib);
        } else if (arg == "--by-index") {
            o.by_index = true;
        } else if (arg == "--stream") {
            o.stream = parse_stream(values[0]);
        } else if (arg == "--rstream") {
            o.rstream = parse_stream(values[0]);
        } else if (arg == "--set") {
            o.parameters.push_back(values[0]);
        } else if (arg == "--reverse") {
            o.ref_wav = values[0];
            o.revout_wav = values[1];
        } else if (arg == "--no-progress") {
            o.progress = false;
        } else if (arg == "--output" || arg == "-o") {
            o.output = values[0];
        }
    }

    // An empty value, as in "--store=", is the same as a missing option here.
    if (o.store.empty()) {
        throw usage_error("algchain " + cmd + " needs --store FILE");
    }
    if (o.libs.empty()) {
        throw usage_error("algchain " + cmd + " needs at least one --lib NAME=PATH");
    }
    if (o.libs.size() > max_libs) {
        throw usage_error("at most " + std::to_string(max_libs) + " --lib");
    }
    if (o.chain.size() >= ALG_CHAIN_NAME_LEN) {
        throw usage_error("chain name longer than " + std::to_string(ALG_CHAIN_NAME_LEN - 1) +
                          " characters");
    }
    // For check an empty name means every chain of the store.
    if (o.cmd != command::check && o.chain.empty()) {
        throw usage_error("algchain " + cmd + " needs --chain NAME");
    }
    if (o.cmd == command::run) {
        // The files of --reverse are values of that option and not counted here, so a run in both
        // directions still has exactly two.
        if (positional.size() != 2) {
            throw usage_error("algchain run needs IN.wav OUT.wav");
        }
        o.in_wav = positional[0];
        o.out_wav = positional[1];
    } else if (!positional.empty()) {
        throw usage_error("unexpected argument \"" + positional[0] + "\"");
    }
    // Only the presence of a name is tested; its ending is not judged at this point.
    if (o.cmd == command::graph && o.output.empty()) {
        throw usage_error("algchain graph needs -o FILE.dot or -o FILE.svg");
    }
    return o;
}

}  // namespace algtool
