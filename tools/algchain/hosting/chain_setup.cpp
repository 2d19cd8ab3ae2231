/*
 * Gathers what a chain of a store file needs before it is built, and the messages for when the
 * build fails. A chain looked up by name yields a build_request and a list of module libraries.
 * The same request drives the lint, so its findings concern the streams that the build uses.
 */
#include "chain_setup.h"

#include <algorithm>
#include <cstdio>

#include "module_search.h"

namespace algtool {

const store_chain &named_chain(const store_file &file, const std::string &name)
{
    const store_chain *chain = file.find(name);
    if (chain == nullptr) {
        throw tool_error("store file " + file.path + " has no chain " + name +
                         " (chains: " + file.chain_names() + ")");
    }
    return *chain;
}

build_request request_for(const options &o, const store_chain &chain)
{
    build_request r;
    r.name = chain.name;
    r.by_index = reads_by_index(o, chain.name);
    // Each direction falls back on its own, so a command line that sets only one stream keeps the
    // store file's default for the other.
    r.stream = o.stream.set ? o.stream : default_stream(chain, ALG_CHAIN_FORWARD);
    r.rstream = o.rstream.set ? o.rstream : default_stream(chain, ALG_CHAIN_REVERSE);
    return r;
}

std::vector<lib_arg> chain_libraries(const options &o,
                                     const std::vector<const store_chain *> &chains)
{
    std::vector<lib_arg> libs = o.libs;
    const std::vector<std::string> search = module_search_path(o.module_paths);
    for (const store_chain *chain : chains) {
        for (const store_module &m : chain->modules) {
            // Checks the growing list, so a --lib wins over the search path and a library shared
            // by several chains is added once. Once max_libs entries are reached, further
            // libraries are skipped without a message.
            const bool given = std::any_of(libs.begin(), libs.end(),
                                           [&](const lib_arg &l) { return l.name == m.lib; });
            if (m.lib.empty() || given || libs.size() == max_libs) {
                continue;
            }
            const std::string path = find_module_library(m.lib, search);
            if (!path.empty()) {
                libs.push_back({m.lib, path});
            }
        }
    }
    return libs;
}

std::string build_hint(const store_chain &chain, const module_libs &libs)
{
    return check_chain_libraries(chain, libs);
}

located_findings find_located(const options &o, const build_request &request)
{
    lint_request lint;
    // The lint works on the canonical path, while the messages and records below name the store as
    // the user gave it.
    lint.path = canonical_store_path(o.store);
    lint.chain = request.name;
    lint.by_index = request.by_index;
    lint.stream = request.stream;
    lint.rstream = request.rstream;
    located_findings out;
    out.lines = chain_messages(lint, o.store);
    const std::string stream = stream_text(lint);
    for (const store_finding &f : lint_chain(lint).findings) {
        out.records.push_back(finding_json(f, o.store, stream));
        // One refusing finding is enough, and later findings cannot clear it.
        out.refused = out.refused || f.refused;
    }
    return out;
}

bool print_located(const options &o, const build_request &request)
{
    const located_findings found = find_located(o, request);
    for (const std::string &line : found.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return found.refused;
}

std::string failure_text(const store_chain &chain, const module_libs &libs,
                         const std::vector<lib_log_line> &log)
{
    // A library problem takes precedence over the log, whose errors may only be its consequence.
    std::string found = check_chain_libraries(chain, libs);
    if (!found.empty()) {
        return found;
    }
    std::string text = first_error_text(log);
    return text.empty() ? "no error line from the library" : text;
}

}  // namespace algtool
