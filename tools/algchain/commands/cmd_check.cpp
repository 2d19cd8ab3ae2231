// algchain check: builds the chains of a store file without audio and shows
// what they were built into, or why they were not.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "check_json.h"
#include "commands.h"
#include "host.h"
#include "json_text.h"
#include "report.h"

namespace algtool {

namespace {

std::string stream_label(const stream_arg &s)
{
    return std::to_string(s.rate) + " Hz, " + std::to_string(__builtin_popcount(s.mask)) +
           " ch, format " + std::to_string(s.format);
}

// What one chain of the run needs: the store, its libraries and the root
// the library reads the chain from.
struct check_context {
    const options &o;
    const store_file &file;
    const module_libs &libs;
    store_root &root;
};

// A by-index chain is built for every stream its lists allow, not only the
// first one: one line for the count, one per stream that fails. The number
// of chains that failed for some stream (0 or 1).
int check_every_stream(check_context &c, const store_chain &chain, const build_request &first,
                       nlohmann::ordered_json *json)
{
    const auto streams = index_streams(chain);
    if (streams.size() < 2) {
        return 0;
    }
    nlohmann::ordered_json failed_streams = nlohmann::ordered_json::array();
    size_t built_ok = 0;
    std::string failures;
    for (const auto &[f, r] : streams) {
        build_request request = first;
        request.stream = f;
        request.rstream = r;
        build_result built = build_chain(c.libs, request);
        if (built.chain) {
            built_ok++;
            continue;
        }
        failures += "    forward " + stream_label(f) + ", reverse " + stream_label(r) +
                    ": FAILED, " + first_error_text(built.log) + "\n";
        failed_streams.push_back({{"forward", stream_label(f)},
                                  {"reverse", stream_label(r)},
                                  {"error", first_error_text(built.log)}});
    }
    if (json != nullptr) {
        (*json)["streams"] = {
            {"allowed", streams.size()}, {"build", built_ok}, {"failed", failed_streams}};
    } else {
        std::printf("  streams the lists allow: %zu, %zu build\n%s", streams.size(), built_ok,
                    failures.c_str());
    }
    return built_ok == streams.size() ? 0 : 1;
}

void print_failure(const check_context &c, const store_chain &chain, const build_request &request,
                   const build_result &built, const located_findings &found,
                   nlohmann::ordered_json *json)
{
    if (json != nullptr) {
        *json = failure_json(chain.name, request.by_index, built.code, built.log, found.lines);
        return;
    }
    // The store's own faults say why; else the tool's finding, else the library's lines.
    const std::string hint = found.refused ? "" : build_hint(chain, c.libs);
    std::fputs(format_failure(chain.name, request.by_index, built.code, built.log, hint).c_str(),
               stdout);
}

// check --guard: a period of silence through each direction that has a
// path, with guard bytes around every buffer. False when a module wrote out
// of bounds.
bool guard_check(alg_chain *chain, const chain_desc &desc, nlohmann::ordered_json *json)
{
    guard_chain(chain, desc.name);
    nlohmann::ordered_json overruns = nlohmann::ordered_json::array();
    bool clean = true;
    for (uint32_t d = 0; d < 2; d++) {
        if (desc.first[d] < 0 || desc.last[d] < 0) {
            continue;
        }
        int32_t result = 0;
        const alg_chain_overrun o = guard_period(chain, desc, d, result);
        if (!found_overrun(o)) {
            continue;
        }
        clean = false;
        const std::string text = overrun_text(desc, o, 0);
        overruns.push_back({{"direction", direction_name[d]},
                            {"module", o.position},
                            {"side", o.side == 0 ? "input" : "output"},
                            {"offset", o.offset},
                            {"size", o.size},
                            {"message", text}});
        if (json == nullptr) {
            std::printf("  guard: %s\n", text.c_str());
        }
    }
    if (json != nullptr) {
        (*json)["guard"] = {{"clean", clean}, {"overruns", overruns}};
    } else if (clean) {
        std::printf("  guard: a period of silence in each direction wrote nothing out of "
                    "bounds\n");
    }
    return clean;
}

// One chain: built, shown, and by index built for every stream. True when
// it failed.
bool check_chain(check_context &c, const store_chain &chain, bool first,
                 nlohmann::ordered_json *json)
{
    const build_request request = request_for(c.o, chain);
    const located_findings found = find_located(c.o, request);
    const std::vector<std::string> &located = found.lines;
    // The store was read once; the library reads this chain alone.
    c.root.use(c.file.single_chain(chain));
    build_result built = build_chain(c.libs, request);
    if (!first && json == nullptr) {
        std::fputs("\n", stdout);
    }
    for (const std::string &line : json == nullptr ? located : std::vector<std::string>{}) {
        std::printf("%s\n", line.c_str());
    }
    bool failed = !built.chain;
    if (built.chain) {
        const chain_desc desc = describe_chain(built.chain.get(), chain.name, request.by_index);
        if (json != nullptr) {
            *json = chain_desc_json(desc);
        } else {
            std::fputs(format_chain(desc).c_str(), stdout);
        }
        if (c.o.guard) {
            failed |= !guard_check(built.chain.get(), desc, json);
        }
    } else {
        print_failure(c, chain, request, built, found, json);
    }
    if (json != nullptr) {
        (*json)["findings"] = found.records;
    }
    if (request.by_index && !c.o.stream.set && !c.o.rstream.set) {
        // Counted once, whether the first stream or another one failed.
        failed |= check_every_stream(c, chain, request, json) != 0;
    }
    return failed;
}

std::vector<const store_chain *> chains_to_check(const options &o, const store_file &file)
{
    std::vector<const store_chain *> chains;
    if (!o.chain.empty()) {
        chains.push_back(&named_chain(file, o.chain));
    } else {
        for (const auto &c : file.chains) {
            chains.push_back(&c);
        }
    }
    if (chains.empty()) {
        throw tool_error("store file " + o.store + " holds no chain");
    }
    for (const auto &name : o.index_chains) {
        named_chain(file, name);
    }
    return chains;
}

}  // namespace

int cmd_check(const options &o)
{
    const store_file file = read_store_file(o.store);
    const std::vector<const store_chain *> chains = chains_to_check(o, file);
    store_root root(o.store);
    matcher_registration matcher;
    int failed = 0;
    nlohmann::ordered_json report = nlohmann::ordered_json::array();
    for (size_t i = 0; i < chains.size(); i++) {
        // Each chain's libraries, so that a store may name more than a
        // chain configuration's table holds.
        const module_libs libs(chain_libraries(o, {chains[i]}));
        check_context c{o, file, libs, root};
        nlohmann::ordered_json j;
        failed += check_chain(c, *chains[i], i == 0, o.json_stdout ? &j : nullptr) ? 1 : 0;
        // Only when asked: a JSON value's destructor allocates, and the
        // text report must not end the tool when memory runs out.
        if (o.json_stdout) {
            report.push_back(std::move(j));
        }
    }
    if (o.json_stdout) {
        std::fputs(
            json_text(nlohmann::ordered_json{{"store", o.store}, {"chains", report}}).c_str(),
            stdout);
    }
    std::fflush(stdout);
    if (failed > 0) {
        std::fprintf(stderr, "algchain: %d of %zu chain(s) failed to build\n", failed,
                     chains.size());
        return 1;
    }
    return 0;
}

}  // namespace algtool
