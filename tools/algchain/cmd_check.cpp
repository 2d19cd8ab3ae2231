/*
 * Runs the check command: it reads the store file, builds each selected chain and reports what was
 * built or why it failed, as text or as one JSON document. For each chain, cmd_check points the
 * store root at that chain alone, builds it from request_for's streams, and may then repeat the
 * build for the other streams its lists allow. A chain that fails does not stop the loop; failures
 * are counted and decide the exit code.
 */
#include <cstdio>

#include <nlohmann/json.hpp>

#include "check_json.h"
#include "commands.h"
#include "json_text.h"
#include "report.h"

namespace algtool {

// Throws tool_error for an unknown name, listing the names that exist. The result refers to a
// chain of the file, so the file must outlive it.
const store_chain &named_chain(const store_file &file, const std::string &name)
{
    const store_chain *chain = file.find(name);
    if (chain == nullptr) {
        throw tool_error("store file " + file.path + " has no chain " + name +
                         " (chains: " + file.chain_names() + ")");
    }
    return *chain;
}

// Each direction is decided separately: a stream given in the options wins, otherwise the chain's
// own default is used.
build_request request_for(const options &o, const store_chain &chain)
{
    build_request r;
    r.name = chain.name;
    r.by_index = reads_by_index(o, chain.name);
    r.stream = o.stream.set ? o.stream : default_stream(chain, ALG_CHAIN_FORWARD);
    r.rstream = o.rstream.set ? o.rstream : default_stream(chain, ALG_CHAIN_REVERSE);
    return r;
}

// A library finding takes precedence over the advice about lists. Empty means there is nothing to
// suggest.
std::string build_hint(const store_chain &chain, bool by_index, const module_libs &libs)
{
    std::string hint = check_chain_libraries(chain, libs);
    if (hint.empty() && !by_index && chain.has_lists) {
        hint = "the chain's configurations hold lists: read it with --by-index";
    }
    return hint;
}

// Picks one cause in order: a library finding, then the first error in the log, then a fixed text.
// The note about lists is added only to the last two, since a library finding returns early.
std::string failure_text(const store_chain &chain, bool by_index, const module_libs &libs,
                         const std::vector<lib_log_line> &log)
{
    std::string found = check_chain_libraries(chain, libs);
    if (!found.empty()) {
        return found;
    }
    std::string text = first_error_text(log);
    if (text.empty()) {
        text = "no error line from the library";
    }
    if (!by_index && chain.has_lists) {
        text += " (the chain's configurations hold lists: read it with --by-index)";
    }
    return text;
}

namespace {

// The channel count is the number of bits set in the mask, so rate 48000, mask 0x3 and format 1
// give "48000 Hz, 2 ch, format 1".
std::string stream_label(const stream_arg &s)
{
    return std::to_string(s.rate) + " Hz, " + std::to_string(__builtin_popcount(s.mask)) +
           " ch, format " + std::to_string(s.format);
}

// A by-index chain is built for every stream its lists allow, not only the
// first one: one line for the count, one per stream that fails. The number
// of chains that failed for some stream (0 or 1).
int check_every_stream(const module_libs &libs, store_root &root, const store_file &file,
                       const store_chain &chain, const build_request &first,
                       const std::string &store, nlohmann::ordered_json *json)
{
    const auto streams = index_streams(store, chain.name);
    // With no stream or just one there is nothing to compare, and 0 leaves the caller's own build
    // result to decide.
    if (streams.size() < 2) {
        return 0;
    }
    nlohmann::ordered_json failed_streams = nlohmann::ordered_json::array();
    root.use(file.single_chain(chain));
    size_t built_ok = 0;
    std::string failures;
    for (const auto &[f, r] : streams) {
        // Copying the first request keeps the name and by_index; only the two streams change.
        // built is local to the loop body, so each chain is destroyed before the next one is
        // built.
        build_request request = first;
        request.stream = f;
        request.rstream = r;
        build_result built = build_chain(libs, request);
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
    // JSON output goes into the chain's existing object, whether that describes a success or a
    // failure. In text mode each failure already ends in a newline.
    if (json != nullptr) {
        (*json)["streams"] = {
            {"allowed", streams.size()}, {"build", built_ok}, {"failed", failed_streams}};
    } else {
        std::printf("  streams the lists allow: %zu, %zu build\n%s", streams.size(), built_ok,
                    failures.c_str());
    }
    return built_ok == streams.size() ? 0 : 1;
}

}  // namespace

int cmd_check(const options &o)
{
    const store_file file = read_store_file(o.store);
    // These point into file.chains, which stays put because file is const and lives until the
    // command returns.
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
    // Called only for the exception: an unknown by-index name ends the command before the
    // libraries are set up.
    for (const auto &name : o.index_chains) {
        named_chain(file, name);
    }
    // Destruction runs in reverse, so the matcher goes first and libs last. Chains are local to
    // the loop below and are therefore gone before any of these three.
    module_libs libs(o.libs);
    store_root root(o.store);
    matcher_registration matcher;

    int failed = 0;
    nlohmann::ordered_json report = nlohmann::ordered_json::array();
    for (size_t i = 0; i < chains.size(); i++) {
        const store_chain &chain = *chains[i];
        const build_request request = request_for(o, chain);
        // The store was parsed once above; the library reads this chain alone.
        root.use(file.single_chain(chain));
        build_result built = build_chain(libs, request);
        if (i > 0 && !o.json_out) {
            std::fputs("\n", stdout);
        }
        nlohmann::ordered_json j;
        bool chain_failed = !built.chain;
        if (built.chain) {
            const chain_desc desc = describe_chain(built.chain.get(), chain.name, request.by_index);
            if (o.json_out) {
                j = chain_desc_json(desc);
            } else {
                std::fputs(format_chain(desc).c_str(), stdout);
            }
        } else {
            // Where in the file, as lint names it.
            const std::vector<std::string> located = lint_messages(o.store, chain.name);
            if (o.json_out) {
                j = failure_json(chain.name, request.by_index, built.code, built.log, located);
            } else {
                std::fputs(format_failure(chain.name, request.by_index, built.code, built.log,
                                          build_hint(chain, request.by_index, libs))
                               .c_str(),
                           stdout);
                for (const std::string &line : located) {
                    std::printf("  %s\n", line.c_str());
                }
            }
        }
        // A stream given for either direction limits the check to that one build. Otherwise the
        // further builds run while the chain in built is still alive, and any failure among them
        // marks this chain as failed.
        if (request.by_index && !o.stream.set && !o.rstream.set) {
            // Counted once, whether the first stream or another one failed.
            chain_failed |= check_every_stream(libs, root, file, chain, request, o.store,
                                               o.json_out ? &j : nullptr) != 0;
        }
        failed += chain_failed ? 1 : 0;
        report.push_back(j);
    }
    if (o.json_out) {
        std::fputs(
            json_text(nlohmann::ordered_json{{"store", o.store}, {"chains", report}}).c_str(),
            stdout);
    }
    // Flushed before writing to stderr, so the report comes ahead of the summary when both go to
    // the same place.
    std::fflush(stdout);
    if (failed > 0) {
        std::fprintf(stderr, "algchain: %d of %zu chain(s) failed to build\n", failed,
                     chains.size());
        return 1;
    }
    return 0;
}

}  // namespace algtool
