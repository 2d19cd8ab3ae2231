// Command line of the algchain tool.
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

enum class command { none, run, check, graph };

struct lib_arg {
    std::string name;  // as the store file's "lib" property spells it
    std::string path;  // what dlopen gets
};

// A stream description for the chain configuration record.
struct stream_arg {
    bool set = false;
    uint32_t rate = 0;
    uint32_t mask = 0;
    uint32_t format = 0;
};

struct options {
    command cmd = command::none;
    bool help = false;
    std::string store;
    std::string chain;
    std::vector<lib_arg> libs;
    bool by_index = false;                  // --by-index: every chain
    std::vector<std::string> index_chains;  // --by-index=A,B: these chains
    stream_arg stream;                      // forward stream fields
    stream_arg rstream;                     // reverse stream fields
    std::vector<std::string> parameters;    // --set, in order
    // run
    std::string in_wav, out_wav;
    std::string ref_wav, revout_wav;
    bool progress = true;  // only shown on a terminal anyway
    // graph
    std::string output;
};

// At most this many --lib: the chain configuration's library table.
constexpr size_t max_libs = 11;

// Parses argv (argv[0] is the program). Throws usage_error.
options parse_options(int argc, const char *const *argv);

// "RATE,MASK,FORMAT": rate in Hz or a sample-rate name, mask in C notation
// (0x3), format a code 1..6 or a format name. Throws usage_error.
stream_arg parse_stream(const std::string &text);

// Whether chain `name` is read by index under these options.
bool reads_by_index(const options &o, const std::string &name);

// The text of --help for a command (command::none: the overview).
const char *help_text(command cmd);

const char *command_name(command cmd);

}  // namespace algtool

#endif
