// Building one chain through alg_chain_init with the tool's matcher, and
// describing what it was built into.
#ifndef ALGCHAIN_TOOL_CHAIN_BUILD_H
#define ALGCHAIN_TOOL_CHAIN_BUILD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algchain.h"
#include "algchain_host.h"
#include "lib_log.h"
#include "module_libs.h"
#include "options.h"

namespace algtool {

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
    void operator()(alg_chain *chain) const;  // alg_chain_deinit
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
    std::string description;  // the store file's, for the graph
    std::vector<module_desc> modules;
    uint32_t buffer_count[2] = {0, 0};  // alg_chain_buffer_count
    uint32_t out_size[2] = {0, 0};      // alg_chain_get_out_size, _reverse_
    int buffers_seen[2] = {0, 0};       // distinct buffers among the sides
    // The first module with both sides in a direction (where processing
    // starts) and the last one (whose output is collected), or -1.
    int first[2] = {-1, -1};
    int last[2] = {-1, -1};
};

// The names of the two directions, as the [2] arrays above index them.
inline constexpr const char *direction_name[2] = {"forward", "reverse"};

chain_desc describe_chain(const alg_chain *chain, const std::string &name, bool by_index);

// A count a module answers to a read-only query (its latency in output
// frames, "latency_frames", the non-finite samples it met), or -1 when it
// answers none.
int64_t module_count(alg_handle *h, const char *key);

// Guard mode (run --guard, check --guard): guard bytes around every buffer
// of a built chain; throws tool_error when the library refuses.
void guard_chain(alg_chain *chain, const std::string &name);

// An overrun the guarded walk found, not yet filled in: direction out of range.
alg_chain_overrun no_overrun();
bool found_overrun(const alg_chain_overrun &o);

// "module 1 (gain) wrote 1 byte past the end of its output buffer (f2, 640
// bytes) in forward period 3, at offset 640"
std::string overrun_text(const chain_desc &desc, const alg_chain_overrun &o, uint64_t period);

// check --guard: one period of silence through direction d of a guarded
// chain. The overrun found (found_overrun), else the result of the walk in
// `result` (bytes, or a negative errno value).
alg_chain_overrun guard_period(alg_chain *chain, const chain_desc &desc, uint32_t d,
                               int32_t &result);

}  // namespace algtool

#endif
