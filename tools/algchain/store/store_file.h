// The store file as the library hands it over in records (alg_store_read):
// its chains and modules, what the tool needs to name them, choose a stream
// and hand the library one chain at a time. The tool reads no XML itself.
#ifndef ALGCHAIN_TOOL_STORE_FILE_H
#define ALGCHAIN_TOOL_STORE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "module_libs.h"
#include "options.h"

namespace algtool {

struct store_side {
    bool present = false;
    std::string sample_rate, channel_num, format;  // as written
};

struct store_module {
    int line = 0;
    bool has_handle = false;
    std::string lib, itf;
    bool has_config = false, has_rconfig = false;
    store_side input[2];  // [ALG_CHAIN_FORWARD], [ALG_CHAIN_REVERSE]
};

struct store_chain {
    std::string name;
    int line = 0;
    std::vector<store_module> modules;
    // Whether any sample rate, channel count or format holds a list.
    bool has_lists = false;
    std::string xml;  // the chain element's bytes as the file holds them
};

struct store_file {
    std::string path;
    std::string root_name;            // the root element's name
    std::string description;          // the first comment, before the root or at its head, trimmed
    std::vector<store_chain> chains;  // the element children of the root
    const store_chain *find(const std::string &name) const;
    std::string chain_names() const;  // "a, b, c"
    // A store document holding this chain alone: the library then parses
    // one chain, not the whole file, for each chain it builds.
    std::string single_chain(const store_chain &chain) const;
};

// Throws tool_error for a missing, unreadable or damaged file (a damaged
// one with the library's located message).
store_file read_store_file(const std::string &path);

// Names the first module whose library was not given or lacks its interface
// symbol; empty when every module's interface function is there.
std::string check_chain_libraries(const store_chain &chain, const module_libs &libs);

// The stream fields a chain gets when the command line names none: the
// first module's input in that direction as the store file writes it (the
// first value of each list). Unset when the file gives none.
stream_arg default_stream(const store_chain &chain, uint32_t direction);

// The streams a by-index chain's first module configured in a direction
// accepts: each combination of its input lists, at most max_streams; one
// unset stream when no module is configured there. Read from lists the
// library's rules passed.
constexpr size_t max_streams = 256;
std::vector<stream_arg> list_streams(const store_chain &chain, uint32_t direction);

// The streams lint and check build a by-index chain for: each forward one
// with the first reverse one, each further reverse one with the first
// forward one (the two directions resolve each from its own stream).
std::vector<std::pair<stream_arg, stream_arg>> index_streams(const store_chain &chain);

// Whether the chain has a module configured for the reverse direction.
bool has_reverse(const store_chain &chain);

}  // namespace algtool

#endif
