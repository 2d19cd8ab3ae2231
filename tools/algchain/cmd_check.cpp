#include <cstdio>

#include "commands.h"
#include "report.h"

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
    r.stream = o.stream.set ? o.stream : default_stream(chain, ALG_CHAIN_FORWARD);
    r.rstream = o.rstream.set ? o.rstream : default_stream(chain, ALG_CHAIN_REVERSE);
    return r;
}

std::string build_hint(const store_chain &chain, bool by_index, const module_libs &libs)
{
    std::string hint = check_chain_libraries(chain, libs);
    if (hint.empty() && !by_index && chain.has_lists) {
        hint = "the chain's configurations hold lists: read it with --by-index";
    }
    return hint;
}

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

int cmd_check(const options &o)
{
    const store_file file = read_store_file(o.store);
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
    module_libs libs(o.libs);
    store_root root(o.store);
    matcher_registration matcher;

    int failed = 0;
    for (size_t i = 0; i < chains.size(); i++) {
        const store_chain &chain = *chains[i];
        const build_request request = request_for(o, chain);
        build_result built = build_chain(libs, request);
        if (i > 0) {
            std::fputs("\n", stdout);
        }
        if (built.chain) {
            const chain_desc desc = describe_chain(built.chain.get(), chain.name, request.by_index);
            std::fputs(format_chain(desc).c_str(), stdout);
        } else {
            failed++;
            std::fputs(format_failure(chain.name, request.by_index, built.code, built.log,
                                      build_hint(chain, request.by_index, libs))
                           .c_str(),
                       stdout);
        }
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
