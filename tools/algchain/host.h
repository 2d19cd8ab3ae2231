// What the three commands share: the module libraries, the store file and
// its temporary root, the matcher, building a chain and describing it.
#ifndef ALGCHAIN_TOOL_HOST_H
#define ALGCHAIN_TOOL_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "options.h"

namespace algtool {

// One line the library logged.
struct lib_log_line {
    int level;  // the logger's LOG_DEBUG .. LOG_FATAL
    std::string tag;
    std::string message;  // "[step:line]: text"
};

// "E alg_chain: [add_module:88]: module interface invalid"
std::string format_log_line(const lib_log_line &line);

// Collects the library's log lines through the logger's sink while alive.
class log_collector {
public:
    log_collector();
    ~log_collector();
    log_collector(const log_collector &) = delete;
    log_collector &operator=(const log_collector &) = delete;

    const std::vector<lib_log_line> &lines() const { return lines_; }
    std::vector<lib_log_line> take();  // returns the lines and forgets them
    // The lines at WARN or above.
    static std::vector<lib_log_line> problems(const std::vector<lib_log_line> &lines);

    void add(lib_log_line line) { lines_.push_back(std::move(line)); }

private:
    std::vector<lib_log_line> lines_;
};

// The module libraries of --lib, opened with dlopen and closed at the end.
class module_libs {
public:
    explicit module_libs(const std::vector<lib_arg> &libs);  // throws tool_error
    ~module_libs();
    module_libs(const module_libs &) = delete;
    module_libs &operator=(const module_libs &) = delete;

    // Fills the library table of cfg with alg_chain_set_lib_info.
    void fill(alg_chain_cfg &cfg) const;
    // The handle opened under name, or null.
    void *handle(const std::string &name) const;
    std::vector<std::string> names() const;

private:
    std::vector<lib_arg> args_;
    std::vector<void *> handles_;
    std::unique_ptr<alg_lib_info> info_;
    std::vector<alg_lib_entry> entries_;
};

// A temporary folder holding odm/etc/audio/audiohal_alg_store.xml as a copy
// of the store file; made the root of the library's store search while alive.
class store_root {
public:
    explicit store_root(const std::string &store_file);  // throws tool_error
    ~store_root();
    store_root(const store_root &) = delete;
    store_root &operator=(const store_root &) = delete;
    const std::string &dir() const { return dir_; }

private:
    void remove();
    std::string dir_;
    std::string store_;
};

// What the tool reads of the store file itself (with libxml2), to name the
// chains and to say plainly what is wrong before the library is asked.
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
};

struct store_file {
    std::string path;
    std::vector<store_chain> chains;  // the element children of the root
    const store_chain *find(const std::string &name) const;
    std::string chain_names() const;  // "a, b, c"
};

// Throws tool_error for a missing, unreadable or damaged file.
store_file read_store_file(const std::string &path);

// Names the first module whose library was not given or lacks its interface
// symbol; empty when every module's interface function is there.
std::string check_chain_libraries(const store_chain &chain, const module_libs &libs);

// The stream fields a chain gets when the command line names none: the
// first module's input in that direction as the store file writes it (the
// first value of each list). Unset when the file gives none.
stream_arg default_stream(const store_chain &chain, uint32_t direction);

// Registers the tool's matcher for chain type 0 while alive. The matcher
// hands the library the chain configuration prepared by build_chain.
class matcher_registration {
public:
    matcher_registration();
    ~matcher_registration();
    matcher_registration(const matcher_registration &) = delete;
    matcher_registration &operator=(const matcher_registration &) = delete;
};

struct chain_deleter {
    void operator()(alg_chain *chain) const { alg_chain_deinit(chain); }
};
using chain_ptr = std::unique_ptr<alg_chain, chain_deleter>;

struct build_request {
    std::string name;
    bool by_index = false;
    stream_arg stream, rstream;
};

struct build_result {
    chain_ptr chain;
    int32_t code = 0;               // what alg_chain_init returned
    std::vector<lib_log_line> log;  // every line logged during the build
};

// Builds one chain through alg_chain_init with the registered matcher.
build_result build_chain(const module_libs &libs, const build_request &request);

// A built chain as alg_chain_visit shows it. Buffers are numbered per
// direction in the order the sides meet them; -1 is no buffer.
struct side_desc {
    alg_cfg cfg{};
    const alg_buffer *buffer = nullptr;
    int buffer_id = -1;
};

struct module_desc {
    uint32_t index = 0;
    std::string name;  // empty when the module has no name
    alg_handle *handle = nullptr;
    side_desc input[2], output[2];
};

struct chain_desc {
    std::string name;
    bool by_index = false;
    std::vector<module_desc> modules;
    uint32_t buffer_count[2] = {0, 0};  // alg_chain_buffer_count
    uint32_t out_size[2] = {0, 0};      // alg_chain_get_out_size, _reverse_
    int buffers_seen[2] = {0, 0};       // distinct buffers among the sides
    // The first module with both sides in a direction (where processing
    // starts) and the last one (whose output is collected), or -1.
    int first[2] = {-1, -1};
    int last[2] = {-1, -1};
};

chain_desc describe_chain(const alg_chain *chain, const std::string &name, bool by_index);

// The text of the first ERROR line without its "[step:line]: " prefix, or
// empty: the root cause, for one-line messages.
std::string first_error_text(const std::vector<lib_log_line> &lines);

}  // namespace algtool

#endif
