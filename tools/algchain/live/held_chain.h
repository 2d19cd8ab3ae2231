// A chain of a store file built with the tool's defaults (the store's first
// inputs, --by-index and the module search of `options`), with everything
// that must outlive it: what live's benchmark and tests run its path over.
#ifndef ALGCHAIN_TOOL_HELD_CHAIN_H
#define ALGCHAIN_TOOL_HELD_CHAIN_H

#include <memory>

#include "host.h"

namespace algtool {

struct held_chain {
    store_file file;
    std::unique_ptr<module_libs> libs;
    std::unique_ptr<store_root> root;
    std::unique_ptr<matcher_registration> matcher;
    build_result built;
    chain_desc desc;

    // The configuration of a direction's first input or last output.
    const alg_cfg &side(uint32_t dir, bool input) const
    {
        const auto &m = desc.modules[static_cast<size_t>(input ? desc.first[dir] : desc.last[dir])];
        return input ? m.input[dir].cfg : m.output[dir].cfg;
    }
};

// Chain o.chain of o.store, or null when it does not build.
inline std::unique_ptr<held_chain> build_held_chain(const options &o)
{
    auto v = std::make_unique<held_chain>();
    v->file = read_store_file(o.store);
    const store_chain &chain = named_chain(v->file, o.chain);
    v->libs = std::make_unique<module_libs>(chain_libraries(o, {&chain}));
    v->root = std::make_unique<store_root>(o.store);
    v->root->use(v->file.single_chain(chain));
    v->matcher = std::make_unique<matcher_registration>();
    build_request request;
    request.name = chain.name;
    request.by_index = o.by_index;
    request.stream = default_stream(chain, ALG_CHAIN_FORWARD);
    request.rstream = default_stream(chain, ALG_CHAIN_REVERSE);
    v->built = build_chain(*v->libs, request);
    if (!v->built.chain) {
        return nullptr;
    }
    v->desc = describe_chain(v->built.chain.get(), chain.name, o.by_index);
    v->matcher.reset();
    return v;
}

// Chain `name` of `store`, read by index or directly, its module libraries
// searched in `module_dir` first.
inline std::unique_ptr<held_chain> build_held_chain(const std::string &store,
                                                    const std::string &name, bool by_index,
                                                    const std::string &module_dir)
{
    options o;
    o.store = store;
    o.chain = name;
    o.by_index = by_index;
    o.module_paths = {module_dir};
    return build_held_chain(o);
}

}  // namespace algtool

#endif
