#include "chain_build.h"

#include "crash_guard.h"

#include <cstring>
#include <map>

namespace algtool {

namespace {

// The stream description that build_chain passes to alg_chain_init is the
// finished chain configuration record itself.
bool tool_matcher(const void *input, alg_chain_cfg *cfg)
{
    std::memcpy(cfg, input, sizeof(*cfg));
    return true;
}

}  // namespace

matcher_registration::matcher_registration()
{
    alg_chain_register(tool_matcher, 0);
}

matcher_registration::~matcher_registration()
{
    alg_chain_unregister(tool_matcher, 0);
}

build_result build_chain(const module_libs &libs, const build_request &request)
{
    alg_chain_cfg cfg{};
    std::strncpy(cfg.name, request.name.c_str(), sizeof(cfg.name) - 1);
    libs.fill(cfg);
    cfg.sample_rate = request.stream.rate;
    cfg.channel_mask = request.stream.mask;
    cfg.format = request.stream.format;
    cfg.rsample_rate = request.rstream.rate;
    cfg.rchannel_mask = request.rstream.mask;
    cfg.rformat = request.rstream.format;
    cfg.config_by_index = request.by_index ? 1 : 0;

    build_result result;
    log_collector log;
    alg_chain *chain = nullptr;
    crash_guard::set_step("building chain " + request.name +
                          " (alg_chain_init: creating, configuring and starting its modules)");
    result.code = alg_chain_init(&cfg, 0, &chain);
    crash_guard::set_step("");
    result.chain.reset(result.code == 0 ? chain : nullptr);
    result.log = log.take();
    return result;
}

void chain_deleter::operator()(alg_chain *chain) const
{
    crash_guard::set_step("stopping and destroying the modules of a chain (alg_chain_deinit)");
    alg_chain_deinit(chain);
    crash_guard::set_step("");
}

// ---------------------------------------------------------------------------
// Description of a built chain

namespace {

void collect_module(void *context, const alg_chain_module_info *info)
{
    auto *desc = static_cast<chain_desc *>(context);
    module_desc m;
    m.index = info->index;
    m.name = info->name != nullptr ? info->name : "";
    m.handle = info->handle;
    for (int d = 0; d < 2; d++) {
        m.input[d].cfg = info->input[d].cfg;
        m.input[d].buffer = info->input[d].buffer;
        m.output[d].cfg = info->output[d].cfg;
        m.output[d].buffer = info->output[d].buffer;
    }
    desc->modules.push_back(m);
}

}  // namespace

chain_desc describe_chain(const alg_chain *chain, const std::string &name, bool by_index)
{
    chain_desc desc;
    desc.name = name;
    desc.by_index = by_index;
    alg_chain_visit(chain, collect_module, &desc);
    desc.buffer_count[ALG_CHAIN_FORWARD] = alg_chain_buffer_count(chain, ALG_CHAIN_FORWARD);
    desc.buffer_count[ALG_CHAIN_REVERSE] = alg_chain_buffer_count(chain, ALG_CHAIN_REVERSE);
    desc.out_size[ALG_CHAIN_FORWARD] = alg_chain_get_out_size(chain);
    desc.out_size[ALG_CHAIN_REVERSE] = alg_chain_get_reverse_out_size(chain);
    for (int d = 0; d < 2; d++) {
        std::map<const alg_buffer *, int> ids;
        for (auto &m : desc.modules) {
            for (side_desc *s : {&m.input[d], &m.output[d]}) {
                if (s->buffer == nullptr) {
                    continue;
                }
                auto it = ids.find(s->buffer);
                if (it == ids.end()) {
                    it = ids.emplace(s->buffer, static_cast<int>(ids.size())).first;
                }
                s->buffer_id = it->second;
            }
            if (desc.first[d] < 0 && has_alg_config(&m.input[d].cfg) &&
                has_alg_config(&m.output[d].cfg)) {
                desc.first[d] = static_cast<int>(m.index);
            }
        }
        desc.buffers_seen[d] = static_cast<int>(ids.size());
        if (desc.first[d] >= 0 && has_alg_config(&desc.modules.back().output[d].cfg)) {
            desc.last[d] = static_cast<int>(desc.modules.back().index);
        }
    }
    return desc;
}

}  // namespace algtool
